/*
 * Reads one process's CPU times, resident memory and processor count through the context's
 * system-call and path seams, and packs the subscribed values into a caller's buffer. The
 * constructor fixes the process start once from /proc, and elapsed time is then the current clock
 * minus that origin. getCounters takes the mutex and gathers only the inputs that some subscribed
 * counter needs. It derives CPU usage from the change since its previous call and writes each
 * value big-endian through one closure, which also sets that counter's bit. lastCpuTime_ and
 * lastElapsedTime_ carry state from call to call and change only under the mutex.
 */
#include "metrics/OSPerformanceMetrics.h"

#include <sys/times.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "metrics/CpuConsumption.h"
#include "util/AutoLock.h"
#include "util/Log.h"
#include "util/ProcFiles.h"
#include "util/StringList.h"
#include "util/TimeProvider.h"

namespace util {

namespace {

// Scales the whole seconds of boot time to nanoseconds in the constructor.
const int64_t NANOS_PER_SECOND = 1000000000;

// Fields of /proc/<pid>/stat, counted from 1.
const size_t STAT_STARTTIME = 22;
// Field 22 counts clock ticks from boot to the process start, and field 24 is the resident set in
// pages; statField turns these 1-based numbers into 0-based list indexes.
const size_t STAT_RSS = 24;

// Counters 1 to 14 with a width: 8 for int64, 4 for int32.
int counterWidth(int counter) {
    // Counters 2, 8, 9, 13, 14 and 17 are 4 bytes wide and all others 8; of the counters this file
    // writes, only online processors (17) takes 4.
    switch (counter) {
        case 2:
        case 8:
        case 9:
        case 13:
        case 14:
        case 17:
            return 4;
        default:
            return 8;
    }
}

// Fills from the last byte back, so the most significant byte comes first and bytes above width
// are dropped; 0x0102 with width 4 gives 00 00 01 02.
void putBigEndian(uint8_t* at, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        at[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// The field as a decimal number; false when it is missing or not a number.
bool statField(const StringList& fields, size_t number, int64_t& out) {
    // Field 24 needs at least 24 entries, since it sits at index 23.
    if (fields.size() < number) {
        return false;
    }
    const String& text = fields[number - 1];
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Rejects an empty field and any trailing non-digit, so "12kB" fails rather than reading as
    // 12.
    if (text.isEmpty() || end == nullptr || *end != '\0') {
        return false;
    }
    out = static_cast<int64_t>(value);
    return true;
}

}  // namespace

OSPerformanceMetrics::OSPerformanceMetrics(const MetricsContext* context, int32_t pid)
    : context_(context),
      pool_(context->pool, "OSPerformanceMetrics_pool"),
      pid_(pid),
      subscriptions_(nullptr),
      mutex_(pool_.getPool(), "OSPerformanceMetricsMutex"),
      lastCpuTime_(0),
      lastElapsedTime_(0),
      originNanos_(0) {
    // The elapsed time counts from the process start: boot time plus the start field of the
    // process's status line, which counts clock ticks since boot.
    const char* root = context_->systemPaths.rootOrNull();
    StringList fields;
    // Per the header, an unreadable status file raises here, so construction fails rather than
    // leaving an object with no origin.
    readPid(fields, pid_, "stat", &splitStatFields, getLog(), isDebugEnabled(), root);
    int64_t startTicks = 0;
    char line[256];
    const String statPath = context_->systemPaths.proc("/stat");
    const long ticksPerSecond = context_->systemCalls.sysconf(_SC_CLK_TCK);
    // Example: btime 1000, a start field of 250 and 100 ticks per second give an origin of 1000 s
    // plus 2.5 s, that is 1,002,500,000,000 ns. A negative start, a tick rate of 0 or less, or a
    // missing btime line takes the branch below.
    if (statField(fields, STAT_STARTTIME, startTicks) && startTicks >= 0 && ticksPerSecond > 0 &&
        readLineWithPrefix(statPath.c_str(), "btime ", line, static_cast<int32_t>(sizeof(line)))) {
        // Skips the six characters of the "btime " prefix.
        const int64_t bootSecond = std::strtoll(line + 6, nullptr, 10);
        originNanos_ = bootSecond * NANOS_PER_SECOND +
                       CpuConsumption::ticksToNanos(static_cast<uint64_t>(startTicks), ticksPerSecond);
    } else {
        // Without a known start the process counts as started now.
        originNanos_ = static_cast<int64_t>(context_->systemCalls.now()) * 1000;
    }
}

// The object owns the subscription set it was last given.
OSPerformanceMetrics::~OSPerformanceMetrics() { delete subscriptions_; }

void OSPerformanceMetrics::setSubscriptions(Bitset* subscriptions) {
    AutoLock<Mutex> guard(&mutex_);
    // The old set is freed under the lock, so getCounters, which holds the same lock, never reads
    // it after this.
    delete subscriptions_;
    subscriptions_ = subscriptions;
}

bool OSPerformanceMetrics::isDebugEnabled() const {
    const ::DebugFlags* flags = context_ != nullptr ? context_->getDebugFlags() : nullptr;
    return flags != nullptr && flags->debugOsPerformanceCountersNative;
}

bool OSPerformanceMetrics::isAixDebugEnabled() const {
    const ::DebugFlags* flags = context_ != nullptr ? context_->getDebugFlags() : nullptr;
    return flags != nullptr && flags->debugAIXProcessMetricsNative;
}

Log* OSPerformanceMetrics::getLog() const { return context_ != nullptr ? context_->log : nullptr; }

int64_t OSPerformanceMetrics::elapsedNanos() const {
    // Measured from originNanos_, so the result is time since the process start, not since this
    // object was built.
    return static_cast<int64_t>(context_->systemCalls.now()) * 1000 - originNanos_;
}

void OSPerformanceMetrics::readProcessTimes(ProcessTimes& out) {
    struct tms times = {};
    context_->systemCalls.times(&times);
    const long ticksPerSecond = context_->systemCalls.sysconf(_SC_CLK_TCK);
    out.user = CpuConsumption::ticksToNanos(static_cast<uint64_t>(times.tms_utime), ticksPerSecond);
    out.system = CpuConsumption::ticksToNanos(static_cast<uint64_t>(times.tms_stime), ticksPerSecond);
    out.elapsed = elapsedNanos();
    Log* log = getLog();
    // Both lines appear only when the debug flag is on and the log accepts DEBUG.
    if (isDebugEnabled() && log != nullptr && log->isEnabled(Log::DEBUG)) {
        log->log(Log::DEBUG, "Process times (raw): _SC_CLK_TCK=%ld tms_utime=%ld tms_stime=%ld", ticksPerSecond,
                 static_cast<long>(times.tms_utime), static_cast<long>(times.tms_stime));
        log->log(Log::DEBUG, "Process times: user=%ld system=%ld real=%ld", static_cast<long>(out.user),
                 static_cast<long>(out.system), static_cast<long>(out.elapsed));
    }
}

bool OSPerformanceMetrics::readResidentMemory(int64_t& out) {
    StringList fields;
    readPid(fields, pid_, "stat", &splitStatFields, getLog(), isDebugEnabled(), context_->systemPaths.rootOrNull());
    Log* log = getLog();
    const bool debug = isDebugEnabled() && log != nullptr && log->isEnabled(Log::DEBUG);
    int64_t pages = 0;
    if (!statField(fields, STAT_RSS, pages)) {
        if (debug) {
            log->log(Log::DEBUG, "%s: failed to read process memory data for process %d", "getMemoryValues",
                     static_cast<int>(pid_));
        }
        return false;
    }
    // Pages times page size: 1000 pages of 4096 bytes give 4,096,000 bytes.
    out = pages * static_cast<int64_t>(context_->systemCalls.getpagesize());
    if (debug) {
        log->log(Log::DEBUG, "Process memory: %ldbytes", static_cast<long>(out));
    }
    return true;
}

bool OSPerformanceMetrics::readOnlineProcessors(int32_t& out) {
    out = static_cast<int32_t>(context_->systemCalls.sysconf(_SC_NPROCESSORS_ONLN));
    // A failing sysconf returns -1, which gives false.
    return out > 0;
}

void OSPerformanceMetrics::getCounters(int64_t* ticks, uint8_t* buffer, int32_t bufferLength, int32_t* written,
                                       Bitset** result) {
    AutoLock<Mutex> guard(&mutex_);
    TimeProvider* clock = context_->timeProvider;
    *ticks = clock != nullptr ? clock->getTickCount() : 0;
    *written = 0;
    // With nothing subscribed nothing is read or written, and *written stays 0.
    if (subscriptions_ == nullptr || subscriptions_->getSize() == 0) {
        *result = nullptr;
        return;
    }
    // A set at least as large as the subscriptions is cleared and reused; a smaller or null one is
    // freed and replaced by one of exactly the subscription size.
    if (*result != nullptr && (*result)->getSize() >= subscriptions_->getSize()) {
        (*result)->clear();
    } else {
        delete *result;
        *result = nullptr;
        *result = new Bitset(subscriptions_->getSize());
    }
    Bitset& out = **result;
    const Bitset& subscribed = *subscriptions_;
    // A null buffer or a length of 0 or less leaves no room, so every put is skipped and the
    // returned set stays empty.
    const int32_t room = bufferLength > 0 && buffer != nullptr ? bufferLength : 0;
    int32_t used = 0;
    Log* log = getLog();
    const bool debug = isDebugEnabled() && log != nullptr && log->isEnabled(Log::DEBUG);

    // A value goes in when its whole width still fits; its bit says it is there.
    auto put = [&](int counter, int64_t value, int width) {
        // A value that does not fit is skipped whole, but later, smaller ones may still fit: with
        // 4 bytes left an 8-byte value is dropped and a 4-byte one goes in.
        if (room - used < width) {
            return;
        }
        putBigEndian(buffer + used, static_cast<uint64_t>(value), width);
        used += width;
        out.set(counter);
    };

    ProcessTimes times = {0, 0, 0};
    // Times are read once when any of the five time-based counters is subscribed, since all of
    // them come from the same times() call.
    const bool wantTimes = subscribed.isSet(COUNTER_CPU_USAGE) || subscribed.isSet(COUNTER_USER_TIME) ||
                           subscribed.isSet(COUNTER_SYSTEM_TIME) || subscribed.isSet(COUNTER_ELAPSED_TIME) ||
                           subscribed.isSet(COUNTER_TOTAL_CPU_TIME);
    if (wantTimes) {
        readProcessTimes(times);
    }
    int64_t memory = 0;
    const bool haveMemory = subscribed.isSet(COUNTER_RESIDENT_MEMORY) && readResidentMemory(memory);
    int32_t processors = 0;
    // CPU usage divides by the processor count, so the count is read for usage even when counter
    // 17 is not subscribed.
    const bool haveProcessors =
        (subscribed.isSet(COUNTER_ONLINE_PROCESSORS) || subscribed.isSet(COUNTER_CPU_USAGE)) &&
        readOnlineProcessors(processors);

    // An unchanged elapsed time would divide by zero, so usage is then skipped and the baselines
    // are kept.
    const bool elapsedMoved = times.elapsed != lastElapsedTime_;
    if (subscribed.isSet(COUNTER_CPU_USAGE) && wantTimes && elapsedMoved) {
        const int64_t cpu = times.user + times.system;
        // Percent of one processor, then shared out: 50,000,000 ns of CPU over 1,000,000,000 ns
        // elapsed gives 5.0, and with 2 processors 2.5, written as 2500. On the first call both
        // baselines are 0, so usage covers the whole time since the origin.
        double usage = static_cast<double>(cpu - lastCpuTime_) * 100.0 /
                       static_cast<double>(times.elapsed - lastElapsedTime_);
        if (haveProcessors) {
            usage /= processors;
        } else if (isAixDebugEnabled() && log != nullptr) {
            log->log(Log::INFO, "OSPerformanceMetricsCommon: receivedOnlineCpuCount == 0!");
        }
        // Baselines move only when usage is computed, so the next call measures from this point.
        lastCpuTime_ = cpu;
        lastElapsedTime_ = times.elapsed;
        // A CPU total below the last one would give a negative share, which is reported as 0.
        if (usage < 0) {
            usage = 0;
        }
        // Written in thousandths of a percent, truncated toward zero.
        put(COUNTER_CPU_USAGE, static_cast<int64_t>(usage * 1000.0), 8);
        if (debug) {
            log->log(Log::DEBUG, "OSPC[%d] = %f", COUNTER_CPU_USAGE, usage);
        }
    } else if (isAixDebugEnabled() && log != nullptr) {
        log->log(Log::INFO, "OSPerformanceMetricsCommon: getNumberOfPhysicalCPUs failed! %d, %d, %d",
                 subscribed.isSet(COUNTER_CPU_USAGE) ? 1 : 0, wantTimes ? 1 : 0, elapsedMoved ? 1 : 0);
    }

    struct Value {
        int counter;
        bool present;
        int64_t value;
    };
    // Listed in ascending counter order, so the buffer layout after CPU usage follows the counter
    // numbers.
    const Value values[] = {
        {COUNTER_RESIDENT_MEMORY, haveMemory, memory},
        {COUNTER_USER_TIME, wantTimes, times.user},
        {COUNTER_SYSTEM_TIME, wantTimes, times.system},
        {COUNTER_ELAPSED_TIME, wantTimes, times.elapsed},
        {COUNTER_ONLINE_PROCESSORS, haveProcessors, processors},
        {COUNTER_TOTAL_CPU_TIME, wantTimes, times.user + times.system},
    };
    // Values that are missing or not subscribed are neither written nor flagged. With everything
    // subscribed and enough room, the buffer holds 8 + 8 + 8 + 8 + 8 + 4 + 8 = 52 bytes.
    for (const Value& value : values) {
        if (!value.present || !subscribed.isSet(value.counter)) {
            continue;
        }
        if (debug) {
            log->log(Log::DEBUG, "OSPC[%d] = %ld", value.counter, static_cast<long>(value.value));
        }
        // Total CPU time is forced to 8 bytes; the others take counterWidth, which gives 4 only
        // for online processors.
        put(value.counter, value.value, value.counter == COUNTER_TOTAL_CPU_TIME ? 8 : counterWidth(value.counter));
    }
    *written = used;
}

}  // namespace util
