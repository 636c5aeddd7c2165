// util::OSPerformanceMetrics: subscriptions against the buffer and the result set, the CPU
// usage between calls and the process start the elapsed time counts from.
#include <gtest/gtest.h>

#include <sys/times.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "metrics/OSPerformanceMetrics.h"
#include "support/MetricsFixture.h"

namespace {

using util::OSPerformanceMetrics;

// The system as the counters see it: clock ticks of 100 Hz, 4 online processors, 4 KiB pages,
// and a process that has used ticksUser + ticksSystem.
struct FakeSystem {
    // Statics let these functions stand in as plain function pointers in systemCalls. The fixture
    // constructor resets them before each test.
    static clock_t ticksUser;
    static clock_t ticksSystem;
    static long processors;
    static apr_time_t nowMicros;

    // The process CPU time comes from here, not from the utime and stime fields (120, 80) of the
    // stat line.
    static clock_t times(struct tms* out) {
        out->tms_utime = ticksUser;
        out->tms_stime = ticksSystem;
        out->tms_cutime = 0;
        out->tms_cstime = 0;
        return 1;
    }
    // A processor count of 0 is used to test the case where no processor count is available.
    static long sysconf(int name) {
        if (name == _SC_CLK_TCK) {
            return 100;
        }
        if (name == _SC_NPROCESSORS_ONLN) {
            return processors;
        }
        return -1;
    }
    // The 300 rss pages of STAT_LINE become 300 * 4096 bytes in counter 1.
    static int pageSize() { return 4096; }
    static apr_time_t now() { return nowMicros; }
};

clock_t FakeSystem::ticksUser = 0;
clock_t FakeSystem::ticksSystem = 0;
long FakeSystem::processors = 4;
apr_time_t FakeSystem::nowMicros = 0;

// Written as the btime line of proc/stat. STAT_LINE's start field of 5000 ticks at 100 Hz puts the
// process start at BOOT_SECOND + 50.
const int64_t BOOT_SECOND = 1700000000;
// Started 50 s after boot (5000 ticks); rss 300 pages.
const std::string STAT_LINE =
    "4711 (agent host) S 1 4711 4711 0 -1 4194560 500 0 0 0 120 80 0 0 20 0 3 0 5000 123456789 300 "
    "18446744073709551615\n";

class OSPerformanceMetricsTest : public ::testing::Test {
protected:
    OSPerformanceMetricsTest() {
        FakeSystem::ticksUser = 0;
        FakeSystem::ticksSystem = 0;
        FakeSystem::processors = 4;
        // 100 s after the process start.
        FakeSystem::nowMicros = (BOOT_SECOND + 50 + 100) * 1000000LL;
        fixture_.context.systemCalls.times = &FakeSystem::times;
        fixture_.context.systemCalls.sysconf = &FakeSystem::sysconf;
        fixture_.context.systemCalls.getpagesize = &FakeSystem::pageSize;
        fixture_.context.systemCalls.now = &FakeSystem::now;
        fixture_.write("proc/self/stat", STAT_LINE);
        fixture_.write("proc/stat", "cpu  1 2 3 4\nintr 5\nbtime " + std::to_string(BOOT_SECOND) + "\nprocesses 9\n");
    }

    // Built on first use so a test can rewrite the stat file or the fakes beforehand; the
    // constructor reads proc/self/stat and throws when that file is missing.
    OSPerformanceMetrics& metrics() {
        if (!metrics_) {
            metrics_.reset(new OSPerformanceMetrics(&fixture_.context, 0));
        }
        return *metrics_;
    }

    // The set is handed to setSubscriptions and never deleted by the test.
    void subscribe(std::initializer_list<int> counters, int size = 24) {
        Bitset* set = new Bitset(size);
        for (int counter : counters) {
            set->set(counter);
        }
        metrics().setSubscriptions(set);
    }

    static std::vector<int> bits(const Bitset* set) {
        std::vector<int> out;
        for (int i = 0; set != nullptr && i < set->getSize(); ++i) {
            if (set->isSet(i)) {
                out.push_back(i);
            }
        }
        return out;
    }

    // Decodes the buffer most-significant byte first, reading a 4-byte value as a signed int32.
    static int64_t value(const uint8_t* at, int width) {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            v = (v << 8) | at[i];
        }
        return width == 4 ? static_cast<int32_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
    }

    bxtest::MetricsFixture fixture_;
    std::unique_ptr<OSPerformanceMetrics> metrics_;
};

