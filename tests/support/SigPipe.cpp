/*
 * Unblocks SIGPIPE with its default action, runs the body, then exits with 99 instead of 0 if
 * SIGPIPE is left blocked or pending.
 */
#include "SigPipe.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>

namespace bxtest {

void exitAfterWithDefaultSigPipe(const std::function<int()>& body) {
    signal(SIGPIPE, SIG_DFL);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);

    int code = body();

    sigset_t mask;
    sigemptyset(&mask);
    // With a null set the call changes nothing and only reads the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (code == 0 && (sigismember(&mask, SIGPIPE) == 1 || sigismember(&pending, SIGPIPE) == 1)) {
        code = 99;
    }
    std::_Exit(code);
}

}  // namespace bxtest
