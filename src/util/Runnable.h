#ifndef BX_UTIL_RUNNABLE_H
#define BX_UTIL_RUNNABLE_H

#include <apr_thread_proc.h>

namespace util {

// The body of a thread started through AprThread. It runs on the new thread; whatever it
// shares with other threads it guards itself.
class Runnable {
public:
    // thread: the running thread's APR handle; argument: what the AprThread was given.
    // The result is the thread's opaque result.
    virtual void* run(apr_thread_t* thread, void* argument) = 0;
    virtual ~Runnable() = default;
};

}  // namespace util

#endif
