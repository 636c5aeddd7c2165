#ifndef BX_UTIL_APRTHREAD_H
#define BX_UTIL_APRTHREAD_H

#include <apr_pools.h>
#include <apr_thread_proc.h>

#include <cstdint>

#include "util/AprPool.h"

namespace util {

class Runnable;

// A joinable APR thread running a Runnable. Used by one owning thread: created, started once,
// joined once (explicitly or by the destructor). A forked child, in which the parent's thread
// does not exist, forgets the inherited handle with clearHandle before it starts a new one.
class AprThread {
public:
    // Neither runnable nor argument is owned. parent may be null (a root pool).
    AprThread(Runnable* runnable, void* argument, apr_pool_t* parent);
    // Joins a thread that is still held; never throws.
    virtual ~AprThread();

    AprThread(const AprThread&) = delete;
    AprThread& operator=(const AprThread&) = delete;

    // stackSize in bytes; 0, or anything below the platform's default, runs with the default.
    // Failures raise AprException; a failed start leaves no handle. Starting while a thread is
    // held raises AprException with status 22.
    void start(uint64_t stackSize = 0);
    // Waits for the thread and forgets it. Without a handle (never started, already joined,
    // cleared) AprException with status 22; a failed join raises its status.
    void join();
    // Forgets the handle without joining (in a forked child, where the thread does not exist).
    void clearHandle() noexcept { thread_ = nullptr; }
    bool isStarted() const noexcept { return thread_ != nullptr; }

    // A started thread with the default stack size; the caller owns it.
    static AprThread* create(Runnable* runnable, void* argument, apr_pool_t* parent);
    // Runs the body on a temporary thread and waits for it.
    static void runAndWait(Runnable* runnable, void* argument, apr_pool_t* parent);

private:
    static void* APR_THREAD_FUNC trampoline(apr_thread_t* thread, void* self);

    Runnable* runnable_;
    void* argument_;
    AprPool pool_;
    apr_thread_t* thread_;
};

}  // namespace util

#endif
