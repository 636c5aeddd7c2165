// agent::InstrumentorClient so far: pings, the framing of its plain requests and the recovery
// exchange, against the collector stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/InstrumentorClient.h"
#include "agent/communication/TaggedString.h"
#include "collector/CollectorServer.h"
#include "support/Bytes.h"
#include "support/agent/TestAgent.h"
#include "technology/shared/RecoveryInformation.h"
#include "util/AutoLock.h"
#include "util/Bin.h"
#include "util/Bitset.h"

namespace {

using agent::InstrumentorClient;
using collector::CollectorServer;
using collector::Reply;
using collector::Session;
using collector::WireWriter;

agent::communication::TaggedString tagged(const char* text) {
    agent::communication::TaggedString s;
    s.setUtf8(text, -1);
    return s;
}

class InstrumentorClientTest : public ::testing::Test {
protected:
    // Connects in first-connect mode, then blocks until the collector has read the whole
    // handshake, including each update.value that update.count announces. Only then is
    // record(0).received exactly the handshake, which the tests below use as the offset where
    // their own bytes begin.
    void connect() {
        ASSERT_EQ(0, main_.connect(agent::Client::MODE_FIRST_CONNECT)) << main_.getLastError().what();
        ASSERT_TRUE(collector_.waitForField("handshake.complete"));
        // The handshake ends with the agent's property update: wait until all of it was read.
        ASSERT_TRUE(collector_.waitForField("update.count"));
        // The count comes from the first session's record, and waiting for that many update.value
        // fields covers the whole property update. For example, a count of 3 waits for three
        // values.
        const int64_t pairs = collector_.record(0).number("update.count");
        ASSERT_TRUE(collector_.waitForField("update.value", static_cast<size_t>(pairs)));
    }

