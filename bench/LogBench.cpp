// Lines per second through util::Log into a file (flags 14, console off, one line flush each
// as the log does), for one and for four threads, beside raw fwrite of lines of the same
// length into a file in the same run: buffered (the floor of what stdio costs) and flushed
// after every line (the same system calls the log makes). Items per second are lines.
#include <apr_general.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "BenchDir.h"
#include "util/Log.h"

namespace {

// Every file lands in one fresh directory, removed at exit.
bxbench::BenchDir& benchDir() {
    static bxbench::BenchDir dir("bxlogbench");
    return dir;
}

const uint64_t FILE_LIMIT = 64 * 1024 * 1024;  // the log rotates through five of these

util::Log& sharedLog() {
    static util::Log* log = [] {
        util::Log* created = new util::Log(nullptr);
        created->setConsoleLevel(util::Log::NONE);
        created->setFlags(14);
        created->setTechnology(util::Log::TECHNOLOGY_NATIVE);
        created->setLogFile(false, benchDir().file("bench.log").c_str(), FILE_LIMIT, false, true);
        return created;
    }();
    return *log;
}

// A line as the log writes it: "2024-05-01 10:00:00 UTC.123456 [4711/0a1b2c3d] info    [native] ..."
std::string sampleLine() {
    util::String stamp = sharedLog().timestampString(0);
    char line[256];
    std::snprintf(line, sizeof(line), "%s [%d/%08x] info    [native] request %07d handled in %d us\n", stamp.c_str(),
                  static_cast<int>(getpid()), 0x0a1b2c3du, 1234567, 42);
    return line;
}

struct RawFile {
    std::FILE* file;
    std::mutex rewindLock;
    RawFile() : file(std::fopen(benchDir().file("raw.log").c_str(), "w")) {
        if (file == nullptr) {
            std::abort();
        }
    }
};

RawFile& rawFile() {
    static RawFile* raw = new RawFile();
    return *raw;
}

void BM_LogLine(benchmark::State& state) {
    util::Log& log = sharedLog();
    int counter = static_cast<int>(state.thread_index()) * 1000000;
    for (auto _ : state) {
        // Differing texts: identical ones would be collapsed instead of written.
        log.log(util::Log::INFO, "request %07d handled in %d us", ++counter, 42);
    }
    state.SetItemsProcessed(state.iterations());
}

void rawLines(benchmark::State& state, bool flushEach) {
    RawFile& raw = rawFile();
    const std::string line = sampleLine();
    uint64_t written = 0;
    for (auto _ : state) {
        std::fwrite(line.data(), 1, line.size(), raw.file);
        if (flushEach) {
            std::fflush(raw.file);
        }
        written += line.size();
        if (written >= FILE_LIMIT) {
            // Keep the file bounded like the log's rotation does.
            std::lock_guard<std::mutex> guard(raw.rewindLock);
            std::fflush(raw.file);
            std::rewind(raw.file);
            written = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}

void BM_RawFwrite(benchmark::State& state) { rawLines(state, false); }
void BM_RawFwriteFlushEachLine(benchmark::State& state) { rawLines(state, true); }

}  // namespace

BENCHMARK(BM_LogLine)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_RawFwrite)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_RawFwriteFlushEachLine)->Threads(1)->Threads(4)->UseRealTime();
