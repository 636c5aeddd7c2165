// Argument capture of one call with three scalar arguments (a long, a double and a bool), as
// the executor hook does it for a rule that captures every argument, beside copying the same
// three values into a fixed array.
#include <benchmark/benchmark.h>

#include "php5/Api.h"

#include "technology/php/ArgumentWrapper.h"

namespace {

struct Call {
    zval values[3];
    zval* stack[3];

    Call() {
        ZVAL_LONG(&values[0], 42);
        ZVAL_DOUBLE(&values[1], 2.5);
        ZVAL_BOOL(&values[2], 1);
        for (int i = 0; i < 3; ++i) {
            stack[i] = &values[i];
        }
    }
    zval** top() { return stack + 3; }
};

void BM_CaptureThreeScalars(benchmark::State& state) {
    RetValAndArgsWrapperFactory factory;
    RetValAndArgsWrapperPool pool(&factory);
    Whitelist::Configure rule;
    rule.captureAllArguments = true;
    Call call;
#if BX_PHP_ZTS
    void*** tsrm_ls = nullptr;  // scalars never reach the engine
#endif
    for (auto _ : state) {
        ArgumentWrapper wrapper(&pool);
        wrapper.captureArguments(&rule, call.top(), 3 TSRMLS_CC);
        benchmark::DoNotOptimize(wrapper.getArguments());
    }
    state.SetItemsProcessed(state.iterations());
}

// The floor: the three values copied as they are.
void BM_CopyThreeScalars(benchmark::State& state) {
    Call call;
    for (auto _ : state) {
        struct {
            long l;
            double d;
            bool b;
        } copy[1];
        zval** first = call.top() - 3;
        copy[0].l = first[0]->value.lval;
        copy[0].d = first[1]->value.dval;
        copy[0].b = first[2]->value.lval != 0;
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_CaptureThreeScalars);
BENCHMARK(BM_CopyThreeScalars);
