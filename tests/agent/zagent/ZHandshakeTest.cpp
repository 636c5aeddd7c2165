// The relay channel's opening exchange: the client end against the relay stand-in (versions,
// properties, the type echo), the server end fed byte sequences (its checks, the string-length
// bounds, what it answers).
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/zagent/ZHandshake.h"
#include "collector/Wire.h"
#include "relay/RelayServer.h"
#include "support/LogCapture.h"
#include "util/Connection.h"
#include "util/Exceptions.h"
#include "util/SocketConnection.h"

namespace {

using agent::zagent::ZHandshake;
using collector::encodeInt16;
using collector::encodeInt32;
using collector::encodeInt64;
using collector::encodeTaggedString;

// A connection whose peer is two strings: the bytes to read and the bytes sent.
class ScriptedConnection : public util::Connection {
public:
    // The script is copied and reads consume it from the front, so a test can check with unread()
    // whether a handshake read exactly the bytes it was given.
    explicit ScriptedConnection(const std::string& input) : util::Connection(nullptr, 4096), input_(input) {}
    // The raw send and receive only return APR_ENOTIMPL, so a handshake that went through them
    // instead of sendExactOnce and receiveExact would get an error, not data.
    apr_status_t sendTo(const void*, size_t*) override { return APR_ENOTIMPL; }
    apr_status_t receiveFrom(void*, size_t*) override { return APR_ENOTIMPL; }
    bool isConnected() override { return true; }
    // Each send is appended whole and reported as complete, so sent holds every byte the handshake
    // wrote, in order, for comparison with the expected encodings.
    apr_status_t sendExactOnce(const void* data, size_t* length) override {
        sent.append(static_cast<const char*>(data), *length);
        return APR_SUCCESS;
    }
    // A read longer than what is left consumes the rest and raises an EOF error through the base
    // class. With 10 bytes left and 16 asked, unread() drops to 0. The cut-input cases expect this
    // to surface as a connection exception.
    void receiveExact(void* buffer, size_t length, bool) override {
        // position_ never exceeds input_.size(), so the subtraction cannot wrap.
        if (input_.size() - position_ < length) {
            position_ = input_.size();
            raiseError(APR_EOF, "receiveExact", false);
        }
        std::memcpy(buffer, input_.data() + position_, length);
        position_ += length;
    }
    // After an accepted server handshake this is 0: the opening, the properties and the count were
    // read and nothing else.
    size_t unread() const { return input_.size() - position_; }

    std::string sent;

private:
    std::string input_;
    size_t position_ = 0;
};

// Four 32-bit integers, 16 bytes, so in an opening the channel type sits at bytes 16 to 19, which
// the server end's answer repeats.
std::string version(int32_t major, int32_t minor, int32_t revision, int32_t build) {
    return encodeInt32(major) + encodeInt32(minor) + encodeInt32(revision) + encodeInt32(build);
}

// A client's opening: version, type, host, process id, tick count, second value.
std::string opening(const std::string& clientVersion, int32_t type, const std::string& host) {
    // The host is a string tagged 367. The process id 42 and the two 64-bit values 7 and 9 come
    // back from the server end as process id, tick count and second value.
    return clientVersion + encodeInt32(type) + encodeTaggedString(367, host) + encodeInt32(42) + encodeInt64(7) +
           encodeInt64(9);
}

std::string properties() {
    std::string bytes;
    // Five strings tagged 1209, in the order the server end stores them: OS name, machine,
    // release, build platform, platform text.
    for (const char* text : {"Linux", "x86_64", "6.1.0", "Linux x86 64-bit", "z/OS"}) {
        bytes += encodeTaggedString(1209, text);
    }
    return bytes;
}

// The client end's own version 7.2.0.1697; the server end answers with these same 16 bytes.
const std::string OWN = version(7, 2, 0, 1697);

// ---- the client end ----

class ClientEndTest : public ::testing::Test {
protected:
    // The client end's handshake against the stand-in scripted with the version and echo.
    bool shake(ZHandshake& handshake, const int32_t (&serverVersion)[4], int32_t typeEcho,
               const ZHandshake::TickSource* ticks = nullptr) {
        // The relay is scripted anew on each call with the version it sends and the type it
        // echoes.
        relay::RelayScript script;
        std::copy(serverVersion, serverVersion + 4, script.version);
        script.typeEcho = typeEcho;
        relay_.setScript(script);
        // A fresh plain TCP connection per call, so each handshake is one relay session.
        connection_.reset(new util::SocketConnection(log_.get(), "127.0.0.1", relay_.port(), 5000000, 2000000, 96));
        connection_->connect(util::SocketConnection::KIND_PLAIN, nullptr, util::SocketConnection::TYPE_TCP);
        const bool result = handshake.clientHandshake(connection_.get(), log_.get(), ticks);
        // The relay reads what the client sends and then waits for the request; closing ends it.
        connection_->close();
        // sessions_ counts the sessions so far. Waiting for that count keeps record(index) in step
        // with the calls, the first call's record at 0.
        EXPECT_TRUE(relay_.server().waitForFinished(++sessions_)) << "the relay did not finish";
        return result;
    }

