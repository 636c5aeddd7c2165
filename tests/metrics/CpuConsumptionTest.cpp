// util::CpuConsumption: the agent's CPU time per thread, its report, and the tick conversion.
#include <gtest/gtest.h>

#include <sys/times.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <string>
#include <thread>

#include "agent/Configuration.h"
#include "metrics/CpuConsumption.h"
#include "support/LogCapture.h"
#include "util/AprPool.h"
#include "util/Platform.h"
#include "util/TimeProvider.h"

namespace {

using util::CpuConsumption;

// Nanoseconds per millisecond: the scripted clock readings and every expected time below are in
// nanoseconds, as the tick table shows with 1 tick at 100 per second giving 10000000.
const int64_t MS = 1000000;

// A thread CPU clock that answers scripted readings, then repeats the last one.
class ScriptedClock : public util::TimeProvider {
public:
    explicit ScriptedClock(apr_pool_t* pool) : util::TimeProvider(nullptr, pool) {}
    // While more than one reading is left, it pops and returns the front one. The last reading is
    // never removed, so it answers every later call. Without a script it answers -1. For example,
    // {10, 13} gives 10, then 13, then 13 again.
    int64_t getThreadCpuTime() override {
        if (readings_.size() > 1) {
            int64_t next = readings_.front();
            readings_.pop_front();
            return next;
        }
        return readings_.empty() ? -1 : readings_.front();
    }
    // Replaces whatever readings are left from an earlier script rather than adding to them.
    void script(std::initializer_list<int64_t> readings) { readings_.assign(readings); }

private:
    std::deque<int64_t> readings_;
};

class CpuConsumptionTest : public ::testing::Test {
protected:
    // log_ and pool_ must already exist here, because configuration_ takes log_.get() and clock_
    // takes pool_.getPool(). Their declaration order below guarantees this.
    CpuConsumptionTest() : configuration_(log_.get(), "bxtest"), clock_(pool_.getPool()) {
        context_.log = log_.get();
        context_.pool = pool_.getPool();
        context_.configuration = &configuration_;
        // CpuConsumption asks this scripted clock, not the real thread clock, for thread CPU time.
        context_.timeProvider = &clock_;
        context_.startTimeMillis = 1700000000000;
        // Created last, once every context field is set. Later tests replace context_.systemCalls
        // after creation and still see the effect, so the context is read when a call is made.
        cpu_.reset(CpuConsumption::create(&context_));
    }

    // With this debug flag off, sampling and unforced measurements record nothing and logReport
    // writes no report (see the flag-off test).
    void enable(bool on) { configuration_.getDebugFlags().debugLogInternalCPUMetricsNative = on; }

    // The capture holds every earlier log line too, so the text is cut at the report header. The
    // result is empty when no header was written.
    std::string report() {
        cpu_->logReport();
        const std::string text = log_.text();
        const size_t at = text.find("thread timing metrics");
        return at == std::string::npos ? std::string() : text.substr(at);
    }

