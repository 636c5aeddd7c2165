// agent::Client against the collector stand-in: the handshake byte for byte, the reply codes
// at each reply point, the main-channel rule, concurrent connects, TLS and property sets.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/Client.h"
#include "agent/InstrumentorClient.h"
#include "collector/CollectorServer.h"
#include "support/Bytes.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/TestCertificateAuthority.h"
#include "support/agent/TestAgent.h"
#include "util/Properties.h"

namespace {

using agent::Client;
using collector::CollectorServer;
using collector::HandshakeScript;
using collector::Reply;
using collector::WireWriter;

// A channel of any client type with the base handshake; its property set can be scripted.
class TestChannel : public Client {
public:
    // The channel takes its configuration from the agent it is built for.
    TestChannel(agent::BaseAgent* agent, int32_t type) : Client(agent, agent->getConfiguration()), type_(type) {}
    int32_t getClientType() override { return type_; }
    void sendHandshakeProperties(int32_t mode) override {
        // When a script is set, it writes the whole property block, count included, in place of
        // the base class's block.
        if (properties) {
            properties(*this);
        } else {
            Client::sendHandshakeProperties(mode);
        }
    }
    std::function<void(TestChannel&)> properties;

private:
    int32_t type_;
};

// These replacements fix the charset name and pid, so the handshake bytes can be predicted.
const char* utf8Charset() { return "UTF-8"; }
const char* noCharset() { return ""; }
pid_t fixedPid() { return 4242; }

class ClientTest : public ::testing::Test {
protected:
    // Every test starts with a default agent, and makeAgent can replace it.
    ClientTest() { makeAgent({}); }