    // Members are built in declaration order, so collector_ exists before agent_ takes its port,
    // and main_ binds to a channel of the constructed agent.
    CollectorServer collector_;
    bxtest::TestAgent agent_{collector_.port()};
    InstrumentorClient& main_ = agent_.mainChannel();
};

TEST_F(InstrumentorClientTest, IsTheInstrumentationChannel) {
    // The client type is fixed before connecting and matches what the collector records from the
    // handshake. MODE_FIRST_CONNECT arrives there as mode 2.
    EXPECT_EQ(101, main_.getClientType());
    connect();
    EXPECT_EQ(101, collector_.record(0).number("clientType"));
    EXPECT_EQ(2, collector_.record(0).number("mode"));
}

TEST_F(InstrumentorClientTest, APingNeedsAConnection) {
    // Without a connection, ping returns 103 and the collector counts no connection, so ping does
    // not connect on its own.
    EXPECT_EQ(103, main_.ping());
    EXPECT_EQ(0u, collector_.connectionCount());
}

TEST_F(InstrumentorClientTest, APingIsAnswered) {
    connect();
    EXPECT_EQ(0, main_.ping());
    EXPECT_EQ(0, main_.ping());
    ASSERT_TRUE(collector_.waitForField("ping", 2));
    // The session lists every request id it read, in order: the handshake's 31, then one 10 for
    // each ping.
    EXPECT_EQ((std::vector<int32_t>{31, 10, 10}), collector_.record(0).requests);
    EXPECT_FALSE(agent_.logged().contains("server did not reply to ping request"));
}

TEST_F(InstrumentorClientTest, AnotherAnswerToAPingCountsAsNoReply) {
    // With 404 as the collector's answer to a ping, ping reports 22 and logs the disconnect as a
    // warning.
    collector_.setPingReply(Reply::send(404));
    connect();
    EXPECT_EQ(22, main_.ping());
    EXPECT_EQ("warning",
              agent_.logged().levelOf("Instrumentation channel disconnected: server did not reply to ping request"));
}

TEST_F(InstrumentorClientTest, ALostConnectionFailsThePingAndDisconnects) {
    // The collector drops the connection on the ping. The nonzero status also becomes the last
    // error's code, and the channel is left disconnected.
    collector_.setPingReply(Reply::close());
    connect();
    const int32_t status = main_.ping();
    EXPECT_NE(0, status);
    EXPECT_EQ(status, main_.getLastError().getCode());
    EXPECT_FALSE(main_.isConnected());
    EXPECT_TRUE(agent_.logged().contains("sendPingRequest() --- EXCEPTION: rv:"));
    // The next connect makes a new connection.
    collector_.setPingReply(Reply::send(200));
    ASSERT_EQ(0, main_.connect(agent::Client::MODE_RECONNECT));
    EXPECT_EQ(0, main_.ping());
}

TEST_F(InstrumentorClientTest, PlainRequestsAreFramed) {
    // Each handler reads the body and answers a code of its own.
    collector_.setRequestHandler(24, [](Session& s) {
        s.readInt32("a");
        s.readTaggedString("x");
        s.readTaggedString("y");
        s.readInt32("b");
        // The count is read from the wire, so the handler consumes exactly as many texts as the
        // client announced.
        const int32_t n = s.readInt32("n");
        for (int32_t i = 0; i < n; ++i) {
            s.readTaggedString("text");
        }
        s.sendInt32(224);
    });
    collector_.setRequestHandler(40, [](Session& s) {
        s.readInt32("a");
        s.readTaggedString("x");
        s.sendInt32(240);
    });
    collector_.setRequestHandler(29, [](Session& s) {
        s.readInt32("start");
        // This request's count is an int16, unlike the int32 count of request 24.
        const int16_t n = s.readInt16("n");
        for (int16_t i = 0; i < n; ++i) {
            s.readByte("byte");
        }
        s.sendInt32(229);
    });
    collector_.setRequestHandler(30, [](Session& s) {
        s.readInt32("a");
        s.readByte("b");
        s.sendInt32(230);
    });
    connect();
    // Everything received so far is handshake; the comparison below looks only at the bytes after
    // it.
    const size_t handshakeBytes = collector_.record(0).received.size();

    // Keeps main_ locked while the four send methods are called directly below.
    util::AutoLock<agent::Client> guard(&main_);
    InstrumentorClient::TaggedStringList texts;
    texts.add(tagged("one"));
    texts.add(tagged("two"));
    // Each sender writes its own request id (24, 40, 29 and 30 below) and returns the int32 the
    // handler sent back, so each result shows which handler answered.
    EXPECT_EQ(224, main_.sendTaggedStringListRequest(5, tagged("x"), tagged("yy"), -6, texts));
    EXPECT_EQ(240, main_.sendTaggedStringRequest(7, tagged("zz")));
    InstrumentorClient::IntList values;
    values.add(1);
    values.add(0x1FF);
    values.add(-1);
    EXPECT_EQ(229, main_.sendByteListRequest(3, values));
    EXPECT_EQ(230, main_.sendIntByteRequest(-9, 0xAB));

    WireWriter expected;
    expected.int32(24).int32(5).taggedString(1209, "x").taggedString(1209, "yy").int32(-6).int32(2);
    expected.taggedString(1209, "one").taggedString(1209, "two");
    expected.int32(40).int32(7).taggedString(1209, "zz");
    // Each int goes out as its low byte after an int16 count of 3: 1 as 0x01, while 0x1FF and -1
    // both become 0xFF.
    expected.int32(29).int32(3).int16(3).byte(1).byte(0xFF).byte(0xFF);
    expected.int32(30).int32(-9).byte(0xAB);
    const std::string got = collector_.record(0).received.substr(handshakeBytes);
    EXPECT_EQ(expected.bytes(), got) << bxtest::escapeBytes(got);
}

TEST_F(InstrumentorClientTest, TheRecoveryExchangeSendsTheStoreWithItsEnd) {
    // The collector's side: the store, the channel's extra data and the end marker.
    collector_.setRequestHandler(9, [](Session& s) {
        // The body is four int32 values and a blob, then bit sets each led by a kind byte up to
        // the 0x7E marker, then eight blobs, two extra int32s and the end int32.
        for (int i = 0; i < 4; ++i) {
            s.readInt32("value");
        }
        s.record("blob", s.in().blob().length);
        for (uint8_t kind = s.readByte("kind"); kind != 0x7E; kind = s.readByte("kind")) {
            int32_t bits = 0;
            // Reads one bit set; its bit count is stored in bits and not checked.
            s.in().bitset(bits);
        }
        for (int i = 0; i < 8; ++i) {
            s.record("blob", s.in().blob().length);
        }
        s.readInt32("extra");
        s.readInt32("extra");
        s.readInt32("end");
        s.sendInt32(200);
    });
    connect();
    const size_t handshakeBytes = collector_.record(0).received.size();
    technology::shared::RecoveryInformation& store = *agent_.getRecoveryInformation();
    // The value set here becomes the third int32 of the body, and AgentPeer becomes the first
    // blob.
    store.setValue3(33);
    store.setAgentPeer(new util::Bin("peer", 4));
    Bitset* bits = new Bitset(8);
    // In an 8-bit set, bit 5 is 1 << 5 = 0x20, which is the single byte expected after kind 1.
    bits->set(5);
    store.setBitset1(bits);

    main_.sendRecoveryInfo();
    // The handler reads end only after the whole body, so once it is seen, every byte compared
    // below has arrived.
    ASSERT_TRUE(collector_.waitForField("end"));
    WireWriter expected;
    expected.int32(9).int32(0).int32(0).int32(33).int32(0).blob("peer");
    expected.byte(1).bitset(8, std::string(1, '\x20')).byte(0x7E);
    for (int i = 0; i < 8; ++i) {
        expected.blob("");
    }
    // The two extra int32s are 0, and the end marker is -1.
    expected.int32(0).int32(0).int32(-1);
    const std::string got = collector_.record(0).received.substr(handshakeBytes);
    EXPECT_EQ(expected.bytes(), got) << bxtest::escapeBytes(got);
    EXPECT_FALSE(agent_.logged().contains("INVALID RESPONSE"));
}

TEST_F(InstrumentorClientTest, ARecoveryReplyOtherThan200IsOnlyLogged) {
    collector_.setRequestHandler(9, [](Session& s) {
        // Reads the fresh store: values, AgentPeer, the end of bit sets, eight blobs, the end.
        for (int i = 0; i < 4 + 2; ++i) {
            // The counts treat each empty blob as two int32 fields: 4 values plus 2 for AgentPeer
            // before the 0x7E kind byte, then 16 for eight blobs plus the three trailing int32s.
            s.readInt32("field");
        }
        s.readByte("kind");
        for (int i = 0; i < 16 + 3; ++i) {
            s.readInt32("field");
        }
        s.sendInt32(500);
    });
    connect();
    main_.sendRecoveryInfo();
    EXPECT_EQ("warning", agent_.logged().levelOf("InstrumentorClient::sendRecoveryInfo() ... INVALID RESPONSE"));
    // A 500 reply is only logged as a warning, and the channel stays connected.
    EXPECT_TRUE(main_.isConnected());
}

TEST_F(InstrumentorClientTest, BitSetsGoOutWithAndWithoutTheirRequestId) {
    collector_.setRequestHandler(13, [](Session& s) {
        s.readByte("kind");
        int32_t count = 0;
        // Keeps the bit set's raw bytes as text and its bit count as a number. The handler sends
        // no reply.
        s.record("bytes", 0, s.in().bitset(count));
        s.record("count", count);
    });
    connect();
    Bitset bits(16);
    // In a 16-bit set, bit 15 is the high bit of the second byte, so the bytes are 00 80.
    bits.set(15);
    main_.sendBitsetRequest(3, bits);
    ASSERT_TRUE(collector_.waitForField("count"));
    const collector::SessionRecord record = collector_.record(0);
    EXPECT_EQ(3, record.number("kind"));
    EXPECT_EQ(16, record.number("count"));
    EXPECT_EQ(std::string("\x00\x80", 2), record.text("bytes"));
}

}  // namespace
