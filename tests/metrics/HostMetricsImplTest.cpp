// util::HostMetricsImpl against a fixture tree of /proc, /sys, /etc/mtab and /dev, with the
// system calls it depends on scripted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "agent/Configuration.h"
#include "metrics/HostMetrics.h"
#include "metrics/HostMetricsImpl.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "util/AprPool.h"

namespace {

using util::HostMetrics;

// What the scripted system calls answer. Paths without a scripted answer get the real stat;
// statvfs answers only for scripted mount points.
struct FakeSystem {
    // Answer for _SC_NPROCESSORS_CONF only; other sysconf names go to the real call.
    long processors = 4;
    // Makes fakeSysinfo fail with -1, as the load test does after its first sampling.
    bool sysinfoFails = false;
    unsigned long load = 98304;  // 1.5 in 16-bit fixed point
    std::string release = "6.1.0-test";
    // Returned by the scripted now call. The idle-time test advances it by 1000000 per second.
    apr_time_t now = 0;
    // Keyed by the full path that statvfs is asked about, so mount points are scripted under their
    // full fixture paths.
    std::map<std::string, struct statvfs> sizes;
    // Scripted stat answers, used to make a plain fixture file look like a block device with a
    // device number.
    std::map<std::string, struct stat> stats;
};

// The scripted calls are plain functions with no context argument, so they reach the current
// FakeSystem through this pointer. The fixture sets it in its constructor and clears it in its
// destructor. The idle-time test sets its own for each case.
FakeSystem* fake = nullptr;

long fakeSysconf(int name) { return name == _SC_NPROCESSORS_CONF ? fake->processors : sysconf(name); }

int fakeSysinfo(struct sysinfo* out) {
    if (fake->sysinfoFails) {
        return -1;
    }
    // Zeroed first so that only the one-minute load in loads[0] carries a value.
    memset(out, 0, sizeof(*out));
    out->loads[0] = fake->load;
    return 0;
}

int fakeStatvfs(const char* path, struct statvfs* out) {
    auto found = fake->sizes.find(path);
    if (found == fake->sizes.end()) {
        return -1;
    }
    *out = found->second;
    return 0;
}

int fakeStat(const char* path, struct stat* out) {
    auto found = fake->stats.find(path);
    if (found == fake->stats.end()) {
        return ::stat(path, out);
    }
    *out = found->second;
    return 0;
}

// snprintf cuts the release text to the caller's buffer size.
void fakeRelease(char* buffer, size_t size) { snprintf(buffer, size, "%s", fake->release.c_str()); }

apr_time_t fakeNow() { return fake->now; }

// Two processors with no physical id lines, so the core count falls back to the configured
// processor count.
const char* const CPUINFO_PLAIN = "processor\t: 0\nmodel name\t: test\n\nprocessor\t: 1\n";
// With these kB values, free memory is 100 + 50 + 200 + 10 + 40 = 400 kB and used is 1000 − 400 =
// 600 kB.
const char* const MEMINFO =
    "MemTotal:       1000 kB\nMemFree:         100 kB\nBuffers:          50 kB\nCached:          200 kB\n"
    "SwapCached:       10 kB\nSReclaimable:     40 kB\nSwapTotal:       500 kB\nSwapFree:        400 kB\n";

class HostMetricsImplTest : public ::testing::Test {
protected:
    // fake is set first, and the /proc, /etc and /sys fixtures are written, before HostMetricsImpl
    // is built last. All system paths are rooted at the temp directory.
    HostMetricsImplTest() : configuration_(log_.get(), "bxtest") {
        fake = &system_;
        context_.log = log_.get();
        context_.pool = pool_.getPool();
        context_.configuration = &configuration_;
        context_.systemPaths = util::SystemPaths(util::String(root_.path().c_str()));
        context_.systemCalls.sysconf = &fakeSysconf;
        context_.systemCalls.sysinfo = &fakeSysinfo;
        context_.systemCalls.statvfs = &fakeStatvfs;
        context_.systemCalls.stat = &fakeStat;
        context_.systemCalls.osRelease = &fakeRelease;
        context_.systemCalls.now = &fakeNow;
        write("proc/cpuinfo", CPUINFO_PLAIN);
        write("proc/meminfo", MEMINFO);
        write("proc/vmstat", "pgfault 99\npgmajfault 1234\n");
        // The base sample: 1000 ticks in the first eight columns, against which the next update
        // computes differences.
        write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 1 2 3\n");
        write("proc/diskstats", "");
        write("etc/mtab", "");
        mkdir((root_.path() + "/sys/class/net").c_str(), 0755);
        metrics_.reset(new util::HostMetricsImpl(&context_));
    }
    // Cleared so that a later test cannot reach this fixture's FakeSystem after it is gone.
    ~HostMetricsImplTest() override { fake = nullptr; }

    void write(const std::string& name, const std::string& text) { root_.write(name, text); }
    std::string path(const std::string& name) const { return root_.file(name); }
    void debugOn() { configuration_.getDebugFlags().debugHostMetricsNative = true; }

