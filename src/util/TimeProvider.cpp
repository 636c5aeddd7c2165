/*
 * Chooses, checks and reads the process's timer, and measures the calling thread's CPU time. init
 * first finds a POSIX clock through looked-up clock_getres and clock_gettime, then selectTimer
 * tries a performance-monitoring counter (only when it is the sole requested kind), that POSIX
 * clock, the time-stamp counter and finally the microsecond wall clock. When every kind is
 * allowed, each candidate is first checked against the wall clock. Every machine access goes
 * through hooks_, so tests can replace time, sleep and counter reads. getCurrentTimeNanos turns
 * ticks since originTicks_ at frequency_ ticks per second into nanoseconds and adds baseTime_, a
 * microsecond timestamp that a later init moves so time continues across a switch of timer.
 */
#include "util/TimeProvider.h"

#include <apr_strings.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <x86intrin.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "util/AprPool.h"
#include "util/CpuInfo.h"
#include "util/DsoModule.h"
#include "util/FileReader.h"
#include "util/Log.h"
#include "util/Platform.h"
#include "util/ProcFiles.h"
#include "util/StringList.h"

namespace util {

namespace {

// Shared by every provider in the process and read only during TSC set-up, so relaxed ordering is
// enough for this lone flag.
std::atomic<bool> gTscCalibration{true};

const int64_t NANOS_PER_SECOND = 1000000000;
const int64_t MICROS_PER_SECOND = 1000000;
// 300 ms of wall time against which sanityCheck compares a timer.
const apr_interval_time_t SANITY_CHECK_SLEEP = 300000;
// About a third of a second per pass, so three calibration passes take roughly one second.
const apr_interval_time_t CALIBRATION_SLEEP = 333333;
const int CALIBRATION_PASSES = 3;

// Widened before multiplying, so a 32-bit tv_sec cannot overflow; {2 s, 500 ns} gives 2000000500.
int64_t toNanos(const struct timespec& value) {
    return static_cast<int64_t>(value.tv_sec) * NANOS_PER_SECOND + static_cast<int64_t>(value.tv_nsec);
}

// Only clocks that resolve 1 ns to 1 µs count as high resolution; a reported resolution of 0, or
// 4000000 ns for a 4 ms tick, is refused.
bool isFineResolution(int64_t nanos) { return nanos >= 1 && nanos <= 1000; }

apr_time_t systemNow() { return apr_time_now(); }

void systemSleep(apr_interval_time_t micros) { apr_sleep(micros); }

uint64_t systemReadTsc() { return __rdtsc(); }

// PR_GET_TSC reports whether RDTSC is enabled for this process or set to raise a signal.
bool systemIsTscReadable() {
    int mode = 0;
    if (prctl(PR_GET_TSC, &mode, 0, 0, 0) != 0) {
        return true;  // no such control: the counter is readable as on any x86-64 system
    }
    return mode == PR_TSC_ENABLE;
}

// RDPMC takes the counter index in ECX and returns the value in EDX:EAX; high 1 and low 2 give
// 0x100000002.
uint64_t systemReadPmc(uint32_t counter) {
    uint32_t low = 0;
    uint32_t high = 0;
    __asm__ __volatile__("rdpmc" : "=a"(low), "=d"(high) : "c"(counter));
    return (static_cast<uint64_t>(high) << 32) | low;
}

// A counter that exists on this processor; RDPMC of any other one faults.
bool isExistingPmcCounter(uint32_t counter) {
    char vendor[13];
    if (!cpuVendor(vendor)) {
        return false;
    }
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (std::strcmp(vendor, "GenuineIntel") == 0) {
        // CPUID leaf 0xA describes Intel's architectural performance monitoring; a version of 0 in
        // the low byte of EAX means there is none.
        if (!cpuid(0xa, &a, &b, &c, &d) || (a & 0xff) == 0) {
            return false;
        }
        // EAX bits 8 to 15 hold the number of general counters, and EDX bits 0 to 4 the number of
        // fixed ones, which is only reported from version 2 on.
        const uint32_t generalCounters = (a >> 8) & 0xff;
        const uint32_t fixedCounters = (a & 0xff) > 1 ? (d & 0x1f) : 0;
        // Bit 30 of the RDPMC index selects the fixed counters; 0x40000001 exists when there are
        // at least two fixed counters.
        if ((counter & 0x40000000u) != 0) {
            return (counter & ~0x40000000u) < fixedCounters;
        }
        return counter < generalCounters;
    }
    if (std::strcmp(vendor, "AuthenticAMD") == 0 || std::strcmp(vendor, "HygonGenuine") == 0) {
        uint32_t counters = 4;
        // Bit 23 of ECX in leaf 0x80000001 reports the core counter extensions; without it the
        // legacy four counters exist.
        if (cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 23)) != 0) {
            counters = 6;  // core performance counter extensions
        }
        return counter < counters;
    }
    return false;
}

