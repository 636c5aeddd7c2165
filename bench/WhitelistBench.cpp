// Whitelist lookups (an exact hit, a prefix hit and a miss) over a rule set of the size a
// configured agent carries, beside a std::unordered_map<std::string, int> find of the same
// names. The allocations counter shows that a lookup allocates nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "technology/php/common/Whitelist.h"

namespace {

std::atomic<long> gAllocations{0};

}  // namespace

// Counts every allocation of the program; the benchmarks read the count around their loops.
// The replaced pair is malloc and free, matched, whatever the compiler infers from the inlining.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace {

// Exact function rules, as the sensors and a configuration register them, plus prefix and
// suffix rules.
std::vector<std::string> exactNames() {
    std::vector<std::string> names = {"mysql_query", "mysql_connect", "mysqli_query", "pg_query", "curl_exec",
                                      "oci_execute", "file_get_contents", "session_start", "fopen"};
    for (int i = 0; i < 200; ++i) {
        names.push_back("user_function_" + std::to_string(i));
    }
    return names;
}

const char* const kPrefixes[] = {"Zend_Log", "Doctrine_", "Symfony_", "Twig_", "app_", "lib_", "wp_", "drupal_"};
const char* const kSuffixes[] = {"Controller", "_action", "_handler"};

struct Fixture {
    Whitelist whitelist;
    std::unordered_map<std::string, int> map;

    Fixture() {
        int value = 0;
        for (const std::string& name : exactNames()) {
            whitelist.addRule("", 1, "", 1, name.c_str(), 1, {}, false, false, nullptr, nullptr, nullptr, "", true, -1);
            map.emplace(name, ++value);
        }
        for (const char* prefix : kPrefixes) {
            whitelist.addRule("", 1, "", 1, prefix, 2, {}, false, false, nullptr, nullptr, nullptr, "", true, -1);
            map.emplace(prefix, ++value);
        }
        for (const char* suffix : kSuffixes) {
            whitelist.addRule("", 1, "", 1, suffix, 3, {}, false, false, nullptr, nullptr, nullptr, "", true, -1);
            map.emplace(suffix, ++value);
        }
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

const char* const kExactHit = "user_function_117";
const char* const kPrefixHit = "Zend_Log_Writer_Stream";
const char* const kMiss = "str_replace_callback";

void runWhitelist(benchmark::State& state, const char* name) {
    const Whitelist& whitelist = fixture().whitelist;
    const long before = gAllocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(whitelist.findInternalFunction(name));
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}

// The baseline finds a ready-made key: building a std::string per call would add an
// allocation for names past the short-string buffer and flatter the whitelist.
void runMap(benchmark::State& state, const char* name) {
    const std::unordered_map<std::string, int>& map = fixture().map;
    const std::string key(name);
    const long before = gAllocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(key));
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_WhitelistExactHit(benchmark::State& state) { runWhitelist(state, kExactHit); }
void BM_UnorderedMapExactHit(benchmark::State& state) { runMap(state, kExactHit); }
void BM_WhitelistPrefixHit(benchmark::State& state) { runWhitelist(state, kPrefixHit); }
void BM_UnorderedMapPrefixName(benchmark::State& state) { runMap(state, kPrefixHit); }
void BM_WhitelistMiss(benchmark::State& state) { runWhitelist(state, kMiss); }
void BM_UnorderedMapMiss(benchmark::State& state) { runMap(state, kMiss); }

// A user method through all three levels of the file, class, function index.
void BM_WhitelistUserMethod(benchmark::State& state) {
    static Whitelist* whitelist = [] {
        auto* w = new Whitelist();
        w->addRule("/var/www/app/", 2, "Controller", 3, "Action", 3, {}, false, false, nullptr, nullptr, nullptr, "",
                   true, -1);
        w->addRule("index.php", 3, "", 1, "main", 1, {}, false, false, nullptr, nullptr, nullptr, "", true, -1);
        return w;
    }();
    const long before = gAllocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            whitelist->findUser("/var/www/app/controllers/IndexController.php", "IndexController", "indexAction"));
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(gAllocations.load() - before), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_WhitelistExactHit);
BENCHMARK(BM_UnorderedMapExactHit);
BENCHMARK(BM_WhitelistPrefixHit);
BENCHMARK(BM_UnorderedMapPrefixName);
BENCHMARK(BM_WhitelistMiss);
BENCHMARK(BM_UnorderedMapMiss);
BENCHMARK(BM_WhitelistUserMethod);
