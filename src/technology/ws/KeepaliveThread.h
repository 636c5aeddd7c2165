#ifndef BX_TECHNOLOGY_WS_KEEPALIVETHREAD_H
#define BX_TECHNOLOGY_WS_KEEPALIVETHREAD_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "util/AprThread.h"
#include "util/Runnable.h"

namespace technology {
namespace ws {

class SubAgentCore;

// Re-sends the sub-agent's registration (report 7) from a thread of its own: about 6 seconds
// after the thread started when the core registered at start (else at once), then every 11
// seconds of the whole-second clock. It wakes every 200 ms to notice stop.
class KeepaliveThread : public util::Runnable {
public:
    static constexpr uint64_t STACK_SIZE = 4 * 1024 * 1024;
    static constexpr int64_t DEFAULT_TICK_MICROSECONDS = 200000;
    static constexpr int64_t DEFAULT_PERIOD_SECONDS = 11;
    static constexpr int64_t FIRST_DELAY_SECONDS = 6;

    // Whole seconds.
    using Clock = std::function<int64_t()>;

    // The core is not owned.
    KeepaliveThread(SubAgentCore* core, bool registeredAtStart);
    // Stops and joins a thread that still runs.
    ~KeepaliveThread() override;

    KeepaliveThread(const KeepaliveThread&) = delete;
    KeepaliveThread& operator=(const KeepaliveThread&) = delete;

    // Registers on the calling thread first when sendNow is set, then starts the thread. In a
    // forked child the handle copied from the parent (whose thread does not exist here) is
    // dropped first; in the same process a running thread is stopped first.
    void start(bool sendNow);
    // Returns within one tick (plus a registration in progress).
    void stop();
    void* run(apr_thread_t* thread, void* argument) override;
    // One registration; the core's log gets a finer line first.
    void sendRegistration();

    bool isRunning() const noexcept { return thread_ != nullptr && thread_->isStarted(); }

    // Seams; set before start.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setTickMicroseconds(int64_t tick) { tick_ = tick; }
    void setPeriodSeconds(int64_t period) { period_ = period; }
    // The delay of the first round after a registration at start.
    void setFirstDelaySeconds(int64_t delay) { firstDelay_ = delay; }

private:
    // A failed round is logged; the next round runs.
    void registerSafely();
    void logWarning(const char* format, const char* text);
    void dropThread();

    SubAgentCore* core_;
    bool registeredAtStart_;
    std::atomic<uint32_t> stop_;
    std::unique_ptr<util::AprThread> thread_;
    pid_t threadProcess_;
    Clock clock_;
    int64_t tick_;
    int64_t period_;
    int64_t firstDelay_;
};

}  // namespace ws
}  // namespace technology

#endif