    // A null argument leaves that file out. The mkdir at the end makes sure the interface
    // directory exists even when no file was written; its failure when the directory already
    // exists is ignored.
    void addInterface(const std::string& name, const char* type, const char* speed, const char* rx, const char* tx) {
        const std::string base = "sys/class/net/" + name + "/";
        if (type != nullptr) {
            write(base + "type", type);
        }
        if (speed != nullptr) {
            write(base + "speed", speed);
        }
        if (rx != nullptr) {
            write(base + "statistics/rx_bytes", rx);
        }
        if (tx != nullptr) {
            write(base + "statistics/tx_bytes", tx);
        }
        mkdir(path(base).c_str(), 0755);
    }

    // A mount point directory of the fixture with scripted sizes: 4 KiB fragments.
    std::string mountPoint(const std::string& name, unsigned long blocks) {
        const std::string dir = path("mnt/" + name);
        // The .keep file makes the mount point an existing directory in the fixture.
        write("mnt/" + name + "/.keep", "");
        struct statvfs sizes;
        memset(&sizes, 0, sizeof(sizes));
        sizes.f_frsize = 4096;
        sizes.f_blocks = blocks;
        // A quarter of the blocks is available to unprivileged users and half is free. For 100
        // blocks that is 25 and 50.
        sizes.f_bfree = blocks / 2;
        sizes.f_bavail = blocks / 4;
        system_.sizes[dir] = sizes;
        return dir;
    }

    void blockDevice(const std::string& name, unsigned major, unsigned minor) {
        // The leading "/" is dropped so that "/dev/sda1" lands under the fixture root. The
        // scripted stat then reports the file as a block device with the given major and minor.
        write(name.substr(1), "");
        struct stat info;
        memset(&info, 0, sizeof(info));
        info.st_mode = S_IFBLK | 0660;
        info.st_rdev = makedev(major, minor);
        system_.stats[path(name.substr(1))] = info;
    }

    const HostMetrics::Disk* findDisk(const util::ArrayList<HostMetrics::Disk>& disks, const std::string& name) {
        for (const HostMetrics::Disk& disk : disks) {
            if (name == disk.name) {
                return &disk;
            }
        }
        return nullptr;
    }

    // A failed getDisks is reported, but the list is returned anyway.
    util::ArrayList<HostMetrics::Disk> disks() {
        util::ArrayList<HostMetrics::Disk> out;
        EXPECT_TRUE(metrics_->getDisks(out));
        return out;
    }

    // system_ comes first so that fake points at a live object. root_ comes before context_, whose
    // system paths use its directory. metrics_ comes last and is destroyed first.
    FakeSystem system_;
    bxtest::TempDir root_;
    bxtest::LogCapture log_;
    util::AprPool pool_{nullptr, "HostMetricsImplTest"};
    agent::Configuration configuration_;
    util::MetricsContext context_;
    std::unique_ptr<util::HostMetricsImpl> metrics_;
};

// ---- CPU ----

TEST_F(HostMetricsImplTest, FirstSamplePrimesSecondGivesPercentages) {
    // The first sampling only keeps the counters. Percentages need a second one.
    metrics_->update();
    float cpu[4];
    EXPECT_FALSE(metrics_->getCpuUsage(cpu));
    EXPECT_STREQ("cpu usages not available on first run", metrics_->getError(HostMetrics::SLOT_CPU));

    // 1000 more ticks: user 100 + nice 100, system 50 + irq 25 + softirq 25, idle 600,
    // iowait 50 + steal 50; guest columns are not counted.
    write("proc/stat", "cpu  200 100 150 1400 50 25 25 50 999 999\n");
    metrics_->update();
    ASSERT_TRUE(metrics_->getCpuUsage(cpu));
    // Index 0 is system time (system + irq + softirq = 100 of 1000 ticks), 1 is user (user + nice
    // = 200), 2 is idle (600) and 3 is wait (iowait + steal = 100).
    EXPECT_FLOAT_EQ(10.0f, cpu[0]);
    EXPECT_FLOAT_EQ(20.0f, cpu[1]);
    EXPECT_FLOAT_EQ(60.0f, cpu[2]);
    EXPECT_FLOAT_EQ(10.0f, cpu[3]);
}

TEST_F(HostMetricsImplTest, EightColumnLineStillGivesPercentagesWithADebugLine) {
    debugOn();
    write("proc/stat", "cpu 100 0 100 800 0 0 0 0\n");
    metrics_->update();
    // The differences are user 50, system 50 and idle 100, 200 ticks in all, giving 25 %, 25 % and
    // 50 %. The debug line is written because debugOn was called.
    write("proc/stat", "cpu 150 0 150 900 0 0 0 0\n");
    metrics_->update();
    float cpu[4];
    ASSERT_TRUE(metrics_->getCpuUsage(cpu));
    EXPECT_FLOAT_EQ(25.0f, cpu[0]);
    EXPECT_FLOAT_EQ(25.0f, cpu[1]);
    EXPECT_FLOAT_EQ(50.0f, cpu[2]);
    EXPECT_TRUE(log_.has("Warning: /proc/stat may provide less expected CPU time contributing values - CPU times may "
                         "be inaccurate compared to system tools"));
}

TEST_F(HostMetricsImplTest, BrokenStatLines) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"intr 1 2 3\n", "Format of /proc/stat to read cpu usages is invalid"},
        {"\n", "Format of /proc/stat to read cpu usages is invalid"},
        {"cpu 1 2 -3 4\n", "Invalid (negative) value in /proc/stat line 'cpu'"},
    };
    // Each broken text is a separate update. The CPU slot carries the message of the latest one.
    for (const auto& c : cases) {
        write("proc/stat", c.text);
        metrics_->update();
        EXPECT_STREQ(c.error, metrics_->getError(HostMetrics::SLOT_CPU)) << c.text;
    }
    unlink(path("proc/stat").c_str());
    metrics_->update();
    EXPECT_STREQ("unable to open /proc/stat for reading", metrics_->getError(HostMetrics::SLOT_CPU));
}