    relay::RelayServer relay_;
    bxtest::LogCapture log_;
    std::unique_ptr<util::SocketConnection> connection_;
    size_t sessions_ = 0;
};

TEST_F(ClientEndTest, TheOpeningAndThePropertiesPerServerVersion) {
    struct Case {
        int32_t server[4];
        bool accepted;
        bool properties;
        const char* message;  // a line the log must hold
    };
    const Case cases[] = {
        {{7, 2, 0, 1}, true, true, "FarlaneAgent handshake rcvd 4, collhost, 4711, response, type[4]=4, FarlaneAgent "
                                   "version[7.2.0.1]."},
        {{6, 1, 0, 0}, true, true, "FarlaneAgent version[6.1.0.0]"},
        {{6, 0, 9, 9}, true, false, "FarlaneAgent version[6.0.9.9]"},
        {{5, 6, 0, 0}, true, false, "FarlaneAgent version[5.6.0.0]"},
        {{5, 5, 0, 0}, false, false,
         "Invalid handshake received. Version[5.5.0.0] is not supported. Upgrade your Farlane agent. Connection "
         "aborted."},
    };
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.server[0]) + "." + std::to_string(c.server[1]));
        // A new handshake per case, while the relay keeps its records across cases, hence the
        // running index.
        ZHandshake handshake(ZHandshake::TYPE_BOOTSTRAP, util::String("collhost"), 4711);
        EXPECT_EQ(c.accepted, shake(handshake, c.server, -1));
        EXPECT_TRUE(log_.contains(c.message)) << log_.text();
        // Whatever the server version, the record holds the client's own opening: 7.2.0.1697, type
        // 4, host and process id as constructed, and ticks and second value 0 without a tick
        // source.
        const collector::SessionRecord r = relay_.server().record(index++);
        EXPECT_EQ(7, r.dispatch);
        EXPECT_EQ(2, r.number("minor"));
        EXPECT_EQ(0, r.number("revision"));
        EXPECT_EQ(1697, r.number("build"));
        EXPECT_EQ(4, r.number("type"));
        EXPECT_EQ("collhost", r.text("hostName"));
        EXPECT_EQ(4711, r.number("pid"));
        EXPECT_EQ(0, r.number("ticks"));
        EXPECT_EQ(0, r.number("second"));
        EXPECT_EQ(c.properties, r.has("osName"));
        // OS name, machine, release and processor count must match this machine; the build
        // platform and platform text are the fixed strings checked below.
        if (c.properties) {
            struct utsname names;
            ASSERT_EQ(0, ::uname(&names));
            EXPECT_EQ(names.sysname, r.text("osName"));
            EXPECT_EQ(names.machine, r.text("machine"));
            EXPECT_EQ(names.release, r.text("release"));
            EXPECT_EQ("Linux x86 64-bit", r.text("buildPlatform"));
            EXPECT_EQ("z/OS", r.text("platformText"));
            EXPECT_EQ(::sysconf(_SC_NPROCESSORS_CONF), r.number("processors"));
        }
        // Only an accepted handshake is checked for the type match and the version taken from the
        // server.
        if (c.accepted) {
            EXPECT_TRUE(handshake.isChannelTypeMatch());
            EXPECT_EQ(util::Version(c.server[0], c.server[1], c.server[2], c.server[3]), handshake.getPeerVersion());
        }
    }
}

