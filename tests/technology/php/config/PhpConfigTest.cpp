// The PHP branch of the configuration tree: its exact default stream, a fully filled branch
// written and read back, the child-count check, re-reads and the values the agent derives.

#include <gtest/gtest.h>

#include <apr_time.h>

#include <string>

#include "support/Text.h"
#include "agent/communication/Buffer.h"
#include "technology/php/config/PhpConfig.h"
#include "technology/php/config/PhpMatcher.h"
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

using bxtest::str;

// 2024-01-02 03:04:05 UTC plus a fraction, in microseconds.
const apr_time_t kConstructed = APR_INT64_C(1704164645) * APR_USEC_PER_SEC + 987654;
// Whole seconds of kConstructed. A branch's revision defaults to the second it was constructed in.
const int kConstructedSeconds = 1704164645;

// Children 5 to 30 of the default branch, written from the format.
Wire& defaultScalars(Wire& w, int revision) {
    // Children 5 and 6 default to 1. fill sets them to 0, which is why filledStream starts its
    // flags with two zeros.
    w.u8(1).u8(1).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0);  // 5 .. 15
    w.i32(1024).i32(1024).i32(1024).i32(1024).i32(0);                    // 16 .. 20
    w.u8(0);                                                             // 21 monitoring
    w.i32(250);                                                          // 22
    w.u8(1);                                                             // 23
    w.i32(32);                                                           // 24
    w.u8(0);                                                             // 25
    w.i32(0);                                                            // 26 loggers
    w.i32(0);                                                            // 27 session names
    w.i32(0);                                                            // 28 autosensor rate
    w.i64(0);                                                            // 29
    w.i32(revision);                                                     // 30
    return w;
}

// The child count 30, then children 1 to 4: four lists, each written as a zero count.
Bytes defaultStream(int revision) {
    Wire w;
    w.i32(30).i32(0).i32(0).i32(0).i32(0);
    return defaultScalars(w, revision);
}

// A branch with every child away from its default, as the master agent may write it.
void fill(php::PhpConfig& c) {
    c.internalFunctions.value.add(php::InternalFunction("strlen", 1, true, ints({1}), "len"));
    c.internalMethods.value.add(
        php::InternalMethod("PDO", 1, "query", 2, false, ints({0}), "pdo"));
    c.userFunctions.value.add(
        php::UserFunction("/app/lib.php", 3, "helper", 1, true, ints({2, 3}), ""));
    c.userMethods.value.add(
        php::UserMethod("/app/", 2, "Shop", 1, "checkout", 4, true, ints({}), "buy"));
    c.captureCompileTime.value = false;
    c.captureIncludes.value = false;
    c.reservedBool.value = true;
    c.remoteCallSensorsEnabled.value = true;
    c.exceptionSensorEnabled.value = true;
    c.mysqlSensorsEnabled.value = true;
    c.pgsqlSensorEnabled.value = true;
    c.pdoSensorsEnabled.value = true;
    c.oracleSensorEnabled.value = true;
    c.loggingSensorEnabled.value = true;
    c.phpUnitSensorEnabled.value = true;
    c.mysqlMaxSqlLength.value = 11;
    c.pgsqlMaxSqlLength.value = 12;
    c.pdoMaxSqlLength.value = 13;
    c.oracleMaxSqlLength.value = 14;
    c.errorTypeMask.value = 0x7fff;
    c.monitoringEnabled.value = true;
    c.maxCapturedValueLength.value = -5;
    c.captureExceptionStackTrace.value = false;
    c.maxExceptionStackFrames.value = 7;
    c.sessionCaptureEnabled.value = true;
    c.loggers.value.add(php::PhpLogger(0, ints({3, 4})));
    c.sessionVariableNames.value.add("user");
    c.autosensorRate.value = 20;
    c.reservedLong.value = -2;
    c.autosensorRevision.value = 99;
}

Bytes filledStream() {
    Wire w;
    w.i32(30);
    w.i32(1).utf8("strlen").i32(1).u8(1).i32(1).i32(1).utf8("len");
    w.i32(1).utf8("PDO").i32(1).utf8("query").i32(2).u8(0).i32(1).i32(0).utf8("pdo");
    w.i32(1).utf8("/app/lib.php").i32(3).utf8("helper").i32(1).u8(1).i32(2).i32(2).i32(3).utf8("");
    w.i32(1).utf8("/app/").i32(2).utf8("Shop").i32(1).utf8("checkout").i32(4).u8(1).i32(0).utf8(
        "buy");
    w.u8(0).u8(0).u8(1).u8(1).u8(1).u8(1).u8(1).u8(1).u8(1).u8(1).u8(1);
    w.i32(11).i32(12).i32(13).i32(14).i32(0x7fff);
    w.u8(1).i32(-5).u8(0).i32(7).u8(1);
    // One logger: the list count 1, the logger's first value 0, then its list 3, 4 as a count of 2
    // followed by both values.
    w.i32(1).i32(0).i32(2).i32(3).i32(4);
    w.i32(1).utf8("user");
    w.i32(20).i64(-2).i32(99);
    return w;
}

}  // namespace