TEST_F(HostMetricsImplTest, EqualTotalsKeepTheLastPercentages) {
    metrics_->update();
    write("proc/stat", "cpu 150 0 150 900 0 0 0 0 0 0\n");
    metrics_->update();
    float cpu[4];
    ASSERT_TRUE(metrics_->getCpuUsage(cpu));
    // The same total again: no time elapsed, no division; the counters are still taken.
    write("proc/stat", "cpu 150 0 150 900 0 0 0 0 0 0\n");
    // Between the second and third sampling the total does not change, so no percentages are given
    // and the slot says why.
    metrics_->update();
    EXPECT_FALSE(metrics_->getCpuUsage(cpu));
    EXPECT_STREQ("cpu usages not available: no time elapsed", metrics_->getError(HostMetrics::SLOT_CPU));
    write("proc/stat", "cpu 250 0 150 1000 0 0 0 0 0 0\n");
    metrics_->update();
    // The difference to the previous sampling is user 100 and idle 100, out of 200, so user is 50
    // % and system 0 %.
    ASSERT_TRUE(metrics_->getCpuUsage(cpu));
    EXPECT_FLOAT_EQ(50.0f, cpu[1]);
    EXPECT_FLOAT_EQ(0.0f, cpu[0]);
}

// Each case builds its own configuration and context, because hasidletimebug must be parsed before
// HostMetricsImpl is constructed. A 279 el6 release under "auto" takes the fallback, a 358 one
// does not, "true" always takes it and "false" never does.
TEST(HostMetricsIdleTimeBug, FallbackByKernelReleaseAndSetting) {
    const struct {
        const char* setting;
        const char* release;
        bool fallback;
    } cases[] = {
        {"auto", "2.6.32-279.el6.x86_64", true}, {"auto", "2.6.32-358.el6.x86_64", false},
        {"true", "2.6.32-358.el6.x86_64", true}, {"true", "6.1.0", true},
        {"false", "2.6.32-279.el6.x86_64", false},
    };
    for (const auto& c : cases) {
        bxtest::TempDir root;
        root.write("proc/stat", "cpu 100 0 100 800 0 0 0 0 0 0\n");
        root.write("proc/cpuinfo", CPUINFO_PLAIN);
        bxtest::LogCapture log;
        util::AprPool pool(nullptr, "idle");
        agent::Configuration configuration(log.get(), "bxtest");
        const std::string option = std::string("hasidletimebug=") + c.setting;
        const char* arguments[] = {option.c_str()};
        configuration.parseArguments(1, arguments, false);
        FakeSystem system;
        system.release = c.release;
        system.processors = 2;
        // apr_time_t counts microseconds, so the +1000000 below is one second.
        system.now = 1000000000;  // 100000 hundredths
        fake = &system;
        util::MetricsContext context;
        context.log = log.get();
        context.pool = pool.getPool();
        context.configuration = &configuration;
        context.systemPaths = util::SystemPaths(util::String(root.path().c_str()));
        context.systemCalls.sysconf = &fakeSysconf;
        context.systemCalls.osRelease = &fakeRelease;
        context.systemCalls.now = &fakeNow;
        util::HostMetricsImpl metrics(&context);
        metrics.update();
        EXPECT_EQ(c.fallback, metrics.hasIdleTimeBug()) << c.setting << " " << c.release;
        EXPECT_EQ(c.fallback, log.has("Kernel has idle time bug. Using fallback for cpu times!"));
        if (c.fallback) {
            // 2 logical processors over 1 s: 200 hundredths; user 20, system 30, wait 10.
            root.write("proc/stat", "cpu 120 0 130 800 10 0 0 0 0 0\n");
            system.now += 1000000;
            metrics.update();
            float cpu[4];
            ASSERT_TRUE(metrics.getCpuUsage(cpu));
            // System is 30/200 = 15 %, user 20/200 = 10 % and wait 10/200 = 5 %. Idle is the
            // remaining 70 % even though the idle column did not change.
            EXPECT_FLOAT_EQ(15.0f, cpu[0]);
            EXPECT_FLOAT_EQ(10.0f, cpu[1]);
            EXPECT_FLOAT_EQ(5.0f, cpu[3]);
            EXPECT_FLOAT_EQ(70.0f, cpu[2]);
        }
        // Cleared at the end of each case, because system lives only inside this loop body.
        fake = nullptr;
    }
}

