#include "util/Signal.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

namespace util {

namespace {

bool isBlocked(int signal) {
    sigset_t current;
    sigemptyset(&current);
    if (pthread_sigmask(SIG_BLOCK, nullptr, &current) != 0) {
        return false;
    }
    return sigismember(&current, signal) == 1;
}

bool isPending(int signal) {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

}  // namespace

bool Signal::block(int signal) {
    if (isBlocked(signal)) {
        return false;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool Signal::unblock(int signal, bool consumePending) {
    if (!isBlocked(signal)) {
        return false;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    bool taken = false;
    if (consumePending) {
        // One instance per round. A zero time-out rather than sigwait: a process-directed
        // instance may be taken by another thread between the two calls, and a blocking wait
        // would then hang this thread (and the guard destructor calling it) for good.
        const struct timespec noWait = {0, 0};
        while (isPending(signal)) {
            int received = sigtimedwait(&set, nullptr, &noWait);
            if (received == signal) {
                taken = true;
            } else if (received != -1 || errno != EINTR) {
                break;
            }
        }
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return taken;
}

bool Signal::blockSigPipe() { return block(SIGPIPE); }

bool Signal::unblockSigPipe(bool consumePending) { return unblock(SIGPIPE, consumePending); }

Signal::AutoBlockSigPipe::AutoBlockSigPipe() : blockedHere_(blockSigPipe()) {}

Signal::AutoBlockSigPipe::~AutoBlockSigPipe() {
    if (blockedHere_) {
        unblockSigPipe(true);
    }
}

}  // namespace util
