#ifndef BX_UTIL_APRPOLLSET_H
#define BX_UTIL_APRPOLLSET_H

#include <apr_poll.h>
#include <apr_pools.h>

#include "util/AprPool.h"
#include "util/ArrayList.h"

namespace util {

// An owned, wakeable APR poll set in a child pool of its own: one thread may wait in poll while
// another wakes it (the TLS socket's close does so).
class AprPollset {
public:
    // A failure of the poll set raises util::AprException; of the pool, std::bad_alloc.
    AprPollset(apr_int32_t size, apr_pool_t* parent);
    ~AprPollset();

    AprPollset(const AprPollset&) = delete;
    AprPollset& operator=(const AprPollset&) = delete;

    // A failure raises util::AprException.
    void add(const apr_pollfd_t* descriptor);
    // False when the descriptor could not be removed (for example, it was never added).
    bool remove(const apr_pollfd_t* descriptor);
    // Waits up to timeout microseconds (-1: no limit). Returns the signalled descriptors in the
    // order the poll set reports them; they point into the poll set's own result array and stay
    // valid until the next poll. A wake-up or a signal (EINTR) raises InterruptedException;
    // every other failure, the time-out 70007 included, util::AprException.
    ArrayList<const apr_pollfd_t*> poll(apr_interval_time_t timeout);
    // Makes a poll in another thread return at once (or the next poll, when none is waiting).
    // A failure raises util::AprException.
    void wakeup();

private:
    AprPool pool_;
    apr_pollset_t* pollset_;
};

}  // namespace util

#endif
