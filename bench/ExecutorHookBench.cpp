// The executor hook on the path of every user call, in the PHP 5.6 thread-safe engine stand-in
// with the built agent loaded as PHP loads it (over a master-agent stand-in's segment and UDP
// port of its own). One request runs a script of 1000 calls of one user function; the counter
// "call" is the time per call:
//   bare            the agent loaded, its executor hook not installed (enableUserFunctions 0)
//   notInstrumented the hook installed, no rule for the function
//   instrumented    a rule for the function: entry and exit records per call
// Goals: notInstrumented at most 1.2 x bare; instrumented at most 150 ns above bare.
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

enum class Mode { Bare, NotInstrumented, Instrumented };

// An installation, the host with the agent started, and the script.
class Environment {
public:
    explicit Environment(Mode mode) : dir_("bx-executorhook") {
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
        if (mode == Mode::Instrumented) {
            masteragent::PhpRule rule;
            rule.fileMatcher = 4;
            rule.name = "f";
            tree.php.userFunctions.push_back(rule);
        }
        segment_->publish(tree);

        php5::Engine::setServerApiName("apache2handler");
        std::map<std::string, std::string> ini;
        if (mode == Mode::Bare) {
            ini["bxphpagent.enableUserFunctions"] = "0";
        }
        host_ = std::make_unique<php5::host::Host>(ini);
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
        call.target = "f";
        scenario.files["/index.php"] = std::vector<php5::Statement>(CALLS, call);
        scenario.functions["f"] = {};
        host_->setScenario(scenario);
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

void BM_UserCall_bare(benchmark::State& state) { runCalls(state, Mode::Bare); }
void BM_UserCall_notInstrumented(benchmark::State& state) { runCalls(state, Mode::NotInstrumented); }
void BM_UserCall_instrumented(benchmark::State& state) { runCalls(state, Mode::Instrumented); }

BENCHMARK(BM_UserCall_bare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UserCall_notInstrumented)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UserCall_instrumented)->Unit(benchmark::kMicrosecond);

}  // namespace
