// The collector groups, their rotation and the peer-list file.

#include "agent/CollectorList.h"

#include <cerrno>
#include <cstdlib>
#include <exception>

#include "util/AprFile.h"
#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/Path.h"
#include "util/StringTokenizer.h"

namespace agent {

namespace {
// Label column width for the "Server/Collector" lines that dump writes.
const int ALIGNED_LABEL_WIDTH = 30;
}

CollectorList::CollectorList(util::Log* log, const EndPoint& configured)
    : log_(log), currentCollector_(configured), collectorGroups_(4), currentGroupIndex_(0), groupPosition_(0) {}

// "[::1]" qualifies, but "[::1]:80" does not, because it ends in '0' rather than ']'.
bool CollectorList::isBracketedHost(const util::String& text) {
    return text.startsWith("[") && text.charAt(text.length() - 1) == ']';
}

// "host:8080" gives host and 8080; "host" (no colon), ":80" (colon at 0) and "[::1]" all keep the
// whole text with fallbackPort; "[::1]:80" gives "[::1]" and 80; "host:abc" gives host and
// fallbackPort.
EndPoint CollectorList::parseHostPort(const util::String& text, int64_t fallbackPort) {
    int colon = text.lastIndexOf(':');
    if (colon <= 0 || isBracketedHost(text)) {
        return EndPoint(text, fallbackPort);
    }
    errno = 0;
    char* end = nullptr;
    long long number = std::strtoll(text.c_str() + colon + 1, &end, 10);
    int64_t port = fallbackPort;
    // Only 1..65535 is taken; an out-of-range number, including one strtoll reports as overflowing
    // through errno, leaves fallbackPort.
    if (errno == 0 && number >= 1 && number <= 65535) {
        port = number;
    }
    return EndPoint(text.substring(0, colon), port);
}

size_t CollectorList::parseEndPoints(const util::String& text, CollectorGroup& group) {
    util::StringTokenizer tokens(text, util::String("|"), false, true);
    while (tokens.hasMoreTokens()) {
        EndPoint endPoint = parseHostPort(tokens.nextToken(), 0);
        // Port 0 marks a token with no usable port, so "a:70000|b" yields a:9998 and b:9998.
        if (endPoint.getPort() == 0) {
            endPoint.setPort(DEFAULT_PORT);
        }
        group.add(endPoint);
    }
    return group.size();
}

void CollectorList::loadServers(const util::String& file, CollectorGroups& groups) {
    // Lines are taken whole, however long: a long line is one group, never two.
    const util::String content = util::readFileToString(file.c_str());
    const int length = content.length();
    int begin = 0;
    while (begin < length) {
        int end = content.indexOf('\n', begin);
        if (end < 0) {
            end = length;
        }
        util::String line = content.substring(begin, end);
        // Steps past the newline; a last line with no newline ends at length, which stops the
        // loop.
        begin = end + 1;
        line.trim();
        // Blank lines and lines starting with '#' after trimming are skipped.
        if (line.isEmpty() || line.startsWith("#")) {
            continue;
        }
        try {
            CollectorGroup group;
            // A line that yields no end points adds no group, so groups taken from the file are
            // never empty.
            if (parseEndPoints(line, group) > 0) {
                groups.add(group);
            }
        } catch (const std::exception&) {
            // A line that cannot be parsed is skipped; the others still count.
        }
    }
}

util::String CollectorList::formatGroup(const CollectorGroup& group) {
    util::String text;
    for (size_t i = 0; i < group.size(); ++i) {
        if (i > 0) {
            text.append('|');
        }
        text.append(group[i].toString());
    }
    return text;
}

void CollectorList::load(bool explicitFile, bool dumpAfter) {
    // Remembered so the log reports only the groups this call added.
    const size_t before = collectorGroups_.size();
    if (!listFile_.isEmpty()) {
        if (log_ != nullptr) {
            log_->log(util::Log::INFO, "Loading collector peer list from %s", listFile_.c_str());
        }
        try {
            loadServers(listFile_, collectorGroups_);
        } catch (const std::exception& e) {
            // A read failure is logged only for a file the user named, and loading continues
            // either way.
            if (explicitFile && log_ != nullptr) {
                log_->log(util::Log::WARNING, "Exception loading collector peer list from %s: %s",
                          listFile_.c_str(), e.what());
            }
        }
    }
    if (log_ != nullptr) {
        log_->log(util::Log::INFO, "%lu entries loaded",
                  static_cast<unsigned long>(collectorGroups_.size() - before));
    }
    // The configured collector goes last as a one-entry group. The current collector becomes the
    // first end point of the first group: the file's first if it supplied any, else the configured
    // one.
    CollectorGroup configured;
    configured.add(currentCollector_);
    collectorGroups_.add(configured);
    currentCollector_ = collectorGroups_.get(0).get(0);
    if (dumpAfter) {
        dump();
    }
}

void CollectorList::store(const CollectorGroups& groups, bool makeFirstCurrent, bool dumpAfter) {
    // Storing the list's own groups: the last is the configured collector's, which belongs
    // neither in the file nor a second time in the list.
    const bool ownList = &groups == &collectorGroups_;
    // For the list's own three groups only the first two are written; a foreign list is written
    // whole.
    const size_t stored = ownList && !groups.isEmpty() ? groups.size() - 1 : groups.size();

    // Without storage the list is kept in memory only.
    if (log_ != nullptr && !listFile_.isEmpty()) {
        log_->log(util::Log::INFO, "Storing collector peer list (%lu entries) to %s",
                  static_cast<unsigned long>(stored), listFile_.c_str());
    }
    util::String text;
    for (size_t i = 0; i < stored; ++i) {
        text.append(formatGroup(groups[i]));
        text.append('\n');
    }
    try {
        if (listFile_.isEmpty()) {
            // Thrown so that a missing file name takes the same path as a failed write: an INFO
            // line, and the in-memory update still runs.
            throw util::IllegalStateException("no storage");
        }
        util::AprPool pool(nullptr, "Configuration_storeServers");
        const util::String parent = util::Path::parent(listFile_);
        util::Path::makeDirectories(parent, util::Path::permissionsForNewEntry(parent, pool.getPool(), true),
                                    pool.getPool());
        util::writeFileAtomically(listFile_.c_str(), text.c_str(), static_cast<apr_size_t>(text.length()),
                                  pool.getPool(), util::Path::permissionsForNewEntry(listFile_, pool.getPool(), false));
    } catch (const std::exception& e) {
        if (log_ != nullptr) {
            log_->log(util::Log::INFO, "Storing collector peer list currently not possible (%s)", e.what());
        }
    }

    if (!ownList) {
        // Copied by value before the assignment below replaces every group, then appended again so
        // the configured group stays last.
        CollectorGroup configured(collectorGroups_.get(collectorGroups_.size() - 1));
        collectorGroups_ = groups;
        collectorGroups_.add(configured);
    } else if (collectorGroups_.isEmpty()) {
        // Reached only for the list's own empty groups, and only after the write attempt.
        throw util::OutOfRangeException("Out of range");
    }
    // Rotation restarts at the first group's first end point; the current collector only moves
    // there when makeFirstCurrent is set.
    currentGroupIndex_ = 0;
    groupPosition_ = 0;
    if (makeFirstCurrent) {
        currentCollector_ = collectorGroups_.get(0).get(0);
    }
    if (dumpAfter) {
        dump();
    }
}

const EndPoint& CollectorList::nextCollectorGroup() {
    if (collectorGroups_.isEmpty()) {
        throw util::OutOfRangeException("Out of range");
    }
    // Wraps around: with three groups, index 2 goes back to 0.
    uint64_t index = currentGroupIndex_ + 1;
    if (index >= collectorGroups_.size()) {
        index = 0;
    }
    const EndPoint& first = collectorGroups_.get(static_cast<size_t>(index)).get(0);
    currentGroupIndex_ = index;
    groupPosition_ = 0;
    currentCollector_ = first;
    return currentCollector_;
}

// With a two-entry group at position 0, the first call returns entry 1. The next call passes the
// end and either moves to the next group or returns to this group's entry 0, by moveToNextGroup.
const EndPoint& CollectorList::nextCollector(bool moveToNextGroup) {
    if (collectorGroups_.isEmpty()) {
        throw util::OutOfRangeException("Out of range");
    }
    CollectorGroup& group = collectorGroups_.get(static_cast<size_t>(currentGroupIndex_));
    const uint64_t position = groupPosition_ + 1;
    if (position < group.size()) {
        groupPosition_ = position;
        currentCollector_ = group[static_cast<size_t>(position)];
        return currentCollector_;
    }
    if (moveToNextGroup) {
        return nextCollectorGroup();
    }
    const EndPoint& first = group.get(0);
    groupPosition_ = 0;
    currentCollector_ = first;
    return currentCollector_;
}

// Counts every end point, the configured collector's group included.
size_t CollectorList::getCollectorCount() const {
    size_t count = 0;
    for (const CollectorGroup& group : collectorGroups_) {
        count += group.size();
    }
    return count;
}

void CollectorList::dump() const {
    if (log_ == nullptr) {
        return;
    }
    for (const CollectorGroup& group : collectorGroups_) {
        log_->logAligned(util::Log::INFO, ALIGNED_LABEL_WIDTH, "Server/Collector", "%s", formatGroup(group).c_str());
    }
}

}  // namespace agent
