// The one entry point of every benchmark program: APR is initialised once before any benchmark
// runs, as the agent does at module start.
#include <apr_general.h>
#include <benchmark/benchmark.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (apr_initialize() != APR_SUCCESS) {
        std::fputs("apr_initialize failed\n", stderr);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    apr_terminate();
    return 0;
}
