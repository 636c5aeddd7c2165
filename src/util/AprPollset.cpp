/*
 * Wraps an APR poll set created wakeable in its own child pool, so it goes with that pool. add and
 * remove pass descriptors through. poll turns APR's array of signalled descriptors into a list of
 * pointers. wakeup lets another thread end a wait in progress.
 */
#include "util/AprPollset.h"

#include "util/Exceptions.h"

namespace util {

AprPollset::AprPollset(apr_int32_t size, apr_pool_t* parent) : pool_(parent, ""), pollset_(nullptr) {
    AprException::throwOnError(
        apr_pollset_create(&pollset_, static_cast<apr_uint32_t>(size), pool_, APR_POLLSET_WAKEABLE));
}

// Destroyed in the body because the member pool_ is destroyed only after the body has run.
AprPollset::~AprPollset() {
    if (pollset_ != nullptr) {
        apr_pollset_destroy(pollset_);
    }
}

void AprPollset::add(const apr_pollfd_t* descriptor) {
    AprException::throwOnError(apr_pollset_add(pollset_, descriptor));
}

bool AprPollset::remove(const apr_pollfd_t* descriptor) {
    return apr_pollset_remove(pollset_, descriptor) == APR_SUCCESS;
}

ArrayList<const apr_pollfd_t*> AprPollset::poll(apr_interval_time_t timeout) {
    apr_int32_t count = 0;
    const apr_pollfd_t* signalled = nullptr;
    apr_status_t status = apr_pollset_poll(pollset_, timeout, &count, &signalled);
    if (APR_STATUS_IS_EINTR(status)) {
        throw InterruptedException();
    }
    AprException::throwOnError(status);
    // Each entry points into APR's result array rather than holding a copy of the descriptor.
    ArrayList<const apr_pollfd_t*> result(static_cast<size_t>(count));
    for (apr_int32_t i = 0; i < count; ++i) {
        result.add(&signalled[i]);
    }
    return result;
}

void AprPollset::wakeup() {
    AprException::throwOnError(apr_pollset_wakeup(pollset_));
}

}  // namespace util
