// Reading a configuration revision and taking snapshots of it.
//
// ReadAndBind: one revision of a realistic tree (500 PHP rules over the four rule lists, 20
// user-experience applications with patterns, address ranges and injection rules, 10 JavaScript
// agent features: two agent bodies of 16/32/6 KiB and eight small init texts) read from its
// bytes into a new root (the digest of every feature checked), made current (the previous root
// deleted) and bound to a segment's counters: what a worker does per published revision.
// ReadAndBind_NoBodies is the same tree with empty feature bodies, which shows what the
// digests cost. Bytes per second are bytes of the revision.
//
// Snapshot: taking and dropping a snapshot of the current root, bare (what a request pays
// besides the host's lock) and under the host's lock, beside a baseline of one atomic increment
// and one atomic decrement of a shared count; with 1 and 4 threads.
//
// Through the segment (the master-agent stand-in publishes the realistic revision into a
// shared-memory file that the configuration host maps):
// CheckUnchanged is the request-start check when nothing was published; CheckAndSnapshot adds
// taking and dropping the request's snapshot; TwoAtomicLoads is the baseline, two acquiring
// loads of segment words. ReReadThroughSegment is a full re-read per published revision: copy
// out under the spinlock, decode, install, bind.
#include <apr_general.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchDir.h"
#include "agent/JsAgentFeature.h"
#include "agent/communication/ByteBuffer.h"
#include "masteragent/SegmentWriter.h"
#include "technology/ws/config/ApplicationConfiguration.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/config/WebserverConfigurationAttribute.h"
#include "technology/ws/config/WebserverConfigurationHost.h"
#include "util/AprPool.h"
#include "util/AutoLock.h"
#include "util/Bin.h"
#include "util/Header.h"
#include "util/IpRange.h"
#include "util/Mutex.h"
#include "util/StringPattern.h"
#include "util/UrlPattern.h"

namespace cfg = technology::ws::config;
namespace php = technology::php::config;

namespace {

const size_t SEGMENT_BYTES = 20112;

util::String text(const std::string& s) { return util::String(s.c_str(), static_cast<int>(s.size())); }

util::String filler(size_t bytes, char seed) {
    std::string s(bytes, ' ');
    for (size_t i = 0; i < bytes; ++i) {
        s[i] = static_cast<char>('a' + (static_cast<size_t>(seed) + i * 7) % 26);
    }
    return text(s);
}

void addRules(php::PhpConfig& config, int count) {
    util::ArrayList<int> positions;
    positions.add(1);
    positions.add(3);
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 4) {
            case 0:
                config.internalFunctions.value.add(
                    php::InternalFunction(text("mysqli_query_" + n), 1, i % 3 == 0, positions, text("label " + n)));
                break;
            case 1:
                config.internalMethods.value.add(php::InternalMethod(text("PDOStatement" + n), 1, text("execute"), 1,
                                                                     false, positions, text("")));
                break;
            case 2:
                config.userFunctions.value.add(php::UserFunction(text("/var/www/app/lib/helpers" + n + ".php"), 3,
                                                                 text("render_" + n), 2, true, positions,
                                                                 text("view")));
                break;
            default:
                config.userMethods.value.add(php::UserMethod(text("/var/www/app/src/Controller/"), 2,
                                                             text("App\\Controller\\Shop" + n), 1, text("handle"), 1,
                                                             false, positions, text("controller " + n)));
                break;
        }
    }
}

cfg::ApplicationConfiguration* application(int i) {
    cfg::ApplicationConfiguration* app = new cfg::ApplicationConfiguration(i % 2 + 1);
    const std::string n = std::to_string(i);
    app->name.value = text("Application " + n);
    app->encodedName.value = text("Application_" + n);
    app->agentKey.value = text("agent_" + n);
    app->agentUri.value = text("/bxagent/agent_" + n + ".js");
    app->initConfigKey.value = text("init-config-" + n);
    app->initCodeKey.value = text("init-code-" + n);
    app->captureUserSide.value = true;
    for (int p = 0; p < 3; ++p) {
        app->urlPatterns.value.add(
            cfg::StringPatternEx(text("/app" + n + "/area" + std::to_string(p)), util::StringPattern::STARTS, true, p == 2));
    }
    unsigned char address[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, static_cast<unsigned char>(i), 0};
    unsigned char mask[16];
    util::IpRange::prefixToMask(120, mask);
    app->ipRanges.value.add(util::IpRange(address, mask));
    app->injectionSettings.value.addSetting(util::StringPattern(text("/app" + n + "/checkout"), util::StringPattern::STARTS),
                                            technology::ws::InjectionBehavior(technology::ws::InjectionBehavior::BLOCK, ""));
    return app;
}

