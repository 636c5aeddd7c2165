// The agent's trace tag: path start and continuation, event numbers, attachment slots, the
// text and binary forms and their refusals.

#include "agent/TraceTag.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "agent/MemUsageAttachment.h"
#include "agent/SQLNodeAttachment.h"
#include "agent/TraceTagAgent.h"
#include "agent/communication/ByteBuffer.h"
#include "support/LogCapture.h"
#include "support/WireBytes.h"

namespace {

using bxtest::Wire;

class FakeAgent : public agent::TraceTagAgent {
public:
    explicit FakeAgent(util::Log* log) : log_(log) {}
    apr_uint32_t getAgentId() override { return 3; }
    apr_int32_t getServerId() override { return 7; }
    apr_int32_t nextTagId() override { return counter++; }
    util::Log* getLog() const override { return log_; }
    std::atomic<apr_int32_t> counter{100};

private:
    util::Log* log_;
};

class CountingListener : public agent::TraceTagListener {
public:
    void tagReset(agent::TraceTag&) override { ++resets; }
    void tagDestroyed(agent::TraceTag&) override { ++destroyed; }
    int resets = 0;
    int destroyed = 0;
};

// The fields of a tag that travel, for whole-tag comparisons.
std::string fields(const agent::TraceTag& tag) {
    return std::to_string(tag.getAgentId()) + ";" + std::to_string(tag.getTagId()) + ";" +
           std::to_string(tag.getEventNumber()) + ";" + std::to_string(tag.getRootAgentId()) + ";" +
           std::to_string(tag.getRootTagId()) + ";" + std::to_string(tag.getFlags());
}

class TraceTagTest : public ::testing::Test {
protected:
    TraceTagTest() : agent_(log_.get()) {}

    // A tag on its path's third event: agent 3, tag 100, root 3/100, flags 2.
    void startAndAdvance(agent::TraceTag& tag) {
        tag.startPath(9);
        tag.setAsync(false);
        tag.nextEventNumber();
        tag.nextEventNumber();
    }

