// technology::shared::RecoveryInformation: the store, and both directions of its wire form as
// a peer sees them. Expected bytes come from the collector stand-in's own encoder.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "collector/Wire.h"
#include "support/Bytes.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "technology/shared/RecoveryInformation.h"
#include "util/AprPool.h"
#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/Exceptions.h"
#include "util/SocketConnection.h"

namespace {

using technology::shared::RecoveryInformation;

// Heap-allocates a Bin over the string's bytes so it can be handed straight to a setter; the test
// never deletes the returned object.
util::Bin* blob(const std::string& bytes) {
    return new util::Bin(bytes.data(), static_cast<unsigned>(bytes.size()));
}

// Turns a Bin back into a string using its explicit length, so comparisons see the exact content,
// zero bytes included; the Bin must not be null, which holds here because the Bin getters answer
// an empty Bin when unset.
std::string text(util::Bin* blob) {
    return std::string(reinterpret_cast<const char*>(blob->getData()), blob->getLength());
}

// Builds a Bitset of the given size with exactly one bit set; on the wire bits(16, 9) appears as
// 00 02, since bit 9 is bit 1 of the second byte.
Bitset* bits(int size, int set) {
    Bitset* b = new Bitset(size);
    b->set(set);
    return b;
}

class RecoveryInformationTest : public ::testing::Test {
protected:
    std::unique_ptr<util::SocketConnection> connectTo(bxtest::TcpServer& server) {
        // The connection is made before returning, so callers can write or read at once; the
        // returned pointer owns it.
        std::unique_ptr<util::SocketConnection> connection(
            new util::SocketConnection(log_.get(), "127.0.0.1", server.port(), 5000000, 5000000, 65536));
        connection->connect(util::SocketConnection::KIND_PLAIN, nullptr, util::SocketConnection::TYPE_TCP);
        return connection;
    }

    // What write puts on the wire, as the peer received it.
    std::string written() {
        // The server reads until the client side closes, so close must come after write and before
        // waiting; without it received(0) would not hold the whole write.
        bxtest::TcpServer server(bxtest::Script().readToEnd());
        std::unique_ptr<util::SocketConnection> connection = connectTo(server);
        store_.write(*connection, log_.get());
        connection->close();
        // EXPECT rather than ASSERT, so a server that does not finish in time fails the test but
        // the bytes received so far are still returned for comparison.
        EXPECT_TRUE(server.waitForFinished(1));
        return server.received(0);
    }

    // Reads the bytes as a collector's hand-back; the connection is returned for inspection.
    std::unique_ptr<util::SocketConnection> receive(const std::string& bytes,
                                                    std::unique_ptr<bxtest::TcpServer>& server) {
        // The server goes into the caller's pointer so it outlives this helper; its script sends
        // the bytes and then holds the connection open, which lets a test check afterwards whether
        // read closed it.
        server.reset(new bxtest::TcpServer(bxtest::Script().send(bytes).hold()));
        std::unique_ptr<util::SocketConnection> connection = connectTo(*server);
        return connection;
    }

    // The encoder's own bytes for a zero-length blob, used to pin down the empty blob's exact
    // layout.
    static std::string emptyBlob() { return collector::WireWriter().blob("").bytes(); }

