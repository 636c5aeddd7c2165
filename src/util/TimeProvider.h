#ifndef BX_UTIL_TIMEPROVIDER_H
#define BX_UTIL_TIMEPROVIDER_H

#include <apr_pools.h>
#include <apr_time.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "util/String.h"

namespace util {

class Log;

// The clock of method events and sensors. It picks one tick source (gettimeofday, the
// processor's time-stamp counter, a performance-monitoring counter, a POSIX clock), checks
// that the choice keeps real time, knows its ticks per second and turns ticks into
// nanoseconds since the epoch. It also measures the CPU time of the calling thread.
//
// init runs on the thread that applies the configuration; request threads only call the
// readers (getTickCount, getCurrentTimeNanos, getThreadCpuTime), which read plain members.
class TimeProvider {
public:
    // Timer kinds: bit values, so a set of allowed kinds is a mask.
    static constexpr int32_t TIMER_NONE = 0;
    static constexpr int32_t TIMER_STANDARD = 1;
    static constexpr int32_t TIMER_TSC = 2;
    static constexpr int32_t TIMER_WINDOWS = 4;
    static constexpr int32_t TIMER_JAVA = 8;
    static constexpr int32_t TIMER_PMC = 16;
    static constexpr int32_t TIMER_POSIX = 32;
    static constexpr int32_t TIMER_ALL = 63;

    // CPU-time source kinds.
    static constexpr int32_t CPU_TIME_AUTOMATIC = 0;
    static constexpr int32_t CPU_TIME_AUTOMATIC_ALT = 1;
    static constexpr int32_t CPU_TIME_POSIX = 2;
    static constexpr int32_t CPU_TIME_PROC = 3;
    static constexpr int32_t CPU_TIME_NONE = 6;

    static constexpr int32_t DEFAULT_PMC_COUNTER = 0x10001;

    typedef int (*ClockFunction)(clockid_t, struct timespec*);

    // Everything the provider asks of the machine while it chooses and calibrates a timer.
    // Tests replace these to make the 300 ms sanity checks and the calibration instant and
    // deterministic; the defaults are the real thing.
    struct Hooks {
        apr_time_t (*now)();                         // microseconds since the epoch
        void (*sleep)(apr_interval_time_t);          // microseconds
        uint64_t (*readTsc)();                       // RDTSC
        bool (*isTscReadable)();                     // RDTSC does not fault in this process
        uint64_t (*readPmc)(uint32_t counter);       // RDPMC
        // RDPMC of this counter is permitted in user mode and names an existing counter;
        // root is put in front of /sys.
        bool (*isPmcReadable)(uint32_t counter, const char* root);
        // clock_getres and clock_gettime of the running process; false when either is missing.
        bool (*lookupClockFunctions)(ClockFunction* getres, ClockFunction* gettime);
        // Put in front of /proc and /sys (empty for the running system).
        String root;
    };
    static Hooks defaultHooks();

    TimeProvider(Log* log, apr_pool_t* pool);
    virtual ~TimeProvider();

    // The tick count of the selected timer; -1 when none is selected or the clock call fails.
    virtual int64_t getTickCount();
    virtual void setCpuTimeProviderKind(int32_t kind);
    virtual int32_t getCpuTimeProviderKind();
    // CPU time of the calling thread in nanoseconds; -1 when no source gives one.
    virtual int64_t getThreadCpuTime();
    // True when a high-resolution timer was chosen; the standard timer is the fallback.
    virtual bool selectTimer(int32_t mask, int32_t counter);
    // A host-provided timer; none here.
    virtual bool selectExternalTimer(int32_t mask, int32_t counter);

    // First call: finds the POSIX clock, selects a timer and records the origin. Later calls
    // select again; the new timer continues from the time the old one showed (its origin ticks
    // are only rescaled when the new timer cannot be read). The origin time stays.
    bool init(int32_t mask, int32_t counter);

    int64_t getFrequency() const noexcept { return frequency_; }
    int32_t getSelectedKind() const noexcept { return kind_; }
    // Nanoseconds since the epoch of the current tick count; -1 without a timer.
    int64_t getCurrentTimeNanos();
    bool isHighResolution() const noexcept;
    // The performance counter for kind 16, the POSIX clock id for kind 32, else -1.
    int32_t getCounter() const noexcept;
    // Display name of a kind; null for anything but the six kinds.
    static const char* getTimerName(int32_t kind);

    bool isPosixCpuTimeAvailable();
    bool isProcCpuTimeAvailable();
    int64_t getCurrentThreadPosixCpuTime();
    int64_t getCurrentThreadProcCpuTime();

    void setVerbose(bool verbose) noexcept { verbose_ = verbose; }
    bool isVerbose() const noexcept { return verbose_; }

    // Takes over another provider's whole state (timer, frequency, origin, CPU-time source,
    // counter, clock functions and resolution, verbose flag, hooks); keeps its own log and
    // pool. So a new owner continues the timer without selecting or calibrating again.
    void copyStateFrom(const TimeProvider& other);

    void setHooks(const Hooks& hooks) { hooks_ = hooks; }
    const Hooks& getHooks() const noexcept { return hooks_; }

    int64_t getPosixClockResolution() const noexcept { return posixResolution_; }
    int32_t getPosixClockId() const noexcept { return posixClockId_; }

    // The process-wide switch that asks for TSC calibration (on at start). Switched off, the
    // TSC set-up takes the processors' maximum frequency instead of measuring.
    static void setTscCalibrationEnabled(bool enabled) noexcept;
    static bool isTscCalibrationEnabled() noexcept;

    // The TSC frequency in MHz from three 1/3-second samples (the smallest); -1 on failure.
    double calibrateTsc();
    // The tick source of kind keeps real time within 10 % over 300 ms.
    bool sanityCheck(int32_t kind);

private:
    TimeProvider(const TimeProvider&) = delete;
    TimeProvider& operator=(const TimeProvider&) = delete;

    void detectPosixClock();
    bool selectPmc(int32_t counter);
    bool setUpTsc();
    void detected(int32_t kind);
    void verboseLog(int level, const char* format, ...);
    void alwaysLog(int level, const char* format, ...);

    Log* log_;
    bool verbose_;
    int64_t frequency_;
    int32_t kind_;
    int64_t originTicks_;
    int64_t originTime_;
    int64_t baseTime_;
    int32_t cpuTimeKind_;
    // The automatic CPU-time source found the POSIX thread clock usable once: later readings
    // go to it directly instead of checking it again on every call.
    std::atomic<bool> automaticUsesPosix_;
    int32_t pmcCounter_;
    apr_pool_t* pool_;
    bool selectedOnce_;
    ClockFunction clockGetres_;
    ClockFunction clockGettime_;
    int64_t posixResolution_;
    int32_t posixClockId_;
    Hooks hooks_;
};

}  // namespace util

#endif
