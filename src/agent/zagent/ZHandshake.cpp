/*
 * Runs either end of a channel's opening exchange and keeps what was sent and received for the
 * getters. The constructor gathers this host's facts once: uname texts, the build platform and the
 * configured processor count. clientHandshake writes its opening, flushes, and reads the server's
 * version and echoed type. Then, for a server of 6.1 or later, it sends the properties and
 * possibly the processor count, and only after that refuses an old server or a bad type.
 * serverHandshake mirrors this, checking the client before it replies. Each public exchange stores
 * its log in log_ first, so the step methods log to the same place, and turns a
 * util::ConnectionError into false.
 */
#include "agent/zagent/ZHandshake.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "agent/BuildInfo.h"
#include "util/Connection.h"
#include "util/Exceptions.h"
#include "util/Log.h"

namespace agent {
namespace zagent {

const char* const ZHandshake::PLATFORM_TEXT = "z/OS";
const util::Version ZHandshake::PROCESSOR_COUNT_VERSION(6, 2, 0, 1127);

namespace {

// Dotted four-part text used only in log lines, so version 6.2.0 build 1127 prints as
// "6.2.0.1127".
util::String versionText(const util::Version& version) {
    util::String text;
    text.format("%d.%d.%d.%d", version.getMajor(), version.getMinor(), version.getRevision(), version.getBuild());
    return text;
}

// 5.6 or later: a peer this end talks to at all.
bool isSupportedServer(const util::Version& version) {
    // 5.6 passes, 5.5 fails, and 6.0 passes on the major number alone.
    return version.getMajor() > 5 || (version.getMajor() == 5 && version.getMinor() > 5);
}

// Above 6.3.9: the client version a type-1 channel needs.
bool isSupportedTypeOneClient(const util::Version& version) {
    // 6.3.10 and 6.4.0 pass, 6.3.9 fails, and any 7.x passes.
    return version.getMajor() > 6 || (version.getMajor() == 6 && version.getMinor() > 3) ||
           (version.getMajor() == 6 && version.getMinor() == 3 && version.getRevision() > 9);
}

}  // namespace

bool ZHandshake::hasProperties(const util::Version& version) {
    // 6.0.x gives false and 6.1.0 gives true; both ends test the peer's version with this to
    // decide whether the property strings follow the version exchange.
    return version.getMajor() > 6 || (version.getMajor() == 6 && version.getMinor() > 0);
}

ZHandshake::ZHandshake(int32_t channelType, const util::String& hostName, int32_t processId)
    : channelType_(channelType),
      peerChannelType_(0),
      channelTypeMatch_(false),
      hostName_(hostName),
      processId_(processId),
      tickCount_(0),
      secondValue_(0),
      reference_(0),
      platformText_(PLATFORM_TEXT),
      processorCount_(0),
      ownVersion_(BuildInfo::getMajorVersion(), BuildInfo::getMinorVersion(), BuildInfo::getRevision(),
                  BuildInfo::getBuildNumber()),
      peerVersion_(0, 0, 0, 0),
      log_(nullptr) {
    struct utsname names;
    // When uname fails the three texts stay empty and are later sent as empty strings.
    if (::uname(&names) == 0) {
        osName_ = util::String(names.sysname);
        machine_ = util::String(names.machine);
        release_ = util::String(names.release);
    }
    buildPlatform_.format("%s %s %d-bit", BuildInfo::getOsName(), BuildInfo::getArchitecture(), BuildInfo::getBits());
    // The configured count as text and back, as the peer has always been sent it.
    char count[32];
    // sysconf gives -1 when the count cannot be determined, and that survives the text round trip
    // as -1.
    std::snprintf(count, sizeof(count), "%ld", ::sysconf(_SC_NPROCESSORS_CONF));
    processorCount_ = static_cast<int16_t>(std::atoi(count));
}

ZHandshake::~ZHandshake() = default;

void ZHandshake::writeVersion(util::Connection* connection) {
    // Overwrites any earlier own version on every call, so the build's numbers are always what
    // goes out.
    ownVersion_ = util::Version(BuildInfo::getMajorVersion(), BuildInfo::getMinorVersion(), BuildInfo::getRevision(),
                                BuildInfo::getBuildNumber());
    // With a null connection this only sets and logs the version.
    if (connection != nullptr) {
        connection->writeInt(ownVersion_.getMajor());
        connection->writeInt(ownVersion_.getMinor());
        connection->writeInt(ownVersion_.getRevision());
        connection->writeInt(ownVersion_.getBuild());
    }
    util::Log::logTo(log_, util::Log::FINE, "Wrote version[%s]", versionText(ownVersion_).c_str());
}

util::Version ZHandshake::readVersion(util::Connection& connection) {
    const int32_t major = connection.readInt();
    const int32_t minor = connection.readInt();
    const int32_t revision = connection.readInt();
    const int32_t build = connection.readInt();
    const util::Version version(major, minor, revision, build);
    util::Log::logTo(log_, util::Log::FINE, "Read  version[%s]", versionText(version).c_str());
    return version;
}

util::String ZHandshake::readString(util::Connection& connection) {
    (void)connection.readShort();  // the character-set id: the texts are taken as they come
    // Any nonempty character-set id is accepted, since the short is read and dropped.
    const int32_t length = connection.readInt();
    // A negative length is as broken as an over-long one; neither reads a byte more.
    if (length < 0 || length > MAX_STRING_LENGTH) {
        throw util::ConnectionError("invalid length while reading handshake.", util::Connection::STATUS_PROTOCOL);
    }
    util::String text;
    // A zero length returns an empty string without touching the connection again.
    if (length > 0) {
        text.setLength(length);
        connection.receiveExact(text.getBuffer(), static_cast<size_t>(length), false);
    }
    return text;
}

void ZHandshake::writeProperties(util::Connection& connection) {
    // The order must match the five reads in readProperties, because strings carry no names on the
    // wire.
    connection.writeString(osName_.c_str());
    connection.writeString(machine_.c_str());
    connection.writeString(release_.c_str());
    connection.writeString(buildPlatform_.c_str());
    connection.writeString(platformText_.c_str());
    util::Log::logTo(log_, util::Log::FINE, "Wrote the properties");
}

void ZHandshake::readProperties(util::Connection& connection) {
    osName_ = readString(connection);
    machine_ = readString(connection);
    release_ = readString(connection);
    buildPlatform_ = readString(connection);
    platformText_ = readString(connection);
    util::Log::logTo(log_, util::Log::FINE, "Read the properties");
}

// Sent as int16. The server reads it only when the client's version is at or past
// PROCESSOR_COUNT_VERSION, the same test the client applies to its own version.
void ZHandshake::writeProcessorCount(util::Connection& connection) { connection.writeShort(processorCount_); }

int16_t ZHandshake::readProcessorCount(util::Connection& connection) {
    processorCount_ = connection.readShort();
    return processorCount_;
}

bool ZHandshake::clientHandshake(util::Connection* connection, util::Log* log, const TickSource* ticks) {
    // Set before the null check, so the step methods log to the caller's log during this exchange.
    log_ = log;
    if (connection == nullptr) {
        util::Log::logTo(log, util::Log::SEVERE, "Client handshake failed due to an invalid connection.");
        return false;
    }
    util::Connection& c = *connection;
    try {
        if (processId_ == 0) {
            // The pid replaces 0 and is kept, so getProcessId reports the value that was actually
            // sent.
            processId_ = static_cast<int32_t>(::getpid());
        }
        writeVersion(&c);
        c.writeInt(channelType_);
        c.writeString(hostName_.c_str());
        c.writeInt(processId_);
        // The tick source is called only when it is given and holds a target; otherwise the stored
        // count (0 from the constructor) is sent.
        if (ticks != nullptr && *ticks) {
            tickCount_ = (*ticks)();
        }
        c.writeLong(tickCount_);
        c.writeLong(secondValue_);
        util::Log::logTo(log, util::Log::FINE, "Client handshake TickCount=%ld", static_cast<long>(tickCount_));
        // The flush must come before the reads, because the server reads the whole opening before
        // it writes its reply.
        c.flush();

        util::Log::logTo(log, util::Log::FINE, "reading FarlaneAgent version....");
        peerVersion_ = readVersion(c);
        util::Log::logTo(log, util::Log::FINE, "FarlaneAgent version[%s]", versionText(peerVersion_).c_str());
        util::Log::logTo(log, util::Log::FINE, "reading channel type....");
        peerChannelType_ = c.readInt();
        util::Log::logTo(log, util::Log::FINE, "...channel type=%i", static_cast<int>(peerChannelType_));

        if (hasProperties(peerVersion_)) {
            writeProperties(c);
            // Not below PROCESSOR_COUNT_VERSION means the own version is equal to it or later by
            // Version's ordering.
            if (!(ownVersion_ < PROCESSOR_COUNT_VERSION)) {
                writeProcessorCount(c);
            }
            c.flush();
        } else if (channelType_ == 1) {
            util::Log::logTo(log, util::Log::WARNING,
                             "The Farlane Agent version[%s] is less than 06.01.00. Certain subagent properties will be "
                             "incorrect.",
                             versionText(peerVersion_).c_str());
        }

        // A 5.6 to 6.0 server passes this check yet never receives properties.
        if (!isSupportedServer(peerVersion_)) {
            util::Log::logTo(log, util::Log::SEVERE,
                             "Invalid handshake received. Version[%s] is not supported. Upgrade your Farlane agent. "
                             "Connection aborted.",
                             versionText(peerVersion_).c_str());
            return false;
        }
        // This validates the client's own type, which has already been sent, so the server has
        // seen it by now.
        if (!isValidChannelType(channelType_)) {
            util::Log::logTo(log, util::Log::SEVERE,
                             "Invalid handshake received. Invalid type[%i[ of channel trying to connect. Connection "
                             "aborted.",
                             static_cast<int>(peerChannelType_));
            return false;
        }
        // Set only on the success path, so it stays false after any refusal or error.
        channelTypeMatch_ = peerChannelType_ == channelType_;
        util::Log::logTo(log, util::Log::FINE,
                         "FarlaneAgent handshake rcvd %i, %s, %i, response, type[%i]=%i, FarlaneAgent version[%s].",
                         static_cast<int>(channelType_), hostName_.c_str(), static_cast<int>(processId_),
                         static_cast<int>(channelType_), static_cast<int>(peerChannelType_),
                         versionText(peerVersion_).c_str());
        return true;
    } catch (const util::ConnectionError& e) {
        util::Log::logTo(log, util::Log::SEVERE,
                         "Invalid handshake received. Unknown connection exception(%s) occurred. Connection aborted.",
                         e.what());
        return false;
    }
}

bool ZHandshake::serverHandshake(util::Connection& connection, util::Log* log, int64_t reference) {
    log_ = log;
    util::Connection& c = connection;
    try {
        peerVersion_ = readVersion(c);
        peerChannelType_ = c.readInt();
        // The server adopts the type the client asked for and echoes it back at the reply, so a
        // client reaches a match whenever the exchange completes.
        channelType_ = peerChannelType_;
        // The type-1 version test runs before the type range check, so a type-1 client at 6.3.9 is
        // refused as too old.
        if (peerChannelType_ == 1 && !isSupportedTypeOneClient(peerVersion_)) {
            util::Log::logTo(log, util::Log::SEVERE,
                             "Invalid handshake received. Version[%s] is not supported. Upgrade your Nearlane agent. "
                             "Connection aborted.",
                             versionText(peerVersion_).c_str());
            return false;
        }
        if (!isValidChannelType(peerChannelType_)) {
            util::Log::logTo(log, util::Log::SEVERE,
                             "Invalid handshake received. Invalid type[%i] of channel trying to connect. Connection "
                             "aborted.",
                             static_cast<int>(peerChannelType_));
            return false;
        }
        // An over-long or negative length throws here and lands in the catch below.
        hostName_ = readString(c);
        util::Log::logTo(log, util::Log::FINE, "Server handshake, hostName=%s", hostName_.c_str());
        processId_ = c.readInt();
        tickCount_ = c.readLong();
        reference_ = reference;
        secondValue_ = c.readLong();
        util::Log::logTo(log, util::Log::FINE, "Server handshake TickCount=%ld", static_cast<long>(tickCount_));

        writeVersion(&c);
        c.writeInt(peerChannelType_);
        c.flush();

        // For a client below 6.1 the property fields keep this host's own values from the
        // constructor, and processorCount_ keeps this host's count.
        if (!hasProperties(peerVersion_)) {
            util::Log::logTo(log, util::Log::WARNING,
                             "The Nearlane Agent version[%s] is less than 06.01.00. Certain subagent properties will be "
                             "incorrect.",
                             versionText(peerVersion_).c_str());
            return true;
        }
        readProperties(c);
        // Read only from a client at or past PROCESSOR_COUNT_VERSION, matching the client's own
        // test before it writes the count.
        if (!(peerVersion_ < PROCESSOR_COUNT_VERSION)) {
            readProcessorCount(c);
        }
        util::Log::logTo(log, util::Log::FINE, "server handshake recv %i, %s, %i, Nearlane Agent version[%s].",
                         static_cast<int>(peerChannelType_), hostName_.c_str(), static_cast<int>(processId_),
                         versionText(peerVersion_).c_str());
        return true;
    } catch (const util::ConnectionError& e) {
        util::Log::logTo(log, util::Log::SEVERE,
                         "Invalid handshake received. Unknown connection exception(%s) occurred. Connection aborted.",
                         e.what());
        return false;
    }
}

}  // namespace zagent
}  // namespace agent
