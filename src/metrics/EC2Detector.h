#ifndef BX_METRICS_EC2DETECTOR_H
#define BX_METRICS_EC2DETECTOR_H

#include <apr_errno.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "util/Runnable.h"
#include "util/String.h"

namespace util {

// Where and how long the cloud probe asks the instance-metadata endpoint, and how long the
// detection waits for its answer; all in microseconds.
struct CloudProbeSettings {
    CloudProbeSettings()
        : host("169.254.169.254"), port(80), connectTimeout(50000), socketTimeout(100000), probeWait(100000) {}

    String host;
    uint16_t port;
    int64_t connectTimeout;
    int64_t socketTimeout;
    int64_t probeWait;
};

// The cloud probe: asks the instance-metadata endpoint for the instance id, once, on a thread
// of its own. Its flags are written by the probe thread only and published in the order
// connected, success, done; readers test done first.
class EC2Detector : public Runnable {
public:
    // General failure and incomplete reply.
    static constexpr apr_status_t STATUS_FAILED = 20014;
    static constexpr apr_status_t STATUS_INCOMPLETE = 20022;
    static constexpr size_t REPLY_SIZE = 1024;
    static constexpr int64_t MAX_CONTENT_LENGTH = 64535;

    explicit EC2Detector(const CloudProbeSettings& settings = CloudProbeSettings());
    ~EC2Detector() override;

    // Runs the probe; sets success when it ended with status 0, then done. Never throws.
    void* run(apr_thread_t* thread, void* argument) override;

    bool wasConnected() const { return connected_.load(); }
    // Success once done, else false.
    bool getResult() const { return done_.load() && success_.load(); }
    bool isDone() const { return done_.load(); }
    // Waits up to microseconds for the probe to end; answers isDone.
    bool waitDone(int64_t microseconds);
    // The instance id of a successful probe with a body; null otherwise. Valid once done.
    const String* getInstanceId() const { return done_.load() ? instanceId_.get() : nullptr; }

    // Checks one reply of exactly length bytes: 0 with the body in body (when not null), or the
    // failure status.
    static apr_status_t parseReply(const char* reply, size_t length, String* body);

    EC2Detector(const EC2Detector&) = delete;
    EC2Detector& operator=(const EC2Detector&) = delete;

private:
    apr_status_t probe();

    CloudProbeSettings settings_;
    std::unique_ptr<String> instanceId_;
    std::atomic<bool> connected_;
    std::atomic<bool> success_;
    std::atomic<bool> done_;
    std::mutex doneMutex_;
    std::condition_variable doneChanged_;
};

}  // namespace util

#endif