// ---- cores, load, memory, page faults ----

TEST_F(HostMetricsImplTest, CoresFromPhysicalAndCoreIds) {
    std::string cpuinfo;
    // Two packages of four cores with two threads each.
    for (int p = 0; p < 16; ++p) {
        // physical id is p/8 (0 or 1) and core id is p%4 (0 to 3), so 16 processors give 2 × 4 = 8
        // distinct cores.
        cpuinfo += "processor\t: " + std::to_string(p) + "\nphysical id\t: " + std::to_string(p / 8) +
                   "\ncore id\t\t: " + std::to_string(p % 4) + "\nflags\t\t: fpu vme\n\n";
    }
    write("proc/cpuinfo", cpuinfo);
    system_.processors = 16;
    metrics_->update();
    uint16_t cores = 0;
    ASSERT_TRUE(metrics_->getCores(cores));
    EXPECT_EQ(8, cores);
    // Logical processors are the configured count from sysconf, 16.
    EXPECT_EQ(16, metrics_->getLogicalProcessors());
    // Known cores are not read again.
    unlink(path("proc/cpuinfo").c_str());
    metrics_->update();
    ASSERT_TRUE(metrics_->getCores(cores));
    EXPECT_EQ(8, cores);
}

TEST_F(HostMetricsImplTest, CoresWithoutPhysicalIdsAreTheConfiguredCount) {
    system_.processors = 6;
    metrics_->update();
    uint16_t cores = 0;
    ASSERT_TRUE(metrics_->getCores(cores));
    EXPECT_EQ(6, cores);
    EXPECT_EQ(6, metrics_->getLogicalProcessors());
}

TEST_F(HostMetricsImplTest, CoreFailuresAreRetried) {
    // A failed sysconf and then a missing cpuinfo each leave their own message. The third update,
    // with both restored, succeeds.
    system_.processors = -1;
    metrics_->update();
    EXPECT_STREQ("unable to determine number of configured processors via sysconf(_SC_NPROCESSORS_CONF)",
                 metrics_->getError(HostMetrics::SLOT_CORES));
    system_.processors = 2;
    unlink(path("proc/cpuinfo").c_str());
    metrics_->update();
    EXPECT_STREQ("unable to open /proc/cpuinfo for reading", metrics_->getError(HostMetrics::SLOT_CORES));
    write("proc/cpuinfo", CPUINFO_PLAIN);
    metrics_->update();
    uint16_t cores = 0;
    EXPECT_TRUE(metrics_->getCores(cores));
    // The 2 comes from the configured count, because CPUINFO_PLAIN has no physical ids.
    EXPECT_EQ(2, cores);
}

TEST_F(HostMetricsImplTest, LoadMemorySwapAndPageFaults) {
    metrics_->update();
    float load = 0;
    ASSERT_TRUE(metrics_->getLoad(load));
    EXPECT_FLOAT_EQ(1.5f, load);
    int64_t memory[3];
    ASSERT_TRUE(metrics_->getMemory(memory));
    EXPECT_EQ(1000 * 1024, memory[0]);
    // From the fixture: 100 + 50 + 200 + 10 + 40 = 400 kB, times 1024 to give bytes.
    EXPECT_EQ(400 * 1024, memory[1]);  // free + buffers + cached + swap cached + reclaimable
    EXPECT_EQ(600 * 1024, memory[2]);
    int64_t swap[3];
    ASSERT_TRUE(metrics_->getSwap(swap));
    EXPECT_EQ(500 * 1024, swap[0]);
    EXPECT_EQ(400 * 1024, swap[1]);
    // Swap used is SwapTotal − SwapFree: 500 − 400 = 100 kB.
    EXPECT_EQ(100 * 1024, swap[2]);
    int64_t faults = 0;
    ASSERT_TRUE(metrics_->getPageFaults(faults));
    // Major faults only. The pgfault line (99) is not counted.
    EXPECT_EQ(1234, faults);

    system_.sysinfoFails = true;
    unlink(path("proc/vmstat").c_str());
    metrics_->update();
    EXPECT_STREQ("sysinfo returned an error", metrics_->getError(HostMetrics::SLOT_LOAD));
    EXPECT_STREQ("unable to open /proc/vmstat for reading or key 'pgmajfault' not found",
                 metrics_->getError(HostMetrics::SLOT_PAGE_FAULTS));
}

