/*
 * Runs the sub-agent's keepalive loop. start can register once on the caller's thread, then
 * launches an APR thread whose run method re-sends the registration on a whole-second clock until
 * stop sets the atomic flag. The process id is recorded along with the thread handle. This lets
 * stop, start and the destructor tell a handle inherited through fork, which is cleared, from a
 * live one, which is joined. A failed round is logged through the core's log, and no exception
 * leaves run or the destructor.
 */
#include "technology/ws/KeepaliveThread.h"

#include <apr_time.h>
#include <unistd.h>

#include <csignal>
#include <exception>

#include "technology/ws/SubAgentCore.h"
#include "util/ForkableLog.h"
#include "util/Signal.h"

namespace technology {
namespace ws {

namespace {

// APR time is in microseconds, and integer division truncates, so 12,999,999 microseconds reads as
// 12 seconds.
int64_t wholeSeconds() { return static_cast<int64_t>(apr_time_now() / APR_USEC_PER_SEC); }

}  // namespace

KeepaliveThread::KeepaliveThread(SubAgentCore* core, bool registeredAtStart)
    : core_(core),
      registeredAtStart_(registeredAtStart),
      stop_(0),
      thread_(),
      threadProcess_(0),
      clock_(&wholeSeconds),
      tick_(DEFAULT_TICK_MICROSECONDS),
      period_(DEFAULT_PERIOD_SECONDS),
      firstDelay_(FIRST_DELAY_SECONDS) {}

// stop joins a live thread of this process before dropThread releases the handle; exceptions are
// swallowed so destruction cannot throw.
KeepaliveThread::~KeepaliveThread() {
    try {
        stop();
        dropThread();
    } catch (...) {
    }
}

void KeepaliveThread::logWarning(const char* format, const char* text) {
    util::Log* log = core_ != nullptr ? core_->getLog() : nullptr;
    if (log != nullptr && log->isEnabled(util::Log::WARNING)) {
        log->log(util::Log::WARNING, format, text);
    }
}

void KeepaliveThread::sendRegistration() {
    util::Log* log = core_ != nullptr ? core_->getLog() : nullptr;
    if (log != nullptr && log->isEnabled(util::Log::FINER)) {
        log->log(util::Log::FINER, "Keepalive thread is sending registration packet");
    }
    if (core_ != nullptr) {
        core_->sendRegistration();
    }
}

void KeepaliveThread::registerSafely() {
    try {
        sendRegistration();
    } catch (const std::exception& e) {
        logWarning("KeepaliveThread caught exception: %s", e.what());
    } catch (...) {
        logWarning("KeepaliveThread caught exception: %s", "unknown");
    }
}

// A handle inherited through fork names a thread of the parent: it is forgotten, never joined.
void KeepaliveThread::dropThread() {
    if (thread_ != nullptr && threadProcess_ != getpid()) {
        thread_->clearHandle();
    }
    thread_.reset();
}

void KeepaliveThread::start(bool sendNow) {
    if (sendNow) {
        registerSafely();
    }
    // Only a started thread of this process is stopped and joined here; a handle copied from a
    // parent is cleared by dropThread below.
    if (thread_ != nullptr && threadProcess_ == getpid() && thread_->isStarted()) {
        stop();
    }
    dropThread();
    // The flag is cleared only after any old thread has ended; otherwise the new loop would see
    // the old stop and exit at once.
    stop_.store(0);
    std::unique_ptr<util::AprThread> thread(new util::AprThread(this, nullptr, nullptr));
    thread->start(STACK_SIZE);
    // The handle and process id are stored only after start returns, so a start that throws leaves
    // no handle behind.
    threadProcess_ = getpid();
    thread_ = std::move(thread);
}

void KeepaliveThread::stop() {
    // The flag is set before the checks, so a running loop is told to end even when its handle
    // cannot be joined from this process.
    stop_.store(1);
    if (thread_ == nullptr) {
        return;
    }
    if (threadProcess_ != getpid()) {
        thread_->clearHandle();
        return;
    }
    if (thread_->isStarted()) {
        thread_->join();
    }
}

void* KeepaliveThread::run(apr_thread_t*, void*) {
    try {
        util::Signal::block(SIGTERM);
        util::Signal::block(SIGHUP);
        util::Signal::block(SIGUSR1);
        util::Signal::block(SIGWINCH);
        // Zero or negative seam values fall back to the defaults, so a bad setting cannot make
        // every tick a round or the sleep zero.
        const int64_t period = period_ > 0 ? period_ : DEFAULT_PERIOD_SECONDS;
        const int64_t tick = tick_ > 0 ? tick_ : DEFAULT_TICK_MICROSECONDS;
        // Registered at start: the first round follows the first delay later.
        // Otherwise the first round runs at once.
        bool due = !registeredAtStart_;
        // Worked example: clock 100, first delay 6, period 11 gives last = 95, so now - last first
        // reaches 11 at now = 106, six seconds after the thread began. A negative delay falls back
        // to 6.
        int64_t last = clock_() + (firstDelay_ >= 0 ? firstDelay_ : FIRST_DELAY_SECONDS) - period;
        while (stop_.load() == 0) {
            const int64_t now = clock_();
            if (due || now - last >= period) {
                due = false;
                last = now;
                registerSafely();
            }
            // This sleep bounds how long stop waits: one tick, plus any registration already in
            // progress.
            apr_sleep(static_cast<apr_interval_time_t>(tick));
        }
    } catch (const std::exception& e) {
        logWarning("KeepaliveThread caught exception: %s", e.what());
    } catch (...) {
        logWarning("KeepaliveThread caught exception: %s", "unknown");
    }
    return nullptr;
}

}  // namespace ws
}  // namespace technology
