// The fork guard: one thread of a new process re-initialises, the others wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "technology/php/common/ForkGuard.h"

namespace {

// Checks a guard that remembers the process id it was started in and calls its reinitialiser when
// a check comes from another id. The counting reinitialiser counts each call before it sleeps or
// throws, so a failed run still counts once. The tests cover no call in the starting process, one
// call across eight racing threads of a new process, another call for a further process, and no
// second call after a run that threw.
class CountingReinitialiser : public ForkGuard::Reinitialiser {
public:
    void reinitialiseAfterFork() override {
        // Atomic because the eight threads of the race test can reach this counter concurrently.
        ++calls;
        // Long enough for the other threads to arrive while it runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (fail) {
            throw std::runtime_error("after-fork failed");
        }
    }
    std::atomic<int> calls{0};
    bool fail = false;
};

TEST(ForkGuardTest, TheStartingProcessNeverReinitialises) {
    ForkGuard guard;
    CountingReinitialiser r;
    guard.markStarted(100);
    guard.check(100, r);
    EXPECT_EQ(0, r.calls.load());
    EXPECT_TRUE(guard.isCurrent(100));
}

TEST(ForkGuardTest, ManyThreadsOfANewProcessReinitialiseOnceAndAllFindItDone) {
    ForkGuard guard;
    CountingReinitialiser r;
    guard.markStarted(100);
    std::atomic<int> ready{0};
    std::atomic<int> sawCurrent{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            ++ready;
            // Each thread spins until all eight have started, so their checks run as close
            // together as possible.
            while (ready.load() < 8) {
                std::this_thread::yield();
            }
            guard.check(200, r, 100);
            if (guard.isCurrent(200)) {
                ++sawCurrent;
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(1, r.calls.load());
    EXPECT_EQ(8, sawCurrent.load());
    guard.check(200, r);
    EXPECT_EQ(1, r.calls.load());
    // A grandchild is a new process again.
    guard.check(300, r);
    EXPECT_EQ(2, r.calls.load());
}

TEST(ForkGuardTest, AFailedReinitialisationIsNotRetriedOnEveryRequest) {
    ForkGuard guard;
    CountingReinitialiser r;
    r.fail = true;
    guard.markStarted(100);
    EXPECT_THROW(guard.check(200, r), std::runtime_error);
    // A throwing run still leaves 200 as the current process, which is why the next check makes no
    // call.
    EXPECT_TRUE(guard.isCurrent(200));
    guard.check(200, r);
    EXPECT_EQ(1, r.calls.load());
}

}  // namespace
