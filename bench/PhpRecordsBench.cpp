// Method entry and exit records per second through the PHP event serializer into report 4 (with
// the exit's send-when-nearly-full check), beside a bare memcpy of the same record bytes into a
// buffer of the report's size. The sink drops every datagram, so only the writing is measured.
// The goal is at least 10 million entry/exit records per second on one core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "agent/CapturedArgument.h"
#include "technology/php/common/PhpEventSerializer.h"
#include "technology/ws/ReportPool.h"
#include "technology/ws/ReportProtocol.h"
#include "technology/ws/ReportSink.h"

namespace {

using technology::ws::ReportProtocol;

struct DroppingSink : technology::ws::ReportSink {
    uint64_t sent = 0;
    bool send(const void*, size_t size) override {
        sent += size;
        return true;
    }
};

// A pool of one report: what the serializer takes is always the same object.
class SingleReportPool : public technology::ws::ReportPool {
public:
    SingleReportPool() : report_(nullptr, &sink_) {}
    ReportProtocol* acquire() override { return &report_; }
    void release(ReportProtocol*) override {}
    uint64_t getSlaveAgentId() const override { return 0x1234; }
    uint64_t sent() const { return sink_.sent; }

private:
    DroppingSink sink_;
    ReportProtocol report_;
};

// One entry and its exit per iteration: a user method with a class, a captured long argument
// and a long return value, as the executor hook writes them.
void BM_EntryExit_Serializer(benchmark::State& state) {
    SingleReportPool pool;
    uint64_t bytes = 0;
    {
        PhpEventSerializer serializer(nullptr, &pool);
        util::ArrayList<agent::CapturedArgument> arguments;
        arguments.add(agent::CapturedArgument::ofLong(42));
        const agent::CapturedArgument result = agent::CapturedArgument::ofLong(7);
        apr_int32_t id = 1;
        apr_int64_t tick = 1000;
        for (auto _ : state) {
            const apr_int32_t entry = serializer.methodEnter("PHP", "/var/www/shop/cart.php", "Cart", "addItem", 42,
                                                             id, nullptr, &arguments, tick, 0, nullptr);
            serializer.methodExit(entry, nullptr, &result, tick + 5, 0);
            serializer.flush(false);
            ++id;
            tick += 10;
        }
    }
    bytes = pool.sent();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Two records per iteration.
    state.SetItemsProcessed(2 * state.iterations());
}

// The same two records as fixed bytes, copied into a report-sized buffer.
void BM_EntryExit_Memcpy(benchmark::State& state) {
    // The sizes of the serializer benchmark's records: code, slave agent id, file, method name,
    // API name, line, entry id, tag id, attachment count, one long value, tick, CPU time, event
    // count and a null label; the exit with its long return value.
    const size_t entrySize = 4 + 8 + (6 + 22) + (6 + 13) + (6 + 3) + 4 + 4 + 4 + 4 + (4 + 9) + 8 + 8 + 4 + 6;
    const size_t exitSize = 4 + 8 + 4 + 4 + 4 + 9 + 8 + 8 + 4;
    const std::vector<unsigned char> entry(entrySize, 0x11);
    const std::vector<unsigned char> exitRecord(exitSize, 0x22);
    std::vector<unsigned char> target(ReportProtocol::BUFFER_SIZE);
    size_t position = ReportProtocol::HEADER_SIZE;
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::memcpy(target.data() + position, entry.data(), entry.size());
        position += entry.size();
        std::memcpy(target.data() + position, exitRecord.data(), exitRecord.size());
        position += exitRecord.size();
        if (target.size() - position < ReportProtocol::LIADK_RESERVE) {
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
            position = ReportProtocol::HEADER_SIZE;
        }
        bytes += entry.size() + exitRecord.size();
    }
    benchmark::DoNotOptimize(target.data());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(2 * state.iterations());
}

BENCHMARK(BM_EntryExit_Serializer);
BENCHMARK(BM_EntryExit_Memcpy);

}  // namespace