    bxtest::LogCapture log_;
    util::AprPool pool_{nullptr, "CpuConsumptionTest"};
    agent::Configuration configuration_;
    ScriptedClock clock_;
    util::MetricsContext context_;
    // Declared last so it is destroyed first, before the context, clock and pool it was created
    // from.
    std::unique_ptr<CpuConsumption> cpu_;
};

TEST_F(CpuConsumptionTest, IntervalsSplitAThreadIntoTheAgentShareAndTheRest) {
    enable(true);
    // Interval one reads 10 and 13 ms; interval two 95 and 100 ms.
    clock_.script({10 * MS, 13 * MS, 95 * MS, 100 * MS});
    // Measured on a thread of its own: the report samples the thread that writes it.
    uint32_t worker = 0;
    // The thread id is stored so that getThreadTimes can ask about this thread after it has ended.
    // The join below orders this write before the read.
    std::thread measured([&] {
        worker = util::getCurrentThreadId();
        cpu_->setThreadDescription("measured");
        CpuConsumption::Measurement first;
        // false means the measurement is not forced: it is recorded only because enable(true) set
        // the flag.
        first.start(cpu_.get(), false);
        first.stop();
        CpuConsumption::Measurement second;
        second.start(cpu_.get(), false);
        second.stop();
        second.stop();  // a second stop counts nothing more
    });
    measured.join();

    CpuConsumption::Times whole;
    // The thread's whole time is the last reading taken, 100 ms at the second stop.
    EXPECT_EQ(100 * MS, cpu_->getThreadTimes(worker, whole));

    // The agent's group (up to its total line) holds 8 ms, the other group 92 ms.
    const std::string text = report();
    // "(non-brennoxil)" cannot match this search, because its "(" is followed by "non". So
    // agentTotal is the agent group's own total line.
    const size_t agentTotal = text.find("(brennoxil)");
    const size_t otherTotal = text.find("(non-brennoxil)");
    ASSERT_NE(std::string::npos, agentTotal) << text;
    ASSERT_NE(std::string::npos, otherTotal) << text;
    const std::string agentGroup = text.substr(0, agentTotal);
    const std::string otherGroup = text.substr(agentTotal, otherTotal - agentTotal);
    // The line from the part to the next newline. With no newline after it, find gives npos and
    // substr keeps the rest of the group.
    auto lineOf = [](const std::string& group, const std::string& part) {
        const size_t at = group.find(part);
        if (at == std::string::npos) {
            return std::string();
        }
        return group.substr(at, group.find('\n', at) - at);
    };
    // The agent share is (13 − 10) + (100 − 95) = 8 ms, shown in seconds with six decimals. The
    // rest is 100 − 8 = 92 ms, shown as 0.092000.
    EXPECT_NE(std::string::npos, lineOf(agentGroup, " measured ").find("0.008000")) << text;
    EXPECT_NE(std::string::npos, lineOf(otherGroup, " measured ").find("0.092000")) << text;
}

TEST_F(CpuConsumptionTest, AThreadWithoutDescriptionShowsADash) {
    util::String description("unchanged");
    // For an unknown thread id it answers false and still overwrites the output, with "-".
    EXPECT_FALSE(cpu_->getDescription(0x12345678u, description));
    EXPECT_EQ(util::String("-"), description);

    enable(true);
    clock_.script({42 * MS});
    cpu_->sampleCurrentThread();
    const std::string text = report();
    // A sampled thread without a description shows "-" right after its bracketed id.
    EXPECT_NE(std::string::npos, text.find("] -     ")) << text;
    EXPECT_NE(std::string::npos, text.find("(brennoxil)")) << text;
    // No measured interval yet: no group of other time.
    EXPECT_EQ(std::string::npos, text.find("(non-brennoxil)")) << text;
}

TEST_F(CpuConsumptionTest, WithTheFlagOffNothingIsRecordedButDescriptions) {
    enable(false);
    // These readings are never taken into account: with the flag off, getThreadTimes answers 0
    // below.
    clock_.script({10 * MS, 20 * MS});
    cpu_->sampleCurrentThread();
    CpuConsumption::Measurement measurement;
    measurement.start(cpu_.get(), false);
    measurement.stop();
    cpu_->logReport();

    CpuConsumption::Times times;
    EXPECT_EQ(0, cpu_->getThreadTimes(util::getCurrentThreadId(), times));
    EXPECT_FALSE(log_.contains("thread timing metrics"));

    cpu_->setThreadDescription("controller");
    // The first description stays. With the flag off, the ignored change is not logged either.
    cpu_->setThreadDescription("other");
    util::String description;
    EXPECT_TRUE(cpu_->getDescription(util::getCurrentThreadId(), description));
    EXPECT_EQ(util::String("controller"), description);
    EXPECT_FALSE(log_.contains("Change description"));
}

TEST_F(CpuConsumptionTest, AForcedMeasurementRecordsWithTheFlagOff) {
    enable(false);
    clock_.script({10 * MS, 14 * MS});
    CpuConsumption::Measurement measurement;
    // true forces the measurement, so it is recorded despite the flag. The thread's time is the
    // stop reading, 14 ms.
    measurement.start(cpu_.get(), true);
    measurement.stop();
    CpuConsumption::Times times;
    EXPECT_EQ(14 * MS, cpu_->getThreadTimes(util::getCurrentThreadId(), times));
}

TEST_F(CpuConsumptionTest, ALaterDescriptionIsIgnoredAndNamedOnce) {
    enable(true);
    cpu_->setThreadDescription("controller");
    cpu_->setThreadDescription("controller");
    cpu_->setThreadDescription("eventSender");
    char id[16];
    // The log names a thread by its id as eight lowercase hex digits in brackets.
    snprintf(id, sizeof(id), "%08x", util::getCurrentThreadId());
    // Setting "controller" twice logs nothing. Only the change to a different name is logged,
    // once, at debug level.
    EXPECT_EQ(1, log_.count("CpuConsumption: Change description from 'controller' to 'eventSender' is ignored for "
                            "thread [" + std::string(id) + "]"));
    EXPECT_EQ("debug", log_.levelOf("CpuConsumption: Change description from 'controller' to 'eventSender' is "
                                    "ignored for thread [" + std::string(id) + "]"));
    // An empty description does not replace the kept one either.
    cpu_->setThreadDescription("");
    util::String description;
    cpu_->getDescription(util::getCurrentThreadId(), description);
    EXPECT_EQ(util::String("controller"), description);
}

TEST_F(CpuConsumptionTest, ThreadsKeepTheirOwnEntries) {
    enable(true);
    clock_.script({7 * MS});
    // The other thread has its own entry, with description and sample, kept after the thread has
    // ended.
    std::thread other([this] {
        cpu_->setThreadDescription("worker");
        cpu_->sampleCurrentThread();
    });
    other.join();
    cpu_->setThreadDescription("main");
    const std::string text = report();
    EXPECT_NE(std::string::npos, text.find(" worker ")) << text;
    EXPECT_NE(std::string::npos, text.find(" main ")) << text;
    EXPECT_NE(std::string::npos, text.find("Total process time")) << text;
}

// ---- process times ----

clock_t failingTimes(struct tms*) { return static_cast<clock_t>(-1); }

// 150 user and 50 system ticks, 200 in all. Any return other than -1 counts as success.
clock_t fixedTimes(struct tms* out) {
    out->tms_utime = 150;
    out->tms_stime = 50;
    out->tms_cutime = 0;
    out->tms_cstime = 0;
    return 1;
}

// 100 ticks per second, whatever name is asked. noTicks answers -1, as a failing sysconf does.
long hundredTicks(int) { return 100; }
long noTicks(int) { return -1; }

TEST_F(CpuConsumptionTest, ProcessTimesComeFromTheTickCounts) {
    context_.systemCalls.times = &fixedTimes;
    context_.systemCalls.sysconf = &hundredTicks;
    CpuConsumption::Times times;
    // 200 ticks at 100 per second is 2 s, which is 2000 ms or 2 000 000 000 ns.
    EXPECT_EQ(2000 * MS, cpu_->getProcessTimes(times));
    EXPECT_EQ(2000 * MS, times.gcp);
    EXPECT_EQ(0, times.assist);
}

// Either failure, of times or of the tick rate, returns -1 and leaves the Times given as they
// were.
TEST_F(CpuConsumptionTest, ARefusedProcessTimeLeavesTheOutputAlone) {
    CpuConsumption::Times times(1, 2, 3);
    context_.systemCalls.times = &failingTimes;
    EXPECT_EQ(-1, cpu_->getProcessTimes(times));
    EXPECT_EQ(CpuConsumption::Times(1, 2, 3), times);

    // Without a tick rate the ticks cannot be converted either.
    context_.systemCalls.times = &fixedTimes;
    context_.systemCalls.sysconf = &noTicks;
    EXPECT_EQ(-1, cpu_->getProcessTimes(times));
    EXPECT_EQ(CpuConsumption::Times(1, 2, 3), times);
}

// -1 ns shown in seconds with six decimals is -0.000000, so a failed process time appears as a
// negative zero total.
TEST_F(CpuConsumptionTest, ARefusedProcessTimeShowsAsANegativeZeroTotal) {
    enable(true);
    context_.systemCalls.times = &failingTimes;
    const std::string text = report();
    EXPECT_NE(std::string::npos, text.find("-0.000000\n")) << text;
}

struct TickCase {
    uint64_t ticks;
    int64_t rate;
    int64_t nanos;
};

// 10 ticks at 3 per second is 3.333… s, truncated to 3333333333 ns. 2^40 ticks at 100 per second
// is about 1.1 × 10^19 ns, beyond INT64_MAX (about 9.2 × 10^18), so it saturates.
TEST(CpuConsumptionTicksTest, TicksConvertWithoutOverflow) {
    const TickCase cases[] = {
        {0, 100, 0},
        {1, 100, 10000000},
        {3, 1000, 3000000},
        {10, 3, 3333333333},
        // ticks x 10^9 is far beyond 64 bits here, the result is not.
        {123456789012ull, 100, 1234567890120000000},
        {68719476736ull, 100, 687194767360000000},  // 2^36
        {4294967297ull, 7, 613566756714285714},      // 2^32 + 1: both halves carry
        // Results beyond int64 saturate.
        {1ull << 40, 100, INT64_MAX},
        {UINT64_MAX, 100, INT64_MAX},
        {UINT64_MAX, 1, INT64_MAX},
        // No rate, no time.
        {100, 0, 0},
        {100, -5, 0},
    };
    // A failure prints the ticks and the rate of the case.
    for (const TickCase& c : cases) {
        EXPECT_EQ(c.nanos, CpuConsumption::ticksToNanos(c.ticks, c.rate)) << c.ticks << " at " << c.rate;
    }
}

}  // namespace