    bxtest::LogCapture log_;
    FakeAgent agent_;
};

TEST_F(TraceTagTest, StartPathDrawsATagIdOnceAndKeepsIt) {
    agent::TraceTag tag(&agent_, -1);
    tag.startPath(9);
    EXPECT_EQ("3;100;1;3;100;0", fields(tag));
    EXPECT_TRUE(tag.isPathStarted());
    EXPECT_FALSE(tag.isContinued());
    tag.startPath(11);
    EXPECT_EQ(100, tag.getTagId());
    EXPECT_EQ(11, tag.getStartValue());

    agent::TraceTag overridden(&agent_, 42);
    overridden.startPath(0, 5);
    EXPECT_EQ("42;5;1;42;5;0", fields(overridden));
}

TEST_F(TraceTagTest, ContinuingTakesTheParentValues) {
    agent::TraceTag parent(&agent_, -1);
    startAndAdvance(parent);
    agent::TraceTag child(&agent_, 8);
    child.continueFrom(parent);
    EXPECT_EQ("8;101;1;3;100;2", fields(child));
    EXPECT_EQ(3, child.getParentAgentId());
    EXPECT_EQ(100, child.getParentTagId());
    EXPECT_EQ(3, child.getParentEventNumber());
    EXPECT_TRUE(child.isContinued());

    const char custom[] = "opaque";
    agent::TraceTag fromCustom(&agent_, -1);
    fromCustom.continueFromCustomTag(custom, 6);
    EXPECT_EQ(custom, fromCustom.getCustomTag());
    EXPECT_EQ(-1, fromCustom.getParentTagId());
    fromCustom.reset();
    fromCustom.continueFromCustomTag(nullptr, 6);
    EXPECT_FALSE(fromCustom.isPathStarted());
    EXPECT_TRUE(log_.has("Could not continue path from customTag: null"));
}

TEST_F(TraceTagTest, EventNumbersRiseOnlyWithATagId) {
    agent::TraceTag tag(&agent_, -1);
    EXPECT_EQ(1, tag.nextEventNumber());
    EXPECT_EQ(1, tag.nextEventNumber());
    tag.startPath(0);
    EXPECT_EQ(1, tag.nextEventNumber());
    EXPECT_EQ(2, tag.nextEventNumber());
}

TEST_F(TraceTagTest, ListenerHearsResetAndDestruction) {
    CountingListener listener;
    {
        agent::TraceTag tag(&agent_, -1);
        tag.setListener(&listener);
        tag.reset();
        tag.reset();
        EXPECT_EQ(2, listener.resets);
    }
    EXPECT_EQ(1, listener.destroyed);
}

// Types from 32 up have no slot: the memory-usage attachment (44) is ignored, never written
// past the 32 slots.
TEST_F(TraceTagTest, AttachmentSlotsHoldTypesBelow32Only) {
    agent::TraceTag tag(&agent_, -1);
    agent::SQLNodeAttachment sql;
    tag.setAttachment(12, &sql);
    EXPECT_EQ(&sql, tag.getAttachment(12));
    EXPECT_EQ(1u << 12, tag.getAttachmentMask());

    agent::MemUsageAttachment memory;
    tag.setAttachment(44, &memory);
    tag.setAttachment(3, &memory);
    EXPECT_EQ(nullptr, tag.getAttachment(44));
    EXPECT_EQ(nullptr, tag.getAttachment(3));
    EXPECT_EQ(1u << 12, tag.getAttachmentMask());

    tag.setAttachment(12, nullptr);
    EXPECT_EQ(nullptr, tag.getAttachment(12));
    EXPECT_EQ(0u, tag.getAttachmentMask());
    tag.setAttachment(12, &sql);
    tag.reset();
    EXPECT_EQ(nullptr, tag.getAttachment(12));
    EXPECT_EQ(0u, tag.getAttachmentMask());
}

TEST_F(TraceTagTest, TextRoundTrip) {
    agent::TraceTag tag(&agent_, -1);
    startAndAdvance(tag);
    EXPECT_EQ(std::string("FW1;7;3;100;3;3;100;2"), tag.toText(false).c_str());
    EXPECT_EQ(std::string("FW1;7;3;100;3;3;100;2;true"), tag.toText(true).c_str());

    agent::TraceTag read(&agent_, -1);
    ASSERT_TRUE(read.fromText(tag.toText(true).c_str()));
    EXPECT_EQ(fields(tag), fields(read));
}

TEST_F(TraceTagTest, BinaryRoundTrip) {
    agent::TraceTag tag(&agent_, -1);
    startAndAdvance(tag);
    std::unique_ptr<agent::communication::ByteBuffer> binary = tag.toBinary();
    ASSERT_EQ(30u, binary->limit());
    Wire expected;
    expected.u8(1).u8(30).i32(7).i32(3).i32(100).i32(3).i32(3).i32(100).i32(2);
    EXPECT_EQ(bxtest::hex(expected), bxtest::hex(bxtest::Bytes(binary->array(), binary->array() + 30)));

    agent::TraceTag read(&agent_, -1);
    ASSERT_TRUE(read.fromBinary(binary->array()));
    EXPECT_EQ(fields(tag), fields(read));
    EXPECT_EQ(-1, read.getForeignServerId());

    char text[64];
    ASSERT_EQ(21, agent::TraceTag::binaryToText(binary->array(), text, sizeof text));
    EXPECT_STREQ("FW1;7;3;100;3;3;100;2", text);
    apr_byte_t back[30];
    ASSERT_EQ(30, agent::TraceTag::textToBinary(text, back, sizeof back));
    EXPECT_EQ(0, std::memcmp(back, binary->array(), 30));
}

TEST_F(TraceTagTest, BinaryOfAnotherServerOnlyWhenAnyServerIsAccepted) {
    Wire foreign;
    foreign.u8(1).u8(30).i32(8).i32(4).i32(200).i32(1).i32(4).i32(200).i32(2);
    const bxtest::Bytes bytes = foreign;
    agent::TraceTag tag(&agent_, -1);
    EXPECT_FALSE(tag.fromBinary(bytes.data()));
    EXPECT_EQ(-1, tag.getTagId());
    EXPECT_TRUE(log_.contains("Cross-Server Callweave not supported by this agent, ignoring TraceTag with incompatible "
                              "serverId: 8, this agent is connected to server with id: 7"));
    EXPECT_TRUE(tag.fromBinary(bytes.data(), true));
    EXPECT_EQ(8, tag.getForeignServerId());
    EXPECT_EQ("4;200;1;4;200;2", fields(tag));
}

// Every refusal leaves the tag as it was and says why.
TEST_F(TraceTagTest, RefusalsLeaveTheTagUnchanged) {
    struct Case {
        const char* text;
        bxtest::Bytes binary;
        const char* warning;
    };
    const Case cases[] = {
        {"FW2;7;3;100;3;3;100;2", {}, "Ignoring TraceTag with unsupported version: 2"},
        {"FW1;-1;3;100;3;3;100;2", {}, "Ignoring TraceTag with invalid serverId: -1, this agent is connected to server with id: 7"},
        {"FW1;9;3;100;3;3;100;2", {}, "ignoring TraceTag with incompatible serverId: 9"},
        {"FW1;7;3;4294967396;3;3;100;2", {}, nullptr},  // a tag id beyond int32
        {"FW1;7;3;100", {}, nullptr},
        {"XW1;7;3;100;3;3;100;2", {}, nullptr},
        {nullptr, Wire().u8(2).u8(30).repeat(0, 28), "Ignoring TraceTag with unsupported version: 2"},
        {nullptr, Wire().u8(1).u8(31).repeat(0, 28), "Ignoring TraceTag with invalid size: 31"},
        {nullptr, Wire().u8(1).u8(30).i32(-1).repeat(0, 24), "Ignoring TraceTag with invalid serverId: -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : bxtest::hex(c.binary));
        agent::TraceTag tag(&agent_, -1);
        startAndAdvance(tag);
        const std::string before = fields(tag);
        const bool taken = c.text != nullptr ? tag.fromText(c.text) : tag.fromBinary(c.binary.data());
        EXPECT_FALSE(taken);
        EXPECT_EQ(before, fields(tag));
        if (c.warning != nullptr) {
            EXPECT_TRUE(log_.contains(c.warning));
        }
    }
}

TEST_F(TraceTagTest, ConversionRefusals) {
    apr_byte_t out[30];
    EXPECT_EQ(-1, agent::TraceTag::textToBinary("FW1;7;3;100;3;3;100;2", out, 29));
    EXPECT_EQ(-1, agent::TraceTag::textToBinary("FW2;7;3;100;3;3;100;2", out, 30));
    EXPECT_EQ(-1, agent::TraceTag::textToBinary("FW1;7;3;100", out, 30));
    EXPECT_EQ(-1, agent::TraceTag::textToBinary("FW1;7;3;100;3;3;100;99999999999", out, 30));
    EXPECT_EQ(-1, agent::TraceTag::textToBinary(nullptr, out, 30));
    // No server check here: any server's tag converts.
    EXPECT_EQ(30, agent::TraceTag::textToBinary("FW1;-5;3;100;3;3;100;2", out, 30));

    char text[64];
    const bxtest::Bytes wrongSize = Wire().u8(1).u8(31).repeat(0, 28);
    EXPECT_EQ(-1, agent::TraceTag::binaryToText(wrongSize.data(), text, sizeof text));
    EXPECT_EQ(-1, agent::TraceTag::binaryToText(out, text, 22));  // no room for the NUL
    EXPECT_EQ(22, agent::TraceTag::binaryToText(out, text, 23));
    EXPECT_STREQ("FW1;-5;3;100;3;3;100;2", text);
}

TEST_F(TraceTagTest, WriteBinaryNeedsThirtyBytesOfRoom) {
    agent::TraceTag tag(&agent_, -1);
    tag.startPath(0);
    agent::communication::ByteBuffer small(29);
    tag.writeBinary(small);
    EXPECT_EQ(0u, small.position());
    EXPECT_EQ(29u, small.limit());
}

}  // namespace
