/*
 * Drives util::TimeProvider through a scripted fake machine and checks which timer it selects,
 * what frequency and readings it reports, and what it logs. The hooks replace the wall clock,
 * sleep, the time-stamp counter, the performance counter and the POSIX clock lookup with free
 * functions that read and update one global FakeMachine, so time moves only when the provider
 * sleeps or a test advances it. Each fixture test resets that state in SetUp, writes cpuinfo,
 * cpufreq and clocksource files under a temporary root, and hands the hooks to the provider before
 * calling init. The system tests at the end run a provider with the default hooks on the real
 * machine.
 */
#include "util/TimeProvider.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "support/TempDir.h"
#include "util/AprPool.h"
#include "support/LogCapture.h"

namespace {

using util::TimeProvider;

// A machine the tests drive: a clock that only moves when the provider sleeps, a time-stamp
// counter and a POSIX clock that run at chosen rates against it, and a performance counter.
struct FakeMachine {
    // Fake wall clock in microseconds. The TSC and POSIX fakes measure elapsed time by subtracting
    // this same starting constant, so changing the start here means changing it in both of those
    // functions as well.
    int64_t nowMicros = 1700000000000000;
    int sleeps = 0;
    // Total microseconds passed to sleep, compared by tests with the sanity-check and calibration
    // durations, e.g. 3 × 333333 for calibration alone.
    int64_t slept = 0;

    bool lookupWorks = true;
    int64_t monotonicResolution = 1;  // -1: clock_getres fails
    int64_t realtimeResolution = 1;
    int64_t threadResolution = 1;
    double posixRate = 1.0;  // POSIX nanoseconds per real nanosecond
    int64_t monotonicSinceBoot = 0;  // > 0: CLOCK_MONOTONIC counts from a boot this long before now
    int64_t threadCpuNanos = 5000000;  // 0 or less: clock_gettime of the thread clock fails
    bool posixReadFails = false;

    // Tick rate of the fake TSC; 2400 ticks per microsecond is the 2400 MHz that calibration is
    // expected to find.
    double tscTicksPerMicro = 2400.0;
    // When set, every read returns the same constant, so the counter never advances between two
    // readings.
    bool tscStuck = false;
    // Answer of the isTscReadable hook; TscRefusals checks that a false answer means the counter
    // is never read.
    bool tscReadable = true;
    int tscReads = 0;
    int64_t tscJump = 0;  // added once to the next reading

