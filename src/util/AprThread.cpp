/*
 * Runs a Runnable on a joinable APR thread whose memory comes from the object's own pool. start
 * builds the attributes, then creates the thread with trampoline as its entry and this object as
 * its argument, and keeps the handle only once creation succeeds. join forgets the handle before
 * waiting, and the destructor joins whatever handle is still held. create and runAndWait are the
 * two usual pairings of start and join.
 */
#include "util/AprThread.h"

#include <memory>

#include "util/Exceptions.h"
#include "util/Platform.h"
#include "util/Runnable.h"

namespace util {

AprThread::AprThread(Runnable* runnable, void* argument, apr_pool_t* parent)
    : runnable_(runnable), argument_(argument), pool_(parent, "AprThread"), thread_(nullptr) {}

AprThread::~AprThread() {
    if (thread_ != nullptr) {
        try {
            join();
        } catch (...) {
            // Nothing leaves a destructor; the thread is gone or cannot be waited for.
        }
    }
}

void* APR_THREAD_FUNC AprThread::trampoline(apr_thread_t* thread, void* self) {
    AprThread* owner = static_cast<AprThread*>(self);
    // An exception leaving a thread body would end the whole host process.
    try {
        // A null runnable makes the thread end at once with a null result.
        return owner->runnable_ != nullptr ? owner->runnable_->run(thread, owner->argument_) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

void AprThread::start(uint64_t stackSize) {
    if (thread_ != nullptr) {
        // A second thread would replace the handle of the first, which then is never joined.
        throw AprException(APR_EINVAL);
    }
    apr_threadattr_t* attributes = nullptr;
    AprException::throwOnErrorWithMessage("apr_threadattr_create failed: %s",
                                          apr_threadattr_create(&attributes, pool_.getPool()));
    // 0 keeps the thread joinable, which join needs.
    AprException::throwOnErrorWithMessage("apr_threadattr_detach_set failed: %s",
                                          apr_threadattr_detach_set(attributes, 0));
    AprException::throwOnErrorWithMessage("ensureAprThreadAttrStackSize failed: %s",
                                          setThreadStackSize(attributes, stackSize));
    apr_thread_t* thread = nullptr;
    apr_status_t status = apr_thread_create(&thread, attributes, trampoline, this, pool_.getPool());
    AprException::throwOnErrorWithMessage("apr_thread_create failed: %s", status);
    // Set only after every step succeeded, so a throw above leaves no handle and the object can be
    // started again.
    thread_ = thread;
}

void AprThread::join() {
    if (thread_ == nullptr) {
        throw AprException(APR_EINVAL);
    }
    apr_thread_t* thread = thread_;
    // Cleared before waiting: even when the join throws, the destructor does not try to join
    // again.
    thread_ = nullptr;
    apr_status_t result = APR_SUCCESS;
    apr_status_t status = apr_thread_join(&result, thread);
    // APR_INCOMPLETE counts as a finished join here; every other failure is raised.
    if (status != APR_SUCCESS && status != APR_INCOMPLETE) {
        throw AprException(status);
    }
}

AprThread* AprThread::create(Runnable* runnable, void* argument, apr_pool_t* parent) {
    // If start throws, the unique_ptr deletes the unstarted object, so nothing leaks.
    std::unique_ptr<AprThread> thread(new AprThread(runnable, argument, parent));
    thread->start(0);
    return thread.release();
}

void AprThread::runAndWait(Runnable* runnable, void* argument, apr_pool_t* parent) {
    AprThread thread(runnable, argument, parent);
    thread.start(0);
    // Should this throw, the handle is already cleared and the destructor of the stack object does
    // not join again.
    thread.join();
}

}  // namespace util