agent::JsAgentFeature feature(const std::string& key, size_t minified, size_t debug, size_t gzipped) {
    agent::JsAgentFeature f{util::String(key.c_str())};
    f.setMinified(filler(minified, 'm'));
    f.setDebug(filler(debug, 'd'));
    f.setGzipped(filler(gzipped, 'g'));
    return f;
}

// The data area of a realistic revision: the host's count 1, then the root.
std::vector<unsigned char> realisticRevision(bool withBodies) {
    cfg::WebserverConfiguration root(nullptr, nullptr);
    root.clockMode.value = util::TimeProvider::TIMER_STANDARD;
    root.debugFlags.value.add("debugautosensorNative=false");
    root.wsSensorConfig.captureRequests.value = true;
    root.wsSensorConfig.urlPatterns.value.add(util::UrlPattern(true, "", 1, "/static/", 1, "", 1));
    root.wsSensorConfig.headers.value.add(util::Header("X-Request-Id", 0));
    root.phpConfig.monitoringEnabled.value = true;
    addRules(root.phpConfig, 500);
    root.uemSensorConfig.applications.clear();
    for (int i = 0; i < 20; ++i) {
        root.uemSensorConfig.addApplication(application(i));
    }
    root.uemSensorConfig.applications.value[0]->isDefault.value = true;
    const size_t k = withBodies ? 1024 : 0;
    root.uemSensorConfig.jsAgentFeatures.value.put("agent_0", feature("agent_0", 16 * k, 32 * k, 6 * k));
    root.uemSensorConfig.jsAgentFeatures.value.put("agent_1", feature("agent_1", 16 * k, 32 * k, 6 * k));
    for (int i = 0; i < 8; ++i) {
        const std::string key = "init-config-" + std::to_string(i);
        root.uemSensorConfig.jsAgentFeatures.value.put(key.c_str(),
                                                       feature(key, withBodies ? 300 : 0, withBodies ? 400 : 0, 0));
    }
    agent::communication::ByteBuffer buffer(8u << 20);
    buffer.putInt(1);
    root.serialize(buffer);
    return std::vector<unsigned char>(buffer.array(), buffer.array() + buffer.position());
}

void readAndBind(benchmark::State& state, bool withBodies) {
    const std::vector<unsigned char> data = realisticRevision(withBodies);
    const util::Bin bin(data.data(), static_cast<unsigned>(data.size()));
    std::vector<unsigned char> segment(SEGMENT_BYTES, 0);
    const auto cell = [&segment](size_t offset) { return reinterpret_cast<apr_uint32_t*>(segment.data() + offset); };
    cfg::WebserverConfigurationAttribute attribute(nullptr);
    for (auto _ : state) {
        agent::communication::ByteBuffer buffer(bin);
        buffer.getInt();  // the host's child count
        attribute.deserialize(buffer);
        // Applied and bound as the host does it, before any reader sees the root.
        cfg::WebserverConfiguration* root = attribute.getCurrentForUpdate();
        root->apply();
        *cell(4056) = 0;
        root->fixup(cell(20092), cell(4056), cell(4060), cell(20096), cell(12092), cell(16092), cell(20100), 1000);
        benchmark::DoNotOptimize(root);
    }
    cfg::SnapshotRef last = attribute.getSnapshot();
    if (last->phpConfig.internalFunctions.value.size() + last->phpConfig.internalMethods.value.size() +
            last->phpConfig.userFunctions.value.size() + last->phpConfig.userMethods.value.size() !=
        500) {
        state.SkipWithError("the tree did not read back");
    }
    state.counters["features"] = static_cast<double>(last->uemSensorConfig.jsAgentFeatures.value.size());
    state.counters["revisionKiB"] = static_cast<double>(data.size()) / 1024.0;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}

void BM_ReadAndBind(benchmark::State& state) { readAndBind(state, true); }
BENCHMARK(BM_ReadAndBind)->Unit(benchmark::kMicrosecond);

void BM_ReadAndBind_NoBodies(benchmark::State& state) { readAndBind(state, false); }
BENCHMARK(BM_ReadAndBind_NoBodies)->Unit(benchmark::kMicrosecond);

// One current root shared by every thread of a snapshot benchmark.
struct Current {
    Current() : attribute(nullptr), pool(static_cast<apr_pool_t*>(nullptr), util::String("bench")), lock(pool.getPool()) {
        attribute.install(new cfg::WebserverConfiguration(nullptr, nullptr));
    }
    cfg::WebserverConfigurationAttribute attribute;
    util::AprPool pool;
    util::Mutex lock;
};

Current& current() {
    static Current* shared = new Current();
    return *shared;
}