TEST_F(OSPerformanceMetricsTest, TheOriginIsTheProcessStartFromBootTimeAndTheStartField) {
    // 1700000000 + 5000 / 100 = 1700000050 s, and the nanosecond origin is the same instant times
    // 1e9.
    EXPECT_EQ(BOOT_SECOND + 50, metrics().getOriginSecond());
    EXPECT_EQ((BOOT_SECOND + 50) * 1000000000LL, metrics().getOriginNanos());

    subscribe({12});
    uint8_t buffer[16] = {};
    int64_t ticks = 0;
    int32_t written = -1;
    Bitset* result = nullptr;
    // The parameters are ticks, output buffer, buffer length, bytes written and result bitset, in
    // that order.
    metrics().getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    EXPECT_EQ(4242, ticks);
    ASSERT_EQ(8, written);
    EXPECT_EQ(100 * 1000000000LL, value(buffer, 8));
    delete result;
}

TEST_F(OSPerformanceMetricsTest, SubscriptionsAgainstBufferSizes) {
    FakeSystem::ticksUser = 150;   // 1.5 s
    FakeSystem::ticksSystem = 50;  // 0.5 s
    struct Case {
        std::vector<int> subscribed;
        int32_t bufferLength;
        int32_t written;
        std::vector<int> bits;
        std::vector<std::pair<int64_t, int>> values;  // value, width, in buffer order
    };
    const int64_t S = 1000000000LL;
    // Counters 10, 11 and 18 come to 1.5 s, 0.5 s and 2 s of user, system and total CPU from
    // times(); 12 is the 100 s elapsed; 17 is the 4-byte processor count. A counter that does not
    // fit the remaining space is left out and its bit stays clear. Counter 5, and 2, 3, 13, 19 and
    // 23, produce nothing.
    const Case cases[] = {
        {{1, 10}, 12, 8, {1}, {{300 * 4096, 8}}},
        {{1, 10}, 16, 16, {1, 10}, {{300 * 4096, 8}, {15 * S / 10, 8}}},
        {{1, 10}, 7, 0, {}, {}},
        {{5}, 64, 0, {}, {}},
        {{17}, 4, 4, {17}, {{4, 4}}},
        {{17}, 3, 0, {}, {}},
        {{10, 11, 12, 17, 18},
         36,
         36,
         {10, 11, 12, 17, 18},
         {{15 * S / 10, 8}, {5 * S / 10, 8}, {100 * S, 8}, {4, 4}, {2 * S, 8}}},
        {{10, 11, 12, 17, 18}, 35, 28, {10, 11, 12, 17}, {{15 * S / 10, 8}, {5 * S / 10, 8}, {100 * S, 8}, {4, 4}}},
        // All Linux counters take 52 bytes; an exact fit holds them all.
        {{0, 1, 2, 3, 10, 11, 12, 13, 17, 18, 19, 23}, 52, 52, {0, 1, 10, 11, 12, 17, 18},
         {{500, 8}, {300 * 4096, 8}, {15 * S / 10, 8}, {5 * S / 10, 8}, {100 * S, 8}, {4, 4}, {2 * S, 8}}},
    };
    for (const Case& c : cases) {
        metrics_.reset();
        Bitset* set = new Bitset(24);
        for (int counter : c.subscribed) {
            set->set(counter);
        }
        metrics().setSubscriptions(set);
        // The eight 0xEE bytes past bufferLength reveal any write beyond the stated length.
        std::vector<uint8_t> buffer(static_cast<size_t>(c.bufferLength) + 8, 0xEE);
        int64_t ticks = 0;
        int32_t written = -1;
        Bitset* result = nullptr;
        metrics().getCounters(&ticks, buffer.data(), c.bufferLength, &written, &result);
        const std::string label = "buffer " + std::to_string(c.bufferLength) + ", first " +
                                  std::to_string(c.subscribed.front());
        EXPECT_EQ(c.written, written) << label;
        ASSERT_NE(nullptr, result) << label;
        EXPECT_EQ(24, result->getSize());
        EXPECT_EQ(c.bits, bits(result)) << label;
        size_t at = 0;
        for (const auto& expected : c.values) {
            EXPECT_EQ(expected.first, value(buffer.data() + at, expected.second)) << label << " at " << at;
            at += static_cast<size_t>(expected.second);
        }
        EXPECT_EQ(0xEE, buffer[static_cast<size_t>(c.bufferLength)]) << label << ": wrote past the buffer";
        delete result;
    }
}

