#ifndef BX_TESTS_SUPPORT_LOCKTESTSUPPORT_H
#define BX_TESTS_SUPPORT_LOCKTESTSUPPORT_H

// Helpers for the lock tests: a pool, bounded polling, a gate built on the standard library
// (so it does not depend on the code under test), counted lock pauses and forked children.

#include <apr_pools.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "util/BackOff.h"

namespace locktest {

class Pool {
public:
    Pool() {
        if (apr_pool_create(&pool_, nullptr) != APR_SUCCESS) {
            throw std::runtime_error("apr_pool_create");
        }
    }
    ~Pool() { apr_pool_destroy(pool_); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    apr_pool_t* get() const { return pool_; }

private:
    apr_pool_t* pool_ = nullptr;
};

// Polls until the condition holds. The bound only keeps a broken lock from hanging the suite;
// no test depends on how fast anything happens.
template <class Predicate>
bool eventually(Predicate predicate, int maxMillis = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMillis);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Gives a thread that should stay blocked a chance to get through wrongly.
inline void pauseBriefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// A one-shot gate: threads wait until it opens.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        cond_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> guard(mutex_);
        cond_.wait(guard, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool open_ = false;
};

// Replaces the lock pauses with counters for the lifetime of the object. The sleep only
// yields, so a waiter past the spinning passes stays cheap without really sleeping.
class CountedPauses {
public:
    CountedPauses() {
        sleeps().store(0);
        yields().store(0);
        lastSleep().store(0);
        util::setLockPauses(&onSleep, &onYield);
    }
    ~CountedPauses() { util::setLockPauses(nullptr, nullptr); }
    CountedPauses(const CountedPauses&) = delete;
    CountedPauses& operator=(const CountedPauses&) = delete;

    static std::atomic<int>& sleeps() {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<int>& yields() {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<long>& lastSleep() {
        static std::atomic<long> n{0};
        return n;
    }

private:
    static void onSleep(apr_interval_time_t micros) {
        lastSleep().store(static_cast<long>(micros));
        sleeps().fetch_add(1);
        std::this_thread::yield();
    }
    static void onYield() {
        yields().fetch_add(1);
        std::this_thread::yield();
    }
};

// Runs body in a forked child; the child's exit code is what body returns (99 when it throws).
inline pid_t forkChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        _exit(code);
    }
    return pid;
}

const int CHILD_HUNG = -1000;

// The child's exit code, 128 + signal when a signal ended it, or CHILD_HUNG when it has not
// ended within the bound (it is then killed).
inline int waitChild(pid_t pid, int maxMillis = 10000) {
    int status = 0;
    bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, maxMillis);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return CHILD_HUNG;
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace locktest

#endif