    bool pmcReadable = true;
    bool pmcStuck = false;
    // Starting value of the performance counter with its top bit set, so the PMC test can see that
    // the provider clears that bit in tick counts.
    uint64_t pmcValue = 0xffff000000000000ULL;
    int pmcReads = 0;
    // Call count and last argument of the permission check, so tests can tell whether it ran and
    // which counter number it was given.
    int pmcChecks = 0;
    uint32_t pmcCheckedCounter = 0;
};

// Shared by all the hook functions below, which are plain function pointers and carry no state of
// their own; SetUp and a few loops reset it to defaults.
FakeMachine gMachine;

apr_time_t fakeNow() { return gMachine.nowMicros; }
// Sleeping is what advances the fake clock during init, so a sanity check or calibration pass sees
// exactly the interval it asked for.
void fakeSleep(apr_interval_time_t micros) {
    ++gMachine.sleeps;
    gMachine.slept += micros;
    gMachine.nowMicros += micros;
}
// Returns the ticks elapsed since the fixed start at tscTicksPerMicro, plus the running read count
// so two reads at the same instant still differ, plus a one-shot jump. Example: 1000 µs after the
// start at 2400 ticks per µs, the fifth read returns 2400000 + 5.
uint64_t fakeTsc() {
    ++gMachine.tscReads;
    if (gMachine.tscStuck) {
        return 42;
    }
    // The jump is cleared on use, so it shifts only this one reading.
    int64_t jump = gMachine.tscJump;
    gMachine.tscJump = 0;
    return static_cast<uint64_t>(static_cast<double>(gMachine.nowMicros - 1700000000000000) * gMachine.tscTicksPerMicro) +
           static_cast<uint64_t>(gMachine.tscReads) + static_cast<uint64_t>(jump);
}
bool fakeTscReadable() { return gMachine.tscReadable; }
// Each read adds one more to pmcValue, so successive readings differ unless pmcStuck pins every
// reading to the same constant.
uint64_t fakePmc(uint32_t) {
    ++gMachine.pmcReads;
    return gMachine.pmcStuck ? 7 : gMachine.pmcValue + static_cast<uint64_t>(gMachine.pmcReads);
}
// Records the call and the counter number before answering, whatever the answer.
bool fakePmcReadable(uint32_t counter, const char*) {
    ++gMachine.pmcChecks;
    gMachine.pmcCheckedCounter = counter;
    return gMachine.pmcReadable;
}
// Chooses the resolution by clock id; any id other than monotonic and realtime is treated as the
// thread CPU clock. A negative setting fails with EINVAL, which tests expect to see logged as
// errno=22.
int fakeGetres(clockid_t id, struct timespec* out) {
    int64_t nanos = id == CLOCK_MONOTONIC ? gMachine.monotonicResolution
                    : id == CLOCK_REALTIME ? gMachine.realtimeResolution
                                           : gMachine.threadResolution;
    if (nanos < 0) {
        errno = EINVAL;
        return -1;
    }
    // Splits nanoseconds into seconds and remainder: 1000000000 becomes tv_sec 1 and tv_nsec 0,
    // which the resolution test expects in the log as tv_sec = 1.
    out->tv_sec = static_cast<time_t>(nanos / 1000000000);
    out->tv_nsec = static_cast<long>(nanos % 1000000000);
    return 0;
}
int fakeGettime(clockid_t id, struct timespec* out) {
    int64_t nanos;
    if (id == CLOCK_THREAD_CPUTIME_ID) {
        if (gMachine.threadCpuNanos <= 0) {
            errno = EINVAL;
            return -1;
        }
        nanos = gMachine.threadCpuNanos;
    } else {
        if (gMachine.posixReadFails) {
            errno = EINVAL;
            return -1;
        }
        // Exact at rate 1; a faster or slower clock drifts from the start of the test.
        const int64_t elapsed = gMachine.nowMicros - 1700000000000000;
        // Wall time in nanoseconds plus drift since the start. At posixRate 2.0, 300000 µs of
        // sleep adds another 300000000 ns, so a 300 ms sanity check reads 600 ms.
        nanos = gMachine.nowMicros * 1000 +
                static_cast<int64_t>(static_cast<double>(elapsed) * 1000.0 * (gMachine.posixRate - 1.0));
        // With monotonicSinceBoot set, CLOCK_MONOTONIC counts from that offset instead of
        // epoch-based wall time, and posixRate no longer affects it.
        if (id == CLOCK_MONOTONIC && gMachine.monotonicSinceBoot > 0) {
            nanos = gMachine.monotonicSinceBoot + elapsed * 1000;
        }
    }
    out->tv_sec = static_cast<time_t>(nanos / 1000000000);
    out->tv_nsec = static_cast<long>(nanos % 1000000000);
    return 0;
}
// Stands in for loading clock_getres and clock_gettime. Returning false makes the provider treat
// POSIX clocks, including the per-thread CPU clock, as unavailable.
bool fakeLookup(TimeProvider::ClockFunction* getres, TimeProvider::ClockFunction* gettime) {
    if (!gMachine.lookupWorks) {
        return false;
    }
    *getres = fakeGetres;
    *gettime = fakeGettime;
    return true;
}

// The fixture's flag set for an invariant TSC. Refusal cases drop nonstop_tsc or tsc to make the
// provider reject the counter.
const char* const INVARIANT_FLAGS = "fpu tsc msr constant_tsc nonstop_tsc";

// Builds one processor entry in cpuinfo layout. Each entry ends with a blank line so that several
// entries can be concatenated.
std::string cpuBlock(int number, const char* mhz, const char* flags) {
    return "processor\t: " + std::to_string(number) + "\ncpu MHz\t\t: " + mhz + "\nflags\t\t: " + flags + "\n\n";
}

// Kernel thread id of the caller. It places the fake stat file where the provider looks for the
// current thread.
int threadId() { return static_cast<int>(syscall(SYS_gettid)); }

// A provider on the fake machine with a fixture root whose processors have an invariant TSC
// that the system lists as a clock source.
class TimeProviderTest : public ::testing::Test {
public:
    // Resets the global machine first, because the hooks read it, then writes two processors at
    // 2400 MHz, a 3000000 kHz maximum and tsc as the current clock source. With these defaults
    // every TSC check passes; TscRefusals calls this again for each case.
    void SetUp() override {
        gMachine = FakeMachine();
        // Calibration is a static switch shared by all providers, so it is restored both here and
        // in TearDown.
        TimeProvider::setTscCalibrationEnabled(true);
        cpuinfo(cpuBlock(0, "2400.000", INVARIANT_FLAGS) + cpuBlock(1, "2400.000", INVARIANT_FLAGS));
        maxKhz("3000000");
        clockSources("tsc hpet acpi_pm", "tsc");
        provider_.setHooks(hooks());
    }
    void TearDown() override { TimeProvider::setTscCalibrationEnabled(true); }

    // Starts from the default hooks so that fields not overridden keep their real behaviour.
    // Pointing root at the temporary directory makes every system-file read come from the fixture.
    TimeProvider::Hooks hooks() {
        TimeProvider::Hooks h = TimeProvider::defaultHooks();
        h.now = fakeNow;
        h.sleep = fakeSleep;
        h.readTsc = fakeTsc;
        h.isTscReadable = fakeTscReadable;
        h.readPmc = fakePmc;
        h.isPmcReadable = fakePmcReadable;
        h.lookupClockFunctions = fakeLookup;
        h.root = util::String(root_.path().c_str());
        return h;
    }
    void cpuinfo(const std::string& text) { root_.write("proc/cpuinfo", text); }
    // Writes the same maximum for cpu0 and cpu1. The 3000000 kHz default is the 3000 MHz the
    // provider uses when calibration is off or fails.
    void maxKhz(const std::string& khz) {
        for (int cpu = 0; cpu < 2; ++cpu) {
            const std::string base = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/";
            root_.write(base + "cpuinfo_min_freq", "800000\n");
            root_.write(base + "cpuinfo_max_freq", khz + "\n");
        }
    }
    void clockSources(const std::string& available, const std::string& current) {
        root_.write("sys/devices/system/clocksource/clocksource0/available_clocksource", available + "\n");
        root_.write("sys/devices/system/clocksource/clocksource0/current_clocksource", current + "\n");
    }
    // The CPU-time tests query the provider on this same thread, so the stat file must sit under
    // this thread's id.
    void procStat(const std::string& text) {
        root_.write("proc/self/task/" + std::to_string(threadId()) + "/stat", text);
    }

