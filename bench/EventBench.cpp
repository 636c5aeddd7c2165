// Method-entry-sized events (45 bytes: type, method id, serial number, tick count and CPU time,
// an empty argument set, tag id and hop count, an empty attachment set) written and committed
// through the fixed-size buffer manager by 1 and 4 threads, while its own thread packs them
// into the send buffer for a strategy that discards every byte; beside a bare memcpy of the
// same bytes. Events that find no free buffer are counted as dropped, not as written.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "agent/communication/ByteBuffer.h"
#include "agent/communication/EventBuffer.h"
#include "agent/communication/SendStrategy.h"
#include "technology/shared/FixedSizeBufferManager.h"

namespace {

using agent::communication::EventBuffer;
using technology::shared::FixedSizeBufferManager;

const apr_uint32_t EVENT_SIZE = 45;

class DiscardingStrategy : public agent::communication::SendStrategy {
public:
    DiscardingStrategy() : SendStrategy(nullptr) {}
    bool isConnected() override { return true; }
    apr_uint32_t send(agent::communication::ByteBuffer& buffer) override {
        const apr_uint32_t n = buffer.remaining();
        sent.fetch_add(n, std::memory_order_relaxed);
        buffer.clear();
        return n;
    }
    std::atomic<uint64_t> sent{0};
};

struct Shared {
    DiscardingStrategy strategy;
    std::unique_ptr<FixedSizeBufferManager> manager;
};

Shared* shared = nullptr;

inline bool writeMethodEntry(FixedSizeBufferManager& manager, apr_int32_t serial) {
    EventBuffer* event = manager.getBuffer(1);
    if (event == nullptr) {
        return false;
    }
    event->putInt(1);
    event->putLong(0x1234);
    event->putInt(serial);
    event->putLongs(1000000 + serial, 2000);
    event->putVarint32(0);
    event->putInts(77, 1);
    event->putInt(0);
    manager.commit(event);
    return true;
}

void BM_MethodEntry_FixedSizeBufferManager(benchmark::State& state) {
    if (state.thread_index() == 0) {
        shared = new Shared();
        shared->manager.reset(new FixedSizeBufferManager(nullptr, &shared->strategy, 80, 96, 100000));
        shared->manager->start();
    }
    int64_t written = 0;
    int64_t dropped = 0;
    apr_int32_t serial = 0;
    for (auto _ : state) {
        if (writeMethodEntry(*shared->manager, ++serial)) {
            ++written;
        } else {
            ++dropped;
        }
    }
    state.SetItemsProcessed(written);
    state.counters["per_thread"] =
        benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
    state.counters["dropped"] = benchmark::Counter(static_cast<double>(dropped));
    if (state.thread_index() == 0) {
        shared->manager->shutdown();
        delete shared;
        shared = nullptr;
    }
}
BENCHMARK(BM_MethodEntry_FixedSizeBufferManager)->Threads(1)->Threads(4)->UseRealTime();

void BM_MethodEntry_Memcpy(benchmark::State& state) {
    std::vector<apr_byte_t> target(FixedSizeBufferManager::SEND_BUFFER_SIZE);
    apr_byte_t event[EVENT_SIZE];
    std::memset(event, 7, sizeof event);
    size_t position = 0;
    for (auto _ : state) {
        if (position + EVENT_SIZE > target.size()) {
            position = 0;
        }
        std::memcpy(target.data() + position, event, EVENT_SIZE);
        benchmark::DoNotOptimize(target.data() + position);
        position += EVENT_SIZE;
        ++event[4];
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["per_thread"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_MethodEntry_Memcpy)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
