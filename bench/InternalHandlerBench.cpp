// An internal function's call through the replacement handler, in the PHP 5.6 thread-safe engine
// stand-in with the built agent loaded as PHP loads it. One request runs a script of 1000 calls of
// an internal function that does nothing (probe_nop); the counter "call" is the time per call:
//   unswapped      no rule for the function: the engine calls its own handler
//   swappedNoRule  the function swapped by a rule, the request not monitored: the replacement
//                  finds its entry and forwards the call
//   instrumented   the rule in a monitored request: entry and exit records per call
// Goal: swappedNoRule at most 1.2 x unswapped.
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "BenchDir.h"
#include "host/Host.h"
#include "masteragent/ConfigTree.h"
#include "masteragent/ReportReceiver.h"
#include "masteragent/SegmentWriter.h"

namespace {

constexpr int CALLS = 1000;
constexpr uint32_t HEAP = 1u << 20;

enum class Mode { Unswapped, SwappedNoRule, Instrumented };

class Environment {
public:
    explicit Environment(Mode mode) : dir_("bx-internalhandler") {
        const std::string root = dir_.path();
        const std::string agent = root + "/agent/lib64";
        const std::string conf = root + "/agent/conf";
        std::filesystem::create_directories(agent);
        std::filesystem::create_directories(conf);
        std::filesystem::create_directories(root + "/log");
        std::ofstream(conf + "/bxwsagent.ini") << "name bench\nport " << receiver_.port()
                                               << "\nsharedmemoryfilename " << conf << "/segment"
                                               << "\nsharedmemoryheapsize " << HEAP << "\nlogfilepath " << root
                                               << "/log\nloglevel warning\n";
        segment_ = std::make_unique<masteragent::SegmentWriter>(conf + "/segment", HEAP, 0600);
        segment_->initialize(masteragent::SegmentWriter::makeStamp());
        masteragent::ConfigTree tree;
        tree.clockMode = 1;
        tree.php.monitoringEnabled = true;
        tree.php.captureCompileTime = false;
        if (mode != Mode::Unswapped) {
            masteragent::PhpRule rule;
            rule.name = "probe_nop";
            tree.php.internalFunctions.push_back(rule);
        }
        segment_->publish(tree);

        php5::Engine::setServerApiName("apache2handler");
        host_ = std::make_unique<php5::host::Host>();
        if (!host_->load(BX_AGENT).empty()) {
            std::abort();
        }
        void* handle = dlopen(BX_AGENT, RTLD_NOW | RTLD_NOLOAD);
        using SetPath = void (*)(const char*);
        reinterpret_cast<SetPath>(dlsym(handle, "setBootstrapAgentPath"))(agent.c_str());
        if (!host_->startModules()) {
            std::abort();
        }
        php5::Scenario scenario;
        php5::Statement call;
        call.target = "probe_nop";
        scenario.files["/index.php"] = std::vector<php5::Statement>(CALLS, call);
        host_->setScenario(scenario);
        // The first request swaps the handler; from then on the requests are not monitored.
        host_->request(info_);
        if (mode == Mode::SwappedNoRule) {
            tree.php.monitoringEnabled = false;
            segment_->publish(tree);
        }
    }
    ~Environment() { host_.reset(); }

    void request() { host_->request(info_); }

private:
    bxbench::BenchDir dir_;
    masteragent::ReportReceiver receiver_;
    std::unique_ptr<masteragent::SegmentWriter> segment_;
    std::unique_ptr<php5::host::Host> host_;
    php5::RequestInfo info_;
};

void runCalls(benchmark::State& state, Mode mode) {
    // Modules stay mapped after shutdown: what the agent holds for the process stays reachable.
    setenv("ZEND_DONT_UNLOAD_MODULES", "1", 1);
    Environment environment(mode);
    for (auto _ : state) {
        environment.request();
    }
    state.counters["call"] = benchmark::Counter(CALLS, benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_InternalCall_unswapped(benchmark::State& state) { runCalls(state, Mode::Unswapped); }
void BM_InternalCall_swappedNoRule(benchmark::State& state) { runCalls(state, Mode::SwappedNoRule); }
void BM_InternalCall_instrumented(benchmark::State& state) { runCalls(state, Mode::Instrumented); }

BENCHMARK(BM_InternalCall_unswapped)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InternalCall_swappedNoRule)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InternalCall_instrumented)->Unit(benchmark::kMicrosecond);

}  // namespace