// Counter 0 is process CPU time over wall time since the previous call, per processor, in
// thousandths of a percent. For example, 200 ticks = 2 s over 10 s on 4 processors gives 2 / 10 /
// 4 = 5 %, written as 5000.
TEST_F(OSPerformanceMetricsTest, CpuUsageIsPerProcessorSinceThePreviousCall) {
    subscribe({0, 17});
    uint8_t buffer[32];
    int64_t ticks = 0;
    int32_t written = 0;
    Bitset* result = nullptr;
    // First call: 0 CPU in 100 s since the start.
    metrics().getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    EXPECT_EQ(12, written);
    EXPECT_EQ(0, value(buffer, 8));

    // 2 s of CPU in the next 10 s on 4 processors: 5 percent per processor.
    FakeSystem::ticksUser = 150;
    FakeSystem::ticksSystem = 50;
    FakeSystem::nowMicros += 10 * 1000000LL;
    metrics().getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    EXPECT_EQ(12, written);
    EXPECT_EQ(5000, value(buffer, 8));
    EXPECT_EQ(4, value(buffer + 8, 4));
    EXPECT_EQ((std::vector<int>{0, 17}), bits(result));

    // Within the same microsecond: no usage, bit 0 clear.
    metrics().getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    EXPECT_EQ(4, written);
    EXPECT_EQ((std::vector<int>{17}), bits(result));
    EXPECT_EQ(4, value(buffer, 4));

    // Without a processor count the usage is that of one processor.
    FakeSystem::processors = 0;
    // Same object, so the baseline stays at 200 ticks. 100 more ticks = 1 s over 4 s on one
    // processor gives 25 %, written as 25000.
    subscribe({0});
    FakeSystem::ticksUser += 100;
    FakeSystem::nowMicros += 4 * 1000000LL;
    metrics().getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    EXPECT_EQ(8, written);
    EXPECT_EQ(25000, value(buffer, 8));
    delete result;
}

TEST_F(OSPerformanceMetricsTest, TheResultSetIsReusedWhenLargeEnoughAndNullWithoutSubscriptions) {
    subscribe({17}, 24);
    uint8_t buffer[8];
    int64_t ticks = 0;
    int32_t written = 0;

    // A large enough set is reused in place, and its stale bits 3 and 31 are cleared.
    Bitset* large = new Bitset(32);
    large->set(3);
    large->set(31);
    Bitset* result = large;
    metrics().getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    EXPECT_EQ(large, result);
    EXPECT_EQ(32, result->getSize());
    EXPECT_EQ((std::vector<int>{17}), bits(result));

    // A 16-bit set is too small for the 24 subscribed bits, so a 24-bit set comes back instead.
    result = new Bitset(16);
    delete large;
    metrics().getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(24, result->getSize());
    EXPECT_EQ((std::vector<int>{17}), bits(result));

    // No bits subscribed: nothing written, a null result; the caller keeps what it passed.
    metrics().setSubscriptions(new Bitset(0));
    Bitset* kept = result;
    metrics().getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    EXPECT_EQ(0, written);
    EXPECT_EQ(nullptr, result);
    delete kept;

    metrics().setSubscriptions(nullptr);
    metrics().getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(4242, ticks);
}

TEST_F(OSPerformanceMetricsTest, AShortStatusLineGivesNoMemoryAndAMissingOneRaises) {
    fixture_.debugFlags().debugOsPerformanceCountersNative = true;
    // Too few fields for memory: counter 1 is dropped with a debug line, and the origin falls back
    // to the fake now, BOOT_SECOND + 150.
    fixture_.write("proc/self/stat", "4711 (short) S 1 2 3\n");
    subscribe({1, 17});
    uint8_t buffer[16];
    int64_t ticks = 0;
    int32_t written = 0;
    Bitset* result = nullptr;
    metrics().getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    EXPECT_EQ((std::vector<int>{17}), bits(result));
    EXPECT_TRUE(fixture_.log().has("getMemoryValues: failed to read process memory data for process 0"));
    delete result;
    // Without a start the origin is now.
    EXPECT_EQ(BOOT_SECOND + 150, metrics().getOriginSecond());

    // The fixture keeps its files under root(), so this deletes the fake stat file that
    // getCounters and the constructor read.
    std::remove(fixture_.root().file("proc/self/stat").c_str());
    result = nullptr;
    EXPECT_ANY_THROW(metrics().getCounters(&ticks, buffer, sizeof(buffer), &written, &result));
    delete result;
    EXPECT_ANY_THROW(OSPerformanceMetrics(&fixture_.context, 0));
}

TEST(OSPerformanceMetricsLiveTest, TheOwnProcessHasMemoryTimesAndAStartInThePast) {
    bxtest::MetricsFixture fixture;
    // An empty root makes paths resolve against the real /proc of the running test process.
    fixture.context.systemPaths.setRoot("");
    OSPerformanceMetrics metrics(&fixture.context, 0);
    const int64_t nowNanos = static_cast<int64_t>(apr_time_now()) * 1000;
    EXPECT_LE(metrics.getOriginNanos(), nowNanos);
    EXPECT_GT(metrics.getOriginNanos(), nowNanos - 3600LL * 1000000000LL);
    Bitset* set = new Bitset(24);
    set->set(1);
    set->set(12);
    set->set(17);
    metrics.setSubscriptions(set);
    uint8_t buffer[20];
    int64_t ticks = 0;
    int32_t written = 0;
    Bitset* result = nullptr;
    // Counters 1, 12 and 17 take 8 + 8 + 4 = 20 bytes, exactly the buffer size.
    metrics.getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    EXPECT_EQ(20, written);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(3, result->countSetBits());
    delete result;
}

}  // namespace
