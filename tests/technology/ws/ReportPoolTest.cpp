/*
 * Tests ReportPoolImpl, which hands out ReportProtocol objects made by a ReportFactory and keeps
 * released ones for reuse. The fixture's WatchedSink sets a flag when it is deleted, which shows
 * that the pool owns the factory and the factory owns the sink. Other tests cover the cap and the
 * trim on pooled reports, and AutoReport, which gives its report back at most once. The last test
 * checks reinitializeAfterFork: a forked child can still use a pool whose lock a parent thread
 * held when the fork happened.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/RecordingVisitor.h"
#include "technology/ws/AutoReport.h"
#include "technology/ws/ReportFactory.h"
#include "technology/ws/ReportPoolImpl.h"
#include "technology/ws/ReportProtocol.h"
#include "util/AprPool.h"

namespace {

using technology::ws::AutoReport;
using technology::ws::ReportFactory;
using technology::ws::ReportPoolImpl;
using technology::ws::ReportProtocol;

// A sink that tells when it is deleted, to show who owns it.
struct WatchedSink : bxtest::CapturingSink {
    bool* deleted;
    explicit WatchedSink(bool* flag) : deleted(flag) {}
    ~WatchedSink() override { *deleted = true; }
};

struct ReportPoolTest : ::testing::Test {
    util::AprPool apr{nullptr, util::String()};
    bool sinkDeleted = false;
    // Each test hands this raw pointer to a ReportFactory and lets the pool delete it through that
    // chain, so the fixture never deletes it.
    WatchedSink* sink = new WatchedSink(&sinkDeleted);
};

TEST_F(ReportPoolTest, ReportsAreReusedAndBoundToTheSink) {
    {
        // The pool keeps the slave agent id it was given (77) and reports it through
        // getSlaveAgentId.
        ReportPoolImpl pool(new ReportFactory(nullptr, sink), 77, apr.getPool());
        EXPECT_EQ(77u, pool.getSlaveAgentId());
        ReportProtocol* report = pool.acquire();
        ASSERT_NE(nullptr, report);
        const int32_t state = 0;
        // A pooled report writes straight to the factory's sink, so one datagram appears.
        report->writeSubAgentState(77, &state);
        EXPECT_EQ(1u, sink->datagrams.size());
        pool.release(report);
        // A released report is the one the next acquire returns, not a fresh one.
        EXPECT_EQ(report, pool.acquire());
        pool.release(report);
        EXPECT_FALSE(sinkDeleted);
    }
    // The pool ends the factory, and the factory the sink.
    EXPECT_TRUE(sinkDeleted);
}

// All 129 reports are taken out and then released. Once 101 are back, the capacity reads 128, and
// with 128 back the pool is full. Releasing the 129th into a full pool trims the pooled count to
// 64.
TEST_F(ReportPoolTest, KeepsAtMost128AndTrimsTo64) {
    ReportPoolImpl pool(new ReportFactory(nullptr, sink), 1, apr.getPool());
    std::vector<ReportProtocol*> out;
    for (int i = 0; i < 129; ++i) {
        out.push_back(pool.acquire());
    }
    for (int i = 0; i < 101; ++i) {
        pool.release(out[i]);
    }
    EXPECT_EQ(128u, pool.getCapacity());
    for (int i = 101; i < 128; ++i) {
        pool.release(out[i]);
    }
    EXPECT_EQ(128u, pool.getPooledCount());
    pool.release(out[128]);
    EXPECT_EQ(64u, pool.getPooledCount());
}

// AutoReport acquires in its constructor. An explicit release() gives the report back and clears
// the holder. A second release(), and the destructor after it, must add nothing to the pool.
TEST_F(ReportPoolTest, AutoReportGivesItsReportBackOnce) {
    ReportPoolImpl pool(new ReportFactory(nullptr, sink), 1, apr.getPool());
    ReportProtocol* held = nullptr;
    {
        AutoReport report(&pool);
        ASSERT_TRUE(report.isHeld());
        held = report.get();
        report.release();
        EXPECT_FALSE(report.isHeld());
        EXPECT_EQ(nullptr, report.get());
        report.release();
        EXPECT_EQ(1u, pool.getPooledCount());
    }
    // Leaving the scope after the explicit release gives nothing back a second time.
    EXPECT_EQ(1u, pool.getPooledCount());
    {
        // Only one report is pooled, so the new holder gets that same report. The count is 0 while
        // it is held and 1 again when the scope ends.
        AutoReport again(&pool);
        EXPECT_EQ(held, again.get());
        EXPECT_EQ(0u, pool.getPooledCount());
    }
    EXPECT_EQ(1u, pool.getPooledCount());
    // A default-constructed AutoReport holds nothing, and release() on it must not touch any pool.
    AutoReport none;
    EXPECT_FALSE(none.isHeld());
    none.release();
}

// A factory whose first creation waits until it is let go: the pool lock stays held meanwhile.
struct StallingFactory : ReportFactory {
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> stalled{false};
    explicit StallingFactory(technology::ws::ReportSink* sink) : ReportFactory(nullptr, sink) {}
    ReportProtocol* create() override {
        // exchange returns the previous value, so only the first create() call stalls and later
        // calls go straight to the base factory. entered tells the test thread that the stall has
        // begun, and release ends it.
        if (!stalled.exchange(true)) {
            entered = true;
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return ReportFactory::create();
    }
};

// The holder thread acquires from an empty pool, so the pool calls create(), which stalls while
// the pool lock is held. The parent forks only after entered is set. In the child, alarm(20) ends
// the process with SIGALRM if acquire hangs. The child's copy of stalled is already true, so its
// create() does not wait. The parent then lets the holder go, joins it and checks the child's exit
// status.
TEST_F(ReportPoolTest, AForkedChildUsesThePoolThoughAParentThreadHeldItsLock) {
    StallingFactory* factory = new StallingFactory(sink);
    ReportPoolImpl pool(factory, 1, apr.getPool());
    std::thread holder([&] { pool.release(pool.acquire()); });
    while (!factory->entered.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        // The holder does not exist here; without a new lock this would wait for ever.
        pool.reinitializeAfterFork();
        ReportProtocol* report = pool.acquire();
        pool.release(report);
        // _exit ends the child without running exit handlers or test teardown. The status is 0
        // only if a report was obtained and came back to the pool.
        _exit(report != nullptr && pool.getPooledCount() == 1 ? 0 : 1);
    }
    factory->release = true;
    holder.join();
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
