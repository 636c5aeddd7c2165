/*
 * Tells whether a thread, given by its kernel id, sleeps in a poll-family system call. It reads
 * the thread's /proc stat and syscall files and retries every millisecond until a deadline.
 */
#include "ThreadState.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace bxtest {

pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

namespace {

bool isPollSyscall(long number) {
    switch (number) {
        case SYS_poll:
        case SYS_ppoll:
        case SYS_select:
        case SYS_pselect6:
        case SYS_epoll_wait:
        case SYS_epoll_pwait:
#ifdef SYS_epoll_pwait2
        case SYS_epoll_pwait2:
#endif
            return true;
        default:
            return false;
    }
}

bool blockedInPoll(pid_t threadId) {
    std::string task = "/proc/self/task/" + std::to_string(threadId);
    std::ifstream stat(task + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // The command name in parentheses may itself contain ')' or spaces, so the last ')' is used;
    // the state letter is two characters after it, and 'S' means an interruptible sleep.
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') {
        return false;
    }
    std::ifstream syscallFile(task + "/syscall");
    long number = -1;
    // A running thread shows no number here, so the parse fails and the answer is false.
    if (!(syscallFile >> number)) {
        return false;
    }
    return isPollSyscall(number);
}

}  // namespace

bool waitUntilBlockedInPoll(pid_t threadId, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The check comes before the deadline test, so a zero timeout still gets one look.
        if (blockedInPoll(threadId)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace bxtest
