#ifndef BX_TESTS_SUPPORT_THREADSTATE_H
#define BX_TESTS_SUPPORT_THREADSTATE_H

#include <sys/types.h>

namespace bxtest {

// The kernel's id of the calling thread.
pid_t currentThreadId();

// Waits up to timeoutMs until the thread sleeps in a poll or epoll wait (read from
// /proc/self/task/<tid>), so a test can act on a blocked thread without guessing with sleeps.
// True when it got there.
bool waitUntilBlockedInPoll(pid_t threadId, int timeoutMs = 5000);

}  // namespace bxtest

#endif