TEST_F(HostMetricsImplTest, MeminfoWithoutOptionalOrSwapLines) {
    // Without SwapCached and SReclaimable, free is 100 + 50 + 200 = 350 kB and used is 650 kB.
    // SwapFree alone is not enough for the swap slot.
    write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 200 kB\nSwapFree: 1 kB\n");
    metrics_->update();
    int64_t memory[3];
    ASSERT_TRUE(metrics_->getMemory(memory));
    EXPECT_EQ(350 * 1024, memory[1]);
    EXPECT_EQ(650 * 1024, memory[2]);
    int64_t swap[3];
    EXPECT_FALSE(metrics_->getSwap(swap));
    EXPECT_STREQ("no value for SwapTotal or SwapFree in /proc/meminfo", metrics_->getError(HostMetrics::SLOT_SWAP));

    write("proc/meminfo", "MemTotal: 1000 kB\n");
    metrics_->update();
    EXPECT_STREQ("no value for MemTotal, MemFree, Buffers or Cached in /proc/meminfo",
                 metrics_->getError(HostMetrics::SLOT_MEMORY));
    unlink(path("proc/meminfo").c_str());
    metrics_->update();
    // One missing meminfo fails both the memory slot and the swap slot.
    EXPECT_STREQ("unable to open /proc/meminfo for reading", metrics_->getError(HostMetrics::SLOT_MEMORY));
    EXPECT_STREQ("unable to open /proc/meminfo for reading", metrics_->getError(HostMetrics::SLOT_SWAP));
}

// ---- network ----

TEST_F(HostMetricsImplTest, NetworkInterfaces) {
    // lo has type 772 and is left out of the list. eth0 and wlan0 have type 1 and are listed.
    addInterface("lo", "772\n", "10\n", "1\n", "2\n");
    addInterface("eth0", "1\n", "1000\n", "500\n", "600\n");
    addInterface("wlan0", "1\n", nullptr, "7\n", "8\n");
    write("sys/class/net/bonding_masters", "");  // a plain file is no interface
    metrics_->update();
    util::ArrayList<HostMetrics::NetworkInterface> nics;
    ASSERT_TRUE(metrics_->getNetworkInterfaces(nics));
    ASSERT_EQ(2u, nics.size());
    const HostMetrics::NetworkInterface* eth = nullptr;
    const HostMetrics::NetworkInterface* wlan = nullptr;
    for (const auto& nic : nics) {
        (strcmp(nic.name, "eth0") == 0 ? eth : wlan) = &nic;
    }
    ASSERT_NE(nullptr, eth);
    ASSERT_NE(nullptr, wlan);
    EXPECT_STREQ("wlan0", wlan->name);
    // A speed file of 1000 gives 1000 × 10^6 bits per second.
    EXPECT_EQ(1000000000, eth->speed_bps);
    EXPECT_EQ(500, eth->rx);
    EXPECT_EQ(600, eth->tx);
    // With no speed file the speed is -1, and error 0 of the interface names the full fixture path
    // it failed to open.
    EXPECT_EQ(-1, wlan->speed_bps);
    const std::string expected = "unable to open " + path("sys/class/net/wlan0/speed") + " for reading";
    EXPECT_STREQ(expected.c_str(), wlan->getError(0));
    EXPECT_EQ(7, wlan->rx);
    // Loopback was asked about too: the filter is consulted before the type test.
    EXPECT_NE(nullptr, metrics_->getFilterRules().cache.get("nic|lo"));

    std::filesystem::remove_all(path("sys/class/net"));
    metrics_->update();
    // Without the interface directory the whole network slot fails.
    EXPECT_STREQ("unable to open /sys/class/net/ for reading", metrics_->getError(HostMetrics::SLOT_NETWORK));
}

TEST_F(HostMetricsImplTest, ExcludedInterfaceIsNotListedAndItsTypeNotRead) {
    // eth0 gets no type file, so that mkfifo below can create its type as a pipe.
    addInterface("eth0", nullptr, "1000\n", "1\n", "2\n");
    addInterface("eth1", "1\n", "1000\n", "1\n", "2\n");
    // eth0's type is a pipe: reading it would wait for a writer, which answers and tells.
    ASSERT_EQ(0, mkfifo(path("sys/class/net/eth0/type").c_str(), 0644));
    std::atomic<bool> stop{false};
    std::atomic<bool> read{false};
    std::thread watcher([&] {
        while (!stop) {
            // A nonblocking open for writing of a pipe fails while no reader has it open. So a
            // success means the metrics opened eth0's type. The write then lets that read finish
            // instead of hanging.
            int fd = open(path("sys/class/net/eth0/type").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                read = true;
                (void)::write(fd, "1\n", 2);
                close(fd);
            }
            std::this_thread::yield();
        }
    });
    // The rule in the second argument keeps eth0 out. The test shows its type is then never
    // opened.
    ASSERT_TRUE(metrics_->setFilterRules("", "nic(linux,eth0)"));
    metrics_->update();
    stop = true;
    watcher.join();
    EXPECT_FALSE(read.load());
    util::ArrayList<HostMetrics::NetworkInterface> nics;
    ASSERT_TRUE(metrics_->getNetworkInterfaces(nics));
    ASSERT_EQ(1u, nics.size());
    EXPECT_STREQ("eth1", nics[0].name);
}

// ---- disk statistics and physical disks ----

