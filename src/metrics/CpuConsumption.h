#ifndef BX_METRICS_CPUCONSUMPTION_H
#define BX_METRICS_CPUCONSUMPTION_H

#include <cstdint>

#include "metrics/MetricsContext.h"
#include "util/AprPool.h"
#include "util/HashMap.h"
#include "util/Mutex.h"
#include "util/String.h"

namespace util {

// The CPU time the agent itself spends, per thread, written as a thread timing report into
// the agent log. A diagnostic: every recording call does nothing unless the debug flag
// debugLogInternalCPUMetricsNative is on, and the report is a debug line.
//
// The agent's own threads register a description and sample their whole CPU time as they
// run. Work done on threads the agent does not own is accounted interval by interval with a
// Measurement, which splits such a thread's time into the agent's share and the rest.
//
// Any thread may call any operation; the three maps are guarded by one re-entrant mutex, and
// clock readings are taken before it is acquired. Entries are never removed: one per thread
// id that ever recorded, for the life of the object.
class CpuConsumption {
public:
    // Three nanosecond counts. On Linux only GCP is ever non-zero. The total is GCP + Assist;
    // Eligible is not added.
    struct Times {
        int64_t gcp;
        int64_t assist;
        int64_t eligible;

        Times() : gcp(0), assist(0), eligible(0) {}
        Times(int64_t g, int64_t a, int64_t e) : gcp(g), assist(a), eligible(e) {}

        Times& operator+=(const Times& other) {
            gcp += other.gcp;
            assist += other.assist;
            eligible += other.eligible;
            return *this;
        }
        Times operator-(const Times& other) const {
            return Times(gcp - other.gcp, assist - other.assist, eligible - other.eligible);
        }
        Times operator+(const Times& other) const {
            Times sum(*this);
            sum += other;
            return sum;
        }
        bool operator==(const Times& other) const {
            return gcp == other.gcp && assist == other.assist && eligible == other.eligible;
        }
        int64_t total() const { return gcp + assist; }
    };

    // One interval of a thread's CPU time that belongs to the agent. A value object: start it
    // on the thread, stop it on the same thread.
    class Measurement {
    public:
        Measurement() : instance_(nullptr), start_(), threadId_(0) {}

        // Reads the thread's time when force is set or the instance is enabled; otherwise the
        // start stays zero and stop records nothing.
        void start(CpuConsumption* instance, bool force);
        // Adds the interval since start, once; a measurement that was not started records
        // nothing.
        void stop();

        const Times& getStart() const { return start_; }
        uint32_t getThreadId() const { return threadId_; }

    private:
        CpuConsumption* instance_;
        Times start_;
        uint32_t threadId_;
    };

    // A new accounting for the agent behind context; the caller owns it.
    static CpuConsumption* create(const MetricsContext* context);

    virtual ~CpuConsumption();
    // GCP = the calling thread's CPU time from the agent's clock; -1 when it gives none.
    virtual void getCurrentThreadTimes(Times& out);
    // The process's user plus system time in nanoseconds as GCP, also returned; -1 when the
    // system refuses (out is then untouched).
    virtual int64_t getProcessTimes(Times& out) = 0;

    CpuConsumption(const CpuConsumption&) = delete;
    CpuConsumption& operator=(const CpuConsumption&) = delete;

    // One flag test.
    bool isEnabled() const noexcept {
        const ::DebugFlags* flags = context_->getDebugFlags();
        return flags != nullptr && flags->debugLogInternalCPUMetricsNative;
    }

    // Registers the calling thread's description once; a later, different text is ignored
    // (and, when enabled, said so). Works with the flag off, too.
    void setThreadDescription(const String& description);
    // When enabled, the calling thread's whole CPU time becomes its agent time.
    void sampleCurrentThread();
    // "-" or the thread's description; true when it has one.
    bool getDescription(uint32_t threadId, String& out);
    // The sum of the thread's agent and other time into out; its total.
    int64_t getThreadTimes(uint32_t threadId, Times& out);
    // Adds now - start to the thread's agent time and keeps the rest of its time as other time.
    void addInterval(uint32_t threadId, const Times& start, const Times& now);
    // When enabled, writes the thread timing report as one debug message.
    void logReport();

    // ticks x 10^9 / ticksPerSecond without overflow in between; INT64_MAX when the result
    // does not fit, 0 for a rate that is not positive.
    static int64_t ticksToNanos(uint64_t ticks, int64_t ticksPerSecond);

protected:
    explicit CpuConsumption(const MetricsContext* context);

    const MetricsContext* getContext() const noexcept { return context_; }

private:
    typedef HashMap<unsigned int, Times> TimesMap;
    typedef HashMap<unsigned int, String> DescriptionMap;

    void appendGroup(String& text, TimesMap& map, const char* label);

    AprPool pool_;
    const MetricsContext* context_;
    Mutex mutex_;
    TimesMap agentTimes_;
    TimesMap otherTimes_;
    DescriptionMap descriptions_;
};

// The Linux accounting: process times from times(2).
class CpuConsumptionImpl : public CpuConsumption {
public:
    explicit CpuConsumptionImpl(const MetricsContext* context);
    ~CpuConsumptionImpl() override;
    int64_t getProcessTimes(Times& out) override;

private:
    // Clock ticks per second, read on first use; 0 until then.
    int64_t ticksPerSecond_;
};

}  // namespace util

#endif
