// The master-agent stand-in's segment writer on its own: the header it initialises, the steps
// of a publication, and what each fault does to the words a reader looks at.

#include "masteragent/SegmentWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "support/TempDir.h"

namespace ma = masteragent;
using Writer = ma::SegmentWriter;
using Fault = Writer::Fault;

namespace {

// Heap size for every writer in these tests; the file is this plus a fixed 20112-byte header, as
// the size check asserts.
const uint32_t HEAP = 64 * 1024;

class SegmentWriterTest : public ::testing::Test {
protected:
    // dir_ is declared before writer_, so the directory exists when the writer creates its file
    // inside it.
    SegmentWriterTest() : writer_(dir_.file("segment"), HEAP, 0640) {}

    bxtest::TempDir dir_;
    Writer writer_;
};

TEST_F(SegmentWriterTest, InitialisesTheHeader) {
    struct stat info;
    ASSERT_EQ(0, stat(writer_.path().c_str(), &info));
    EXPECT_EQ(static_cast<off_t>(HEAP + 20112), info.st_size);
    EXPECT_EQ(0640u, info.st_mode & 0777u);

    // Left-overs of an earlier life that initialisation must clear, and the one word it keeps.
    for (size_t offset : {size_t(4060), size_t(8088), size_t(12092), size_t(16092 + 3996), size_t(8060)}) {
        writer_.setWord(offset, 77);
    }
    writer_.setWord(20100, 5);
    // With false the word at 8068 stays 0; the one-argument call further down leaves 1 there.
    writer_.initialize(0xABCD1234u, false);

    const struct {
        size_t offset;
        uint32_t value;
    } words[] = {{0, Writer::MAGIC}, {4, 7},     {8, 0},        {12, 0},     {16, 368},  {20, 0xABCD1234u},
                 {24, 0},            {36, 0},    {48, 0},       {4056, 0},   {4060, 0},  {8060, 0},
                 {8064, Writer::MAGIC}, {8068, 0}, {8072, 1},   {8076, HEAP}, {8080, 0}, {8084, 0},
                 {8088, 0},          {12088, 0}, {12092, 0},    {16092 + 3996, 0}, {20092, 1}, {20096, 0},
                 {20100, 5}};
    for (const auto& w : words) {
        EXPECT_EQ(w.value, writer_.word(w.offset)) << "offset " << w.offset;
    }
    writer_.initialize(1);
    EXPECT_EQ(1u, writer_.word(8068));
}

TEST_F(SegmentWriterTest, PublishesBehindTheHeader) {
    writer_.initialize(1);
    const ma::Bytes data = {0, 0, 0, 1, 9, 9};
    // publish returns the new revision, 1 then 2; usedSize is the length of the last publication,
    // 6, not the sum of both.
    EXPECT_EQ(1u, writer_.publish(data));
    EXPECT_EQ(2u, writer_.publish(data));
    EXPECT_EQ(6u, writer_.usedSize());
    EXPECT_EQ(data, writer_.data());
    EXPECT_EQ(1u, writer_.word(8072));
    EXPECT_EQ(0u, writer_.word(36));
    EXPECT_EQ(0u, writer_.word(24));

    // A body one byte larger than the heap throws and leaves revision and used size as they were.
    EXPECT_THROW(writer_.publish(ma::Bytes(HEAP + 1, 0)), std::length_error);
    EXPECT_EQ(2u, writer_.revision());
    EXPECT_EQ(6u, writer_.usedSize());

    // A spinlock nobody releases is overwritten after the tries, and released afterwards.
    writer_.setSpinTries(10);
    writer_.setSpinlock(true);
    EXPECT_EQ(3u, writer_.publish(data));
    EXPECT_EQ(0u, writer_.word(24));
}

TEST_F(SegmentWriterTest, EachFaultDamagesItsWordAndHealRepairs) {
    struct Case {
        Fault fault;
        size_t offset;
        uint32_t value;
        int revisionStep;
    };
    // Each fault writes one header word; revisionStep is how the revision moves, +1 for most and
    // -1 for RevisionBack, which sets the word at 48 from 1 to 0.
    const Case cases[] = {
        {Fault::BadMagic, 0, 0xDEADBEEFu, 1},
        {Fault::BadSecondMagic, 8064, 0xDEADBEEFu, 1},
        {Fault::OlderLayoutMasterActive, 4, 6, 1},
        {Fault::OlderLayoutMasterInactive, 8068, 0, 1},
        {Fault::UsedSizeAboveHeap, 8080, HEAP + 1, 1},
        {Fault::NegativeUsedSize, 8080, static_cast<uint32_t>(-4096), 1},
        {Fault::RevisionBack, 48, 0, -1},
        {Fault::SpinlockHeld, 24, 1, 1},
        {Fault::UpdateInProgress, 36, 1, 1},
        {Fault::NotValid, 8072, 0, 1},
    };
    const ma::Bytes data = {0, 0, 0, 1, 9, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(Writer::faultName(c.fault));
        writer_.initialize(1);
        writer_.publish(data);
        const uint32_t before = writer_.revision();
        writer_.inject(c.fault);
        EXPECT_EQ(c.value, writer_.word(c.offset));
        EXPECT_EQ(before + static_cast<uint32_t>(c.revisionStep), writer_.revision());
        // heal must restore every header word a fault can touch while keeping the 6 published
        // bytes.
        writer_.heal();
        EXPECT_EQ(Writer::MAGIC, writer_.word(0));
        EXPECT_EQ(Writer::MAGIC, writer_.word(8064));
        EXPECT_EQ(7u, writer_.word(4));
        EXPECT_EQ(6u, writer_.usedSize());
        EXPECT_EQ(0u, writer_.word(24));
        EXPECT_EQ(0u, writer_.word(36));
        EXPECT_EQ(1u, writer_.word(8072));
    }

    writer_.initialize(1);
    writer_.publish(data);
    // The stamp changes while the revision stays at the 1 of the single publish.
    writer_.inject(Fault::NewStampSameRevision);
    EXPECT_NE(1u, writer_.stamp());
    EXPECT_EQ(1u, writer_.revision());
    // GarbageTree replaces the published bytes and counts as a new revision, 2.
    writer_.inject(Fault::GarbageTree);
    EXPECT_EQ(2u, writer_.revision());
    EXPECT_NE(data, writer_.data());
}

}  // namespace