    bxtest::LogCapture log_;
    // Declared before store_ so the pool exists when store_ is built from it and, by member order,
    // is destroyed after it.
    util::AprPool pool_{nullptr, "RecoveryInformationTest"};
    RecoveryInformation store_{pool_.getPool()};
};

TEST_F(RecoveryInformationTest, AFreshStoreSendsZerosAndEmptyBlobs) {
    // A fresh store writes four zero int32 values, an empty AgentPeer, the 0x7E byte with no bit
    // sets before it, and eight empty blobs.
    collector::WireWriter expected;
    expected.int32(0).int32(0).int32(0).int32(0);
    expected.blob("");  // AgentPeer
    expected.byte(0x7E);
    for (int i = 0; i < 8; ++i) {
        expected.blob("");
    }
    const std::string got = written();
    EXPECT_EQ(expected.bytes(), got) << bxtest::escapeBytes(got);
    // Each empty blob is length 0 with parity 0xAAAAAAAA.
    EXPECT_EQ(bxtest::bigEndian32(0) + bxtest::bigEndian32(0xAAAAAAAAu), emptyBlob());
    // Each blob sent is logged with its name and byte count.
    EXPECT_TRUE(log_.has("Instrumentation channel: Sending AgentPeer (0b)"));
    EXPECT_TRUE(log_.has("Instrumentation channel: Sending MethodRuleRealtimeCache (0b)"));
}

TEST_F(RecoveryInformationTest, BitSetsFollowAgentPeerInTheOrderTwoOneThreeZero) {
    // Each bit set follows AgentPeer as an index byte and then its bits, in the order 2, 1, 3, 0
    // regardless of the order they were set in; 0x7E closes the list, and ApiStringData and
    // Sensors land in the second and sixth trailing blobs.
    store_.setValue1(1);
    store_.setValue2(-2);
    store_.setValue3(3);
    store_.setValue4(0x7FFFFFFF);
    store_.setAgentPeer(blob("peer"));
    store_.setSensors(blob("sensors"));
    store_.setApiStringData(blob("api"));
    store_.setBitset0(bits(8, 0));
    store_.setBitset1(bits(16, 9));
    store_.setBitset2(bits(8, 2));
    store_.setBitset3(bits(24, 23));

    collector::WireWriter expected;
    expected.int32(1).int32(-2).int32(3).int32(0x7FFFFFFF);
    expected.blob("peer");
    // Bit 2 of an 8-bit set is the byte 04; below, bit 23 of a 24-bit set is the top bit of the
    // third byte, 00 00 80.
    expected.byte(2).bitset(8, std::string(1, '\x04'));
    expected.byte(1).bitset(16, std::string("\x00\x02", 2));
    expected.byte(3).bitset(24, std::string("\x00\x00\x80", 3));
    expected.byte(0).bitset(8, std::string(1, '\x01'));
    expected.byte(0x7E);
    // AgentConfigData, ApiStringData, Instrumentation, ClassRuleCache, MethodRuleCache,
    // Sensors, DelegationGroupCache, MethodRuleRealtimeCache.
    expected.blob("").blob("api").blob("").blob("").blob("").blob("sensors").blob("").blob("");
    const std::string got = written();
    EXPECT_EQ(expected.bytes(), got) << bxtest::escapeBytes(got);
    // 7 is the length of "sensors".
    EXPECT_TRUE(log_.has("Instrumentation channel: Sending Sensors (7b)"));
}

TEST_F(RecoveryInformationTest, AHandBackReplacesWhatItCarriesAndKeepsEmptyBlobs) {
    store_.setSensors(blob("old sensors"));
    store_.setApiStringData(blob("old api"));
    store_.setAgentPeer(blob("old peer"));

    collector::WireWriter in;
    // A hand-back is four int32 values and then eight blobs: AgentPeer, AgentConfigData,
    // Instrumentation, ClassRuleCache, MethodRuleCache, Sensors, DelegationGroupCache,
    // MethodRuleRealtimeCache, with no bit sets.
    in.int32(11).int32(12).int32(13).int32(14);
    in.blob("peer").blob("config").blob("instrumentation").blob("classes").blob("methods");
    in.blob("");  // Sensors: length 0 keeps the stored one
    in.blob("delegation").blob("realtime");
    std::unique_ptr<bxtest::TcpServer> server;
    std::unique_ptr<util::SocketConnection> connection = receive(in.bytes(), server);
    store_.read(*connection, log_.get());

    EXPECT_EQ(11, store_.getValue1());
    EXPECT_EQ(14, store_.getValue4());
    EXPECT_EQ("peer", text(store_.getAgentPeer()));
    EXPECT_EQ("config", text(store_.getAgentConfigData()));
    EXPECT_EQ("instrumentation", text(store_.getInstrumentation()));
    EXPECT_EQ("classes", text(store_.getClassRuleCache()));
    EXPECT_EQ("methods", text(store_.getMethodRuleCache()));
    // The zero-length Sensors blob kept the stored value instead of emptying it, although the log
    // still reports it with size 0.
    EXPECT_EQ("old sensors", text(store_.getSensors()));
    EXPECT_EQ("delegation", text(store_.getDelegationGroupCache()));
    EXPECT_EQ("realtime", text(store_.getMethodRuleRealtimeCache()));
    // Not part of the hand-back.
    EXPECT_EQ("old api", text(store_.getApiStringData()));
    EXPECT_TRUE(log_.has("Received Sensors recovery information. Size: 0"));
    EXPECT_TRUE(log_.has("Received AgentPeer recovery information. Size: 4"));
    // A successful read leaves the connection open.
    EXPECT_TRUE(connection->isConnected());
}

TEST_F(RecoveryInformationTest, AParityMismatchEndsTheExchangeAndChangesNothing) {
    store_.setValue1(5);
    store_.setAgentPeer(blob("old peer"));
    store_.setClassRuleCache(blob("old classes"));
    store_.setMethodRuleCache(blob("old methods"));

    collector::WireWriter in;
    in.int32(21).int32(22).int32(23).int32(24);
    // These blobs arrive intact ahead of the bad parity, yet none is kept: the store changes only
    // if the whole hand-back is read.
    in.blob("peer").blob("config").blob("instrumentation");
    // ClassRuleCache with a wrong parity; what follows would be read from inside its bytes.
    in.blobWithParity(7, 0x12345678u, "classes");
    in.blob("methods");
    std::unique_ptr<bxtest::TcpServer> server;
    std::unique_ptr<util::SocketConnection> connection = receive(in.bytes(), server);
    try {
        store_.read(*connection, log_.get());
        FAIL() << "a parity mismatch must end the exchange";
    } catch (const util::ConnectionError& e) {
        // The error carries code 22 and names the blob whose parity failed.
        EXPECT_EQ(22, e.getCode());
        EXPECT_NE(nullptr, std::strstr(e.what(), "ClassRuleCache")) << e.what();
    }
    // The failing read closed the connection.
    EXPECT_FALSE(connection->isConnected());
    EXPECT_EQ(5, store_.getValue1());
    EXPECT_EQ("old peer", text(store_.getAgentPeer()));
    // AgentConfigData was never set, so it stays the empty Bin rather than taking "config".
    EXPECT_EQ("", text(store_.getAgentConfigData()));
    EXPECT_EQ("old classes", text(store_.getClassRuleCache()));
    EXPECT_EQ("old methods", text(store_.getMethodRuleCache()));
    EXPECT_TRUE(log_.contains("readBin: protocol error due to parity mismatch"));
}

TEST_F(RecoveryInformationTest, ABrokenHandBackChangesNothing) {
    store_.setAgentPeer(blob("old peer"));
    collector::WireWriter in;
    in.int32(1).int32(2).int32(3).int32(4).blob("peer");
    in.int32(100);  // a blob cut short: the peer goes away
    // No hold here: the server closes after sending, so the read meets the end of stream partway
    // into the 100-byte blob.
    std::unique_ptr<bxtest::TcpServer> server(new bxtest::TcpServer(bxtest::Script().send(in.bytes())));
    std::unique_ptr<util::SocketConnection> connection = connectTo(*server);
    EXPECT_THROW(store_.read(*connection, log_.get()), util::ConnectionError);
    // The value 1 already read is dropped along with the peer, just as with a parity mismatch.
    EXPECT_EQ(0, store_.getValue1());
    EXPECT_EQ("old peer", text(store_.getAgentPeer()));
}

TEST_F(RecoveryInformationTest, ClearingTheRuleCachesKeepsPeerConfigAndInstrumentation) {
    store_.setAgentPeer(blob("peer"));
    store_.setAgentConfigData(blob("config"));
    store_.setInstrumentation(blob("instrumentation"));
    store_.setClassRuleCache(blob("classes"));
    store_.setSensors(blob("sensors"));
    store_.setApiStringData(blob("api"));
    store_.setValue2(9);
    store_.setBitset1(bits(8, 1));
    // As the write below shows, clearRuleCaches empties ClassRuleCache, ApiStringData and Sensors,
    // while the peer, config, instrumentation, int values and bit sets stay.
    store_.clearRuleCaches();

    EXPECT_EQ("peer", text(store_.getAgentPeer()));
    EXPECT_EQ("config", text(store_.getAgentConfigData()));
    EXPECT_EQ("instrumentation", text(store_.getInstrumentation()));
    EXPECT_EQ(9, store_.getValue2());
    ASSERT_NE(nullptr, store_.getBitset1());

    collector::WireWriter expected;
    expected.int32(0).int32(9).int32(0).int32(0).blob("peer");
    // Bit 1 of an 8-bit set is the byte 02.
    expected.byte(1).bitset(8, std::string(1, '\x02')).byte(0x7E);
    expected.blob("config").blob("").blob("instrumentation").blob("").blob("").blob("").blob("").blob("");
    EXPECT_EQ(expected.bytes(), written());
}

TEST_F(RecoveryInformationTest, GettersNeverAnswerNullAndNullSettersChangeNothing) {
    // An unset Bin getter answers an empty Bin, and the same object on each call.
    util::Bin* peer = store_.getAgentPeer();
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(0u, peer->getLength());
    EXPECT_EQ(peer, store_.getAgentPeer());
    store_.setAgentPeer(blob("x"));
    // A null Bin setter is ignored, so the earlier value stays.
    store_.setAgentPeer(nullptr);
    EXPECT_EQ("x", text(store_.getAgentPeer()));
    // Unlike the Bin getters, a bit set getter answers null when unset, and after
    // setBitset2(nullptr) it answers null again.
    EXPECT_EQ(nullptr, store_.getBitset2());
    store_.setBitset2(bits(8, 0));
    store_.setBitset2(nullptr);
    EXPECT_EQ(nullptr, store_.getBitset2());
}

}  // namespace