TEST_F(HostMetricsImplTest, PhysicalDisksFromFullAndShortLines) {
    // In a full line, reads are the first number after the name, read sectors the third, writes
    // the fifth and written sectors the seventh. Sectors are 512 bytes. sda thus gives 1, 3 × 512
    // = 1536, 5 and 7 × 512 = 3584.
    write("proc/diskstats",
          "   8       0 sda 1 2 3 4 5 6 7 8 9 10 11\n"
          "   8       1 sda1 1 2 3 4\n"
          "   8      16 sdb 10 0 20 0 30 0 40 0 0 0 0\n"
          "   8      16 sdb 99 99 99 99 99 99 99 99 99 99 99\n");
    write("dev/sda", "");
    write("dev/sdb", "");
    // sdc has a device file but no diskstats line, so it is not listed. sda1 has a line but no
    // device file.
    write("dev/sdc", "");  // present, but without statistics
    // sdb is also mounted whole: its line is used twice in one sampling.
    write("etc/mtab", "/dev/sdb " + mountPoint("whole", 100) + " ext4 rw 0 0\n");
    metrics_->update();
    util::ArrayList<HostMetrics::PhysicalDisk> list;
    ASSERT_TRUE(metrics_->getPhysicalDisks(list));
    ASSERT_EQ(2u, list.size());
    auto mounted = disks();
    ASSERT_EQ(1u, mounted.size());
    // The whole-disk mount of sdb takes the same first sdb line: 10 reads, 40 sectors written.
    EXPECT_EQ(10, mounted[0].read_p);
    EXPECT_EQ(40 * 512, mounted[0].writeBytes_p);
    // index is the first column of the diskstats line, 8 for sda.
    EXPECT_EQ(8, list[0].index);
    EXPECT_EQ(1, list[0].read_p);
    EXPECT_EQ(1536, list[0].readBytes_p);
    EXPECT_EQ(5, list[0].write_p);
    EXPECT_EQ(3584, list[0].writeBytes_p);
    // The first line of a name wins.
    EXPECT_EQ(10, list[1].read_p);
    EXPECT_EQ(20 * 512, list[1].readBytes_p);
    EXPECT_EQ(30, list[1].write_p);
    EXPECT_EQ(40 * 512, list[1].writeBytes_p);
}

TEST_F(HostMetricsImplTest, ShortFormAndBrokenLines) {
    const std::string dir = mountPoint("part", 100);
    blockDevice("/dev/sda1", 8, 1);
    blockDevice("/dev/sdb", 8, 16);
    write("etc/mtab", "/dev/sda1 " + dir + " ext4 rw 0 0\n");
    // A short line has four numbers after the name: reads, read sectors, writes and written
    // sectors. sda1 thus gives 1, 2 × 512 = 1024, 3 and 4 × 512 = 2048.
    write("proc/diskstats", "8 1 sda1 1 2 3 4\n8 2\n8 16 sdb 1 2 3 4 5 6 7 8 9 10 11\n");
    metrics_->update();
    auto list = disks();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(1, list[0].read_p);
    EXPECT_EQ(1024, list[0].readBytes_p);
    EXPECT_EQ(3, list[0].write_p);
    EXPECT_EQ(2048, list[0].writeBytes_p);
    // The two-field line ended the index: sdb has no statistics.
    util::ArrayList<HostMetrics::PhysicalDisk> physical;
    ASSERT_TRUE(metrics_->getPhysicalDisks(physical));
    EXPECT_EQ(0u, physical.size());
}

