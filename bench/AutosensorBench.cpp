// The autosensor's two costs: the push and pop the executor hook adds to every PHP call
// (target: at most 10 ns together), beside a bare call in the same run; and one sampling pass
// over 50 request threads' stacks 40 frames deep, which the sampler thread pays per interval.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "technology/php/common/autosensor/Factory.h"
#include "technology/php/common/autosensor/SnapShot.h"
#include "technology/php/common/autosensor/StackTrace.h"
#include "technology/ws/config/SnapshotRef.h"
#include "technology/ws/config/WebserverConfiguration.h"

namespace {

using autosensor::Factory;
using autosensor::StackTrace;
using technology::ws::config::SnapshotCell;
using technology::ws::config::SnapshotRef;
using technology::ws::config::WebserverConfiguration;

SnapshotRef makeConfiguration() {
    return SnapshotRef::adopt(SnapshotCell::create(new WebserverConfiguration(nullptr, nullptr)));
}

// A function record of the executor hook, registered on its first push.
struct Record {
    apr_int32_t id = 0;
    bool idSet = false;
    apr_uint32_t generation = 0;
};

__attribute__((noinline)) int bareCall(int x) {
    benchmark::DoNotOptimize(x);
    return x + 1;
}

void BM_BareCall(benchmark::State& state) {
    int x = 0;
    for (auto _ : state) {
        x = bareCall(x);
    }
    benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_BareCall);

// The bare call with the frame pushed before and popped after it, as the hook does.
void BM_CallWithPushAndPop(benchmark::State& state) {
    Factory factory(nullptr);
    factory.setSamplingInterval(1000);
    StackTrace* stack = factory.createStackTrace(1, makeConfiguration(), nullptr, nullptr, nullptr);
    Record record;
    int x = 0;
    for (auto _ : state) {
        stack->push("shop/cart.php", "Cart", "add", 0, record.id, record.idSet, record.generation);
        x = bareCall(x);
        stack->pop();
    }
    benchmark::DoNotOptimize(x);
    factory.releaseStackTrace(stack);
}
BENCHMARK(BM_CallWithPushAndPop);

// One pass of the sampler over 50 stacks of depth 40; the queued copies are dropped outside the
// timing.
void BM_SamplingPass50x40(benchmark::State& state) {
    Factory factory(nullptr);
    factory.setSamplingInterval(1000);
    factory.setTickSource([](const StackTrace&) { return 1; });
    std::vector<StackTrace*> stacks;
    std::vector<Record> records(40);
    for (int s = 0; s < 50; ++s) {
        StackTrace* stack = factory.createStackTrace(s, makeConfiguration(), nullptr, nullptr, nullptr);
        for (int d = 1; d < 40; ++d) {
            stack->push("lib/deep.php", nullptr, "level", 0, records[d].id, records[d].idSet, records[d].generation);
        }
        stacks.push_back(stack);
    }
    for (auto _ : state) {
        factory.snapshotAll();
        state.PauseTiming();
        for (auto* taken = factory.takeSnapShot(); taken != nullptr; taken = factory.takeSnapShot()) {
            delete taken;
        }
        state.ResumeTiming();
    }
    for (StackTrace* stack : stacks) {
        factory.releaseStackTrace(stack);
    }
}
BENCHMARK(BM_SamplingPass50x40);

}  // namespace
