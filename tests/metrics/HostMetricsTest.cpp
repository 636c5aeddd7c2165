// util::HostMetrics: error slots, the getters' validation, the filter-rule language and its
// decision cache, the text forms, and the locking between sampling, rules and readers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "agent/Configuration.h"
#include "metrics/HostMetrics.h"
#include "support/LogCapture.h"
#include "util/AprPool.h"
#include "util/AutoLock.h"
#include "util/Exceptions.h"
#include "util/StringList.h"

namespace {

using util::HostMetrics;

// Opens the protected values to the test, as update would fill them.
class Probe : public HostMetrics {
public:
    explicit Probe(const util::MetricsContext* context) : HostMetrics(context) {}

    // The four cpuUsage slots are in the order system, user, idle, wait. Clearing SLOT_CPU lets
    // getCpuUsage check the values instead of reporting the "metric not implemented" error a new
    // object starts with.
    void setCpu(float system, float user, float idle, float wait) {
        cpuUsage[0] = system;
        cpuUsage[1] = user;
        cpuUsage[2] = idle;
        cpuUsage[3] = wait;
        clearError(SLOT_CPU);
    }
    void setLoad(float value) {
        load = value;
        clearError(SLOT_LOAD);
    }
    // The memory slots are in the order total, avail, used; LoadMemoryAndCoreChecks relies on that
    // order.
    void setMemory(int64_t total, int64_t avail, int64_t used) {
        memory[0] = total;
        memory[1] = avail;
        memory[2] = used;
        clearError(SLOT_MEMORY);
    }
    void setCores(uint16_t count) {
        cores = count;
        clearError(SLOT_CORES);
    }
    // Exposes the mutex so a test thread can hold it the way a running sampling would.
    util::Mutex& lock() { return mutex; }
};

class HostMetricsTest : public ::testing::Test {
protected:
    // Every context_ field is set before Probe is built, because Probe receives the address of
    // context_; metricLockMicros is the lock wait in effect when the last test finds
    // setFilterRules giving up.
    HostMetricsTest() : configuration_(log_.get(), "bxtest") {
        context_.log = log_.get();
        context_.pool = pool_.getPool();
        context_.configuration = &configuration_;
        context_.metricLockMicros = 20000;
        metrics_.reset(new Probe(&context_));
    }

    // Getters and setFilterRules write their debug lines only while this flag is set, as
    // GetterDebugLinesNeedTheFlag shows.
    void debugOn() { configuration_.getDebugFlags().debugHostMetricsNative = true; }

