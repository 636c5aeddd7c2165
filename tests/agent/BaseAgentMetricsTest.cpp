// agent::BaseAgent with its process-group metrics and its own process's counters: built with
// the agent, on the agent's clock, log and waits.
#include <gtest/gtest.h>

#include <unistd.h>

#include "collector/CollectorServer.h"
#include "metrics/OSPerformanceMetrics.h"
#include "metrics/ProcessMetrics.h"
#include "support/agent/TestAgent.h"
#include "util/Bitset.h"

namespace {

// The agent is built against a local collector, and its metrics context carries a lock wait of
// 20000 microseconds.
TEST(BaseAgentMetricsTest, TheAgentFindsItsOwnProcessAndCountsItsProcessors) {
    collector::CollectorServer collector;
    bxtest::TestAgent agent(collector.port());
    EXPECT_EQ(20000, agent.getMetricsContext()->metricLockMicros);

    util::ProcessMetrics* processes = agent.getProcessMetrics();
    ASSERT_NE(nullptr, processes);
    // The pattern must select this test process, so the current pid must be among the sampled
    // processes, and the sample must have no error.
    ASSERT_TRUE(processes->setPattern("core_tests"));
    util::ProcessMetrics::Sample sample;
    processes->getMetrics(sample);
    EXPECT_FALSE(sample.info.hasError);
    EXPECT_NE(nullptr, sample.info.processes.get(static_cast<int>(getpid())));

    util::OSPerformanceMetrics* counters = agent.getOSPerformanceMetrics();
    ASSERT_NE(nullptr, counters);
    // Subscribes to counter 17 of 24. getCounters fills 4 of the 8 buffer bytes for it and hands
    // back a result Bitset that the test then deletes.
    Bitset* subscriptions = new Bitset(24);
    subscriptions->set(17);
    counters->setSubscriptions(subscriptions);
    uint8_t buffer[8];
    int64_t ticks = 0;
    int32_t written = 0;
    Bitset* result = nullptr;
    counters->getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
    EXPECT_EQ(4, written);
    ASSERT_NE(nullptr, result);
    EXPECT_TRUE(result->isSet(17));
    delete result;
}

}  // namespace