    void makeAgent(const std::vector<std::string>& arguments, CollectorServer* server = nullptr) {
        // Channels are dropped before their agent, and the old agent before the new one, so only
        // one agent lives at a time.
        channels_.clear();
        // The fixed host name keeps the host name field of the handshake predictable.
        std::vector<std::string> all = {"overridehostname=collector-host"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        agent_.reset();
        // By default the agent aims at the fixture's collector. The TLS tests pass their own
        // server.
        agent_.reset(new bxtest::TestAgent((server != nullptr ? *server : collector_).port(), all));
        util::SystemCalls calls = agent_->getSystemCalls();
        calls.charsetName = &utf8Charset;
        calls.getpid = &fixedPid;
        agent_->setSystemCalls(calls);
    }

    // A new channel; the first one made is the agent's main channel unless asked otherwise.
    TestChannel& channel(int32_t type = Client::TYPE_CONTROLLER, bool main = true) {
        channels_.emplace_back(new TestChannel(agent_.get(), type));
        if (main) {
            // setMainClient makes the new channel the agent's main channel.
            agent_->setMainClient(channels_.back().get());
        }
        return *channels_.back();
    }

    ~ClientTest() override {
        // The main-channel pointer is cleared before the channels are freed, so the agent never
        // points at a deleted channel.
        if (agent_) {
            agent_->setMainClient(nullptr);
        }
        channels_.clear();
    }

    CollectorServer collector_;
    std::unique_ptr<bxtest::TestAgent> agent_;
    std::vector<std::unique_ptr<TestChannel>> channels_;
};

TEST_F(ClientTest, BothHandshakePartsAreExactAndLaterStringsUseTheCollectorsCharacterSet) {
    HandshakeScript script;
    // The collector announces ccsid 1208. Every string the agent writes after the first part
    // carries that tag.
    script.ccsid = 1208;
    collector_.setHandshakeScript(script);
    TestChannel& c = channel();
    c.properties = [](TestChannel& self) {
        // The script writes the count 2 itself, because the property block starts with its count.
        self.getConnection().writeInt(2);
        self.sendProperty("a", nullptr);  // a null value goes out as the empty string
        self.sendProperty("key", "value");
    };

    ASSERT_EQ(0, c.connect(Client::MODE_FIRST_CONNECT)) << c.getLastError().what();
    EXPECT_TRUE(c.isConnected());
    ASSERT_TRUE(collector_.waitForField("handshake.complete"));

    WireWriter expected;
    expected.int32(1).int32(7).int32(2).int32(0).int32(1697);
    // The charset name is sent before the collector's ccsid is known, so it goes out with tag 367.
    expected.taggedString(367, "UTF-8");
    // 4242 is the pid from the fixed pid replacement.
    expected.taggedString(1208, "testagent").taggedString(1208, "collector-host").int32(4242);
    expected.taggedString(1208, "Linux").taggedString(1208, "x86").int32(64);
    expected.byte(bxtest::TestAgent::DEFAULT_TYPE).int32(2).int32(Client::TYPE_CONTROLLER);
    // The start time ends the second part, and the scripted property block follows it.
    expected.int64(agent_->getStartTime());
    expected.int32(2).taggedString(1208, "a").taggedString(1208, "").taggedString(1208, "key");
    expected.taggedString(1208, "value");
    const collector::SessionRecord record = collector_.record(0);
    // A mismatch prints the received bytes escaped, so they can be read.
    EXPECT_EQ(expected.bytes(), record.received)
        << bxtest::escapeBytes(record.received);
    // The channel keeps the ccsid the collector sent.
    EXPECT_EQ(1208, c.getCcsid());
    EXPECT_EQ("", record.property("a"));
    EXPECT_EQ("value", record.property("key"));
    EXPECT_TRUE(agent_->logged().has("Connected to Server/Collector 127.0.0.1:" + std::to_string(collector_.port())));
}

// With an empty charset name, the agent still sends tag 367 and logs a warning.
TEST_F(ClientTest, AnEmptyCharacterSetIsSentAsAnEmptyAsciiString) {
    util::SystemCalls calls = agent_->getSystemCalls();
    calls.charsetName = &noCharset;
    agent_->setSystemCalls(calls);
    TestChannel& c = channel();
    ASSERT_EQ(0, c.connect(Client::MODE_FIRST_CONNECT));
    const collector::SessionRecord record = collector_.record(0);
    EXPECT_EQ(367, record.number("charset.ccsid"));
    EXPECT_EQ(0, record.number("charset"));
    EXPECT_EQ("warning", agent_->logged().levelOf("Could not determine charset"));
}

// Which of the three collector replies the script replaces.
enum class Point { Part1, Part2, Final };

struct ReplyCase {
    int32_t code;
    int32_t status;          // what connect answers
    const char* errorText;   // the last error's info, null when connected
    // Whether the channel stays active after the reply. A caller's retry loop checks this.
    bool staysActive;
};

// Codes 200, 406 and 408 are accepted. Code 400 gives 70022, and every other code gives 70024.
// Only 500 also deactivates the channel. Each row runs at each of the three points, which makes 24
// connects.
const ReplyCase REPLY_CASES[] = {
    {200, 0, nullptr, true},
    {406, 0, nullptr, true},
    {408, 0, nullptr, true},
    {400, 70022, "Could not register agent with collector as the collector temporarily declined service", true},
    {401, 70024, "Could not register agent with collector due to a version mismatch", true},
    {500, 70024, "Could not register agent with collector as the collector declined service", false},
    {300, 70024, "Could not register agent with collector due to unknown response code 300", true},
    {405, 70024, "Could not register agent with collector due to unknown response code 405", true},
};

TEST_F(ClientTest, ReplyCodesAtEachReplyPoint) {
    for (Point point : {Point::Part1, Point::Part2, Point::Final}) {
        for (const ReplyCase& row : REPLY_CASES) {
            const std::string label =
                std::string(point == Point::Part1 ? "part 1" : point == Point::Part2 ? "part 2" : "final") +
                " reply " + std::to_string(row.code);
            HandshakeScript script;
            (point == Point::Part1 ? script.part1 : point == Point::Part2 ? script.part2 : script.final) =
                Reply::send(row.code);
            collector_.setHandshakeScript(script);
            // The session count is taken first, so the wait below is for this connect's session.
            const size_t before = collector_.connectionCount();

            // Each round makes a new channel, which also becomes the main channel, so earlier
            // failures carry no state over.
            TestChannel& c = channel();
            EXPECT_EQ(row.status, c.connect(Client::MODE_RECONNECT)) << label;
            EXPECT_EQ(row.errorText == nullptr, c.isConnected()) << label;
            EXPECT_EQ(row.staysActive, c.isActive()) << label;
            if (row.errorText != nullptr) {
                EXPECT_EQ(row.status, c.getLastError().getCode()) << label;
                EXPECT_EQ("Exception while connecting to Server/Collector 127.0.0.1, info:<" +
                              std::string(row.errorText) + ">",
                          c.getLastError().what())
                    << label;
                // The agent closed its socket: the collector reads the end of the stream.
                ASSERT_TRUE(collector_.waitForFinished(before + 1)) << label;
                EXPECT_EQ("eof", collector_.record(before).end) << label;
            } else {
                // A successful session is logged off, so its end can be awaited before the next
                // round.
                c.logOff(false, false);
                ASSERT_TRUE(collector_.waitForFinished(before + 1)) << label;
            }
        }
    }
}

// Scripts can be set per client type. The refusal applies only to the thread-dump channel, so the
// controller still connects.
TEST_F(ClientTest, ScriptsFollowTheClientType) {
    HandshakeScript refuse;
    refuse.part2 = Reply::send(401);
    collector_.setHandshakeScript(Client::TYPE_THREAD_DUMP, refuse);
    TestChannel& main = channel(Client::TYPE_CONTROLLER);
    ASSERT_EQ(0, main.connect(Client::MODE_FIRST_CONNECT));
    TestChannel& dumps = channel(Client::TYPE_THREAD_DUMP, false);
    EXPECT_EQ(70024, dumps.connect(Client::MODE_FIRST_CONNECT));
}

// Reply 500 clears the active flag. The loop stops after one attempt, and the collector sees one
// handshake.
TEST_F(ClientTest, AReply500StopsTheRetries) {
    HandshakeScript script;
    script.part2 = Reply::send(500);
    collector_.setHandshakeScript(script);
    TestChannel& c = channel();
    int attempts = 0;
    // The caller's retry loop runs while the channel is active.
    while (c.isActive() && attempts < 5) {
        c.connect(Client::MODE_FIRST_CONNECT);
        ++attempts;
    }
    EXPECT_EQ(1, attempts);
    EXPECT_EQ(1u, collector_.records(CollectorServer::DISPATCH_HANDSHAKE).size());
}

// A channel that is not the main one answers 111 and opens no socket while the main channel is
// unconnected.
TEST_F(ClientTest, ASecondaryChannelWaitsForTheMainChannel) {
    agent::InstrumentorClient& main = agent_->mainChannel();
    TestChannel& controller = channel(Client::TYPE_CONTROLLER, false);
    EXPECT_EQ(111, controller.connect(Client::MODE_FIRST_CONNECT));
    EXPECT_EQ(0u, collector_.connectionCount());

    ASSERT_EQ(0, main.connect(Client::MODE_FIRST_CONNECT)) << main.getLastError().what();
    // Once the main channel is up, the same channel connects and a second handshake is recorded.
    EXPECT_EQ(0, controller.connect(Client::MODE_FIRST_CONNECT));
    EXPECT_EQ(2u, collector_.records(CollectorServer::DISPATCH_HANDSHAKE).size());
}

TEST_F(ClientTest, TwoThreadsConnectingAtOnceMakeOneHandshake) {
    HandshakeScript slow;
    // The delayed part-1 reply keeps the first handshake in progress while the second thread
    // arrives.
    slow.part1 = Reply::send(200, 300);
    collector_.setHandshakeScript(slow);
    TestChannel& c = channel();
    std::atomic<int> ready(0);
    int32_t statuses[2] = {-1, -1};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            // A spin barrier: both threads call connect only after both have started.
            ++ready;
            while (ready.load() < 2) {
            }
            statuses[i] = c.connect(Client::MODE_FIRST_CONNECT);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Both callers get 0, but only one socket reaches the collector. The second caller finds the
    // channel already connected and logs that once.
    EXPECT_EQ(0, statuses[0]);
    EXPECT_EQ(0, statuses[1]);
    EXPECT_TRUE(c.isConnected());
    EXPECT_EQ(1u, collector_.connectionCount());
    ASSERT_TRUE(collector_.waitForField("handshake.complete"));
    // The connection still works: it answers a ping.
    c.getConnection().writeInt(CollectorServer::REQUEST_PING);
    c.flush();
    EXPECT_EQ(200, c.getConnection().readInt());
    EXPECT_EQ(1, agent_->logged().count("Another thread already connected the client (Type: 103)"));
}

TEST_F(ClientTest, AConnectedChannelConnectsAgainOnlyAfterItsSocketIsGone) {
    TestChannel& c = channel();
    ASSERT_EQ(0, c.connect(Client::MODE_FIRST_CONNECT));
    // Connecting a connected channel answers 0 and opens no new socket.
    EXPECT_EQ(0, c.connect(Client::MODE_RECONNECT));
    EXPECT_EQ(1u, collector_.connectionCount());
    c.logOff(false, false);
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(0, c.connect(Client::MODE_RECONNECT));
    EXPECT_EQ(2u, collector_.connectionCount());
    // The second session records mode 8, the value sent for MODE_RECONNECT.
    EXPECT_EQ(8, collector_.record(1).number("mode"));
}

TEST_F(ClientTest, ARefusedConnectionIsKeptAsTheLastErrorAndMovesTheMainChannelOn) {
    bxtest::RefusingPort refusing;
    bxtest::TempDir lists;
    // The collector list holds only the refusing port. The agent is rebuilt so it reads the list,
    // making that port the current collector.
    const std::string list = lists.write("collectorlist", "127.0.0.1:" + std::to_string(refusing.port()) + "\n");
    makeAgent({"collectorlist=" + list});
    TestChannel& c = channel();
    ASSERT_EQ(refusing.port(), agent_->configuration().getCurrentCollector().getPort());
    const int32_t status = c.connect(Client::MODE_FIRST_CONNECT);
    EXPECT_EQ(111, status);
    EXPECT_EQ(111, c.getLastError().getCode());
    EXPECT_FALSE(c.isConnected());
    // The first connection moves the main channel to the next group: the configured collector.
    EXPECT_EQ(collector_.port(), agent_->configuration().getCurrentCollector().getPort());
    EXPECT_EQ(0, c.connect(Client::MODE_FIRST_CONNECT));
}

TEST_F(ClientTest, LogOffKeepsTheSocketForAForkedChild) {
    TestChannel& c = channel();
    ASSERT_EQ(0, c.connect(Client::MODE_FIRST_CONNECT));
    // With its first argument true, logOff answers 0 and leaves the channel connected. With false,
    // it disconnects.
    EXPECT_EQ(0, c.logOff(true, true));
    EXPECT_TRUE(c.isConnected());
    EXPECT_EQ(0, c.logOff(false, true));
    EXPECT_FALSE(c.isConnected());
}

TEST_F(ClientTest, TheHandshakeTimeoutNeedsASocket) {
    TestChannel& c = channel();
    // No socket exists before connect, so setting the timeout answers 88. The 3000000 given is
    // logged as 3.
    EXPECT_EQ(88, c.setHandshakeTimeout(3000000));
    EXPECT_EQ("warning", agent_->logged().levelOf("Unable to set socket timeout to 3 for handshake"));
}

// ---- TLS ----

class ClientTlsTest : public ClientTest {
protected:
    // The authority's certificate is written to a temporary file, and its path is returned for
    // sslcafile.
    std::string writeAuthority() { return authority_.writeCertificate(files_.file("ca.pem")); }