// Write and read both ways against the same stream. remaining() of 0 shows the reader consumed
// exactly the 30 children and stopped.
TEST(PhpConfigTest, DefaultBranchStream) {
    php::PhpConfig config(kConstructed);
    EXPECT_EQ(30u, config.getChildCount());
    EXPECT_EQ(hex(defaultStream(kConstructedSeconds)), hex(writtenBy(config)));

    php::PhpConfig read(0);
    auto buffer = readerOf(defaultStream(kConstructedSeconds));
    read.deserialize(*buffer);
    EXPECT_EQ(0u, buffer->remaining());
    EXPECT_EQ(kConstructedSeconds, read.autosensorRevision.value);
    EXPECT_EQ(hex(defaultStream(kConstructedSeconds)), hex(writtenBy(read)));
}

TEST(PhpConfigTest, ListsStartWithRoomForSixteenEntries) {
    php::PhpConfig config(kConstructed);
    EXPECT_EQ(16u, config.internalFunctions.value.getCapacity());
    EXPECT_EQ(16u, config.internalMethods.value.getCapacity());
    EXPECT_EQ(16u, config.userFunctions.value.getCapacity());
    EXPECT_EQ(16u, config.userMethods.value.getCapacity());
    EXPECT_EQ(16u, config.loggers.value.getCapacity());
    EXPECT_EQ(16u, config.sessionVariableNames.value.getCapacity());
}

TEST(PhpConfigTest, RevisionDefaultsToTheConstructionSecond) {
    apr_time_t before = apr_time_now();
    php::PhpConfig config;
    apr_time_t after = apr_time_now();
    EXPECT_GE(config.autosensorRevision.value, static_cast<int>(apr_time_sec(before)));
    EXPECT_LE(config.autosensorRevision.value, static_cast<int>(apr_time_sec(after)));

    // Seconds beyond 32 bits keep their low 32 bits.
    php::PhpConfig late(APR_INT64_C(5000000000) * APR_USEC_PER_SEC + 1);
    // Only the low 32 bits of the second count survive: 5000000000 - 4294967296 = 705032704.
    EXPECT_EQ(static_cast<int>(5000000000LL - 4294967296LL), late.autosensorRevision.value);
}

TEST(PhpConfigTest, FilledBranchIsWrittenAndReadBackByteExactly) {
    php::PhpConfig written(kConstructed);
    fill(written);
    EXPECT_EQ(hex(filledStream()), hex(writtenBy(written)));

    php::PhpConfig read(kConstructed);
    auto buffer = readerOf(filledStream());
    read.deserialize(*buffer);
    EXPECT_EQ(0u, buffer->remaining());
    EXPECT_EQ(hex(filledStream()), hex(writtenBy(read)));

    ASSERT_EQ(1u, read.userMethods.value.size());
    const php::UserMethod& rule = read.userMethods.value.get(0);
    EXPECT_EQ("/app/", str(rule.getFileName()));
    EXPECT_EQ("Shop", str(rule.getClassName()));
    EXPECT_EQ("checkout", str(rule.getName()));
    EXPECT_EQ(php::PhpMatcher::Any, rule.getMatcher());
    EXPECT_TRUE(read.reservedBool.value);
    EXPECT_EQ(-2, read.reservedLong.value);
    EXPECT_EQ(99, read.autosensorRevision.value);
    // Looks up the logger by its first value 0 and the value 4 from its list.
    EXPECT_TRUE(read.loggers.findLogger(0, 4));
}

// A second read replaces every list; the lists of the first read are gone.
TEST(PhpConfigTest, SecondReadReplacesTheLists) {
    php::PhpConfig config(kConstructed);
    auto first = readerOf(filledStream());
    config.deserialize(*first);
    auto second = readerOf(defaultStream(5));
    config.deserialize(*second);
    EXPECT_EQ(hex(defaultStream(5)), hex(writtenBy(config)));
}

TEST(PhpConfigTest, WrongChildCountIsRefusedBeforeAnyChild) {
    // Too few, too many, zero and negative counts are all refused.
    for (int count : {29, 31, 0, -30}) {
        SCOPED_TRACE(count);
        php::PhpConfig config(kConstructed);
        Bytes bytes = filledStream();
        Bytes counted = Wire().i32(count).append(Bytes(bytes.begin() + 4, bytes.end()));
        auto buffer = readerOf(counted);
        try {
            config.deserialize(*buffer);
            ADD_FAILURE() << "no exception";
        } catch (const Buffer::IndexOutOfBoundsException& e) {
            EXPECT_STREQ("Cannot synchronize from shared memory: Attribute size mismatch.",
                         e.what());
        }
        // Only the four-byte count was read, and the branch still writes its defaults: nothing was
        // applied.
        EXPECT_EQ(4u, buffer->position());
        EXPECT_EQ(hex(defaultStream(kConstructedSeconds)), hex(writtenBy(config)));
    }
}