    // Declared before configuration_ so it is constructed first; configuration_'s initializer
    // calls log_.get().
    bxtest::LogCapture log_;
    util::AprPool pool_{nullptr, "HostMetricsTest"};
    agent::Configuration configuration_;
    util::MetricsContext context_;
    std::unique_ptr<Probe> metrics_;
};

// Every error slot starts as "metric not implemented". getError rejects both 10 and -1 with
// OutOfRangeException. A getter whose slot holds an error returns false and leaves its
// out-parameter as the caller set it.
TEST_F(HostMetricsTest, NewObjectReportsEveryMetricNotImplemented) {
    for (int slot = 0; slot < HostMetrics::SLOT_COUNT; ++slot) {
        EXPECT_STREQ("metric not implemented", metrics_->getError(slot)) << slot;
    }
    EXPECT_THROW(metrics_->getError(10), util::OutOfRangeException);
    EXPECT_THROW(metrics_->getError(-1), util::OutOfRangeException);
    uint16_t cores = 7;
    EXPECT_FALSE(metrics_->getCores(cores));
    EXPECT_EQ(7, cores);  // untouched
    int64_t faults = 5;
    EXPECT_FALSE(metrics_->getPageFaults(faults));
    util::ArrayList<HostMetrics::Disk> disks;
    EXPECT_FALSE(metrics_->getDisks(disks));
}

// Values of -1 are left out of the sum, and the sum is compared with 100. Totals of 99.25 and
// 100.75 pass, while 100.76 and 99.0 fail. Any other negative value fails with its own message.
TEST_F(HostMetricsTest, CpuTotalsOutsideTheToleranceFail) {
    struct Case {
        float system, user, idle, wait;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {10.0f, 20.0f, 69.25f, 0.0f, true, nullptr},
        {10.0f, 20.0f, 70.75f, 0.0f, true, nullptr},
        {10.0f, 20.0f, 70.76f, 0.0f, false, "Total CPU utilization exceeded tolerance"},
        {10.0f, 20.0f, 69.0f, 0.0f, false, "Total CPU utilization exceeded tolerance"},
        // -1 means not read: left out of the total.
        {10.0f, 20.0f, 70.0f, -1.0f, true, nullptr},
        {10.0f, 20.0f, 70.0f, -0.5f, false, "Invalid negative CPU usage"},
    };
    for (const Case& c : cases) {
        metrics_->setCpu(c.system, c.user, c.idle, c.wait);
        float out[4] = {0, 0, 0, 0};
        // Streaming idle and wait names the failing row, since those are the only columns that
        // vary.
        EXPECT_EQ(c.ok, metrics_->getCpuUsage(out)) << c.idle << " " << c.wait;
        if (c.error == nullptr) {
            EXPECT_EQ(nullptr, metrics_->getError(HostMetrics::SLOT_CPU));
        } else {
            EXPECT_STREQ(c.error, metrics_->getError(HostMetrics::SLOT_CPU));
        }
        // The values are copied out also when the check fails.
        EXPECT_FLOAT_EQ(c.system, out[0]);
        EXPECT_FLOAT_EQ(c.idle, out[2]);
        EXPECT_FLOAT_EQ(c.wait, out[3]);
    }
}

// Here -1 means not read and is accepted, while -0.5 fails as negative. For memory, a total of -1
// passes through unchanged, but avail -2 and used -9 both come back as INT64_MAX. A core count of
// 0 is an error.
TEST_F(HostMetricsTest, LoadMemoryAndCoreChecks) {
    float load = 0;
    metrics_->setLoad(-1.0f);
    EXPECT_TRUE(metrics_->getLoad(load));
    EXPECT_FLOAT_EQ(-1.0f, load);
    metrics_->setLoad(-0.5f);
    EXPECT_FALSE(metrics_->getLoad(load));
    EXPECT_STREQ("negative load", metrics_->getError(HostMetrics::SLOT_LOAD));

    int64_t memory[3] = {0, 0, 0};
    metrics_->setMemory(-1, -2, -9);
    EXPECT_TRUE(metrics_->getMemory(memory));
    EXPECT_EQ(-1, memory[0]);
    EXPECT_EQ(INT64_MAX, memory[1]);
    EXPECT_EQ(INT64_MAX, memory[2]);

    uint16_t cores = 9;
    metrics_->setCores(0);
    EXPECT_FALSE(metrics_->getCores(cores));
    EXPECT_STREQ("number of cores is 0", metrics_->getError(HostMetrics::SLOT_CORES));
    metrics_->setCores(4);
    EXPECT_TRUE(metrics_->getCores(cores));
    EXPECT_EQ(4, cores);
}

// The CPU line lists user, sys, wait, idle with one decimal place, which is not the storage order.
// getCores still logs a line when its slot holds an error, here the initial one.
TEST_F(HostMetricsTest, GetterDebugLinesNeedTheFlag) {
    metrics_->setCpu(10.0f, 20.0f, 70.0f, 0.0f);
    float out[4];
    metrics_->getCpuUsage(out);
    EXPECT_FALSE(log_.contains("hostmetrics (cpu)"));
    debugOn();
    metrics_->getCpuUsage(out);
    EXPECT_TRUE(log_.has("hostmetrics (cpu) - %user: 20.0, %sys: 10.0, %wait: 0.0, %idle: 70.0"));
    uint16_t cores;
    metrics_->getCores(cores);
    EXPECT_TRUE(log_.has("hostmetrics (cores) - error: metric not implemented"));
}

// ---- filter rules ----

TEST_F(HostMetricsTest, RuleTable) {
    // A nic rule takes (os, pattern) and a disk rule takes (os, fstype, mount). Keyword and OS are
    // matched without regard to case or spaces, and the OS may be a wildcard such as l?nux. A rule
    // for another OS parses but adds nothing. A wrong argument count, an unknown keyword or an
    // empty text fails.
    struct Case {
        const char* rule;
        bool valid;
        size_t disks;
        size_t nics;
    };
    const Case cases[] = {
        {"nic(linux,eth*)", true, 0, 1},
        {"NIC( LINUX , ETH* )", true, 0, 1},
        {"disk(linux,tmpfs,*)", true, 1, 0},
        {"disk(l?nux,ext4,/boot)", true, 1, 0},
        {"nic(windows,eth*)", true, 0, 0},  // another system: accepted, no effect
        {"disk(aix,jfs,/)", true, 0, 0},
        {"nic(linux)", false, 0, 0},
        {"disk(linux,ext4)", false, 0, 0},
        {"disk(linux,ext4,/,x)", false, 0, 0},
        {"cpu(linux,x)", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        HostMetrics::DiskRuleList disks;
        util::ArrayList<util::String> nics;
        // parseFilterRule appends to the lists passed in, so each row uses fresh lists to count
        // only its own rule.
        EXPECT_EQ(c.valid, metrics_->parseFilterRule(c.rule, disks, nics)) << c.rule;
        EXPECT_EQ(c.disks, disks.size()) << c.rule;
        EXPECT_EQ(c.nics, nics.size()) << c.rule;
    }
    HostMetrics::DiskRuleList disks;
    util::ArrayList<util::String> nics;
    // Surrounding spaces are trimmed, and a disk rule is stored as the pair (fstype, mount)
    // without its OS.
    ASSERT_TRUE(metrics_->parseFilterRule(" disk( linux , tmpfs , /dev/shm ) ", disks, nics));
    EXPECT_STREQ("tmpfs", disks[0].first.c_str());
    EXPECT_STREQ("/dev/shm", disks[0].second.c_str());
}

TEST_F(HostMetricsTest, MalformedPiecesFailTheCallButTheGoodOnesApply) {
    // The first argument holds inclusions and the second exclusions, each split on ';'. A
    // malformed piece is logged as a warning naming its list and makes the call return false, but
    // the valid pieces (nic lo included, eth* excluded) still take effect.
    EXPECT_FALSE(metrics_->setFilterRules("nic(linux);nic(linux,lo)", "disk(linux,ext4);nic(linux,eth*);;"));
    EXPECT_EQ("warning", log_.levelOf("Error parsing inclusions rule nic(linux)"));
    EXPECT_EQ("warning", log_.levelOf("Error parsing exclusions rule disk(linux,ext4)"));
    // A reference, so the checks after the second setFilterRules see the rules that replaced
    // these.
    const HostMetrics::FilterRules& rules = metrics_->getFilterRules();
    EXPECT_EQ(1u, rules.nicInclusions.size());
    EXPECT_EQ(1u, rules.nicExclusions.size());
    EXPECT_TRUE(metrics_->isNicExcluded("eth0"));

    // Empty pieces are skipped; both rules apply.
    EXPECT_TRUE(metrics_->setFilterRules("", "nic(linux,eth0);;nic(linux,eth1)"));
    EXPECT_EQ(0u, rules.nicInclusions.size());
    EXPECT_EQ(2u, rules.nicExclusions.size());
    EXPECT_TRUE(metrics_->isNicExcluded("eth1"));
    EXPECT_FALSE(metrics_->isNicExcluded("eth2"));
}

// With no rules nothing is excluded. A matching inclusion overrides a matching exclusion: eth1
// matches ETH* but is included, and tmpfs on /dev/shm beats tmpfs,*. The fstype comparison ignores
// case, as TMPFS shows.
TEST_F(HostMetricsTest, ExclusionDecisionsWithInclusionsWinning) {
    EXPECT_FALSE(metrics_->isNicExcluded("eth0"));  // no rules: nothing dropped
    EXPECT_FALSE(metrics_->isDiskExcluded("tmpfs", "/run"));
    ASSERT_TRUE(metrics_->setFilterRules("disk(*,tmpfs,/dev/shm);nic(linux,eth1)", "disk(linux,tmpfs,*);nic(LINUX,ETH*)"));
    EXPECT_TRUE(metrics_->isNicExcluded("eth0"));
    EXPECT_FALSE(metrics_->isNicExcluded("eth1"));
    EXPECT_FALSE(metrics_->isNicExcluded("lo"));
    EXPECT_TRUE(metrics_->isDiskExcluded("tmpfs", "/run"));
    EXPECT_TRUE(metrics_->isDiskExcluded("TMPFS", "/tmp"));
    EXPECT_FALSE(metrics_->isDiskExcluded("tmpfs", "/dev/shm"));
    EXPECT_FALSE(metrics_->isDiskExcluded("ext4", "/"));
    // Inclusions alone exclude nothing.
    ASSERT_TRUE(metrics_->setFilterRules("nic(linux,eth1)", ""));
    EXPECT_FALSE(metrics_->isNicExcluded("eth0"));
}

// Decisions are cached under keys "nic|name" and "disk|fstype|mount". The applied-filter line
// drops the OS from each rule and prints an empty list as "[  ]".
TEST_F(HostMetricsTest, CacheKeysAndTheAppliedFilterText) {
    debugOn();
    ASSERT_TRUE(metrics_->setFilterRules("disk(*,tmpfs,/dev/shm)", "nic(linux,eth*)"));
    EXPECT_TRUE(log_.has("in-/exclusions (applied filter):  filterRules: { inclusions: { disk: [ ( tmpfs, /dev/shm ) ], "
                         "nic: [  ] }, exclusions: { disk: [  ], nic: [ eth* ] }, cache: {  } }"));
    EXPECT_TRUE(log_.has("in-/exclusions (inclusions tokens): [ disk(*,tmpfs,/dev/shm) ]"));
    EXPECT_TRUE(log_.has("Server updated exclusions: nic(linux,eth*)"));

    EXPECT_TRUE(metrics_->isNicExcluded("eth0"));
    EXPECT_TRUE(log_.has("in-/exclusions (updated cache):  { nic|eth0: true }"));
    EXPECT_FALSE(metrics_->isDiskExcluded("tmpfs", "/dev/shm"));
    const HostMetrics::DecisionCache& cache = metrics_->getFilterRules().cache;
    ASSERT_NE(nullptr, cache.get("nic|eth0"));
    EXPECT_TRUE(*cache.get("nic|eth0"));
    ASSERT_NE(nullptr, cache.get("disk|tmpfs|/dev/shm"));
    EXPECT_FALSE(*cache.get("disk|tmpfs|/dev/shm"));
    EXPECT_EQ(2u, cache.size());

    // A cached answer is not recomputed (no second cache line); new rules empty the cache.
    EXPECT_TRUE(metrics_->isNicExcluded("eth0"));
    // The cache line is logged only when a decision is computed, so a count of 1 shows the second
    // query was answered from the cache.
    EXPECT_EQ(1, log_.count("{ nic|eth0: true }"));
    ASSERT_TRUE(metrics_->setFilterRules("", ""));
    // cache is a reference into the current rules, so replacing the rules is seen here as an empty
    // cache.
    EXPECT_EQ(0u, cache.size());
    EXPECT_FALSE(metrics_->isNicExcluded("eth0"));
}

// Lists print as "[ a, b ]" with two spaces when empty, and pairs print as "( a, b )". A Disk
// prints name, fstype, total, avail, used in that order.
TEST_F(HostMetricsTest, TextForms) {
    util::ArrayList<util::SymmetricPair<util::String> > pairs;
    EXPECT_STREQ("[  ]", util::toString(pairs).c_str());
    pairs.add(util::SymmetricPair<util::String>("a", "b"));
    pairs.add(util::SymmetricPair<util::String>("c", "d"));
    EXPECT_STREQ("( a, b )", util::toString(pairs[0]).c_str());
    EXPECT_STREQ("[ ( a, b ), ( c, d ) ]", util::toString(pairs).c_str());
    HostMetrics::Disk disk;
    strcpy(disk.name, "/");
    strcpy(disk.fstype, "ext4");
    disk.total = 10;
    disk.avail = 4;
    disk.used = 6;
    EXPECT_STREQ("{ /, ext4, 10, 4, 6 }", disk.toString().c_str());
}

// While another thread holds the mutex, setFilterRules returns false and logs a warning, and the
// earlier rules keep deciding.
TEST_F(HostMetricsTest, RuleChangeGivesUpWhileASamplingHoldsTheLock) {
    ASSERT_TRUE(metrics_->setFilterRules("", "nic(linux,eth0)"));
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        // The guard keeps the mutex until done is set, standing in for a sampling that takes long.
        util::AutoLock<util::Mutex> guard(&metrics_->lock());
        held = true;
        while (!done) {
            std::this_thread::yield();
        }
    });
    // Waits until the lock is really held so that setFilterRules is sure to contend for it.
    while (!held) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(metrics_->setFilterRules("", "nic(linux,eth1)"));
    done = true;
    sampler.join();
    EXPECT_EQ("warning", log_.levelOf("Unable to acquire mutex for updating inclusion/exclusion rules - collecting host "
                                      "metrics taking long or hanging?"));
    EXPECT_TRUE(metrics_->isNicExcluded("eth0"));  // the old rules stay
    EXPECT_FALSE(metrics_->isNicExcluded("eth1"));
}

}  // namespace