void BM_Snapshot(benchmark::State& state) {
    cfg::WebserverConfigurationAttribute& attribute = current().attribute;
    for (auto _ : state) {
        cfg::SnapshotRef snapshot = attribute.getSnapshot();
        benchmark::DoNotOptimize(snapshot.get());
    }
}
BENCHMARK(BM_Snapshot)->Threads(1)->Threads(4);

void BM_SnapshotUnderHostLock(benchmark::State& state) {
    Current& shared = current();
    for (auto _ : state) {
        cfg::SnapshotRef snapshot;
        {
            util::AutoLock<util::Mutex> guard(&shared.lock);
            snapshot = shared.attribute.getSnapshot();
        }
        benchmark::DoNotOptimize(snapshot.get());
    }
}
BENCHMARK(BM_SnapshotUnderHostLock)->Threads(1)->Threads(4);

// Baseline: the two atomic operations a snapshot is meant to cost.
void BM_TwoAtomicsBaseline(benchmark::State& state) {
    static std::atomic<unsigned> count{1};
    for (auto _ : state) {
        count.fetch_add(1, std::memory_order_relaxed);
        benchmark::DoNotOptimize(count.fetch_sub(1, std::memory_order_acq_rel));
    }
}
BENCHMARK(BM_TwoAtomicsBaseline)->Threads(1)->Threads(4);

// The realistic revision published into a segment file and read once by a host.
struct Segment {
    static const apr_uint32_t HEAP = 4u << 20;

    Segment()
        : dir("bx-configread"),
          writer(dir.file("segment"), HEAP, 0600),
          host(nullptr),
          revision(realisticRevision(true)) {
        writer.initialize(masteragent::SegmentWriter::makeStamp());
        writer.publish(masteragent::Bytes(revision.begin(), revision.end()));
        technology::ws::WebserverDirectives directives;
        directives.sharedMemoryHeapSize = static_cast<int32_t>(HEAP);
        directives.sharedMemoryPermissions = 0600;
        host.setDirectives(directives);
        host.attach(util::String(dir.file("segment").c_str()), false);
        if (!host.checkForUpdate()) {
            std::abort();
        }
    }

    bxbench::BenchDir dir;
    masteragent::SegmentWriter writer;
    cfg::WebserverConfigurationHost host;
    std::vector<unsigned char> revision;
};

Segment& segment() {
    static Segment* shared = new Segment();
    return *shared;
}

void BM_CheckUnchanged(benchmark::State& state) {
    cfg::WebserverConfigurationHost& host = segment().host;
    for (auto _ : state) {
        apr_int32_t status = cfg::WebserverConfigurationHost::STATUS_UNTOUCHED;
        benchmark::DoNotOptimize(host.checkForUpdate(&status));
    }
}
BENCHMARK(BM_CheckUnchanged)->Threads(1)->Threads(4);

void BM_CheckAndSnapshot(benchmark::State& state) {
    cfg::WebserverConfigurationHost& host = segment().host;
    for (auto _ : state) {
        apr_int32_t status = cfg::WebserverConfigurationHost::STATUS_UNTOUCHED;
        benchmark::DoNotOptimize(host.checkForUpdate(&status));
        cfg::SnapshotRef snapshot = host.getConfiguration();
        benchmark::DoNotOptimize(snapshot.get());
    }
}
BENCHMARK(BM_CheckAndSnapshot)->Threads(1)->Threads(4);

// Baseline: two acquiring loads of the segment's revision and stamp words.
void BM_TwoAtomicLoads(benchmark::State& state) {
    masteragent::SegmentWriter& writer = segment().writer;
    const apr_uint32_t expectedRevision = writer.revision();
    const apr_uint32_t expectedStamp = writer.stamp();
    const volatile apr_uint32_t* revision = writer.address(masteragent::SegmentWriter::REVISION_OFFSET);
    const volatile apr_uint32_t* stamp = writer.address(masteragent::SegmentWriter::STAMP_OFFSET);
    for (auto _ : state) {
        const bool same = __atomic_load_n(revision, __ATOMIC_ACQUIRE) == expectedRevision &&
                          __atomic_load_n(stamp, __ATOMIC_ACQUIRE) == expectedStamp;
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(BM_TwoAtomicLoads)->Threads(1)->Threads(4);

void BM_ReReadThroughSegment(benchmark::State& state) {
    Segment& shared = segment();
    for (auto _ : state) {
        shared.writer.bumpRevision();
        if (!shared.host.checkForUpdate()) {
            state.SkipWithError("the revision was not read");
            break;
        }
    }
    state.counters["revisionKiB"] = static_cast<double>(shared.revision.size()) / 1024.0;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(shared.revision.size()));
}
BENCHMARK(BM_ReReadThroughSegment)->Unit(benchmark::kMicrosecond);

}  // namespace