TEST_F(HostMetricsImplTest, LargeDiskStatsAreIndexedWhole) {
    std::string text;
    // Loop device lines are added until the text exceeds 100 KiB, so the sda line sits at the very
    // end of a large file.
    for (int i = 0; text.size() < 100 * 1024; ++i) {
        text += "   7     " + std::to_string(i) + " loop" + std::to_string(i) + " 1 0 2 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    }
    text += "   8       0 sda 1 2 3 4 5 6 7 8 9 10 11\n";
    write("proc/diskstats", text);
    write("dev/sda", "");
    metrics_->update();
    util::ArrayList<HostMetrics::PhysicalDisk> list;
    ASSERT_TRUE(metrics_->getPhysicalDisks(list));
    ASSERT_EQ(1u, list.size());
    // sda's statistics are still found past 100 KiB: 7 sectors × 512 = 3584. The loop devices have
    // no /dev files and are not listed.
    EXPECT_EQ(3584, list[0].writeBytes_p);
}

TEST_F(HostMetricsImplTest, UnreadableDiskStatsKeepTheirMessage) {
    // The only device file is present, but diskstats is missing, so the physical disk slot fails.
    unlink(path("proc/diskstats").c_str());
    write("dev/sda", "");
    metrics_->update();
    util::ArrayList<HostMetrics::PhysicalDisk> list;
    EXPECT_FALSE(metrics_->getPhysicalDisks(list));
    EXPECT_STREQ("unable to open /proc/diskstats for reading", metrics_->getError(HostMetrics::SLOT_PHYSICAL_DISKS));
    // The next readable sampling clears it.
    write("proc/diskstats", "8 0 sda 1 2 3 4 5 6 7 8 9 10 11\n");
    metrics_->update();
    EXPECT_TRUE(metrics_->getPhysicalDisks(list));
    EXPECT_EQ(1u, list.size());
}

// ---- mounted file systems ----

TEST_F(HostMetricsImplTest, MountsThatAreSkipped) {
    const std::string root = mountPoint("root", 1000);
    const std::string bound = mountPoint("bound", 1000);
    const std::string empty = mountPoint("proc", 0);
    write("mnt/file", "");
    // A regular file gets the same scripted sizes as a real mount, yet it is still not listed.
    struct statvfs sizes = system_.sizes[root];
    system_.sizes[path("mnt/file")] = sizes;
    // Besides the root mount, mtab lists a bind mount, a proc mount of zero blocks, a regular file
    // and a missing path. Only the root mount is listed.
    write("etc/mtab", "/dev/sda1 " + root + " ext4 rw 0 0\n" + "/dev/sda2 " + bound + " ext4 rw,bind 0 0\n" +
                          "proc " + empty + " proc rw 0 0\n" + "/dev/sda3 " + path("mnt/file") + " ext4 rw 0 0\n" +
                          "/dev/sda4 " + path("mnt/missing") + " ext4 rw 0 0\n");
    metrics_->update();
    auto list = disks();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(root, list[0].name);
    EXPECT_STREQ("ext4", list[0].fstype);
    // 1000 blocks, 500 free, 250 for unprivileged users, 4 KiB each.
    EXPECT_EQ(4096 * 750, list[0].total);
    EXPECT_EQ(4096 * 500, list[0].used);
    EXPECT_EQ(4096 * 250, list[0].avail);
    EXPECT_EQ(-1, list[0].read_p);  // no statistics line
    // No error is recorded at index 3 of the listed disk.
    EXPECT_EQ(nullptr, list[0].getError(3));

    unlink(path("etc/mtab").c_str());
    metrics_->update();
    EXPECT_STREQ("unable to open /etc/mtab for reading", metrics_->getError(HostMetrics::SLOT_DISKS));
}

TEST_F(HostMetricsImplTest, OneDeviceMountedTwiceIsListedAtItsTop) {
    const std::string top = mountPoint("a", 100);
    // One device mounted at a directory and again below it.
    const std::string below = mountPoint("a/b", 100);
    write("etc/mtab", "/dev/sda1 " + top + " ext4 rw 0 0\n/dev/sda1 " + below + " ext4 rw 0 0\n");
    metrics_->update();
    auto list = disks();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(top, list[0].name);

    // The other way round the later, shorter mount point replaces the first.
    write("etc/mtab", "/dev/sda1 " + below + " ext4 rw 0 0\n/dev/sda1 " + top + " ext4 rw 0 0\n");
    metrics_->update();
    list = disks();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(top, list[0].name);
}

// Statistics are found through a /dev/mapper link to dm-3, by plain name for sda1, and by the
// device number 253:7 that stat gives for disk7, whose diskstats name differs.
TEST_F(HostMetricsImplTest, DeviceStatisticsByLinkNameOrNumber) {
    const std::string mapped = mountPoint("mapped", 100);
    const std::string plain = mountPoint("plain", 100);
    const std::string overlay = mountPoint("overlay", 100);
    const std::string numbered = mountPoint("numbered", 100);
    const std::string excluded = mountPoint("excluded", 100);
    write("dev/dm-3", "");
    ASSERT_EQ(0, mkdir(path("dev/mapper").c_str(), 0755));
    // The link is relative, resolving to the fixture's dev/dm-3.
    ASSERT_EQ(0, symlink("../dm-3", path("dev/mapper/x").c_str()));
    write("dev/sda1", "");
    blockDevice("/dev/disk7", 253, 7);
    write("etc/mtab", "/dev/mapper/x " + mapped + " xfs rw 0 0\n/dev/sda1 " + plain + " ext4 rw 0 0\n" +
                          "overlay " + overlay + " overlay rw 0 0\n/dev/disk7 " + numbered + " ext4 rw 0 0\n" +
                          "tmpfs " + excluded + " tmpfs rw 0 0\n");
    write("proc/diskstats",
          "253 3 dm-3 30 0 0 0 0 0 0 0 0 0 0\n"
          "  8 1 sda1 11 0 0 0 0 0 0 0 0 0 0\n"
          "  0 9 ay 99 0 0 0 0 0 0 0 0 0 0\n"
          "253 7 mpath-seven 77 0 0 0 0 0 0 0 0 0 0\n");
    // This rule keeps every tmpfs mount out, so four of the five mounts are listed.
    ASSERT_TRUE(metrics_->setFilterRules("", "disk(linux,tmpfs,*)"));
    metrics_->update();
    auto list = disks();
    EXPECT_EQ(4u, list.size());
    ASSERT_NE(nullptr, findDisk(list, mapped));
    EXPECT_EQ(30, findDisk(list, mapped)->read_p);
    EXPECT_EQ(253, findDisk(list, mapped)->index);
    ASSERT_NE(nullptr, findDisk(list, plain));
    EXPECT_EQ(11, findDisk(list, plain)->read_p);
    ASSERT_NE(nullptr, findDisk(list, overlay));
    EXPECT_EQ(-1, findDisk(list, overlay)->read_p);  // not looked up as "ay"
    ASSERT_NE(nullptr, findDisk(list, numbered));
    EXPECT_EQ(77, findDisk(list, numbered)->read_p);
    EXPECT_EQ(nullptr, findDisk(list, excluded));
}

TEST_F(HostMetricsImplTest, DebugLinesOfOneSampling) {
    debugOn();
    const std::string dir = mountPoint("root", 100);
    write("etc/mtab", "/dev/sda1 " + dir + " ext4 rw 0 0\n");
    metrics_->update();
    // 100 blocks of 4096 bytes: 75, 25 and 50 blocks give 307200, 102400 and 204800.
    const std::string mounts = "ReportedMounts: { /dev/sda1: { " + dir + ", ext4, 307200, 102400, 204800 } }";
    EXPECT_TRUE(log_.has(mounts));
    auto list = disks();
    // There is no diskstats line for sda1, so every statistic of the mount stays -1.
    EXPECT_TRUE(log_.has("hostmetrics (diskIO: '" + dir +
                         "') - index: -1 - writeBytes_p: -1, readBytes_p: -1, write_p: -1, read_p: -1"));
}

// ---- threads ----

TEST_F(HostMetricsImplTest, ReaderCopiesListsWhileSamplingRuns) {
    for (int i = 0; i < 8; ++i) {
        addInterface("eth" + std::to_string(i), "1\n", "100\n", "1\n", "2\n");
    }
    std::string mtab;
    for (int i = 0; i < 8; ++i) {
        mtab += "/dev/sd" + std::string(1, static_cast<char>('a' + i)) + " " + mountPoint("m" + std::to_string(i), 100) +
                " ext4 rw 0 0\n";
    }
    write("etc/mtab", mtab);
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0};
    // The reader copies both lists in a loop while the main thread keeps sampling.
    std::thread reader([&] {
        util::ArrayList<HostMetrics::NetworkInterface> nics;
        util::ArrayList<HostMetrics::Disk> list;
        while (!stop) {
            if (metrics_->getNetworkInterfaces(nics)) {
                // A copy is one sampling's whole list, never a half-filled one.
                EXPECT_EQ(8u, nics.size());
            }
            if (metrics_->getDisks(list)) {
                EXPECT_EQ(8u, list.size());
            }
            ++copies;
        }
    });
    for (int i = 0; i < 50; ++i) {
        metrics_->update();
    }
    // Stop only once the reader has made at least ten copies, so it has really looked while
    // sampling went on.
    while (copies.load() < 10) {
        std::this_thread::yield();
    }
    stop = true;
    reader.join();
}

