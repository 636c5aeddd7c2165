// The agent's own CPU accounting on the paths its threads run: sampleCurrentThread and a
// measurement start/stop. With the debug flag off each should cost about an empty call; with
// it on, about the thread-CPU clock read(s) it makes, beside a bare clock_gettime of that clock
// in the same run. The flag-on cases run with the clock's automatic CPU-time source (what an
// agent uses) and with the POSIX source forced.
#include <apr_pools.h>
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <memory>

#include "BenchMetricsContext.h"
#include "metrics/CpuConsumption.h"
#include "util/Log.h"
#include "util/TimeProvider.h"

namespace {

// One accounting per process, made after the entry point has initialised APR.
struct Fixture : bxbench::BenchMetricsContext {
    Fixture() {
        cpu.reset(util::CpuConsumption::create(&context));
    }

    void set(bool enabled, int32_t source) {
        configuration.getDebugFlags().debugLogInternalCPUMetricsNative = enabled;
        clock->setCpuTimeProviderKind(source);
    }

    std::unique_ptr<util::CpuConsumption> cpu;
};

Fixture& fixture() {
    static Fixture* made = new Fixture();
    return *made;
}

__attribute__((noinline)) void emptyCall() { benchmark::ClobberMemory(); }

void BM_Baseline_EmptyCall(benchmark::State& state) {
    for (auto _ : state) {
        emptyCall();
    }
}

void BM_Baseline_ClockGettimeThreadCpu(benchmark::State& state) {
    struct timespec now;
    for (auto _ : state) {
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        benchmark::DoNotOptimize(now);
    }
}

void sample(benchmark::State& state, bool enabled, int32_t source) {
    Fixture& f = fixture();
    f.set(enabled, source);
    for (auto _ : state) {
        f.cpu->sampleCurrentThread();
    }
}

void measure(benchmark::State& state, bool enabled, int32_t source) {
    Fixture& f = fixture();
    f.set(enabled, source);
    for (auto _ : state) {
        util::CpuConsumption::Measurement measurement;
        measurement.start(f.cpu.get(), false);
        measurement.stop();
        benchmark::DoNotOptimize(measurement);
    }
}

void BM_Sample_FlagOff(benchmark::State& state) { sample(state, false, util::TimeProvider::CPU_TIME_AUTOMATIC); }
void BM_Measurement_FlagOff(benchmark::State& state) {
    measure(state, false, util::TimeProvider::CPU_TIME_AUTOMATIC);
}
void BM_Sample_FlagOn(benchmark::State& state) { sample(state, true, util::TimeProvider::CPU_TIME_AUTOMATIC); }
void BM_Measurement_FlagOn(benchmark::State& state) { measure(state, true, util::TimeProvider::CPU_TIME_AUTOMATIC); }
void BM_Sample_FlagOn_PosixSource(benchmark::State& state) {
    sample(state, true, util::TimeProvider::CPU_TIME_POSIX);
}
void BM_Measurement_FlagOn_PosixSource(benchmark::State& state) {
    measure(state, true, util::TimeProvider::CPU_TIME_POSIX);
}

BENCHMARK(BM_Baseline_EmptyCall);
BENCHMARK(BM_Sample_FlagOff);
BENCHMARK(BM_Measurement_FlagOff);
BENCHMARK(BM_Baseline_ClockGettimeThreadCpu);
BENCHMARK(BM_Sample_FlagOn);
BENCHMARK(BM_Measurement_FlagOn);
BENCHMARK(BM_Sample_FlagOn_PosixSource);
BENCHMARK(BM_Measurement_FlagOn_PosixSource);

}  // namespace