// RDPMC faults in user mode unless the kernel allows it for every process (2); with 1 it is
// allowed only while this process has a perf event mapped, which the agent never has.
bool systemIsPmcReadable(uint32_t counter, const char* root) {
    String path = rootedPath(root, "/sys/bus/event_source/devices/cpu/rdpmc");
    char line[64];
    // An unreadable file, or a value of 0 or 1, denies the counter before anything executes RDPMC.
    if (!readFirstLine(path.c_str(), line, sizeof(line))) {
        return false;
    }
    if (std::strcmp(trimInPlace(line), "2") != 0) {
        return false;
    }
    return isExistingPmcCounter(counter);
}

// The outputs are written only when both symbols resolve, so a caller never ends up with one
// function set and the other stale.
bool systemLookupClockFunctions(TimeProvider::ClockFunction* getres, TimeProvider::ClockFunction* gettime) {
    TimeProvider::ClockFunction resolution = nullptr;
    TimeProvider::ClockFunction time = nullptr;
    if (!lookupProcessSymbol("clock_getres", &resolution) || !lookupProcessSymbol("clock_gettime", &time)) {
        return false;
    }
    *getres = resolution;
    *gettime = time;
    return true;
}

// a * b / c without overflow of the product.
int64_t scale(int64_t a, int64_t b, int64_t c) {
    // The 128-bit product holds values that 64 bits cannot: 10000000000 ticks times 1000000000 is
    // 1e19, above the int64 maximum of about 9.22e18. The quotient truncates toward zero.
    return static_cast<int64_t>(static_cast<__int128>(a) * b / c);
}

}  // namespace

// root is left empty, which the header comment defines as the running system.
TimeProvider::Hooks TimeProvider::defaultHooks() {
    Hooks hooks;
    hooks.now = systemNow;
    hooks.sleep = systemSleep;
    hooks.readTsc = systemReadTsc;
    hooks.isTscReadable = systemIsTscReadable;
    hooks.readPmc = systemReadPmc;
    hooks.isPmcReadable = systemIsPmcReadable;
    hooks.lookupClockFunctions = systemLookupClockFunctions;
    return hooks;
}

// No timer and a frequency of 0, so the readers answer -1 until init. The CPU-time kind NONE makes
// getThreadCpuTime answer -1 until a kind is set.
TimeProvider::TimeProvider(Log* log, apr_pool_t* pool)
    : log_(log),
      verbose_(true),
      frequency_(0),
      kind_(TIMER_NONE),
      originTicks_(0),
      originTime_(0),
      baseTime_(0),
      cpuTimeKind_(CPU_TIME_NONE),
      automaticUsesPosix_(false),
      pmcCounter_(DEFAULT_PMC_COUNTER),
      pool_(pool),
      selectedOnce_(false),
      clockGetres_(nullptr),
      clockGettime_(nullptr),
      posixResolution_(0),
      posixClockId_(0),
      hooks_(defaultHooks()) {}