// ---- the running system ----

TEST(HostMetricsLive, SamplesTheRunningSystem) {
    bxtest::LogCapture log;
    util::AprPool pool(nullptr, "live");
    util::MetricsContext context;
    context.log = log.get();
    context.pool = pool.getPool();
    // The real system is sampled through HostMetrics::create, not the fixture tree.
    std::unique_ptr<HostMetrics> metrics(HostMetrics::create(&context));
    metrics->update();
    // Two samplings, so that CPU usage has a base to compare against.
    metrics->update();
    uint16_t cores = 0;
    EXPECT_TRUE(metrics->getCores(cores));
    EXPECT_GT(cores, 0);
    int64_t memory[3];
    ASSERT_TRUE(metrics->getMemory(memory));
    EXPECT_GT(memory[0], 0);
    float load = -1;
    EXPECT_TRUE(metrics->getLoad(load));
    EXPECT_GE(load, 0.0f);
    // A bare container may lack the interface directory or the mount table: then the slot says so.
    util::ArrayList<HostMetrics::NetworkInterface> nics;
    if (access("/sys/class/net", R_OK) == 0) {
        EXPECT_TRUE(metrics->getNetworkInterfaces(nics));
    } else {
        EXPECT_STREQ("unable to open /sys/class/net/ for reading", metrics->getError(HostMetrics::SLOT_NETWORK));
    }
    for (const auto& nic : nics) {
        // Loopback is never listed on the running system either.
        EXPECT_STRNE("lo", nic.name);
    }
    util::ArrayList<HostMetrics::Disk> disks;
    if (access("/etc/mtab", R_OK) == 0) {
        EXPECT_TRUE(metrics->getDisks(disks));
    } else {
        EXPECT_STREQ("unable to open /etc/mtab for reading", metrics->getError(HostMetrics::SLOT_DISKS));
    }
    util::ArrayList<HostMetrics::PhysicalDisk> physical;
    if (access("/proc/diskstats", R_OK) == 0) {
        EXPECT_TRUE(metrics->getPhysicalDisks(physical));
    } else {
        EXPECT_STREQ("unable to open /proc/diskstats for reading", metrics->getError(HostMetrics::SLOT_PHYSICAL_DISKS));
    }
}

}  // namespace
