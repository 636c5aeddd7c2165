/*
 * Reads collector groups from a connection and filters them. read takes the int16 count and one
 * line per group, parseGroup has the configuration split each line into end points and keeps only
 * those isValidEndPoint accepts, and a group with none left is dropped. Rejected text reaches the
 * log only through printable, which shortens and masks it.
 */
#include "agent/CollectorListReader.h"

#include "util/Connection.h"
#include "util/Log.h"

namespace agent {

namespace {

// The end point text as a log can show it: at most 80 characters, unprintable ones as '?'.
util::String printable(const util::String& text) {
    util::String shown;
    const int length = text.length() < 80 ? text.length() : 80;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = text.charAt(i);
        // Bytes outside 0x20 to 0x7E, tabs and non-ASCII included, become '?', so received control
        // characters never reach the log raw.
        shown.append(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    // Example: a 100-character text gives its first 80 characters followed by "...".
    if (text.length() > length) {
        shown.append("...");
    }
    return shown;
}

}  // namespace

bool CollectorListReader::isValidHost(const util::String& host) {
    const int length = host.length();
    // Empty hosts and hosts over MAX_HOST_LENGTH fail before any character is checked.
    if (length < 1 || length > MAX_HOST_LENGTH) {
        return false;
    }
    for (int i = 0; i < length; ++i) {
        const unsigned char c = host.charAt(i);
        // Printable and not blank; '|' joins end points and '#' starts a comment in the file.
        if (c <= 0x20 || c >= 0x7F || c == '|' || c == '#') {
            return false;
        }
    }
    return true;
}

bool CollectorListReader::isValidEndPoint(const EndPoint& endPoint) {
    return isValidHost(endPoint.getHost()) && endPoint.getPort() >= 1 && endPoint.getPort() <= 65535;
}

size_t CollectorListReader::parseGroup(Configuration& configuration, const util::String& line,
                                       Configuration::CollectorGroup& group, util::Log* log) {
    Configuration::CollectorGroup parsed;
    // Parsing into a scratch group lets only valid end points reach the caller's group, which may
    // already hold entries; kept counts only the ones this call added.
    configuration.parseEndPoints(line, parsed);
    size_t kept = 0;
    for (const EndPoint& endPoint : parsed) {
        if (isValidEndPoint(endPoint)) {
            group.add(endPoint);
            ++kept;
        } else if (log != nullptr) {
            log->log(util::Log::WARNING, "Skipping invalid collector end point '%s' received from the collector",
                     printable(endPoint.toString()).c_str());
        }
    }
    return kept;
}

void CollectorListReader::read(util::Connection& connection, Configuration& configuration,
                               Configuration::CollectorGroups& groups, util::Log* log) {
    const int16_t count = connection.readShort();
    for (int16_t i = 0; i < count; ++i) {
        util::String line;
        connection.readString(line);
        Configuration::CollectorGroup group;
        // The line has been read either way, which keeps the stream in step for the next group.
        if (parseGroup(configuration, line, group, log) == 0) {
            if (log != nullptr) {
                log->log(util::Log::WARNING, "Skipping collector group '%s' without a valid end point",
                         printable(line).c_str());
            }
            continue;
        }
        groups.add(group);
    }
}

}  // namespace agent