    // The log capture and pool are declared, and so constructed, before provider_, which is given
    // both; they are destroyed after it.
    bxtest::TempDir root_;
    bxtest::LogCapture log_;
    util::AprPool pool_{nullptr, util::String()};
    TimeProvider provider_{log_.get(), pool_.getPool()};
};

// Only the six single-bit kinds have names. Zero, combinations such as 3 and 63, and 64 all give
// null.
TEST_F(TimeProviderTest, TimerNames) {
    const struct {
        int32_t kind;
        const char* name;
    } cases[] = {
        {1, "Standard timer"},
        {2, "High-resolution hardware timer"},
        {4, "High-resolution Windows timer"},
        {8, "High-resolution Java timer"},
        {16, "High-resolution Performance Monitoring Counter"},
        {32, "High-resolution POSIX timer"},
        {0, nullptr},
        {3, nullptr},
        {63, nullptr},
        {64, nullptr},
    };
    for (const auto& c : cases) {
        const char* name = TimeProvider::getTimerName(c.kind);
        if (c.name == nullptr) {
            EXPECT_EQ(nullptr, name) << c.kind;
        } else {
            EXPECT_STREQ(c.name, name) << c.kind;
        }
    }
}

// Before init no timer is selected: frequency and selected kind are 0, and every reading reports
// -1.
TEST_F(TimeProviderTest, WithoutATimerEveryTimeIsMinusOne) {
    EXPECT_EQ(0, provider_.getSelectedKind());
    EXPECT_EQ(0, provider_.getFrequency());
    EXPECT_EQ(-1, provider_.getTickCount());
    EXPECT_EQ(-1, provider_.getCurrentTimeNanos());
    EXPECT_EQ(-1, provider_.getCounter());
    EXPECT_FALSE(provider_.isHighResolution());
    EXPECT_EQ(TimeProvider::CPU_TIME_NONE, provider_.getCpuTimeProviderKind());
    EXPECT_EQ(-1, provider_.getThreadCpuTime());
}

// The standard timer counts microseconds, so its frequency is 1000000 and nanoseconds are ticks ×
// 1000. init returns false because the timer is not high-resolution, but asking for it alone does
// not produce the fallback warning.
TEST_F(TimeProviderTest, StandardTimerOnRequestLogsNoWarning) {
    EXPECT_FALSE(provider_.init(1, -1));
    EXPECT_EQ(1, provider_.getSelectedKind());
    EXPECT_EQ(1000000, provider_.getFrequency());
    EXPECT_FALSE(provider_.isHighResolution());
    EXPECT_EQ(gMachine.nowMicros, provider_.getTickCount());
    EXPECT_EQ(gMachine.nowMicros * 1000, provider_.getCurrentTimeNanos());
    gMachine.nowMicros += 1234;
    EXPECT_EQ(gMachine.nowMicros * 1000, provider_.getCurrentTimeNanos());
    EXPECT_FALSE(log_.contains("No working high-resolution timer found"));
    EXPECT_TRUE(log_.contains("Standard timer detected."));
    EXPECT_EQ(0, gMachine.sleeps);
}

// With mask 32 alone the POSIX timer is accepted without sleeping. With mask 63 it must first pass
// a 300 ms sanity check, whose accepted range of 272 to 330 ms is read from the log line.
TEST_F(TimeProviderTest, PosixTimerWithoutSanityCheckUnlessAllKindsAreAllowed) {
    EXPECT_TRUE(provider_.init(32, -1));
    EXPECT_EQ(32, provider_.getSelectedKind());
    EXPECT_EQ(1000000000, provider_.getFrequency());
    EXPECT_TRUE(provider_.isHighResolution());
    // For this timer the counter holds the chosen POSIX clock id.
    EXPECT_EQ(1, provider_.getCounter()) << "CLOCK_MONOTONIC";
    EXPECT_EQ(0, gMachine.sleeps);
    EXPECT_TRUE(log_.contains("POSIX clock type CLOCK_MONOTONIC detected"));
    EXPECT_TRUE(log_.contains("High-resolution POSIX timer detected."));

    // A second provider on the same fake machine; the sleep counters still start at zero because
    // provider_ never slept.
    TimeProvider all(log_.get(), pool_.getPool());
    all.setHooks(hooks());
    EXPECT_TRUE(all.init(63, -1));
    EXPECT_EQ(32, all.getSelectedKind());
    EXPECT_EQ(1, gMachine.sleeps);
    EXPECT_EQ(300000, gMachine.slept);
    const std::string line = log_.line("High-resolution POSIX timer passed sanity check");
    EXPECT_NE(std::string::npos,
              line.find("returned 300ms when it should have been between 272ms and 330ms"))
        << line;
    EXPECT_NE(std::string::npos, line.find("fine"));
}

// Monotonic is tried first and must report a resolution from 1 to 1000 ns. Otherwise realtime is
// tried under the same rule, which gives clock id 0. When both are too coarse, or both resolution
// calls fail, the standard timer is selected along with the fallback warning.
TEST_F(TimeProviderTest, PosixResolutionRule) {
    const struct {
        int64_t monotonic;
        int64_t realtime;
        int32_t kind;
        int32_t clockId;
        const char* logged;
    } cases[] = {
        {1000, 1, 32, 1, "POSIX clock type CLOCK_MONOTONIC detected"},
        {1001, 1, 32, 0, "POSIX CLOCK_MONOTONIC does not provide desired resolution (1001ns)"},
        {1001, 1001, 1, 0, "POSIX CLOCK_REALTIME does not provide desired resolution (1001ns)"},
        {0, 1000, 32, 0, "POSIX CLOCK_MONOTONIC does not provide desired resolution (0ns)"},
        {-1, 1, 32, 0, "POSIX clock type CLOCK_REALTIME detected"},
        {-1, -1, 1, 0, "POSIX clock type not detected (errno=22), use default (CLOCK_REALTIME)"},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh machine and log: resolutions are read during init, and messages
        // left from earlier cases would satisfy contains.
        gMachine = FakeMachine();
        gMachine.monotonicResolution = c.monotonic;
        gMachine.realtimeResolution = c.realtime;
        bxtest::LogCapture log;
        TimeProvider provider(log.get(), pool_.getPool());
        provider.setHooks(hooks());
        provider.init(32, -1);
        EXPECT_EQ(c.kind, provider.getSelectedKind()) << c.monotonic << "/" << c.realtime;
        EXPECT_EQ(c.clockId, provider.getPosixClockId()) << c.monotonic << "/" << c.realtime;
        EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        EXPECT_EQ(c.kind == 1, log.contains("No working high-resolution timer found - using Standard timer"));
    }
}

// Without the clock functions the per-thread POSIX CPU time is unavailable too, and reads as -1.
TEST_F(TimeProviderTest, MissingClockFunctionsLeaveNoPosixTimer) {
    gMachine.lookupWorks = false;
    EXPECT_FALSE(provider_.init(32, -1));
    EXPECT_EQ(1, provider_.getSelectedKind());
    EXPECT_TRUE(log_.contains("Failed to load POSIX clock and timer functions (clock_getres, clock_gettime)"));
    EXPECT_EQ(-1, provider_.getCurrentThreadPosixCpuTime());
}

// At posixRate 2 the 300 ms check reads 600 ms and fails, so mask 63 moves on to the TSC. The TSC
// calibrates at 2400 MHz and passes its own check.
TEST_F(TimeProviderTest, AllKindsFallFromAFailingPosixClockToTheTsc) {
    gMachine.posixRate = 2.0;
    EXPECT_TRUE(provider_.init(63, -1));
    EXPECT_EQ(2, provider_.getSelectedKind());
    EXPECT_EQ(2400000000, provider_.getFrequency());
    EXPECT_TRUE(log_.contains("High-resolution POSIX timer failed sanity check - returned 600ms"));
    EXPECT_TRUE(log_.contains("High-resolution hardware timer passed sanity check"));
    EXPECT_TRUE(log_.contains("High-resolution hardware timer detected."));
    // POSIX check, three calibration passes, TSC check.
    EXPECT_EQ(5, gMachine.sleeps);
}

// With calibration off the TSC assumes 3000 MHz while it ticks at 2400 MHz, so a 300 ms sleep
// reads 300 × 2400 / 3000 = 240 ms and fails. Mask 63 includes the standard timer, so ending there
// is not a fallback warning.
TEST_F(TimeProviderTest, AllKindsFailingEndInTheStandardTimer) {
    gMachine.posixRate = 2.0;
    TimeProvider::setTscCalibrationEnabled(false);  // 3000 MHz assumed, 2400 MHz real
    EXPECT_FALSE(provider_.init(63, -1));
    EXPECT_EQ(1, provider_.getSelectedKind());
    EXPECT_TRUE(log_.contains("High-resolution hardware timer failed sanity check - returned 240ms"));
    EXPECT_FALSE(log_.contains("No working high-resolution timer found")) << "mask 63 allows the standard timer";
    EXPECT_TRUE(log_.contains("Standard timer detected."));
}

// Mask 2 alone skips the sanity check but still calibrates: three sleeps of 333333 µs, each a
// sample at 2400 MHz. The TSC has no counter number, so getCounter gives -1.
TEST_F(TimeProviderTest, TscWithCalibration) {
    EXPECT_TRUE(provider_.init(2, -1));
    EXPECT_EQ(2, provider_.getSelectedKind());
    EXPECT_EQ(2400000000, provider_.getFrequency());
    EXPECT_EQ(-1, provider_.getCounter());
    EXPECT_EQ(3, gMachine.sleeps) << "no sanity check for mask 2";
    EXPECT_EQ(3 * 333333, gMachine.slept);
    EXPECT_TRUE(log_.contains("OS supported clocksources: [ tsc, hpet, acpi_pm ]"));
    EXPECT_TRUE(log_.contains("OS using clocksource: tsc"));
    EXPECT_TRUE(log_.contains("Calibration sample 1: 2400.000s"));
    EXPECT_TRUE(log_.contains("Used 3 TSC clock source calibration samples a 0.333s"));
    EXPECT_TRUE(log_.contains("Final calibrated TSC clock source frequency is 2400.000MHz"));

    // Ticks turn into nanoseconds since the origin time.
    const int64_t start = provider_.getCurrentTimeNanos();
    gMachine.nowMicros += 1000;
    const int64_t later = provider_.getCurrentTimeNanos();
    // Not exact, because the fake TSC adds its read count to every reading.
    EXPECT_NEAR(1000000, later - start, 10);
}

// With the static switch off, calibration is skipped entirely: there are no sleeps, and the
// frequency is the cpufreq maximum of 3000000 kHz.
TEST_F(TimeProviderTest, CalibrationSwitchTakesTheMaximumFrequency) {
    TimeProvider::setTscCalibrationEnabled(false);
    EXPECT_FALSE(TimeProvider::isTscCalibrationEnabled());
    EXPECT_TRUE(provider_.init(2, -1));
    EXPECT_EQ(3000000000, provider_.getFrequency());
    EXPECT_EQ(0, gMachine.sleeps);
    EXPECT_TRUE(log_.contains(
        "Use maximum CPU frequency of 3000.000MHz. May cause time calculation issues with overclock supporting CPUs."));
}

TEST_F(TimeProviderTest, FailedCalibrationFallsBackToTheMaximumFrequency) {
    // The set-up reads the counter three times; the fifth read ends the first calibration
    // pass, and there the counter seems to run backwards.
    struct BackwardsInFirstPass {
        static uint64_t read() {
            // Subtracts 2^40 on the fifth read only, so the first pass measures a negative tick
            // count. That single failed pass makes the provider give up calibration and use the
            // 3000 MHz maximum.
            gMachine.tscJump = gMachine.tscReads + 1 == 5 ? -(static_cast<int64_t>(1) << 40) : 0;
            return fakeTsc();
        }
    };
    TimeProvider::Hooks h = hooks();
    h.readTsc = BackwardsInFirstPass::read;
    provider_.setHooks(h);
    EXPECT_TRUE(provider_.init(2, -1));
    EXPECT_TRUE(log_.contains("Calibration of TSC clock failed in pass 1 (ticks: -"));
    EXPECT_FALSE(log_.contains("Final calibrated TSC clock source frequency"));
    EXPECT_EQ(3000000000, provider_.getFrequency());
}

// Each case starts from the passing fixture and breaks one input. It then expects init(2) to
// return false without throwing, select the standard timer, and log the fallback as a warning.
TEST_F(TimeProviderTest, TscRefusals) {
    struct Case {
        const char* what;
        void (*arrange)(TimeProviderTest&);
        const char* logged;
    };
    const Case cases[] = {
        {"no invariant TSC",
         [](TimeProviderTest& t) {
             t.cpuinfo(cpuBlock(0, "2400.000", "fpu tsc constant_tsc") + cpuBlock(1, "2400.000", "fpu tsc constant_tsc"));
         },
         "TSC is not available or not constant. To ensure accurate timing, the hardware timer will be disabled."},
        {"no TSC", [](TimeProviderTest& t) { t.cpuinfo(cpuBlock(0, "2400.000", "fpu vme")); },
         "TSC is not available or not constant."},
        {"different frequencies",
         [](TimeProviderTest& t) {
             t.cpuinfo(cpuBlock(0, "2400.000", "fpu tsc") + cpuBlock(1, "2000.000", "fpu tsc"));
         },
         "Processors have different CPU frequencies"},
        {"not a clock source", [](TimeProviderTest& t) { t.clockSources("kvm-clock hpet", "kvm-clock"); },
         "TSC is not usable (not listed in available_clocksources = [ kvm-clock, hpet ]). To ensure accurate "
         "timing, the hardware timer will be disabled."},
        {"clock source list missing",
         [](TimeProviderTest& t) {
             // With the list file removed the provider reports an empty list, which still counts
             // as tsc not being listed.
             std::remove((t.root_.path() + "/sys/devices/system/clocksource/clocksource0/available_clocksource").c_str());
         },
         "TSC is not usable (not listed in available_clocksources = [  ])"},
        {"counter stuck", [](TimeProviderTest&) { gMachine.tscStuck = true; },
         "RDTSC instruction present but not functional."},
        {"counter faults", [](TimeProviderTest&) { gMachine.tscReadable = false; },
         "RDTSC instruction present but not functional."},
        {"no cpuinfo", [](TimeProviderTest& t) { std::remove((t.root_.path() + "/proc/cpuinfo").c_str()); }, ""},
    };
    for (const Case& c : cases) {
        // SetUp rewrites the fixture files and resets gMachine, undoing the previous case's
        // arrange step before the next one runs.
        SetUp();
        bxtest::LogCapture log;
        TimeProvider provider(log.get(), pool_.getPool());
        provider.setHooks(hooks());
        c.arrange(*this);
        bool result = true;
        EXPECT_NO_THROW(result = provider.init(2, -1)) << c.what;
        EXPECT_FALSE(result) << c.what;
        EXPECT_EQ(1, provider.getSelectedKind()) << c.what;
        EXPECT_TRUE(log.contains(c.logged)) << c.what;
        const std::string warning = log.line("No working high-resolution timer found - using Standard timer");
        EXPECT_NE(std::string::npos, warning.find("warning")) << c.what;
        // Only the counter-faults case leaves tscReadable false after its arrange step, so the
        // read count is checked only there.
        if (!gMachine.tscReadable) {
            EXPECT_EQ(0, gMachine.tscReads) << "a faulting counter is never read";
        }
    }
}

// With no counter given (-1) the provider chooses 0x10001, checks permission for that number, and
// reports a frequency of 1000000000.
TEST_F(TimeProviderTest, PerformanceCounterWithTheDefaultCounter) {
    EXPECT_TRUE(provider_.init(16, -1));
    EXPECT_EQ(16, provider_.getSelectedKind());
    EXPECT_EQ(1000000000, provider_.getFrequency());
    EXPECT_EQ(0x10001, provider_.getCounter());
    EXPECT_EQ(0x10001u, gMachine.pmcCheckedCounter);
    EXPECT_TRUE(log_.contains("No counter specified for RDPMC instruction - using 0x10001."));
    EXPECT_TRUE(log_.contains("Using RDPMC instruction as requested - if your application crashes beyond this "
                              "point, consider using another timer."));
    EXPECT_TRUE(log_.contains("High-resolution Performance Monitoring Counter detected."));
    // The top bit is cleared, so tick counts are never negative.
    EXPECT_GE(provider_.getTickCount(), 0);
    // The high bits of pmcValue other than the top one survive into the tick count, beside the
    // small read count.
    EXPECT_EQ(0x7fff000000000000LL, provider_.getTickCount() & 0x7fff000000000000LL);
}

// When the permission check refuses, the counter is never read. The explicit counter 3 is the
// number passed to the check.
TEST_F(TimeProviderTest, PerformanceCounterThatIsNotPermittedIsNeverExecuted) {
    gMachine.pmcReadable = false;
    EXPECT_FALSE(provider_.init(16, 3));
    EXPECT_EQ(1, provider_.getSelectedKind());
    EXPECT_EQ(0, gMachine.pmcReads);
    EXPECT_EQ(3u, gMachine.pmcCheckedCounter);
    EXPECT_NE(std::string::npos, log_.line("RDPMC instruction present but not functional.").find("warning"));
    EXPECT_TRUE(log_.contains("No working high-resolution timer found - using Standard timer"));
}

// A stuck counter is read exactly twice; both readings match, and the provider falls back to the
// standard timer.
TEST_F(TimeProviderTest, PerformanceCounterThatDoesNotCount) {
    gMachine.pmcStuck = true;
    EXPECT_FALSE(provider_.init(16, -1));
    EXPECT_EQ(1, provider_.getSelectedKind());
    EXPECT_EQ(2, gMachine.pmcReads);
    EXPECT_TRUE(log_.contains("RDPMC instruction present but not functional."));
    EXPECT_TRUE(log_.contains("No working high-resolution timer found - using Standard timer"));
}

// The performance counter is tried only when the mask is exactly 16. With 16 | 32 the permission
// check is never called, and POSIX is chosen.
TEST_F(TimeProviderTest, PerformanceCounterOnlyForExactlyItsMask) {
    EXPECT_TRUE(provider_.init(16 | 32, -1));
    EXPECT_EQ(32, provider_.getSelectedKind());
    EXPECT_EQ(0, gMachine.pmcChecks);
}

// Re-init keeps time continuous. The reading just before switching from microsecond to nanosecond
// ticks equals the reading just after, and later readings advance at the new rate, e.g. 3 µs more
// gives 3000 ns more.
TEST_F(TimeProviderTest, ReInitContinuesTheTimeAtTheNewFrequency) {
    ASSERT_FALSE(provider_.init(1, -1));
    const int64_t originMicros = gMachine.nowMicros;
    gMachine.nowMicros += 5000;
    const int64_t before = provider_.getCurrentTimeNanos();
    ASSERT_TRUE(provider_.init(32, -1));
    EXPECT_EQ(1000000000, provider_.getFrequency());
    // The ticks were microseconds and are now nanoseconds; the time runs on without a jump.
    EXPECT_EQ((gMachine.nowMicros - originMicros) * 1000 + originMicros * 1000, provider_.getCurrentTimeNanos());
    EXPECT_EQ(before, provider_.getCurrentTimeNanos());
    gMachine.nowMicros += 3;
    EXPECT_EQ(before + 3000, provider_.getCurrentTimeNanos());
}

// Continuity does not depend on the clocks sharing a zero point. The fake monotonic clock starts
// an hour after boot while the standard timer reads epoch microseconds, yet readings carry on
// across both switches.
TEST_F(TimeProviderTest, ReInitToATimerWithAnotherZeroPointContinuesTheTime) {
    // The standard timer counts from the epoch, the monotonic clock from boot (an hour ago).
    gMachine.monotonicSinceBoot = 3600LL * 1000000000LL;
    ASSERT_FALSE(provider_.init(1, -1));
    gMachine.nowMicros += 5000;
    const int64_t before = provider_.getCurrentTimeNanos();
    ASSERT_TRUE(provider_.init(32, -1));
    EXPECT_EQ(before, provider_.getCurrentTimeNanos());
    gMachine.nowMicros += 7;
    EXPECT_EQ(before + 7000, provider_.getCurrentTimeNanos());
    // And back again.
    ASSERT_FALSE(provider_.init(1, -1));
    EXPECT_EQ(before + 7000, provider_.getCurrentTimeNanos());
}

// A host timer that claims success without a frequency.
class HostTimerProvider : public TimeProvider {
public:
    using TimeProvider::TimeProvider;
    // Mask 8 reports success while leaving the frequency at 0, and every other mask declines.
    bool selectExternalTimer(int32_t mask, int32_t) override { return mask == 8; }
};

// After a zero-frequency timer there is no old rate to convert, so the standard timer simply
// restarts from the wall clock rather than carrying the time on.
TEST_F(TimeProviderTest, ReInitAfterATimerWithoutFrequencyDoesNotDivideByZero) {
    HostTimerProvider provider(log_.get(), pool_.getPool());
    provider.setHooks(hooks());
    EXPECT_TRUE(provider.init(8, -1));
    EXPECT_EQ(0, provider.getFrequency());
    EXPECT_EQ(-1, provider.getCurrentTimeNanos());
    gMachine.nowMicros += 777;
    EXPECT_FALSE(provider.init(1, -1));
    EXPECT_EQ(gMachine.nowMicros * 1000, provider.getCurrentTimeNanos());
}

// A failing clock_gettime after init shows up as -1 readings.
TEST_F(TimeProviderTest, FailingClockReadsGiveMinusOne) {
    ASSERT_TRUE(provider_.init(32, -1));
    gMachine.posixReadFails = true;
    EXPECT_EQ(-1, provider_.getTickCount());
    EXPECT_EQ(-1, provider_.getCurrentTimeNanos());
}

// With verbose off, detection and load-failure messages are dropped. The fallback warning and the
// TSC clock-source lines are still logged; hpet as the only clock source makes the TSC fail.
TEST_F(TimeProviderTest, QuietProviderStillWarns) {
    provider_.setVerbose(false);
    gMachine.lookupWorks = false;
    clockSources("hpet", "hpet");
    EXPECT_FALSE(provider_.init(2 | 32, -1));
    const std::string text = log_.text();
    EXPECT_EQ(std::string::npos, text.find("detected.")) << text;
    EXPECT_EQ(std::string::npos, text.find("Failed to load POSIX clock")) << text;
    EXPECT_NE(std::string::npos, text.find("No working high-resolution timer found - using Standard timer"));
    EXPECT_NE(std::string::npos, text.find("OS supported clocksources:")) << "TSC set-up lines stay";
}

// copyStateFrom carries the selected timer, frequency, counter and CPU-time source into a provider
// with its own pool, and the copy reads the same current time as the original.
TEST_F(TimeProviderTest, CopiedStateContinuesTheTimer) {
    ASSERT_TRUE(provider_.init(32, -1));
    provider_.setCpuTimeProviderKind(TimeProvider::CPU_TIME_POSIX);
    util::AprPool otherPool(nullptr, util::String());
    TimeProvider next(log_.get(), otherPool.getPool());
    next.copyStateFrom(provider_);
    EXPECT_EQ(32, next.getSelectedKind());
    EXPECT_EQ(provider_.getFrequency(), next.getFrequency());
    EXPECT_EQ(provider_.getCounter(), next.getCounter());
    EXPECT_EQ(provider_.getCurrentTimeNanos(), next.getCurrentTimeNanos());
    EXPECT_EQ(TimeProvider::CPU_TIME_POSIX, next.getCpuTimeProviderKind());
    EXPECT_EQ(gMachine.threadCpuNanos, next.getThreadCpuTime());
    // A later init on the copy is a re-initialisation: no new POSIX detection.
    const int lines = log_.count("POSIX clock type CLOCK_MONOTONIC detected");
    EXPECT_TRUE(next.init(32, -1));
    EXPECT_EQ(lines, log_.count("POSIX clock type CLOCK_MONOTONIC detected"));
}

// Fields are counted after the closing parenthesis that ends the name, which here contains
// parentheses itself. utime 250 and stime 50 add up to 300 ticks, converted with the system tick
// rate: at 100 ticks per second that is 3000000000 ns.
TEST_F(TimeProviderTest, ThreadCpuTimeFromEachSource) {
    ASSERT_TRUE(provider_.init(32, -1));
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // The command name holds blanks and parentheses.
    procStat("4711 (my (odd) app) S 1 4711 4711 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0\n");
    const int64_t fromProc = static_cast<int64_t>(300) * 1000000000 / ticksPerSecond;

    EXPECT_EQ(gMachine.threadCpuNanos, provider_.getCurrentThreadPosixCpuTime());
    EXPECT_EQ(fromProc, provider_.getCurrentThreadProcCpuTime());
    EXPECT_TRUE(provider_.isPosixCpuTimeAvailable());
    EXPECT_TRUE(provider_.isProcCpuTimeAvailable());

    // Kinds 0 to 2 read the POSIX thread clock, kind 3 reads the stat file, and kinds 4 to 6 give
    // -1.
    const struct {
        int32_t kind;
        int64_t expected;
    } cases[] = {
        {0, gMachine.threadCpuNanos}, {1, gMachine.threadCpuNanos}, {2, gMachine.threadCpuNanos},
        {3, fromProc},                {4, -1},                      {5, -1},
        {6, -1},
    };
    for (const auto& c : cases) {
        provider_.setCpuTimeProviderKind(c.kind);
        EXPECT_EQ(c.expected, provider_.getThreadCpuTime()) << c.kind;
    }

    // Automatic falls to /proc when the POSIX thread clock does not answer.
    gMachine.threadCpuNanos = 0;
    provider_.setCpuTimeProviderKind(0);
    EXPECT_EQ(fromProc, provider_.getThreadCpuTime());
    EXPECT_TRUE(log_.contains("clock_gettime() failed (errno=22)"));
    EXPECT_TRUE(log_.contains("getCurrentThreadPosixCpuTime() sanity check failed"));
}

// The automatic source checks the POSIX thread clock once; a reading later costs one clock call.
TEST_F(TimeProviderTest, TheAutomaticSourceDecidesOnce) {
    ASSERT_TRUE(provider_.init(32, -1));
    procStat("4711 (app) S 1 4711 4711 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0\n");
    provider_.setCpuTimeProviderKind(TimeProvider::CPU_TIME_AUTOMATIC);
    EXPECT_EQ(gMachine.threadCpuNanos, provider_.getThreadCpuTime());
    // A resolution that would fail the check no longer matters.
    gMachine.threadResolution = 1000000000;
    EXPECT_EQ(gMachine.threadCpuNanos, provider_.getThreadCpuTime());
    // Choosing the source again checks again.
    provider_.setCpuTimeProviderKind(TimeProvider::CPU_TIME_AUTOMATIC);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // The new check sees a one-second resolution, rejects the POSIX clock and falls back to the
    // stat file.
    EXPECT_EQ(static_cast<int64_t>(300) * 1000000000 / ticksPerSecond, provider_.getThreadCpuTime());
}

// A resolution of 999999999 ns passes, while exactly one second fails, as does a failing
// clock_getres. Each call checks again, so the later passing value is accepted after two failures.
TEST_F(TimeProviderTest, PosixCpuTimeNeedsAResolutionUnderOneSecond) {
    ASSERT_TRUE(provider_.init(32, -1));
    gMachine.threadResolution = 1000000000;
    EXPECT_FALSE(provider_.isPosixCpuTimeAvailable());
    EXPECT_TRUE(log_.contains("time.tv_sec = 1"));
    gMachine.threadResolution = -1;
    EXPECT_FALSE(provider_.isPosixCpuTimeAvailable());
    EXPECT_TRUE(log_.contains("clock_getres() failed (errno=22)"));
    gMachine.threadResolution = 999999999;
    EXPECT_TRUE(provider_.isPosixCpuTimeAvailable());
}

// Lines without parentheses, with too few fields, or missing stime all give -1 and make the source
// unavailable. With the file also removed and the thread clock failing, kind 0 has no source left.
TEST_F(TimeProviderTest, ProcCpuTimeRejectsBrokenStatLines) {
    const struct {
        const char* text;
    } cases[] = {
        {"4711 no parentheses S 1 2 3\n"},
        {"4711 (app) S 1 2 3\n"},  // far too few fields
        {"4711 (app)\n"},
        {"4711 (app) S 1 4711 4711 0 -1 4194560 100 0 0 0 250\n"},  // the system time is missing
    };
    for (const auto& c : cases) {
        procStat(c.text);
        EXPECT_EQ(-1, provider_.getCurrentThreadProcCpuTime()) << c.text;
        EXPECT_FALSE(provider_.isProcCpuTimeAvailable()) << c.text;
    }
    std::remove((root_.path() + "/proc/self/task/" + std::to_string(threadId()) + "/stat").c_str());
    EXPECT_EQ(-1, provider_.getCurrentThreadProcCpuTime());
    provider_.setCpuTimeProviderKind(0);
    gMachine.threadCpuNanos = 0;
    EXPECT_EQ(-1, provider_.getThreadCpuTime()) << "no source at all";
}

// The real machine, with the real clock functions and system files.
TEST(TimeProviderSystemTest, ThreadCpuTimeFromTheRealSources) {
    // Burns CPU so the thread clock is above zero. The stat-file value is checked only when it is
    // not -1, and only to be at most one second above the POSIX reading.
    util::AprPool pool(nullptr, util::String());
    TimeProvider provider(nullptr, pool.getPool());
    ASSERT_FALSE(provider.init(1, -1));
    // volatile makes each addition happen, so the loop really spends CPU time.
    volatile uint64_t sink = 0;
    for (int i = 0; i < 2000000; ++i) {
        sink = sink + static_cast<uint64_t>(i);
    }
    EXPECT_GT(provider.getCurrentThreadPosixCpuTime(), 0);
    EXPECT_TRUE(provider.isPosixCpuTimeAvailable());
    const int64_t fromProc = provider.getCurrentThreadProcCpuTime();
    if (fromProc != -1) {
        EXPECT_GE(fromProc, 0);
        EXPECT_LE(fromProc, provider.getCurrentThreadPosixCpuTime() + 1000000000);
    }
}

TEST(TimeProviderSystemTest, PosixTimerOnTheRealMachine) {
    util::AprPool pool(nullptr, util::String());
    TimeProvider provider(nullptr, pool.getPool());
    if (provider.init(32, -1)) {
        EXPECT_EQ(32, provider.getSelectedKind());
        const int64_t nanos = provider.getCurrentTimeNanos();
        // The reading must match wall-clock nanoseconds to within five seconds.
        EXPECT_NEAR(static_cast<double>(apr_time_now()) * 1000.0, static_cast<double>(nanos), 5e9);
    } else {
        EXPECT_EQ(1, provider.getSelectedKind());
    }
}

// A configured performance counter must never bring the process down, whatever the system
// allows: without user-mode permission the instruction is not executed.
TEST(TimeProviderSystemTest, ConfiguredPerformanceCounterNeverCrashes) {
    // Each case writes, or leaves out, the rdpmc setting under a temporary root and keeps the real
    // hooks otherwise. For every setting and counter, init(16) must fall back and the default
    // permission check must refuse.
    const struct {
        const char* setting;  // null: no such file
        int32_t counter;
    } cases[] = {
        {nullptr, -1}, {"0\n", 0}, {"1\n", 0}, {"1\n", -1}, {"2\n", -1}, {"2\n", 0x7fffffff}, {"2\n", -5},
    };
    for (const auto& c : cases) {
        bxtest::TempDir root;
        if (c.setting != nullptr) {
            root.write("sys/bus/event_source/devices/cpu/rdpmc", c.setting);
        }
        util::AprPool pool(nullptr, util::String());
        TimeProvider provider(nullptr, pool.getPool());
        TimeProvider::Hooks hooks = TimeProvider::defaultHooks();
        hooks.root = util::String(root.path().c_str());
        provider.setHooks(hooks);
        EXPECT_FALSE(provider.init(16, c.counter)) << (c.setting ? c.setting : "none") << " " << c.counter;
        EXPECT_EQ(1, provider.getSelectedKind());
        EXPECT_FALSE(TimeProvider::defaultHooks().isPmcReadable(static_cast<uint32_t>(c.counter),
                                                                root.path().c_str()));
    }
}

}  // namespace