TEST_F(ClientEndTest, AnotherTypeEchoedPassesTheHandshakeWithoutAMatch) {
    ZHandshake handshake(ZHandshake::TYPE_BOOTSTRAP, util::String("collhost"), 0);
    const int32_t server[4] = {7, 2, 0, 1};
    // An echoed type 3 against the own bootstrap type still passes, but the mismatch shows in
    // isChannelTypeMatch and the echoed type is kept.
    EXPECT_TRUE(shake(handshake, server, 3));
    EXPECT_FALSE(handshake.isChannelTypeMatch());
    EXPECT_EQ(3, handshake.getPeerChannelType());
    // Process id 0 sends the own one.
    EXPECT_EQ(::getpid(), relay_.server().record(0).number("pid"));
}

TEST_F(ClientEndTest, ATickSourceIsReadOnceAndAnInvalidOwnTypeIsRefused) {
    // The value needs more than 32 bits, so the record shows whether all 64 bits of the tick count
    // reach the relay.
    const ZHandshake::TickSource ticks = []() -> int64_t { return 123456789012LL; };
    ZHandshake typed(ZHandshake::TYPE_BOOTSTRAP, util::String("h"), 1);
    const int32_t server[4] = {7, 0, 0, 0};
    EXPECT_TRUE(shake(typed, server, -1, &ticks));
    EXPECT_EQ(123456789012LL, relay_.server().record(0).number("ticks"));

    ZHandshake invalid(6, util::String("h"), 1);
    // Type 6 is refused with the message text exactly as the code logs it.
    EXPECT_FALSE(shake(invalid, server, -1));
    EXPECT_TRUE(log_.contains("Invalid handshake received. Invalid type[6[ of channel trying to connect.")) << log_.text();
}

TEST_F(ClientEndTest, NoConnectionOrAVanishingServerIsAFailedHandshake) {
    ZHandshake handshake(ZHandshake::TYPE_BOOTSTRAP, util::String("h"), 1);
    EXPECT_FALSE(handshake.clientHandshake(nullptr, log_.get(), nullptr));
    EXPECT_TRUE(log_.has("Client handshake failed due to an invalid connection.")) << log_.text();

    // The server closes after reading the opening: the read of its version fails.
    ScriptedConnection nothing("");
    // Every send succeeds on the empty script, so only the first read, of the server's version,
    // fails.
    EXPECT_FALSE(handshake.clientHandshake(&nothing, log_.get(), nullptr));
    EXPECT_TRUE(log_.contains("Invalid handshake received. Unknown connection exception(")) << log_.text();
    // The 16-byte version, the 4-byte type and the first 4 bytes of the tagged host were sent
    // before the failing read.
    EXPECT_EQ(opening(OWN, 4, "h").substr(0, 24), nothing.sent.substr(0, 24));
}

// ---- the server end ----

