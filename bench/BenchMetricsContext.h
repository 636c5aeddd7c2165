#ifndef BX_BENCH_BENCHMETRICSCONTEXT_H
#define BX_BENCH_BENCHMETRICSCONTEXT_H

#include <apr_pools.h>

#include <cstdlib>
#include <memory>

#include "agent/Configuration.h"
#include "metrics/MetricsContext.h"
#include "util/Log.h"
#include "util/TimeProvider.h"

namespace bxbench {

// What a metrics object needs of the agent, for benchmarks: a pool, a quiet log, a default
// configuration and a running clock. Made after the entry point has initialised APR and kept.
struct BenchMetricsContext {
    BenchMetricsContext() : pool(nullptr), log(nullptr), configuration(nullptr, "bench") {
        if (apr_pool_create(&pool, nullptr) != APR_SUCCESS) {
            std::abort();
        }
        log.setConsoleLevel(util::Log::NONE);
        log.setLevel(util::Log::NONE);
        clock.reset(new util::TimeProvider(&log, pool));
        clock->init(util::TimeProvider::TIMER_STANDARD, 0);
        context.log = &log;
        context.pool = pool;
        context.configuration = &configuration;
        context.timeProvider = clock.get();
    }

    apr_pool_t* pool;
    util::Log log;
    agent::Configuration configuration;
    std::unique_ptr<util::TimeProvider> clock;
    util::MetricsContext context;
};

}  // namespace bxbench

#endif
