// Event payloads: a method entry (two captured arguments) and a method exit (a return value)
// written by their providers into a pool buffer, frame included, beside a bare memcpy of the
// same bytes. The buffer comes from a manager that hands back the one buffer every time, so the
// figures are the providers' and the writer's own cost, without queues or a sender thread.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "agent/communication/BufferManager.h"
#include "agent/communication/EventBuffer.h"
#include "technology/shared/event/MethodEntryEventProvider.h"
#include "technology/shared/event/MethodExitEventProvider.h"

namespace {

using agent::communication::EventBuffer;
using agent::communication::event::ArgumentValue;
using technology::shared::event::ArgumentValueList;
using technology::shared::event::MethodEntryEventProvider;
using technology::shared::event::MethodExitEventProvider;

const apr_uint32_t BUFFER_SIZE = 96;

// One buffer, handed out again and again; what is committed is forgotten.
class OneBufferManager : public agent::communication::BufferManager {
public:
    OneBufferManager() : BufferManager(BUFFER_SIZE), block_(BUFFER_SIZE + EventBuffer::HEADER_SIZE) {
        buffer_ = EventBuffer::create(block_.data(), this);
    }
    EventBuffer* getBuffer(apr_int32_t type) override {
        if (type == -1) {
            return nullptr;  // every event here fits one buffer
        }
        buffer_->reset();
        return buffer_;
    }
    void commit(EventBuffer* event) override { benchmark::DoNotOptimize(event->finish()); }
    void release(EventBuffer*) override {}
    void flush(apr_int64_t) override {}
    void shutdown() override {}
    void getStatistics(Statistics& out) override { out = Statistics{}; }
    void setDiscardPending(bool) override {}

private:
    std::vector<char> block_;
    EventBuffer* buffer_;
};

void BM_MethodEntryProvider(benchmark::State& state) {
    OneBufferManager manager;
    MethodEntryEventProvider provider(nullptr);
    ArgumentValueList arguments;
    arguments.add(ArgumentValue::ofInt(42));
    arguments.add(ArgumentValue::ofText("order-4711", 10, 1209));
    apr_int64_t tick = 1;
    apr_uint32_t bytes = 0;
    for (auto _ : state) {
        EventBuffer* event = manager.getBuffer(MethodEntryEventProvider::TYPE);
        event->putInt(MethodEntryEventProvider::TYPE);
        provider.write(*event, -1, {0x1234, 7, tick, tick / 2, &arguments, 0x3, 99, 1, nullptr});
        bytes = event->getEventLength();
        manager.commit(event);
        ++tick;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_MethodEntryProvider);

void BM_MethodExitProvider(benchmark::State& state) {
    OneBufferManager manager;
    MethodExitEventProvider provider(nullptr);
    ArgumentValueList returned;
    returned.add(ArgumentValue::ofLong(-1));
    apr_int64_t tick = 1;
    apr_uint32_t bytes = 0;
    for (auto _ : state) {
        EventBuffer* event = manager.getBuffer(MethodExitEventProvider::TYPE);
        event->putInt(MethodExitEventProvider::TYPE);
        provider.write(*event, -1, {7, tick, tick / 2, &returned, 1, nullptr});
        bytes = event->getEventLength();
        manager.commit(event);
        ++tick;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_MethodExitProvider);

// The baseline: the method entry's bytes copied as they are.
void BM_MethodEntryMemcpy(benchmark::State& state) {
    OneBufferManager manager;
    MethodEntryEventProvider provider(nullptr);
    ArgumentValueList arguments;
    arguments.add(ArgumentValue::ofInt(42));
    arguments.add(ArgumentValue::ofText("order-4711", 10, 1209));
    EventBuffer* event = manager.getBuffer(MethodEntryEventProvider::TYPE);
    event->putInt(MethodEntryEventProvider::TYPE);
    provider.write(*event, -1, {0x1234, 7, 1, 1, &arguments, 0x3, 99, 1, nullptr});
    std::vector<char> source(event->data(), event->data() + event->getUsed());
    std::vector<char> target(BUFFER_SIZE);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_MethodEntryMemcpy);

}  // namespace
