/*
 * Records per-thread CPU time for the agent and writes it out as a debug report.
 * Measurement::start reads the thread's clock and Measurement::stop reads it again, handing both
 * readings to addInterval, which splits the thread's time into agent and other shares.
 * sampleCurrentThread instead overwrites a thread's agent time with its whole CPU time. logReport
 * prints both maps and the process total, which CpuConsumptionImpl takes from times(2) and
 * converts with ticksToNanos. All three maps are changed only under mutex_, and clock readings are
 * taken before it is locked.
 */
#include "metrics/CpuConsumption.h"

#include <apr_strings.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <ctime>

#include "util/AutoLock.h"
#include "util/Log.h"
#include "util/Platform.h"
#include "util/TimeProvider.h"

namespace util {

namespace {

const int64_t NANOS_PER_SECOND = 1000000000;

double seconds(int64_t nanos) { return static_cast<double>(nanos) / 1e9; }

// Formats into a 512-byte buffer, so apr_vsnprintf cuts any longer piece before it is appended.
void appendFormat(String& text, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    apr_vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    text.append(buffer);
}

}  // namespace

// ---- Measurement ----

void CpuConsumption::Measurement::start(CpuConsumption* instance, bool force) {
    instance_ = instance;
    // The start is reset first, so a disabled or null start leaves all zeros, which stop treats as
    // "not started".
    start_ = Times();
    if (instance == nullptr || !(force || instance->isEnabled())) {
        return;
    }
    threadId_ = getCurrentThreadId();
    instance->getCurrentThreadTimes(start_);
}

void CpuConsumption::Measurement::stop() {
    // A zero start means it was never started or was already stopped. A start of -1 (the clock
    // gave nothing) also records nothing.
    if (instance_ == nullptr || !(start_.gcp >= 1 || start_.assist >= 1 || start_.eligible >= 1)) {
        return;
    }
    Times now;
    instance_->getCurrentThreadTimes(now);
    instance_->addInterval(threadId_, start_, now);
    // A second stop must not count the interval twice.
    start_ = Times();
}

// ---- CpuConsumption ----

CpuConsumption* CpuConsumption::create(const MetricsContext* context) { return new CpuConsumptionImpl(context); }

CpuConsumption::CpuConsumption(const MetricsContext* context)
    : pool_(context->pool, "ThreadMetricsMemoryPool"),
      context_(context),
      mutex_(pool_.getPool()),
      agentTimes_(pool_.getPool(), "CpuConsumption_agentTimes"),
      otherTimes_(pool_.getPool(), "CpuConsumption_otherTimes"),
      descriptions_(pool_.getPool(), "CpuConsumption_descriptions") {}

CpuConsumption::~CpuConsumption() {}

void CpuConsumption::getCurrentThreadTimes(Times& out) {
    TimeProvider* clock = context_->timeProvider;
    // A missing clock gives GCP -1, which stop takes as no start.
    out = Times(clock != nullptr ? clock->getThreadCpuTime() : -1, 0, 0);
}

void CpuConsumption::setThreadDescription(const String& description) {
    if (description.isEmpty()) {
        return;
    }
    const uint32_t threadId = getCurrentThreadId();
    AutoLock<Mutex> guard(&mutex_);
    const String* present = descriptions_.get(threadId);
    // The first description for a thread wins, and later ones are never stored.
    if (present == nullptr) {
        descriptions_.put(threadId, description);
        return;
    }
    if (isEnabled() && !present->equals(description) && context_->log != nullptr) {
        context_->log->log(Log::DEBUG, "CpuConsumption: Change description from '%s' to '%s' is ignored for thread [%08x]",
                           present->c_str(), description.c_str(), threadId);
    }
}

void CpuConsumption::sampleCurrentThread() {
    if (!isEnabled()) {
        return;
    }
    Times now;
    getCurrentThreadTimes(now);
    const uint32_t threadId = getCurrentThreadId();
    AutoLock<Mutex> guard(&mutex_);
    // This replaces the thread's agent time with its whole CPU time rather than adding to it.
    agentTimes_.put(threadId, now);
}

bool CpuConsumption::getDescription(uint32_t threadId, String& out) {
    AutoLock<Mutex> guard(&mutex_);
    out = "-";
    const String* present = descriptions_.get(threadId);
    if (present == nullptr) {
        return false;
    }
    out = *present;
    return true;
}

int64_t CpuConsumption::getThreadTimes(uint32_t threadId, Times& out) {
    AutoLock<Mutex> guard(&mutex_);
    Times sum;
    if (const Times* agent = agentTimes_.get(threadId)) {
        sum += *agent;
    }
    if (const Times* other = otherTimes_.get(threadId)) {
        sum += *other;
    }
    out = sum;
    return sum.total();
}

void CpuConsumption::addInterval(uint32_t threadId, const Times& start, const Times& now) {
    AutoLock<Mutex> guard(&mutex_);
    // Example: the first interval runs from 100 to 150, so agent = 50 and other = 100, the time
    // before it. A second interval from 200 to 230 gives agent = 80 and other = 230 - 80 = 150.
    const Times delta = now - start;
    Times agentShare = delta;
    if (Times* agent = agentTimes_.get(threadId)) {
        *agent += delta;
        agentShare = *agent;
    } else {
        agentTimes_.put(threadId, delta);
    }
    if (Times* other = otherTimes_.get(threadId)) {
        *other = now - agentShare;
    } else {
        // With no earlier entry, all the thread's time before its first interval counts as other
        // time.
        otherTimes_.put(threadId, start);
    }
}

void CpuConsumption::appendGroup(String& text, TimesMap& map, const char* label) {
    Times sum;
    int number = 0;
    for (TimesMap::Entry& entry : map) {
        String description;
        // getDescription locks mutex_ again while logReport already holds it, which the re-entrant
        // mutex allows.
        getDescription(entry.key, description);
        const Times& t = entry.value;
        appendFormat(text, "%2d. [%08x] %-28s %20.6lf%20.6lf%20.6lf%20.6lf\n", ++number, entry.key, description.c_str(),
                     seconds(t.gcp), seconds(t.eligible), seconds(t.assist), seconds(t.gcp + t.assist));
        sum += t;
    }
    appendFormat(text, "%6s%-18s %-18s %20.6lf%20.6lf%20.6lf%20.6lf\n", "", "Total thread time", label,
                 seconds(sum.gcp), seconds(sum.eligible), seconds(sum.assist), seconds(sum.gcp + sum.assist));
}

void CpuConsumption::logReport() {
    if (!isEnabled() || context_->log == nullptr) {
        return;
    }
    char started[64];
    const time_t startSeconds = static_cast<time_t>(context_->startTimeMillis / 1000);
    struct tm local;
    // If the start time can't be converted or formatted, the header shows an empty startup time.
    if (localtime_r(&startSeconds, &local) == nullptr || strftime(started, sizeof(started), "%Y-%m-%d %H:%M:%S", &local) == 0) {
        started[0] = '\0';
    }
    String text;
    appendFormat(text, "\nBrennoxil thread timing metrics (seconds)\n(Agent startup time: %s)\n%4s%-11s%-29s%15s%20s%20s%20s\n",
                 started, "", "ThreadID", "Description", "GCP", "Eligible", "Assist", "Total");
    Times process;
    const int64_t processTotal = getProcessTimes(process);
    // Called before the lock is taken, so the reporting thread's current time is in the agent
    // group.
    sampleCurrentThread();
    {
        AutoLock<Mutex> guard(&mutex_);
        appendGroup(text, agentTimes_, "(brennoxil)");
        if (!otherTimes_.isEmpty()) {
            appendGroup(text, otherTimes_, "(non-brennoxil)");
        }
    }
    appendFormat(text, "%8s%-35s %20.6lf%20.6lf%20.6lf%20.6lf\n", "", "Total process time", seconds(process.gcp),
                 seconds(process.eligible), seconds(process.assist), seconds(processTotal));
    context_->log->logMessage(Log::DEBUG, text);
}

int64_t CpuConsumption::ticksToNanos(uint64_t ticks, int64_t ticksPerSecond) {
    if (ticksPerSecond <= 0) {
        return 0;
    }
    const uint64_t rate = static_cast<uint64_t>(ticksPerSecond);
    // This branch applies when rate no longer fits in 31 bits. The split below needs highRemainder
    // < 2^31 so that shifting it left by 32 stays inside 64 bits.
    if (rate > 0x7FFFFFFFu) {
        // No clock ticks that fast; keep the arithmetic simple rather than exact.
        const long double nanos = static_cast<long double>(ticks) * NANOS_PER_SECOND / rate;
        // Results beyond the int64 range are clamped to INT64_MAX instead of being converted.
        return nanos >= static_cast<long double>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(nanos);
    }
    // ticks x 10^9 needs up to 94 bits: multiply the two 32-bit halves separately and divide in
    // two steps, carrying the remainder of the high part into the low one.
    const uint64_t high = ticks >> 32;
    const uint64_t low = ticks & 0xFFFFFFFFu;
    const uint64_t highProduct = high * static_cast<uint64_t>(NANOS_PER_SECOND);  // < 2^62
    const uint64_t highQuotient = highProduct / rate;
    const uint64_t highRemainder = highProduct % rate;                        // < 2^31
    const uint64_t lowPart = (highRemainder << 32) + low * static_cast<uint64_t>(NANOS_PER_SECOND);  // < 2^64
    const uint64_t lowQuotient = lowPart / rate;
    // Shifting a quotient of 2^31 or more left by 32 would give at least 2^63, past INT64_MAX.
    if (highQuotient >= (uint64_t(1) << 31)) {
        return INT64_MAX;
    }
    // Example: ticks = 2^32 + 5 at rate 100 gives high = 1 and low = 5. That makes highQuotient =
    // 10^7 with remainder 0, and lowQuotient = 5 x 10^7. The result is 10^7 x 2^32 + 5 x 10^7.
    const uint64_t result = (highQuotient << 32) + lowQuotient;
    return result > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(result);
}

// ---- CpuConsumptionImpl ----

CpuConsumptionImpl::CpuConsumptionImpl(const MetricsContext* context) : CpuConsumption(context), ticksPerSecond_(0) {}

CpuConsumptionImpl::~CpuConsumptionImpl() {}

int64_t CpuConsumptionImpl::getProcessTimes(Times& out) {
    const SystemCalls& calls = getContext()->systemCalls;
    struct tms now;
    if (calls.times(&now) == static_cast<clock_t>(-1)) {
        return -1;
    }
    // The tick rate is read from sysconf only once and reused after that.
    if (ticksPerSecond_ <= 0) {
        ticksPerSecond_ = calls.sysconf(_SC_CLK_TCK);
    }
    // Without a tick rate the ticks cannot be converted; that is a refusal, not zero time.
    if (ticksPerSecond_ <= 0) {
        // A failed sysconf leaves the rate at 0, so the next call asks again.
        ticksPerSecond_ = 0;
        return -1;
    }
    const int64_t user = ticksToNanos(static_cast<uint64_t>(now.tms_utime), ticksPerSecond_);
    const int64_t system = ticksToNanos(static_cast<uint64_t>(now.tms_stime), ticksPerSecond_);
    // A saturating add: user + system is clamped at INT64_MAX instead of wrapping.
    const int64_t total = user > INT64_MAX - system ? INT64_MAX : user + system;
    out = Times(total, 0, 0);
    return total;
}

}  // namespace util
