// The web-server sensor settings: wire form and defaults, header flags, path sampling.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/Text.h"
#include "support/WireBytes.h"
#include "technology/ws/config/WSSensorConfig.h"
#include "util/Header.h"

namespace cfg = technology::ws::config;
using bxtest::Bytes;
using bxtest::hex;
using bxtest::readerOf;
using bxtest::Wire;
using bxtest::writtenBy;

namespace {

using bxtest::str;

// Keeps list order and duplicates, so comparing these vectors also checks where a Location header
// was appended and that it was appended only once.
std::vector<std::pair<std::string, int>> headersOf(const cfg::WSSensorConfig& config) {
    std::vector<std::pair<std::string, int>> out;
    for (const util::Header& h : config.headers.value) {
        out.emplace_back(str(h.getName()), h.getType());
    }
    return out;
}

}  // namespace

// On the wire the child count of 16 comes first, then each child in order. Every default flag is
// off except excludeListedPatterns, and the default path cycle of 1 passing and 0 blocked lets
// every path through.
TEST(WSSensorConfigTest, DefaultsAndWireForm) {
    cfg::WSSensorConfig config;
    EXPECT_EQ(16u, config.getChildCount());
    Wire w;
    w.i32(16);
    w.u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);  // 1 .. 6
    w.i32(0);                               // 7 headers
    w.u8(1);                                // 8 excludeListedPatterns
    w.i32(0);                               // 9 urlPatterns
    w.u8(0);                                // 10
    w.text("").text("");                    // 11, 12
    w.u8(0).u8(0);                          // 13, 14
    w.i32(1).i32(0);                        // 15 passingPaths, 16 blockingPaths
    EXPECT_EQ(hex(w.bytes()), hex(writtenBy(config)));
}

TEST(WSSensorConfigTest, ReadsChildrenInOrder) {
    Wire w;
    w.i32(16);
    w.u8(1).u8(1).u8(0).u8(0).u8(0).u8(0);
    // Each header is written as a count, then its UTF-8 name and its type for each entry. Here one
    // header "X-Id" has type 0.
    w.i32(1).utf8("X-Id").i32(0);
    w.u8(0);
    w.i32(0);
    w.u8(1);
    w.text("one").text("two");
    w.u8(1).u8(0);
    // Passing 2 and blocking 5 are read as they are. They are not normalised from a percentage, so
    // the rewritten bytes match the input.
    w.i32(2).i32(5);
    cfg::WSSensorConfig config;
    auto buffer = readerOf(w.bytes());
    config.deserialize(*buffer);
    EXPECT_TRUE(config.captureRequests.value);
    EXPECT_TRUE(config.startPaths.value);
    ASSERT_EQ(1u, config.headers.value.size());
    EXPECT_FALSE(config.excludeListedPatterns.value);
    EXPECT_TRUE(config.alwaysSendResponseHeader.value);
    EXPECT_EQ("one", str(config.responseText1.value));
    EXPECT_EQ("two", str(config.responseText2.value));
    EXPECT_TRUE(config.reserved13.value);
    EXPECT_EQ(2, config.passingPaths.value);
    EXPECT_EQ(5, config.blockingPaths.value);
    EXPECT_EQ(hex(w.bytes()), hex(writtenBy(config)));
}