    bxtest::TestCertificateAuthority authority_;
    bxtest::TempDir files_;
};

TEST_F(ClientTlsTest, ACollectorCertifiedByTheConfiguredAuthorityIsTrusted) {
    // The collector's certificate is issued for localhost by the authority the agent is told to
    // trust. The handshake therefore completes, and the agent name arrives.
    const bxtest::TlsIdentity identity = authority_.issueLocalhost();
    CollectorServer tls(identity.certificatePem, identity.privateKeyPem);
    const std::string ca = writeAuthority();
    makeAgent({"usessl=true", "sslcafile=" + ca}, &tls);
    TestChannel& c = channel();
    ASSERT_EQ(0, c.connect(Client::MODE_FIRST_CONNECT)) << c.getLastError().what();
    ASSERT_TRUE(tls.waitForField("handshake.complete"));
    EXPECT_EQ("testagent", tls.record(0).text("agentName"));
}

TEST_F(ClientTlsTest, ACertificateForAnotherHostIsRefused) {
    // The certificate is valid but names another host. SSL_connect fails, and the collector never
    // dispatches the session, which it records as -1.
    const bxtest::TlsIdentity identity = authority_.issue({"collector.example"});
    CollectorServer tls(identity.certificatePem, identity.privateKeyPem);
    const std::string ca = writeAuthority();
    makeAgent({"usessl=true", "sslcafile=" + ca}, &tls);
    TestChannel& c = channel();
    const int32_t status = c.connect(Client::MODE_FIRST_CONNECT);
    EXPECT_NE(0, status);
    EXPECT_FALSE(c.isConnected());
    EXPECT_NE(std::string::npos, std::string(c.getLastError().what()).find("SSL_connect failed"))
        << c.getLastError().what();
    ASSERT_TRUE(tls.waitForFinished(1));
    EXPECT_EQ(-1, tls.record(0).dispatch);
}

TEST_F(ClientTlsTest, AnAuthorityThatIsNotConfiguredIsNotTrusted) {
    const bxtest::TlsIdentity identity = authority_.issueLocalhost();
    CollectorServer tls(identity.certificatePem, identity.privateKeyPem);
    // Without sslcafile, a certificate from this authority is not trusted.
    makeAgent({"usessl=true"}, &tls);
    TestChannel& c = channel();
    EXPECT_NE(0, c.connect(Client::MODE_FIRST_CONNECT));
    EXPECT_FALSE(c.isConnected());
    ASSERT_TRUE(tls.waitForFinished(1));
    EXPECT_EQ(-1, tls.record(0).dispatch);
}

TEST_F(ClientTlsTest, AnAuthorityFileThatCannotBeLoadedTrustsNothing) {
    const bxtest::TlsIdentity identity = authority_.issueLocalhost();
    CollectorServer tls(identity.certificatePem, identity.privateKeyPem);
    const std::string missing = files_.file("missing.pem");
    // The missing authority file is reported as severe when the agent is built. Later connects
    // fail before any handshake is dispatched.
    makeAgent({"usessl=true", "sslcafile=" + missing}, &tls);
    EXPECT_EQ("severe", agent_->logged().levelOf("Unable to load the trusted certificate authorities from '" +
                                                 missing + "'"));
    TestChannel& c = channel();
    EXPECT_NE(0, c.connect(Client::MODE_FIRST_CONNECT));
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(0u, tls.records(CollectorServer::DISPATCH_HANDSHAKE).size());
}

// ---- property sets ----

class ClientPropertiesTest : public ClientTest {
protected:
    // A channel whose connection reads the bytes a loopback peer sends.
    TestChannel& reading(const std::string& bytes) {
        // The peer sends the bytes and then holds the connection open, so a read past them blocks
        // rather than seeing the end of the stream.
        peer_.reset(new bxtest::TcpServer(bxtest::Script().send(bytes).hold()));
        TestChannel& c = channel();
        // The connection is opened directly, with no handshake, so readProperties sees only the
        // scripted bytes.
        c.getConnection().setHost("127.0.0.1");
        c.getConnection().setPort(peer_->port());
        c.getConnection().connect(util::SocketConnection::KIND_PLAIN, nullptr, util::SocketConnection::TYPE_TCP);
        return c;
    }