// A stream cut anywhere fails with a buffer exception; nothing is read past the end.
TEST(PhpConfigTest, TruncatedStreamFailsWithTheBufferException) {
    Bytes full = filledStream();
    // Every prefix, from empty to one byte short, throws the corruption exception rather than
    // reading past the end.
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        php::PhpConfig config(kConstructed);
        auto buffer = readerOf(Bytes(full.begin(), full.begin() + static_cast<long>(cut)));
        EXPECT_THROW(config.deserialize(*buffer), Buffer::BufferCorruptionException);
    }
}

TEST(PhpConfigTest, WritingIntoAFullBufferRaisesOverflow) {
    php::PhpConfig config(kConstructed);
    fill(config);
    // 40 bytes is far smaller than the filled branch's stream, so writing must overflow.
    agent::communication::ByteBuffer small(40);
    EXPECT_THROW(config.serialize(small), Buffer::BufferOverflowException);
}

TEST(PhpConfigTest, CapturedValueLimitCountsNegativeAsZero) {
    struct Case {
        int setting;
        int limit;
    };
    // The setting is used as is, except that negative values count as 0: -5 gives 0.
    for (const Case& c : {Case{250, 250}, Case{0, 0}, Case{-5, 0}, Case{1, 1}}) {
        php::PhpConfig config(kConstructed);
        config.maxCapturedValueLength.value = c.setting;
        EXPECT_EQ(c.limit, config.getCapturedValueLimit()) << c.setting;
    }
}

TEST(PhpConfigTest, ErrorTypesReportedThroughTheMaskWhileTheExceptionSensorIsOn) {
    struct Case {
        bool sensor;
        int mask;
        int type;
        bool reported;
    };
    // A type is reported only when the sensor is on, the type is non-zero and every bit of the
    // type lies within the mask. Mask 6 takes type 6 but refuses 7, since bit 0 is outside the
    // mask. 0x8000 is outside 0x7fff.
    const Case cases[] = {
        {true, 0, 2, false},       {true, 2, 2, true},       {true, 2, 1, false},
        {true, 2, 8, false},       {false, 2, 2, false},     {true, 0x7fff, 8, true},
        {true, 0x7fff, 0x8000, false}, {true, 6, 6, true},   {true, 6, 7, false},
        {true, 2, 0, false},
    };
    for (const Case& c : cases) {
        php::PhpConfig config(kConstructed);
        config.exceptionSensorEnabled.value = c.sensor;
        config.errorTypeMask.value = c.mask;
        EXPECT_EQ(c.reported, config.reportsErrorType(c.type))
            << "sensor " << c.sensor << " mask " << c.mask << " type " << c.type;
    }
}

TEST(PhpConfigTest, ExceptionStackFrameLimit) {
    struct Case {
        bool traces;
        int frames;
        int limit;
    };
    // The limit is 0 when traces are off, whatever the frame count. A negative count also gives 0.
    for (const Case& c : {Case{true, 32, 32}, Case{true, 0, 0}, Case{true, -3, 0},
                          Case{false, 32, 0}, Case{true, 1, 1}}) {
        php::PhpConfig config(kConstructed);
        config.captureExceptionStackTrace.value = c.traces;
        config.maxExceptionStackFrames.value = c.frames;
        EXPECT_EQ(c.limit, config.getExceptionStackFrameLimit()) << c.traces << " " << c.frames;
    }
}

TEST(PhpConfigTest, SessionVariablesByNameOrAll) {
    struct Case {
        std::initializer_list<const char*> listed;
        const char* name;
        bool captured;
    };
    // Names must match exactly, including case and length. An entry "*" or an empty entry captures
    // every name. "a01" and "a1" are compared as text, not as numbers.
    const Case cases[] = {
        {{}, "user", false},          {{"user"}, "user", true},     {{"user"}, "User", false},
        {{"user"}, "users", false},   {{"cart", "*"}, "x", true},   {{""}, "anything", true},
        {{"a01"}, "a1", false},
    };
    for (const Case& c : cases) {
        php::PhpConfig config(kConstructed);
        for (const char* name : c.listed) {
            config.sessionVariableNames.value.add(name);
        }
        EXPECT_EQ(c.captured, config.capturesSessionVariable(c.name)) << c.name;
    }
}

TEST(PhpConfigTest, AutosensorIntervalFromTheRate) {
    struct Case {
        int rate;
        long micros;
    };
    // The interval is 1000000 / rate with integer division, so rate 3 gives 333333. A rate of 0 or
    // below gives 0. Rate 2000000 would divide to 0 but yields 1, so a positive rate never gives
    // less than one microsecond.
    for (const Case& c : {Case{0, 0}, Case{-4, 0}, Case{1, 1000000}, Case{3, 333333},
                          Case{2000000, 1}}) {
        php::PhpConfig config(kConstructed);
        config.autosensorRate.value = c.rate;
        EXPECT_EQ(c.micros, config.getAutosensorIntervalMicros()) << c.rate;
    }
}
