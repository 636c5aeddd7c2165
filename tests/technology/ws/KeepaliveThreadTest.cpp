#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "technology/ws/KeepaliveThread.h"
#include "technology/ws/SubAgentCore.h"
#include "technology/ws/WebserverDirectives.h"
#include "technology/ws/config/SnapshotRef.h"

namespace {

using technology::ws::KeepaliveThread;

// Counts the registrations and the clock second at which each one was sent.
class FakeCore : public technology::ws::SubAgentCore {
public:
    std::atomic<int64_t> now{1000};
    std::atomic<int> clockReads{0};
    std::atomic<int> throwOnRound{0};
    std::mutex lock;
    std::vector<int64_t> sentAt;
    std::vector<std::thread::id> sentOn;

    KeepaliveThread::Clock clock() {
        return [this] {
            ++clockReads;
            return now.load();
        };
    }

    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return sentAt.size();
    }

    // Waits until n registrations were sent, or a generous deadline.
    bool waitFor(size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count() < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return count() >= n;
    }

    // Lets the loop read the clock a few more times, so that a registration it was going to
    // send for the current second has been sent.
    void letItTick() {
        const int seen = clockReads.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (clockReads.load() < seen + 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void sendRegistration() override {
        std::lock_guard<std::mutex> guard(lock);
        sentAt.push_back(now.load());
        sentOn.push_back(std::this_thread::get_id());
        if (static_cast<int>(sentAt.size()) == throwOnRound.load()) {
            throw std::runtime_error("send failed");
        }
    }

    technology::ws::ReportPool* getReportPool() override { return nullptr; }
    technology::ws::config::SnapshotRef getConfiguration() override { return technology::ws::config::SnapshotRef(); }
    technology::ws::WebserverDirectives getHostSettings() override { return technology::ws::WebserverDirectives(); }
    bool checkForUpdate(bool) override { return false; }
    util::ForkableLog* getLog() override { return nullptr; }
    void afterFork(bool) override {}
    int32_t getSubAgentConfiguration() override { return -1; }
    uint64_t getSlaveAgentId() override { return 1; }
    util::String getDomainForHost(const util::String&) override { return util::String(); }
    bool checkConfigurationRevision(int32_t*, int32_t*) override { return true; }
    technology::ws::WsaTag* createWsaTag() override { return nullptr; }
    util::Random* getRandomGenerator() override { return nullptr; }
    int32_t getCommunicationMode() override { return 1; }
    int32_t getCrashHandlerMode(int32_t) override { return 0; }
    void customCrashAction() override {}
    bool supportsJsAgent(bool) override { return false; }
};

TEST(KeepaliveThreadTest, FirstRegistrationSixSecondsAfterStartThenEveryEleven) {
    FakeCore core;
    KeepaliveThread keepalive(&core, true);
    keepalive.setClock(core.clock());
    keepalive.setTickMicroseconds(1000);
    keepalive.start(true);
    // send-now registers on the calling thread before the thread runs.
    ASSERT_EQ(1u, core.count());
    EXPECT_EQ(std::this_thread::get_id(), core.sentOn[0]);

    core.letItTick();
    core.now = 1005;
    core.letItTick();
    EXPECT_EQ(1u, core.count());
    core.now = 1006;
    ASSERT_TRUE(core.waitFor(2));
    core.now = 1016;
    core.letItTick();
    EXPECT_EQ(2u, core.count());
    core.now = 1017;
    ASSERT_TRUE(core.waitFor(3));
    // A clock that jumps is followed from where it stands.
    core.now = 1100;
    ASSERT_TRUE(core.waitFor(4));
    keepalive.stop();
    EXPECT_EQ((std::vector<int64_t>{1000, 1006, 1017, 1100}), core.sentAt);
    EXPECT_NE(std::this_thread::get_id(), core.sentOn[1]);
    EXPECT_FALSE(keepalive.isRunning());
}

TEST(KeepaliveThreadTest, WithoutRegistrationAtStartTheFirstGoesAtOnce) {
    FakeCore core;
    KeepaliveThread keepalive(&core, false);
    keepalive.setClock(core.clock());
    keepalive.setTickMicroseconds(1000);
    keepalive.start(false);
    ASSERT_TRUE(core.waitFor(1));
    EXPECT_EQ(1000, core.sentAt[0]);
    core.letItTick();
    EXPECT_EQ(1u, core.count());
    core.now = 1011;
    ASSERT_TRUE(core.waitFor(2));
}

TEST(KeepaliveThreadTest, AFailedRoundDoesNotEndTheRegistrations) {
    FakeCore core;
    core.throwOnRound = 1;
    KeepaliveThread keepalive(&core, false);
    keepalive.setClock(core.clock());
    keepalive.setTickMicroseconds(1000);
    keepalive.start(false);
    ASSERT_TRUE(core.waitFor(1));
    core.now = 1011;
    ASSERT_TRUE(core.waitFor(2));
    keepalive.stop();
    // Stopping twice, or a stopped thread, joins at once.
    keepalive.stop();
}

TEST(KeepaliveThreadTest, StopReturnsWithinOneTick) {
    FakeCore core;
    KeepaliveThread keepalive(&core, true);
    keepalive.setClock(core.clock());
    keepalive.start(false);
    core.letItTick();
    const auto before = std::chrono::steady_clock::now();
    keepalive.stop();
    const auto took = std::chrono::steady_clock::now() - before;
    // One 200 ms tick, with room for a loaded machine.
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(0u, core.count());
}

TEST(KeepaliveThreadTest, RestartsInAForkedChild) {
    FakeCore core;
    KeepaliveThread keepalive(&core, true);
    keepalive.setClock(core.clock());
    keepalive.setTickMicroseconds(1000);
    keepalive.start(false);
    // Fork only once the parent's thread is past its start-up and only reads the clock: forked
    // while it allocates, the child would inherit the allocator's lock held.
    core.letItTick();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's thread does not exist here: start forgets its handle and runs a new one.
        core.now = 2000;
        keepalive.start(true);
        // The new thread has taken its start second before the clock moves on.
        core.letItTick();
        core.now = 2006;
        bool ok = core.waitFor(2);
        keepalive.stop();
        _exit(ok && core.count() == 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    keepalive.stop();
    EXPECT_EQ(0u, core.count());
}

}  // namespace
