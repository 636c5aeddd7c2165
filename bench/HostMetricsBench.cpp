// Host metrics: one full sampling over a fixture tree (64 network interfaces, 200 mounts,
// 100 KB of disk statistics) beside a bare open and read of the same files; and a cached
// file-system filter decision beside the uncached wildcard matching over 20 rules.
#include <apr_pools.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "agent/Configuration.h"
#include "metrics/HostMetrics.h"
#include "util/Log.h"

namespace {

// Builds a fake proc, sys and etc tree in a temporary directory and points HostMetrics at it
// through systemPaths, with 10 inclusion and 10 exclusion rules; all four benchmarks share one
// instance.
struct Fixture {
    Fixture() : dir("bxhostmetrics"), pool(nullptr), log(nullptr), configuration(nullptr, "bench") {
        if (apr_pool_create(&pool, nullptr) != APR_SUCCESS) {
            std::abort();
        }
        // Both levels off, so logging takes no part in the timings.
        log.setConsoleLevel(util::Log::NONE);
        log.setLevel(util::Log::NONE);
        // The tree is written and the context filled before HostMetrics::create receives it.
        build();
        context.log = &log;
        context.pool = pool;
        context.configuration = &configuration;
        context.systemPaths = util::SystemPaths(util::String(dir.path().c_str()));
        metrics.reset(util::HostMetrics::create(&context));
        util::String inclusions;
        util::String exclusions;
        for (int i = 0; i < 10; ++i) {
            inclusions.append("disk(linux,ext4,/srv/keep").append(util::String::valueOf(i)).append("*);");
            exclusions.append("disk(linux,tmp?s,/run/x").append(util::String::valueOf(i)).append("/*);");
        }
        if (!metrics->setFilterRules(inclusions, exclusions)) {
            std::abort();
        }
    }

    // Every path is recorded, so the baseline reads exactly the files written here.
    void write(const std::string& name, const std::string& text) {
        const std::string path = dir.path() + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
        files.push_back(path);
    }

    void build() {
        write("proc/stat", "cpu  100 0 100 800 0 0 0 0 0 0\n");
        write("proc/cpuinfo", "processor\t: 0\n");
        write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 200 kB\nSwapTotal: 5 kB\n"
                              "SwapFree: 4 kB\n");
        write("proc/vmstat", "pgfault 99\npgmajfault 1234\n");
        // 64 interfaces with 4 files each make 256 files.
        for (int i = 0; i < 64; ++i) {
            const std::string base = "sys/class/net/eth" + std::to_string(i) + "/";
            write(base + "type", "1\n");
            write(base + "speed", "1000\n");
            write(base + "statistics/rx_bytes", "123456789\n");
            write(base + "statistics/tx_bytes", "987654321\n");
        }
        std::string stats;
        // Lines are added until the text reaches 102400 bytes; each line has its own index and
        // device name.
        for (int i = 0; stats.size() < 100 * 1024; ++i) {
            stats += "   8 " + std::to_string(i) + " sd" + std::to_string(i) +
                     " 100 2 300 4 500 6 700 8 9 10 11 0 0 0 0 0 0\n";
        }
        write("proc/diskstats", stats);
        std::string mtab;
        // Each mount point is created as a real directory, and its mtab line names that directory.
        for (int i = 0; i < 200; ++i) {
            const std::string mount = dir.path() + "/mnt/m" + std::to_string(i);
            std::filesystem::create_directories(mount);
            mtab += "/dev/sd" + std::to_string(i) + " " + mount + " ext4 rw 0 0\n";
        }
        write("etc/mtab", mtab);
    }

    bxbench::BenchDir dir;
    apr_pool_t* pool;
    util::Log log;
    agent::Configuration configuration;
    util::MetricsContext context;
    std::unique_ptr<util::HostMetrics> metrics;
    std::vector<std::string> files;
};

Fixture& fixture() {
    // Made on first use and never deleted, so later benchmarks reuse the same tree and rules.
    static Fixture* made = new Fixture();
    return *made;
}

void BM_Baseline_OpenAndReadTheSameFiles(benchmark::State& state) {
    Fixture& f = fixture();
    char buffer[8192];
    for (auto _ : state) {
        size_t total = 0;
        // Reads the 262 recorded files (4 under proc, 256 interface files, diskstats and mtab);
        // the mount directories are not in the list.
        for (const std::string& path : f.files) {
            int fd = open(path.c_str(), O_RDONLY);
            if (fd < 0) {
                continue;
            }
            ssize_t n;
            while ((n = read(fd, buffer, sizeof(buffer))) > 0) {
                total += static_cast<size_t>(n);
            }
            close(fd);
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_Baseline_OpenAndReadTheSameFiles)->Unit(benchmark::kMicrosecond);

void BM_HostMetrics_Update(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        f.metrics->update();
    }
}
BENCHMARK(BM_HostMetrics_Update)->Unit(benchmark::kMicrosecond);

void BM_Baseline_ExcludesDiskUncached(benchmark::State& state) {
    Fixture& f = fixture();
    const util::HostMetrics::FilterRules& rules = f.metrics->getFilterRules();
    for (auto _ : state) {
        // Same arguments as the cached benchmark below, so the two differ only in the caching.
        benchmark::DoNotOptimize(rules.excludesDisk("tmpfs", "/run/x9/user/1000"));
    }
}
BENCHMARK(BM_Baseline_ExcludesDiskUncached);

void BM_HostMetrics_IsDiskExcludedCached(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.metrics->isDiskExcluded("tmpfs", "/run/x9/user/1000"));
    }
}
BENCHMARK(BM_HostMetrics_IsDiskExcludedCached);

}  // namespace