TimeProvider::~TimeProvider() { selectedOnce_ = false; }

void TimeProvider::setTscCalibrationEnabled(bool enabled) noexcept {
    gTscCalibration.store(enabled, std::memory_order_relaxed);
}

bool TimeProvider::isTscCalibrationEnabled() noexcept { return gTscCalibration.load(std::memory_order_relaxed); }

void TimeProvider::verboseLog(int level, const char* format, ...) {
    if (!verbose_ || log_ == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    log_->vlog(level, format, args);
    va_end(args);
}

void TimeProvider::alwaysLog(int level, const char* format, ...) {
    if (log_ == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    log_->vlog(level, format, args);
    va_end(args);
}

// selectTimer here never sets kinds 4 and 8; they are named only so that callers can show them.
const char* TimeProvider::getTimerName(int32_t kind) {
    switch (kind) {
        case TIMER_STANDARD:
            return "Standard timer";
        case TIMER_TSC:
            return "High-resolution hardware timer";
        case TIMER_WINDOWS:
            return "High-resolution Windows timer";
        case TIMER_JAVA:
            return "High-resolution Java timer";
        case TIMER_PMC:
            return "High-resolution Performance Monitoring Counter";
        case TIMER_POSIX:
            return "High-resolution POSIX timer";
        default:
            return nullptr;
    }
}

bool TimeProvider::isHighResolution() const noexcept {
    return kind_ == TIMER_TSC || kind_ == TIMER_WINDOWS || kind_ == TIMER_JAVA || kind_ == TIMER_PMC ||
           kind_ == TIMER_POSIX;
}

int32_t TimeProvider::getCounter() const noexcept {
    if (kind_ == TIMER_PMC) {
        return pmcCounter_;
    }
    if (kind_ == TIMER_POSIX) {
        return posixClockId_;
    }
    return -1;
}

// The unit depends on the kind and matches the frequency_ that selection set: microseconds for the
// standard timer, raw cycles for the TSC, and nanoseconds for the POSIX clock.
int64_t TimeProvider::getTickCount() {
    switch (kind_) {
        case TIMER_STANDARD:
            return static_cast<int64_t>(hooks_.now());
        case TIMER_TSC:
            return static_cast<int64_t>(hooks_.readTsc());
        case TIMER_PMC:
            // Clearing the top bit keeps a counter value from ever looking like the -1 failure
            // result.
            return static_cast<int64_t>(hooks_.readPmc(static_cast<uint32_t>(pmcCounter_)) & 0x7fffffffffffffffULL);
        case TIMER_POSIX: {
            struct timespec now;
            if (clockGettime_ == nullptr || clockGettime_(static_cast<clockid_t>(posixClockId_), &now) != 0) {
                return -1;
            }
            return toNanos(now);
        }
        default:
            return -1;
    }
}

int64_t TimeProvider::getCurrentTimeNanos() {
    // Without a timer there is no frequency to divide by.
    if (kind_ == TIMER_NONE || frequency_ <= 0) {
        return -1;
    }
    int64_t ticks = getTickCount();
    if (ticks < 0) {
        return -1;
    }
    // At 2.5 GHz, 5000000000 ticks past the origin give 2000000000 ns; with baseTime_ of 1000 µs
    // the result is 2001000000 ns. Ticks before the origin give a negative offset.
    return scale(ticks - originTicks_, NANOS_PER_SECOND, frequency_) + baseTime_ * 1000;
}

// Clears the earlier findings first, so a failed lookup leaves no clock functions behind. The
// POSIX thread CPU time then stops too, which is why the cached automatic choice is dropped as
// well.
void TimeProvider::detectPosixClock() {
    automaticUsesPosix_.store(false, std::memory_order_relaxed);
    clockGetres_ = nullptr;
    clockGettime_ = nullptr;
    // A non-positive answer means the system lacks the POSIX timers option, so no clock functions
    // are looked up.
    if (sysconf(_SC_TIMERS) <= 0) {
        return;
    }
    ClockFunction getres = nullptr;
    ClockFunction gettime = nullptr;
    if (hooks_.lookupClockFunctions == nullptr || !hooks_.lookupClockFunctions(&getres, &gettime) ||
        getres == nullptr || gettime == nullptr) {
        verboseLog(Log::INFO, "Failed to load POSIX clock and timer functions (clock_getres, clock_gettime)");
        return;
    }
    clockGetres_ = getres;
    clockGettime_ = gettime;

    struct timespec resolution;
    bool monotonic = false;
    if (sysconf(_SC_MONOTONIC_CLOCK) > 0 && clockGetres_(CLOCK_MONOTONIC, &resolution) == 0) {
        verboseLog(Log::INFO, "POSIX clock type CLOCK_MONOTONIC detected");
        posixResolution_ = toNanos(resolution);
        if (isFineResolution(posixResolution_)) {
            posixClockId_ = CLOCK_MONOTONIC;
            monotonic = true;
        } else {
            verboseLog(Log::INFO, "POSIX CLOCK_MONOTONIC does not provide desired resolution (%ldns)",
                       static_cast<long>(posixResolution_));
        }
    }
    // CLOCK_REALTIME is the fallback even when its resolution is coarse. selectTimer still refuses
    // the POSIX timer unless posixResolution_ passes isFineResolution.
    if (!monotonic) {
        posixClockId_ = CLOCK_REALTIME;
        if (clockGetres_(CLOCK_REALTIME, &resolution) == 0) {
            verboseLog(Log::INFO, "POSIX clock type CLOCK_REALTIME detected");
            posixResolution_ = toNanos(resolution);
            if (!isFineResolution(posixResolution_)) {
                verboseLog(Log::INFO, "POSIX CLOCK_REALTIME does not provide desired resolution (%ldns)",
                           static_cast<long>(posixResolution_));
            }
        } else {
            verboseLog(Log::INFO, "POSIX clock type not detected (errno=%d), use default (CLOCK_REALTIME)", errno);
        }
    }
}

bool TimeProvider::init(int32_t mask, int32_t counter) {
    if (!selectedOnce_) {
        detectPosixClock();
        bool result = selectTimer(mask, counter);
        // The origin ticks are taken right after selection and paired with the wall-clock time, so
        // the first reading shows roughly that time.
        originTicks_ = getTickCount();
        originTime_ = static_cast<int64_t>(hooks_.now());
        baseTime_ = originTime_;
        return result;
    }
    const int64_t oldFrequency = frequency_;
    // The time the old timer shows now: tick sources differ in their zero point (the standard
    // timer and CLOCK_REALTIME count from the epoch, CLOCK_MONOTONIC and the TSC from boot), so
    // merely rescaling the origin ticks would throw every later timestamp far off. The new timer
    // continues from this time instead.
    const int64_t continueAt = getCurrentTimeNanos();
    bool result = selectTimer(mask, counter);
    const int64_t newTicks = frequency_ > 0 ? getTickCount() : -1;
    // If the old timer showed 5000000500 ns, baseTime_ becomes 5000001 µs and the new timer counts
    // on from its present reading.
    if (oldFrequency > 0 && continueAt >= 0 && newTicks >= 0) {
        originTicks_ = newTicks;
        // Rounded up, so that no timestamp after the switch lies before one taken before it.
        baseTime_ = (continueAt + 999) / 1000;
    } else if (oldFrequency > 0) {
        // Without both readings the old origin is converted in the ratio of the frequencies:
        // 3000000000 ticks at 3 GHz become 1000000 when the new timer runs at 1 MHz.
        originTicks_ = scale(originTicks_, frequency_, oldFrequency);
    } else {
        // No timer ran before, so there are no ticks to rescale: the origin starts here.
        originTicks_ = getTickCount();
        originTime_ = static_cast<int64_t>(hooks_.now());
        baseTime_ = originTime_;
    }
    return result;
}

void TimeProvider::detected(int32_t kind) { verboseLog(Log::INFO, "%s detected.", getTimerName(kind)); }

bool TimeProvider::selectTimer(int32_t mask, int32_t counter) {
    // Set at entry, so a later init takes the switching path even when only the standard timer was
    // found.
    selectedOnce_ = true;
    // The counter is tried only when it is the exact mask, never as part of a wider set.
    if (mask == TIMER_PMC) {
        if (selectPmc(counter)) {
            detected(TIMER_PMC);
            return true;
        }
    } else if ((mask & TIMER_POSIX) != 0 && clockGettime_ != nullptr && isFineResolution(posixResolution_)) {
        // Kind and frequency are set before the check, because sanityCheck reads ticks through
        // getTickCount, which dispatches on kind_.
        kind_ = TIMER_POSIX;
        frequency_ = NANOS_PER_SECOND;
        // An explicit, narrower mask is trusted without the 300 ms check; only TIMER_ALL pays for
        // it.
        if (mask != TIMER_ALL || sanityCheck(TIMER_POSIX)) {
            detected(TIMER_POSIX);
            return true;
        }
    }
    // setUpTsc sets kind_ and frequency_ itself on success, replacing a POSIX choice that failed
    // its check.
    if ((mask & TIMER_TSC) != 0 && setUpTsc()) {
        if (mask != TIMER_ALL || sanityCheck(TIMER_TSC)) {
            detected(TIMER_TSC);
            return true;
        }
    }
    if (selectExternalTimer(mask, counter)) {
        return true;
    }
    // The warning appears only when the caller asked for high-resolution kinds alone.
    if ((mask & TIMER_STANDARD) == 0) {
        alwaysLog(Log::WARNING, "No working high-resolution timer found - using %s", getTimerName(TIMER_STANDARD));
    }
    kind_ = TIMER_STANDARD;
    frequency_ = MICROS_PER_SECOND;
    detected(TIMER_STANDARD);
    // The standard timer now runs, but false tells the caller that no high-resolution timer was
    // chosen.
    return false;
}

bool TimeProvider::selectExternalTimer(int32_t mask, int32_t counter) {
    (void)mask;
    (void)counter;
    return false;
}

bool TimeProvider::selectPmc(int32_t counter) {
    if (counter == -1) {
        counter = DEFAULT_PMC_COUNTER;
        verboseLog(Log::INFO, "No counter specified for RDPMC instruction - using 0x%x.", counter);
    }
    pmcCounter_ = counter;
    verboseLog(Log::INFO,
               "Using RDPMC instruction as requested - if your application crashes beyond this point, consider "
               "using another timer.");
    const uint32_t index = static_cast<uint32_t>(counter);
    // Executing RDPMC where the kernel does not allow it, or for a counter that does not exist,
    // kills the process; a configured timer must never do that.
    if (hooks_.isPmcReadable == nullptr || !hooks_.isPmcReadable(index, hooks_.root.c_str())) {
        alwaysLog(Log::INFO, "RDPMC of counter 0x%x is not permitted in user mode on this system.", counter);
        alwaysLog(Log::WARNING, "RDPMC instruction present but not functional.");
        return false;
    }
    // Two equal back-to-back readings mean the counter is not counting.
    uint64_t first = hooks_.readPmc(index);
    uint64_t second = hooks_.readPmc(index);
    if (first == second) {
        alwaysLog(Log::WARNING, "RDPMC instruction present but not functional.");
        return false;
    }
    kind_ = TIMER_PMC;
    // Counter values are taken as one tick per nanosecond.
    frequency_ = NANOS_PER_SECOND;
    return true;
}

bool TimeProvider::setUpTsc() {
    AprPool scratch(pool_, String());
    const char* root = hooks_.root.c_str();
    float mhz = 0;
    float minMhz = 0;
    float maxMhz = 0;
    bool hasTsc = false;
    bool invariantTsc = false;
    if (readCpuInfo(log_, scratch.getPool(), &mhz, &minMhz, &maxMhz, &hasTsc, &invariantTsc, root) != APR_SUCCESS) {
        return false;
    }
    // A missing flag, or a rate that is not constant, would make ticks drift against real time.
    if (!hasTsc || !invariantTsc) {
        alwaysLog(Log::INFO,
                  "TSC is not available or not constant. To ensure accurate timing, the hardware timer will be "
                  "disabled.");
        return false;
    }

    StringList sources;
    bool sourcesRead = false;
    try {
        read(sources, String("devices/system/clocksource/clocksource0/available_clocksource"), splitWhitespaceSeparated,
             log_, verbose_, root);
        sourcesRead = true;
    } catch (const std::exception& e) {
        // The reader's own "no text" signal; anything else (out of memory) goes on up.
        if (typeid(e) != typeid(std::exception)) {
            throw;
        }
        // Left empty, the list cannot contain "tsc", so the check below rejects the counter.
        sources.clear();
    }
    if (sourcesRead) {
        alwaysLog(Log::INFO, "OS supported clocksources: %s", sources.toString().c_str());
    }
    bool listed = false;
    for (const String& source : sources) {
        // Only the exact token "tsc" counts.
        if (source.equals("tsc")) {
            listed = true;
            break;
        }
    }
    if (!listed) {
        alwaysLog(Log::INFO,
                  "TSC is not usable (not listed in available_clocksources = %s). To ensure accurate timing, the "
                  "hardware timer will be disabled.",
                  sources.toString().c_str());
        return false;
    }
    String current;
    if (readSysFile(current, String("devices/system/clocksource/clocksource0/current_clocksource"), log_, verbose_,
                    root)) {
        alwaysLog(Log::INFO, "OS using clocksource: %s", current.c_str());
    }

    if (!hooks_.isTscReadable()) {
        alwaysLog(Log::WARNING, "RDTSC instruction present but not functional.");
        return false;
    }
    (void)hooks_.readTsc();
    uint64_t first = hooks_.readTsc();
    uint64_t second = hooks_.readTsc();
    if (first == second) {
        alwaysLog(Log::WARNING, "RDTSC instruction present but not functional.");
        return false;
    }

    float frequencyMhz = -1;
    if (isTscCalibrationEnabled()) {
        double calibrated = calibrateTsc();
        if (calibrated > 0) {
            frequencyMhz = static_cast<float>(calibrated);
        }
    }
    // The negated comparison also catches NaN. With calibration off or failed, the maximum
    // frequency is used, and an unknown maximum of 0 rejects the TSC.
    if (!(frequencyMhz > 0)) {
        if (!(maxMhz > 0)) {
            return false;
        }
        alwaysLog(Log::INFO,
                  "Use maximum CPU frequency of %.3fMHz. May cause time calculation issues with overclock supporting "
                  "CPUs.",
                  static_cast<double>(maxMhz));
        frequencyMhz = maxMhz;
    }
    kind_ = TIMER_TSC;
    // 2893.5 MHz becomes 2893500000 ticks per second.
    frequency_ = static_cast<int64_t>(static_cast<double>(frequencyMhz) * 1000000.0);
    return true;
}

double TimeProvider::calibrateTsc() {
    double smallest = 0;
    for (int pass = 1; pass <= CALIBRATION_PASSES; ++pass) {
        const int64_t t0 = static_cast<int64_t>(hooks_.now());
        const int64_t c0 = static_cast<int64_t>(hooks_.readTsc());
        hooks_.sleep(CALIBRATION_SLEEP);
        const int64_t t1 = static_cast<int64_t>(hooks_.now());
        const int64_t c1 = static_cast<int64_t>(hooks_.readTsc());
        const int64_t ticks = c1 - c0;
        const int64_t time = (t1 - t0) * 1000;
        if (ticks <= 0 || time <= 0 || t0 < 0) {
            alwaysLog(Log::INFO, "Calibration of TSC clock failed in pass %d (ticks: %ld = %ld - %ld, time: %ld = %ld - %ld)",
                      pass, static_cast<long>(ticks), static_cast<long>(c1), static_cast<long>(c0),
                      static_cast<long>(time), static_cast<long>(t1), static_cast<long>(t0));
            return -1;
        }
        // Ticks per nanosecond times 1000 is MHz: 1000000000 ticks over 333333000 ns gives about
        // 3000.003 MHz.
        const double sample = static_cast<double>(ticks) / static_cast<double>(time) * 1000.0;
        alwaysLog(Log::FINE, "Calibration sample %d: %.3fs", pass, sample);
        // The smallest sample is kept; a single bad pass aborts the whole calibration with -1.
        if (pass == 1 || sample < smallest) {
            smallest = sample;
        }
    }
    alwaysLog(Log::INFO, "Used %d TSC clock source calibration samples a %.3fs", CALIBRATION_PASSES, 0.333);
    alwaysLog(Log::INFO, "Final calibrated TSC clock source frequency is %.3fMHz", smallest);
    return smallest;
}

bool TimeProvider::sanityCheck(int32_t kind) {
    const int64_t t0 = static_cast<int64_t>(hooks_.now());
    const int64_t c0 = getTickCount();
    hooks_.sleep(SANITY_CHECK_SLEEP);
    const int64_t c1 = getTickCount();
    const int64_t t1 = static_cast<int64_t>(hooks_.now());
    if (frequency_ <= 0) {
        return false;
    }
    // Ticks become milliseconds through the frequency, and wall microseconds become milliseconds.
    // Against a real 300 ms the timer passes between about 272.7 and 330 ms.
    const double measured = static_cast<double>(c1 - c0) * 1000.0 / static_cast<double>(frequency_);
    const double real = static_cast<double>(t1 - t0) / 1000.0;
    const bool passed = real / 1.1 <= measured && measured <= real * 1.1;
    verboseLog(passed ? Log::FINE : Log::INFO,
               passed ? "%s passed sanity check - returned %ldms when it should have been between %ldms and %ldms"
                      : "%s failed sanity check - returned %ldms when it should have been between %ldms and %ldms",
               getTimerName(kind), static_cast<long>(measured), static_cast<long>(real / 1.1),
               static_cast<long>(real * 1.1));
    return passed;
}

void TimeProvider::setCpuTimeProviderKind(int32_t kind) {
    cpuTimeKind_ = kind;
    // A new kind drops the cached automatic choice, so the POSIX probe runs again.
    automaticUsesPosix_.store(false, std::memory_order_relaxed);
}

int32_t TimeProvider::getCpuTimeProviderKind() { return cpuTimeKind_; }

int64_t TimeProvider::getThreadCpuTime() {
    switch (cpuTimeKind_) {
        case CPU_TIME_AUTOMATIC:
        case CPU_TIME_AUTOMATIC_ALT:
            if (automaticUsesPosix_.load(std::memory_order_relaxed)) {
                return getCurrentThreadPosixCpuTime();
            }
            // Only success is cached; when the probe fails it runs again on the next call before
            // /proc is read.
            if (isPosixCpuTimeAvailable()) {
                automaticUsesPosix_.store(true, std::memory_order_relaxed);
                return getCurrentThreadPosixCpuTime();
            }
            // -1 when /proc does not answer either.
            return getCurrentThreadProcCpuTime();
        case CPU_TIME_POSIX:
            return getCurrentThreadPosixCpuTime();
        case CPU_TIME_PROC:
            return getCurrentThreadProcCpuTime();
        default:
            return -1;
    }
}

int64_t TimeProvider::getCurrentThreadPosixCpuTime() {
    // Without detectPosixClock, that is before init, there is no function and the answer is -1.
    if (clockGettime_ == nullptr) {
        return -1;
    }
    struct timespec now;
    if (clockGettime_(CLOCK_THREAD_CPUTIME_ID, &now) != 0) {
        verboseLog(Log::FINE, "clock_gettime() failed (errno=%d)", errno);
        return -1;
    }
    return toNanos(now);
}

int64_t TimeProvider::getCurrentThreadProcCpuTime() {
    const int threadId = static_cast<int>(syscall(SYS_gettid));
    char relative[64];
    // The thread's own id selects its task entry, not the process's; the path is put under
    // hooks_.root.
    apr_snprintf(relative, sizeof(relative), "/proc/self/task/%d/stat", threadId);
    FileReader reader(log_, verbose_);
    String text;
    if (!reader.open(rootedPath(hooks_.root.c_str(), relative)) || !reader.readString(text, ' ', 2047, 0)) {
        return -1;
    }
    // The command name may hold blanks and parentheses; the fields start after the last ')'.
    int close = text.lastIndexOf(')');
    if (close < 0) {
        return -1;
    }
    const char* fields = text.c_str() + close + 1;
    while (*fields == ' ') {
        ++fields;
    }
    // State, parent, group, session, terminal, its group, flags, four fault counts; then the
    // user and system ticks.
    unsigned long long userTicks = 0, systemTicks = 0;
    if (std::sscanf(fields, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &userTicks,
                    &systemTicks) != 2) {
        return -1;
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    if (ticksPerSecond <= 0) {
        return -1;
    }
    const unsigned __int128 total = static_cast<unsigned __int128>(userTicks) + systemTicks;
    // 150 user plus 50 system ticks at 100 ticks per second give 2000000000 ns. The 128-bit
    // product cannot overflow before the division.
    return static_cast<int64_t>(total * NANOS_PER_SECOND / static_cast<unsigned long>(ticksPerSecond));
}

bool TimeProvider::isPosixCpuTimeAvailable() {
    // A reading of 0 counts as failure, not only -1.
    if (getCurrentThreadPosixCpuTime() <= 0) {
        verboseLog(Log::FINE, "getCurrentThreadPosixCpuTime() sanity check failed");
        return false;
    }
    const long supported = sysconf(_SC_THREAD_CPUTIME);
    if (supported <= 0) {
        verboseLog(Log::FINE, "sysconf(_SC_THREAD_CPUTIME) returned %i", static_cast<int>(supported));
        return false;
    }
    struct timespec resolution;
    if (clockGetres_ == nullptr || clockGetres_(CLOCK_THREAD_CPUTIME_ID, &resolution) != 0) {
        verboseLog(Log::FINE, "clock_getres() failed (errno=%d)", errno);
        return false;
    }
    verboseLog(Log::FINE, "time.tv_sec = %i", static_cast<int>(resolution.tv_sec));
    // A resolution of a second or more is too coarse to measure a thread.
    return resolution.tv_sec < 1;
}

bool TimeProvider::isProcCpuTimeAvailable() { return getCurrentThreadProcCpuTime() != -1; }

void TimeProvider::copyStateFrom(const TimeProvider& other) {
    if (this == &other) {
        return;
    }
    verbose_ = other.verbose_;
    frequency_ = other.frequency_;
    kind_ = other.kind_;
    originTicks_ = other.originTicks_;
    originTime_ = other.originTime_;
    baseTime_ = other.baseTime_;
    cpuTimeKind_ = other.cpuTimeKind_;
    // Not copied but cleared, so the automatic CPU-time source probes again under the new owner.
    automaticUsesPosix_.store(false, std::memory_order_relaxed);
    pmcCounter_ = other.pmcCounter_;
    selectedOnce_ = other.selectedOnce_;
    clockGetres_ = other.clockGetres_;
    clockGettime_ = other.clockGettime_;
    posixResolution_ = other.posixResolution_;
    posixClockId_ = other.posixClockId_;
    hooks_ = other.hooks_;
}

}  // namespace util
