// The logger list: its wire form, the first-entry rule of the level lookup, re-reads and
// hostile counts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/communication/Buffer.h"
#include "support/LargestAllocation.h"
#include "technology/php/config/PhpLoggerAttribute.h"
#include "support/WireBytes.h"

namespace php = technology::php::config;
using agent::communication::Buffer;
using bxtest::Bytes;
using bxtest::hex;
using bxtest::ints;
using bxtest::readerOf;
using bxtest::Wire;
using bxtest::writtenBy;

namespace {

struct Entry {
    int id;
    std::initializer_list<int> levels;
};

void fillWith(php::PhpLoggerAttribute& loggers, std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) {
        loggers.value.add(php::PhpLogger(e.id, ints(e.levels)));
    }
}

}  // namespace

// An empty list still writes its int32 entry count, which is zero.
TEST(PhpLoggerAttributeTest, WireFormRoundTrips) {
    php::PhpLoggerAttribute loggers;
    EXPECT_EQ("00 00 00 00", hex(writtenBy(loggers)));
    fillWith(loggers, {{0, {3, 4}}, {7, {}}, {-1, {-2}}});
    // Each entry is an int32 id, an int32 level count, then the levels. Here there are three
    // entries, and the middle one has a level count of zero.
    Bytes expected =
        Wire().i32(3).i32(0).i32(2).i32(3).i32(4).i32(7).i32(0).i32(-1).i32(1).i32(-2).bytes();
    EXPECT_EQ(hex(expected), hex(writtenBy(loggers)));

    php::PhpLoggerAttribute read;
    auto buffer = readerOf(expected);
    read.deserialize(*buffer);
    // Zero remaining shows the reader consumed exactly the 40 bytes written and no more.
    EXPECT_EQ(0u, buffer->remaining());
    ASSERT_EQ(3u, read.value.size());
    EXPECT_EQ(7, read.value.get(1).getId());
    EXPECT_TRUE(read.value.get(1).getLevels().isEmpty());
    // Writing the read list again must reproduce the input bytes, including the empty level list.
    EXPECT_EQ(hex(expected), hex(writtenBy(read)));
}

TEST(PhpLoggerAttributeTest, FirstEntryWithTheIdDecides) {
    struct Case {
        const char* label;
        std::initializer_list<Entry> entries;
        int id;
        int level;
        bool found;
    };
    // The lookup stops at the first entry whose id matches. For id 0 with {1, 2} then {4}, level 4
    // is not found because the second entry is never reached, and an empty first entry hides later
    // ones the same way.
    const Case cases[] = {
        {"empty list", {}, 0, 4, false},
        {"listed level", {{0, {1, 2}}}, 0, 2, true},
        {"level not listed", {{0, {1, 2}}}, 0, 3, false},
        {"later entry never consulted", {{0, {1, 2}}, {0, {4}}}, 0, 4, false},
        {"first entry with the id, after others", {{1, {4}}, {0, {4}}}, 0, 4, true},
        {"other id only", {{1, {4}}}, 0, 4, false},
        {"entry without levels captures nothing", {{0, {}}, {0, {4}}}, 0, 4, false},
        {"negative level", {{0, {-1}}}, 0, -1, true},
    };
    for (const Case& c : cases) {
        php::PhpLoggerAttribute loggers;
        fillWith(loggers, c.entries);
        EXPECT_EQ(c.found, loggers.findLogger(c.id, c.level)) << c.label;
    }
}

TEST(PhpLoggerAttributeTest, ReReadReplacesTheEntries) {
    for (int count : {1, 0, -5}) {
        SCOPED_TRACE(count);
        php::PhpLoggerAttribute loggers;
        fillWith(loggers, {{0, {1}}, {0, {2}}});
        // The stream holds the count, then one entry: id 9 with a single level, 5. For count 0 or
        // -5 nothing past the count is read and the list ends empty; the two earlier entries never
        // survive.
        auto buffer = readerOf(Wire().i32(count).i32(9).i32(1).i32(5).bytes());
        loggers.deserialize(*buffer);
        EXPECT_EQ(static_cast<size_t>(count > 0 ? 1 : 0), loggers.value.size());
        EXPECT_FALSE(loggers.findLogger(0, 1));
        EXPECT_EQ(count > 0, loggers.findLogger(9, 5));
    }
}

TEST(PhpLoggerAttributeTest, NegativeLevelCountReadsAsNoLevels) {
    php::PhpLoggerAttribute loggers;
    // Two entries: id 0 with level count -1 and no level values, then id 1 with one level, 6. The
    // reader goes on after the negative count without consuming anything for it.
    auto buffer = readerOf(Wire().i32(2).i32(0).i32(-1).i32(1).i32(1).i32(6).bytes());
    loggers.deserialize(*buffer);
    ASSERT_EQ(2u, loggers.value.size());
    EXPECT_TRUE(loggers.value.get(0).getLevels().isEmpty());
    EXPECT_TRUE(loggers.findLogger(1, 6));
}

TEST(PhpLoggerAttributeTest, HostileCountsAllocateNothing) {
    struct Case {
        const char* label;
        Bytes bytes;
        size_t kept;
    };
    // The last case passes the entry-count check and keeps its first entry (id 0, level 3). It
    // then fails on a level count of 2^30, which would need 4 GiB against 16 remaining bytes.
    const Case cases[] = {
        {"entry count 2^31-1", Wire().i32(0x7fffffff).i32(0).i32(0).bytes(), 0},
        {"entry count one too many", Wire().i32(2).i32(0).i32(0).bytes(), 0},
        {"level count 2^31-1", Wire().i32(1).i32(0).i32(0x7fffffff).i32(1).bytes(), 0},
        {"level count after a good entry",
         Wire().i32(2).i32(0).i32(1).i32(3).i32(0).i32(0x40000000).repeat(0, 16).bytes(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        php::PhpLoggerAttribute loggers;
        auto buffer = readerOf(c.bytes);
        // The probe records the largest allocation made while the read runs, so a count trusted
        // before being checked would show up here.
        bxtest::LargestAllocation probe;
        try {
            loggers.deserialize(*buffer);
            ADD_FAILURE() << "no exception";
        } catch (const Buffer::BufferUnderflowException& e) {
            EXPECT_STREQ("buffer underflow: list count", e.what());
        }
        // Where allocation tracking is unavailable, only the exception and the kept count are
        // checked.
        if (bxtest::LargestAllocation::available()) {
            EXPECT_LT(probe.bytes(), 4096u);
        }
        EXPECT_EQ(c.kept, loggers.value.size());
    }
}

TEST(PhpLoggerAttributeTest, TruncatedStreamRaisesUnderflow) {
    Bytes full = Wire().i32(1).i32(0).i32(2).i32(3).i32(4).bytes();
    // Every prefix of the 20-byte stream, from no bytes at all to one byte short of complete, must
    // raise underflow.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        php::PhpLoggerAttribute loggers;
        auto buffer = readerOf(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        EXPECT_THROW(loggers.deserialize(*buffer), Buffer::BufferUnderflowException);
    }
}
