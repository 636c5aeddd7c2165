// The process-group scan and the own-process counters beside their bare system work in the
// same run: a scan of 2,000 fixture processes against a readdir of the same folder that reads
// each stat and cmdline file once; getCounters with every Linux counter against a bare times()
// plus one read of /proc/self/stat. The ratio of each pair is the cost of the bookkeeping.
#include <apr_pools.h>
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/times.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "BenchDir.h"
#include "BenchMetricsContext.h"
#include "metrics/OSPerformanceMetrics.h"
#include "metrics/ProcessMetrics.h"
#include "util/Bitset.h"
#include "util/Log.h"
#include "util/TimeProvider.h"

namespace {

const int PROCESSES = 2000;

void writeFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::abort();
    }
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// The fixture's files, removed at exit (no APR needed for that).
const bxbench::BenchDir& fixtureDir() {
    static bxbench::BenchDir dir("bxbench-proc");
    return dir;
}

// A /proc of PROCESSES processes; one in ten runs a "worker". Made once and kept: APR is gone
// by the time static objects are destroyed.
struct Fixture : bxbench::BenchMetricsContext {
    Fixture() : dir(fixtureDir()) {
        context.systemPaths.setRoot(dir.path().c_str());
        const std::string proc = dir.path() + "/proc";
        mkdir(proc.c_str(), 0755);
        for (int pid = 1; pid <= PROCESSES; ++pid) {
            const std::string folder = proc + "/" + std::to_string(pid);
            mkdir(folder.c_str(), 0755);
            const std::string name = pid % 10 == 0 ? "worker" : "daemon" + std::to_string(pid);
            writeFile(folder + "/stat", std::to_string(pid) + " (" + name +
                                            ") S 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 77 123456 300\n");
            std::string cmdline = "/usr/sbin/" + name;
            cmdline.push_back('\0');
            cmdline += "--config=/etc/" + name + ".conf";
            cmdline.push_back('\0');
            writeFile(folder + "/cmdline", cmdline);
        }
        processes.reset(util::ProcessMetrics::create(&context));
        processes->setPattern("worker");
    }
    const bxbench::BenchDir& dir;
    std::unique_ptr<util::ProcessMetrics> processes;
};

Fixture& fixture() {
    static Fixture* made = new Fixture();
    return *made;
}

size_t readAll(const std::string& path, char* buffer, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return 0;
    }
    const size_t n = std::fread(buffer, 1, size, file);
    std::fclose(file);
    return n;
}

void BM_ProcessScan(benchmark::State& state) {
    Fixture& f = fixture();
    util::ProcessMetrics::Sample sample;
    for (auto _ : state) {
        f.processes->getMetrics(sample);
        benchmark::DoNotOptimize(sample.info.processes.size());
    }
    state.SetItemsProcessed(state.iterations() * PROCESSES);
}
BENCHMARK(BM_ProcessScan)->Unit(benchmark::kMillisecond);

void BM_BareReaddirAndReads(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string proc = f.dir.path() + "/proc";
    char buffer[4096];
    for (auto _ : state) {
        DIR* dir = opendir(proc.c_str());
        size_t bytes = 0;
        while (struct dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const std::string folder = proc + "/" + entry->d_name;
            bytes += readAll(folder + "/stat", buffer, sizeof(buffer));
            bytes += readAll(folder + "/cmdline", buffer, sizeof(buffer));
        }
        closedir(dir);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * PROCESSES);
}
BENCHMARK(BM_BareReaddirAndReads)->Unit(benchmark::kMillisecond);

// The own process on the running system; made once and kept, as above.
struct CounterFixture : bxbench::BenchMetricsContext {
    CounterFixture() {
        counters.reset(new util::OSPerformanceMetrics(&context, 0));
        Bitset* all = new Bitset(24);
        for (int counter : {0, 1, 10, 11, 12, 17, 18}) {
            all->set(counter);
        }
        counters->setSubscriptions(all);
    }
    std::unique_ptr<util::OSPerformanceMetrics> counters;
};

void BM_GetCountersAll(benchmark::State& state) {
    static CounterFixture* made = new CounterFixture();
    CounterFixture& f = *made;
    uint8_t buffer[64];
    Bitset* result = nullptr;
    int64_t ticks = 0;
    int32_t written = 0;
    for (auto _ : state) {
        f.counters->getCounters(&ticks, buffer, sizeof(buffer), &written, &result);
        benchmark::DoNotOptimize(written);
    }
    delete result;
}
BENCHMARK(BM_GetCountersAll);

void BM_BareTimesAndStatRead(benchmark::State& state) {
    char buffer[1024];
    for (auto _ : state) {
        struct tms t;
        benchmark::DoNotOptimize(times(&t));
        benchmark::DoNotOptimize(readAll("/proc/self/stat", buffer, sizeof(buffer)));
    }
}
BENCHMARK(BM_BareTimesAndStatRead);

}  // namespace