TEST(ServerEndTest, AcceptsAnOpeningAndAnswersItsVersionAndTheType) {
    struct Case {
        const char* name;
        std::string input;
        bool accepted;
        bool answered;
        const char* message;
    };
    // The full opening: properties and then a 16-bit processor count of 12.
    const std::string full = opening(OWN, 4, "nearhost") + properties() + encodeInt16(12);
    // A 6.2.0.1126 client sends properties without the count, 6.0 sends none, type 1 needs at
    // least 6.3.10, a 100-byte host passes where 101 fails, and negative lengths fail. A bad
    // property length is answered yet refused, so the answer goes out before the properties are
    // read.
    const Case cases[] = {
        {"7.2 with properties", full, true, true, "server handshake recv 4, nearhost, 42, Nearlane Agent version[7.2.0.1697]."},
        {"6.2.0.1126 without the count", opening(version(6, 2, 0, 1126), 2, "h") + properties(), true, true,
         "Read the properties"},
        {"6.0 without properties", opening(version(6, 0, 0, 0), 3, "h"), true, true,
         "The Nearlane Agent version[6.0.0.0] is less than 06.01.00. Certain subagent properties will be incorrect."},
        {"type 1 from 6.3.9", opening(version(6, 3, 9, 0), 1, "h"), false, false,
         "Invalid handshake received. Version[6.3.9.0] is not supported. Upgrade your Nearlane agent. Connection "
         "aborted."},
        {"type 1 from 6.3.10", opening(version(6, 3, 10, 0), 1, "h") + properties() + encodeInt16(1), true, true,
         "Read the properties"},
        {"type 6", opening(OWN, 6, "h"), false, false,
         "Invalid handshake received. Invalid type[6] of channel trying to connect. Connection aborted."},
        {"type 0", opening(OWN, 0, "h"), false, false, "Invalid type[0]"},
        {"a host of 100 bytes", opening(OWN, 4, std::string(100, 'x')) + properties() + encodeInt16(1), true, true,
         "Server handshake, hostName=xxxx"},
        {"a host of 101 bytes", opening(OWN, 4, std::string(101, 'x')), false, false,
         "Invalid handshake received. Unknown connection exception(invalid length while reading handshake.) "
         "occurred. Connection aborted."},
        {"a host length of -1", OWN + encodeInt32(4) + encodeInt16(367) + encodeInt32(-1) + std::string(64, 'x'),
         false, false, "exception(invalid length while reading handshake.)"},
        {"a property length of -5", opening(OWN, 4, "h") + encodeInt16(1209) + encodeInt32(-5), false, true,
         "exception(invalid length while reading handshake.)"},
        {"cut inside the opening", full.substr(0, 30), false, false, "Unknown connection exception("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bxtest::LogCapture log;
        ScriptedConnection connection(c.input);
        // The server end starts from an empty handshake, so every value checked later comes from
        // the input.
        ZHandshake handshake(0, util::String(), 0);
        // 99 is the reference handed in and read back through getReference.
        EXPECT_EQ(c.accepted, handshake.serverHandshake(connection, log.get(), 99));
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        if (c.answered) {
            // The answer is OWN plus input bytes 16 to 19, the client's type echoed. For type 1
            // from 6.3.10 that is 7.2.0.1697 followed by 1.
            ASSERT_EQ(20u, connection.sent.size());
            EXPECT_EQ(OWN + c.input.substr(16, 4), connection.sent);
        } else {
            EXPECT_EQ("", connection.sent);
        }
        if (c.accepted) {
            // Also shows that the 6.2.0.1126 case ends without reading a count it was not sent.
            EXPECT_EQ(0u, connection.unread());
            EXPECT_EQ(42, handshake.getProcessId());
            EXPECT_EQ(7, handshake.getTickCount());
            EXPECT_EQ(9, handshake.getSecondValue());
            EXPECT_EQ(99, handshake.getReference());
        }
    }
}

TEST(ServerEndTest, KeepsThePropertiesInTheirOrderAndTheCount) {
    bxtest::LogCapture log;
    ScriptedConnection connection(opening(OWN, 4, "nearhost") + properties() + encodeInt16(12));
    ZHandshake handshake(0, util::String(), 0);
    // The properties come back in the order they were sent, and the count follows them.
    ASSERT_TRUE(handshake.serverHandshake(connection, log.get(), 0));
    EXPECT_STREQ("nearhost", handshake.getHostName().c_str());
    EXPECT_STREQ("Linux", handshake.getOsName().c_str());
    EXPECT_STREQ("x86_64", handshake.getMachine().c_str());
    EXPECT_STREQ("6.1.0", handshake.getRelease().c_str());
    EXPECT_STREQ("Linux x86 64-bit", handshake.getBuildPlatform().c_str());
    EXPECT_STREQ("z/OS", handshake.getPlatformText().c_str());
    EXPECT_EQ(12, handshake.getProcessorCount());
    EXPECT_EQ(4, handshake.getPeerChannelType());
}

TEST(ServerEndTest, BothEndsAgreeOverOneConnection) {
    // What the client end writes, the server end reads whole.
    ZHandshake client(ZHandshake::TYPE_BOOTSTRAP, util::String("collhost"), 31);
    // The script is the server's answer, the version OWN with type 4 echoed; the client's opening
    // and properties collect in sent.
    ScriptedConnection toServer(OWN + encodeInt32(4));
    ASSERT_TRUE(client.clientHandshake(&toServer, nullptr, nullptr));
    // Replaying the client's bytes to a server end checks that both ends use one encoding.
    ScriptedConnection fromClient(toServer.sent);
    ZHandshake server(0, util::String(), 0);
    ASSERT_TRUE(server.serverHandshake(fromClient, nullptr, 0));
    // Nothing left over: the server read the opening, the properties and the count of a 7.2 client
    // and no more.
    EXPECT_EQ(0u, fromClient.unread());
    EXPECT_STREQ("collhost", server.getHostName().c_str());
    EXPECT_EQ(31, server.getProcessId());
    // Both ends agree on the processor count and OS name, which the client filled from this
    // machine.
    EXPECT_EQ(client.getProcessorCount(), server.getProcessorCount());
    EXPECT_STREQ(client.getOsName().c_str(), server.getOsName().c_str());
}

}  // namespace
