// The one entry point of every benchmark program: APR is initialised once before any benchmark
// runs, as the agent does at module start. The report names the allocator behind the agent's
// heap, so that runs on the private and on the C library allocator can be told apart.
#include <apr_general.h>
#include <benchmark/benchmark.h>

#include <cstdio>

#include "util/Memory.h"

int main(int argc, char** argv) {
    if (apr_initialize() != APR_SUCCESS) {
        std::fputs("apr_initialize failed\n", stderr);
        return 1;
    }
    benchmark::AddCustomContext("allocator", util::memoryAllocatorName());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    apr_terminate();
    return 0;
}