    // The count comes first, then each key and its value as short strings.
    static std::string pairs(int count) {
        WireWriter out;
        out.int32(count);
        for (int i = 0; i < count; ++i) {
            out.shortString("key" + std::to_string(i)).shortString("value" + std::to_string(i));
        }
        return out.bytes();
    }

    std::unique_ptr<bxtest::TcpServer> peer_;
};

TEST_F(ClientPropertiesTest, ZeroPropertiesReadNothing) {
    // A count of 0 reads nothing more. The bytes that follow are still there to receive.
    TestChannel& c = reading(pairs(0) + "next");
    util::Properties properties(nullptr);
    EXPECT_EQ(0, c.readProperties(&properties));
    EXPECT_EQ(0u, properties.size());
    char rest[4];
    c.getConnection().receiveExact(rest, 4, false);
    EXPECT_EQ("next", std::string(rest, 4));
}

TEST_F(ClientPropertiesTest, NineHundredNinetyNinePropertiesAreRead) {
    TestChannel& c = reading(pairs(999));
    util::Properties properties(nullptr);
    EXPECT_EQ(0, c.readProperties(&properties));
    EXPECT_EQ(999u, properties.size());
    EXPECT_STREQ("value998", properties.getString("key998"));
}

TEST_F(ClientPropertiesTest, AThousandOrANegativeCountIsAProtocolError) {
    // A count of 1000 or a negative count is rejected, with code 22, before any pair is read. The
    // target stays empty. Each count gets a new peer and channel.
    for (int count : {1000, -1}) {
        TestChannel& c = reading(collector::encodeInt32(count));
        util::Properties properties(nullptr);
        try {
            c.readProperties(&properties);
            FAIL() << count;
        } catch (const util::ConnectionError& e) {
            EXPECT_EQ(22, e.getCode());
            EXPECT_STREQ("Invalid number of properties received. Incompatible protocol?", e.what());
        }
        EXPECT_EQ(0u, properties.size());
    }
}

// The empty value of b is stored as empty and is not filled from a's value.
TEST_F(ClientPropertiesTest, AnEmptyValueDoesNotTakeThePreviousOne) {
    WireWriter out;
    out.int32(2).shortString("a").shortString("first").shortString("b").shortString("");
    TestChannel& c = reading(out.bytes());
    util::Properties properties(nullptr);
    EXPECT_EQ(0, c.readProperties(&properties));
    EXPECT_STREQ("first", properties.getString("a"));
    EXPECT_STREQ("", properties.getString("b"));
}

}  // namespace