// A "*" entry of type 0, 1 or 2 sets the matching all-headers flag, and other types set none.
// Location of type 1 is appended unless a type-1 "*" or a type-1 Location is already present. A
// type-0 Location does not count.
TEST(WSSensorConfigTest, HeaderFlagsFollowTheStarEntriesAndLocationIsEnsured) {
    using Headers = std::vector<std::pair<std::string, int>>;
    struct Case {
        const char* label;
        Headers headers;
        bool all0;
        bool all1;
        bool all2;
        Headers after;
    };
    const std::vector<Case> cases = {
        {"star request, X response", {{"*", 0}, {"X", 1}}, true, false, false,
         {{"*", 0}, {"X", 1}, {"Location", 1}}},
        {"star response", {{"*", 1}}, false, true, false, {{"*", 1}}},
        {"star kind 2", {{"*", 2}}, false, false, true, {{"*", 2}, {"Location", 1}}},
        {"Location present", {{"Location", 1}}, false, false, false, {{"Location", 1}}},
        {"Location as request header", {{"Location", 0}}, false, false, false,
         {{"Location", 0}, {"Location", 1}}},
        {"star of unknown kind", {{"*", 5}}, false, false, false, {{"*", 5}, {"Location", 1}}},
        {"empty", {}, false, false, false, {{"Location", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        cfg::WSSensorConfig config;
        // Stale flags are recomputed.
        config.allRequestHeaders.value = true;
        config.allResponseHeaders.value = true;
        config.allKind2Headers.value = true;
        for (const auto& h : c.headers) {
            config.headers.value.add(util::Header(h.first.c_str(), h.second));
        }
        // The flags were set true beforehand, so each expected false proves the flag is recomputed
        // rather than only ever raised.
        config.updateHeaderFlags();
        EXPECT_EQ(c.all0, config.allRequestHeaders.value);
        EXPECT_EQ(c.all1, config.allResponseHeaders.value);
        EXPECT_EQ(c.all2, config.allKind2Headers.value);
        EXPECT_EQ(c.after, headersOf(config));
        // A second pass appends nothing more.
        config.updateHeaderFlags();
        EXPECT_EQ(c.after, headersOf(config));
    }
}

// A path is blocked when counter mod (passing + blocking) is not below passing. Traced: 25000
// gives 1 and 3, so counter 0 passes and 1 to 3 block, giving PBBB. At or above 100000 the cycle
// is 1 and 0, so nothing blocks. At or below 0 it is 0 and 1, so everything blocks.
TEST(WSSensorConfigTest, PathSamplingCycles) {
    struct Case {
        int percentage;
        int passing;
        int blocking;
        const char* pattern;  // decisions for counters 0 .. 7
    };
    const std::vector<Case> cases = {
        {25000, 1, 3, "PBBBPBBB"}, {50000, 1, 1, "PBPBPBPB"}, {75000, 3, 1, "PPPBPPPB"},
        {100000, 1, 0, "PPPPPPPP"}, {120000, 1, 0, "PPPPPPPP"}, {0, 0, 1, "BBBBBBBB"},
        {-1, 0, 1, "BBBBBBBB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percentage);
        cfg::WSSensorConfig config;
        config.setPathPercentage(c.percentage);
        EXPECT_EQ(c.passing, config.passingPaths.value);
        EXPECT_EQ(c.blocking, config.blockingPaths.value);
        std::string seen;
        for (unsigned int counter = 0; counter < 8; ++counter) {
            seen += config.isPathBlocked(counter) ? 'B' : 'P';
        }
        EXPECT_EQ(c.pattern, seen);
    }
}

// A cycle of 0 would be a modulo by zero, so an empty cycle means "not blocked". Values written
// straight into the fields stand in for counts read from shared memory.
TEST(WSSensorConfigTest, EmptyOrHugeCyclesFromSharedMemory) {
    cfg::WSSensorConfig config;
    config.passingPaths.value = 0;
    config.blockingPaths.value = 0;
    EXPECT_FALSE(config.isPathBlocked(12345));
    // Counts are unsigned: a negative count read from shared memory is a huge cycle.
    config.passingPaths.value = -1;
    config.blockingPaths.value = 1;  // cycle wraps to 0
    EXPECT_FALSE(config.isPathBlocked(7));
    config.passingPaths.value = 2;
    config.blockingPaths.value = -1;  // cycle 1: every counter is 0 mod 1, below 2
    EXPECT_FALSE(config.isPathBlocked(0xffffffffu));
}
