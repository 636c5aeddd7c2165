// Raw event bytes written into report 4 through the report writer (with the flush that keeps
// room for the next event) beside a bare memcpy of the same bytes into a buffer of the same
// size; and registration reports (id 7) encoded per second. The sink drops every datagram, so
// only the writing is measured.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "technology/ws/ReportProtocol.h"
#include "technology/ws/ReportSink.h"
#include "technology/ws/SubAgentProperties.h"

namespace {

using technology::ws::ReportProtocol;

struct DroppingSink : technology::ws::ReportSink {
    uint64_t sent = 0;
    bool send(const void*, size_t size) override {
        sent += size;
        return true;
    }
};

// Event records of the given sizes, cycled: 40..120 bytes, or all of one size.
std::vector<std::vector<apr_byte_t>> makeEvents(int64_t fixedSize) {
    std::vector<std::vector<apr_byte_t>> events;
    for (int i = 0; i < 81; ++i) {
        const size_t size = fixedSize > 0 ? static_cast<size_t>(fixedSize) : static_cast<size_t>(40 + i);
        events.emplace_back(size, static_cast<apr_byte_t>(i));
    }
    return events;
}

// range(0): event size, 0 for the mixed 40-120 bytes.
void BM_RawEvents_ReportProtocol(benchmark::State& state) {
    DroppingSink sink;
    ReportProtocol report(nullptr, &sink);
    const auto events = makeEvents(state.range(0));
    agent::communication::AbstractByteBuffer* buffer = report.beginLiadk();
    size_t next = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const std::vector<apr_byte_t>& event = events[next];
        next = next + 1 == events.size() ? 0 : next + 1;
        buffer->put(event.data(), static_cast<apr_uint32_t>(event.size()));
        report.flushLiadkIfFull();
        bytes += event.size();
    }
    report.endReport();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}

void BM_RawEvents_Memcpy(benchmark::State& state) {
    std::vector<apr_byte_t> target(ReportProtocol::BUFFER_SIZE);
    const auto events = makeEvents(state.range(0));
    size_t next = 0;
    size_t position = 10;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const std::vector<apr_byte_t>& event = events[next];
        next = next + 1 == events.size() ? 0 : next + 1;
        std::memcpy(target.data() + position, event.data(), event.size());
        position += event.size();
        if (target.size() - position < ReportProtocol::LIADK_RESERVE) {
            benchmark::DoNotOptimize(target.data());
            position = 10;
        }
        bytes += event.size();
    }
    benchmark::ClobberMemory();
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}

void BM_Registration_Encode(benchmark::State& state) {
    DroppingSink sink;
    ReportProtocol report(nullptr, &sink);
    technology::ws::SubAgentProperties properties;
    properties.slaveAgentId = 0x0000000c12345678ll;
    properties.name = "/opt/agent/conf/BrennoxilWebServerSharedMemory";
    const char* keys[] = {"agent.bootstrap", "agent.version", "agent.startuptime", "agent.build.platform",
                          "agent.build.date", "agent.logFileLocation", "subagent.pid", "subagent.status"};
    for (const char* key : keys) {
        properties.properties.put(key, "a value of some twenty bytes");
    }
    for (auto _ : state) {
        report.writeSubAgentProperties(properties);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_RawEvents_ReportProtocol)->Arg(0)->Arg(64);
BENCHMARK(BM_RawEvents_Memcpy)->Arg(0)->Arg(64);
BENCHMARK(BM_Registration_Encode);
