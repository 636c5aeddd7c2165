#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "util/Signal.h"

namespace {

using util::Signal;

bool blockedHere(int signal) {
    sigset_t current;
    sigemptyset(&current);
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    return sigismember(&current, signal) == 1;
}

bool pending(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigpending(&set);
    return sigismember(&set, signal) == 1;
}

// Runs the body on a fresh thread, so the test thread's signal mask stays as it was.
template <class Body>
void onThread(Body body) {
    std::thread thread(body);
    thread.join();
}

TEST(SignalTest, BlockAnswersWhetherItBlocked) {
    onThread([] {
        ASSERT_FALSE(blockedHere(SIGUSR2));
        EXPECT_TRUE(Signal::block(SIGUSR2));
        EXPECT_TRUE(blockedHere(SIGUSR2));
        EXPECT_FALSE(Signal::block(SIGUSR2));
        EXPECT_TRUE(blockedHere(SIGUSR2));
        EXPECT_FALSE(Signal::unblock(SIGUSR2, false));
        EXPECT_FALSE(blockedHere(SIGUSR2));
        EXPECT_FALSE(Signal::unblock(SIGUSR2, true));
    });
}

TEST(SignalTest, OnlyTheCallingThreadIsAffected) {
    ASSERT_FALSE(blockedHere(SIGPIPE));
    onThread([] { EXPECT_TRUE(Signal::blockSigPipe()); });
    EXPECT_FALSE(blockedHere(SIGPIPE));
}

TEST(SignalTest, UnblockTakesPendingInstancesFirst) {
    onThread([] {
        ASSERT_TRUE(Signal::blockSigPipe());
        // Standard signals collapse: two raises leave one pending instance.
        pthread_kill(pthread_self(), SIGPIPE);
        pthread_kill(pthread_self(), SIGPIPE);
        ASSERT_TRUE(pending(SIGPIPE));
        EXPECT_TRUE(Signal::unblockSigPipe(true));
        EXPECT_FALSE(pending(SIGPIPE));
        EXPECT_FALSE(blockedHere(SIGPIPE));
        // Nothing pending: unblocking takes nothing.
        ASSERT_TRUE(Signal::blockSigPipe());
        EXPECT_FALSE(Signal::unblockSigPipe(true));
        EXPECT_FALSE(blockedHere(SIGPIPE));
    });
}

TEST(SignalTest, NestedGuardsLeaveSigPipeBlockedUntilTheOuterEnds) {
    onThread([] {
        {
            Signal::AutoBlockSigPipe outer;
            EXPECT_TRUE(outer.isBlockedHere());
            {
                Signal::AutoBlockSigPipe inner;
                EXPECT_FALSE(inner.isBlockedHere());
                EXPECT_TRUE(blockedHere(SIGPIPE));
            }
            EXPECT_TRUE(blockedHere(SIGPIPE));
        }
        EXPECT_FALSE(blockedHere(SIGPIPE));
    });
}

// Writes to a socket whose peer is closed, on its own thread, inside a guard when asked.
// Exit codes tell the parent which check failed; 0 means the process lived through it all.
void writeToClosedPeer(bool guarded) {
    signal(SIGPIPE, SIG_DFL);
    int code = 0;
    std::thread writer([guarded, &code] {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            code = 10;
            return;
        }
        close(fds[1]);
        if (guarded) {
            Signal::AutoBlockSigPipe guard;
            errno = 0;
            ssize_t written = write(fds[0], "x", 1);
            if (written != -1 || errno != EPIPE) {
                code = 11;
            } else if (!pending(SIGPIPE)) {
                code = 12;  // the write must really have raised SIGPIPE
            }
        } else {
            ssize_t ignored = write(fds[0], "x", 1);
            (void)ignored;
        }
        if (code == 0 && (pending(SIGPIPE) || blockedHere(SIGPIPE))) {
            code = 13;  // the guard must drop the signal and restore the mask
        }
        close(fds[0]);
    });
    writer.join();
    std::_Exit(code);
}

TEST(SignalDeathTest, GuardSwallowsARealSigPipe) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(writeToClosedPeer(true), ::testing::ExitedWithCode(0), "");
}

TEST(SignalDeathTest, WithoutTheGuardTheSameWriteEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(writeToClosedPeer(false), ::testing::KilledBySignal(SIGPIPE), "");
}

TEST(SignalTest, GuardedWriteToAClosedPipeLeavesThisProcessRunning) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    int error = 0;
    onThread([&] {
        Signal::AutoBlockSigPipe guard;
        if (write(fds[1], "x", 1) < 0) {
            error = errno;
        }
    });
    close(fds[1]);
    EXPECT_EQ(EPIPE, error);
    EXPECT_FALSE(pending(SIGPIPE));
}

}  // namespace
