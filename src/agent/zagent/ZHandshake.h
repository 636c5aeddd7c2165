#ifndef BX_AGENT_ZAGENT_ZHANDSHAKE_H
#define BX_AGENT_ZAGENT_ZHANDSHAKE_H

#include <cstdint>
#include <functional>

#include "util/String.h"
#include "util/Version.h"

namespace util {
class Connection;
class Log;
}  // namespace util

namespace agent {
namespace zagent {

// The opening exchange of a channel between the relay agent on this host (the client end, the
// "Nearlane" side) and the remote relay agent (the server end, the "Farlane" side), over the
// big-endian framing of util::Connection:
//
//   client: version (4 x int32), channel type (int32), host name (string), process id (int32),
//           tick count (int64), a second value (int64)
//   server: its version (4 x int32), the channel type echoed (int32)
//   client, to a server of 6.1 or later: five property strings (operating-system name,
//           machine, release, build platform, platform text) and, from client version
//           6.2.0.1127 on, the processor count (int16)
//
// A string is an int16 character-set id, an int32 length and the bytes; the server end takes
// at most 100 bytes and refuses a negative length. Channel types are 1 to 5; the bootstrap
// channel is 4. The loader uses the client end only; the server end serves tests and stand-ins.
//
// One thread at a time uses a handshake; it holds no resources of its own.
class ZHandshake {
public:
    static constexpr int32_t TYPE_BOOTSTRAP = 4;
    static constexpr int32_t MIN_CHANNEL_TYPE = 1;
    static constexpr int32_t MAX_CHANNEL_TYPE = 5;
    // The longest handshake string the server end reads.
    static constexpr int32_t MAX_STRING_LENGTH = 100;
    // The platform text every client end sends.
    static const char* const PLATFORM_TEXT;
    // The client version from which the processor count follows the properties.
    static const util::Version PROCESSOR_COUNT_VERSION;

    // The client end's tick count, read once while it writes its opening.
    using TickSource = std::function<int64_t()>;

    // processId 0: the client end sends its own. The property texts are this host's (uname),
    // the own version the build's.
    ZHandshake(int32_t channelType, const util::String& hostName, int32_t processId);
    virtual ~ZHandshake();

    ZHandshake(const ZHandshake&) = default;
    ZHandshake& operator=(const ZHandshake&) = default;

    // Sets the own version to the build's and, with a connection, writes it.
    virtual void writeVersion(util::Connection* connection);

    // The client end: false (and a severe line) when the connection is null, the server's
    // version is below 5.6, the own channel type is invalid or the exchange fails.
    bool clientHandshake(util::Connection* connection, util::Log* log, const TickSource* ticks);
    // The server end: false when the client's version or channel type is refused or the
    // exchange fails (an over-long or negative string length among them).
    bool serverHandshake(util::Connection& connection, util::Log* log, int64_t reference);

    // ---- the steps (raise util::ConnectionError) ----
    util::Version readVersion(util::Connection& connection);
    util::String readString(util::Connection& connection);
    void writeProperties(util::Connection& connection);
    void readProperties(util::Connection& connection);
    void writeProcessorCount(util::Connection& connection);
    int16_t readProcessorCount(util::Connection& connection);
    static bool isValidChannelType(int32_t type) { return type >= MIN_CHANNEL_TYPE && type <= MAX_CHANNEL_TYPE; }

    // ---- what was exchanged ----
    int32_t getChannelType() const { return channelType_; }
    // The type the server echoed (client end) or the client asked for (server end).
    int32_t getPeerChannelType() const { return peerChannelType_; }
    bool isChannelTypeMatch() const { return channelTypeMatch_; }
    const util::String& getHostName() const { return hostName_; }
    int32_t getProcessId() const { return processId_; }
    int64_t getTickCount() const { return tickCount_; }
    int64_t getSecondValue() const { return secondValue_; }
    int64_t getReference() const { return reference_; }
    const util::Version& getOwnVersion() const { return ownVersion_; }
    const util::Version& getPeerVersion() const { return peerVersion_; }
    const util::String& getOsName() const { return osName_; }
    const util::String& getMachine() const { return machine_; }
    const util::String& getRelease() const { return release_; }
    const util::String& getPlatformText() const { return platformText_; }
    const util::String& getBuildPlatform() const { return buildPlatform_; }
    int16_t getProcessorCount() const { return processorCount_; }

    // 6.1 or later: the client sends properties.
    static bool hasProperties(const util::Version& version);

private:
    int32_t channelType_;
    int32_t peerChannelType_;
    bool channelTypeMatch_;
    util::String hostName_;
    int32_t processId_;
    int64_t tickCount_;
    int64_t secondValue_;
    int64_t reference_;
    util::String osName_;
    util::String machine_;
    util::String release_;
    util::String platformText_;
    util::String buildPlatform_;
    int16_t processorCount_;
    util::Version ownVersion_;
    util::Version peerVersion_;
    util::Log* log_;
};

}  // namespace zagent
}  // namespace agent

#endif
