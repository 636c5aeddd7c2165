// The loader engine's run: which binary it chooses and in what order it falls back, the connect
// window and the consumed wait on an injected clock, the local module without negotiation, the
// bootstrap log's name, the hand-over to a fake agent build, permission refusals, unloading,
// heap preallocation and the common web-server loader's ini file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bootstrap/AgentStateFiles.h"
#include "bootstrap/Bootstrap.h"
#include "bootstrap/BootstrapConfiguration.h"
#include "collector/CollectorServer.h"
#include "support/LoaderEnvironment.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "technology/webserver/WebserverLoader.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/WebserverDirectives.h"
#include "util/Log.h"

namespace {

namespace fs = std::filesystem;
using collector::CollectorServer;
using collector::LoaderScript;

// Platform directory used in stored build paths, in the local-module path and in the last-used
// file's name.
const char* const PLATFORM_DIR = "linux-x86-64";
// One second in microseconds; the windows, the clock and the consumed waits are all counted in
// microseconds.
const int64_t SECOND = 1000000;

std::string str(const util::String& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

// variant picks a differently built copy of the recording agent, such as one without the wait
// setter, and build is the number in the file name.
std::string fakeAgent(const std::string& variant = "full", const std::string& build = "56") {
    return std::string(BX_FAKE_AGENT_DIR) + "/" + variant + "/libbxphpagent" + build + ".so";
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The storage-relative place of a build of the given version.
std::string storedPath(const std::string& version, const std::string& file = "libbxphpagent56.so") {
    return "agent/downloads/velmora/native/" + version + "/" + PLATFORM_DIR + "/" + file;
}

// A negotiation that reports what it was given and answers a scripted path, on a clock the
// test moves.
class ScriptedBootstrap : public Bootstrap {
public:
    // When set, this replaces the network negotiation. It receives the window the engine computed
    // and may write the path of the build to load. When unset, the base negotiation runs against
    // the configured server.
    std::function<int(int64_t, util::String&)> onNegotiate;
    int negotiate(int64_t windowMicros, util::String& path) override {
        if (onNegotiate) {
            return onNegotiate(windowMicros, path);
        }
        return Bootstrap::negotiate(windowMicros, path);
    }
};

class LoadAgentTest : public ::testing::Test {
protected:
    // The engine and configuration are released first, then a collector is stopped if the test
    // started one.
    ~LoadAgentTest() override {
        bootstrap_.reset();
        config_.reset();
        if (collector_) {
            collector_->stop();
        }
    }

    std::string storage() const { return environment_.storage().path(); }

    // Copies a fake build into the storage (a copy per test: the process loads it afresh).
    std::string place(const std::string& relative, const std::string& source = fakeAgent(), mode_t mode = 0755) {
        // The mode is applied after the copy, so a test can make the stored build world-writable.
        const std::string target = storage() + "/" + relative;
        fs::create_directories(fs::path(target).parent_path());
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        ::chmod(target.c_str(), mode);
        return target;
    }

    // A configuration aimed at the given port (a closed one by default), and a fresh engine.
    ScriptedBootstrap& make(const std::string& options = std::string(), uint16_t port = 1) {
        bootstrap_.reset();
        config_.reset(new BootstrapConfiguration(configLog_.get(), "bxagent"));
        // Port 1 refuses the connection at once on the local host. The short timeouts and wait=0
        // keep a failed connect fast, and finest file logging lets tests find every line. Extra
        // options come last and win over the defaults, so for example "wait=20" gives a 20 s
        // window.
        const std::string text = "agentname=web1, server=127.0.0.1:" + std::to_string(port) +
                                 ", wait=0, ctimeout=2, sotimeout=5, debugBootstrapNative=true, loglevelfile=finest, "
                                 "loglevelcon=none" +
                                 (options.empty() ? std::string() : ", " + options);
        EXPECT_TRUE(config_->parseOptionString(text.c_str()));
        bootstrap_.reset(new ScriptedBootstrap);
        // The sleep is a no-op, so waits inside the engine take no real time. The outer wait
        // already consumed starts at 0 for each new engine.
        bootstrap_->setSleep([](int64_t) {});
        bootstrap_->setOuterWaitConsumed(0);
        return *bootstrap_;
    }

    // Tests named for Java behaviour pass technology 1; the default is 16 with the bxphpagent56
    // library.
    int load(int technology = 16, const char* library = "bxphpagent56") {
        return bootstrap_->loadAgent(technology, *config_, library, "php 5.6", nullptr, nullptr);
    }

    // What the loaded fake recorded, one call per element.
    std::vector<std::string> calls() {
        // bxfake_calls returns the newline-separated record of calls the loaded build has
        // received. Without a loaded library the lookup fails and the list stays empty.
        const char* (*recorded)() = nullptr;
        EXPECT_EQ(0, bootstrap_->getSymbol(&recorded, "bxfake_calls"));
        std::vector<std::string> out;
        if (recorded == nullptr) {
            return out;
        }
        std::istringstream lines(recorded());
        for (std::string line; std::getline(lines, line);) {
            out.push_back(line);
        }
        return out;
    }

    std::string loadedPath() {
        for (const std::string& call : calls()) {
            if (call.rfind("setAgentCorePath ", 0) == 0) {
                // 17 is the length of "setAgentCorePath " including its space, so the rest is the
                // path.
                return call.substr(17);
            }
        }
        return std::string();
    }

    bxtest::LogReader log() { return bxtest::LogReader(bootstrap_->getLog()); }

    // The file where the engine records the last build it loaded for this library, platform and
    // agent name web1.
    std::string lastUsedFile() const {
        return storage() + "/agent/conf/agent_webserver_bxphpagent56_" + PLATFORM_DIR + ".web1";
    }

    bxtest::LoaderEnvironment environment_;
    bxtest::LogCapture configLog_;
    std::unique_ptr<CollectorServer> collector_;
    std::unique_ptr<BootstrapConfiguration> config_;
    std::unique_ptr<ScriptedBootstrap> bootstrap_;
};

TEST_F(LoadAgentTest, FallsBackFromNegotiatedToLastUsedToNewestLocalToNothing) {
    // The collector offers 7.2.0.1697 and sends the fake build.
    collector_.reset(new CollectorServer);
    LoaderScript script;
    script.binary = readAll(fakeAgent());
    script.fileName = "libbxphpagent56.so";
    collector_->setLoaderScript(script);
    const std::string negotiated = storage() + "/" + storedPath("7.2.0.1697");
    // wait=5 lets the engine reach the running collector. The load must pick the downloaded build,
    // stored under the offered version, and record it in the last-used file.
    make("wait=5", collector_->port());
    ASSERT_EQ(0, load());
    EXPECT_EQ(negotiated, loadedPath());
    EXPECT_TRUE(fs::exists(lastUsedFile()));
    collector_->stop();
    // A newer local build is there, but the last used one comes first without a collector.
    const std::string newest = place(storedPath("7.3.0.1"));

    struct Step {
        const char* name;
        std::function<uint16_t()> arrange;  // the collector's port, 1 for none
        std::string expected;               // empty: nothing loads
    };
    const Step steps[] = {
        {"collector off: last used", [] { return uint16_t(1); }, negotiated},
        {"collector declines: last used",
         [this] {
             collector_.reset(new CollectorServer);
             LoaderScript declining;
             declining.handshake = collector::Reply::send(401);
             collector_->setLoaderScript(declining);
             return collector_->port();
         },
         negotiated},
        {"no last used: newest local",
         [this] {
             fs::remove(lastUsedFile());
             return uint16_t(1);
         },
         newest},
        {"nothing stored: 2",
         [this] {
             // With every stored build removed, the load ends with STATUS_NO_BINARY, the 2 in the
             // step's name, and no loader.
             fs::remove_all(storage() + "/agent/downloads");
             return uint16_t(1);
         },
         ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // arrange runs before make, so each engine sees the files and collector as the earlier
        // steps left them. The steps depend on this order.
        const uint16_t port = step.arrange();
        // A closed port is refused at once; the window matters only for the declining one.
        make(port == 1 ? "wait=0" : "wait=5", port);
        const int status = load();
        if (step.expected.empty()) {
            EXPECT_EQ(Bootstrap::STATUS_NO_BINARY, status);
            EXPECT_EQ("severe", log().levelOf("No valid agent binary found!"));
            EXPECT_EQ(nullptr, bootstrap_->getLastLoader());
        } else {
            ASSERT_EQ(0, status);
            EXPECT_EQ(step.expected, loadedPath());
            EXPECT_TRUE(log().has("Successfully loaded agent binary " + step.expected));
        }
    }
}

TEST_F(LoadAgentTest, WindowIsTheWaitLessWhatTheOuterBootstrapSpentAndTheConsumedWaitAddsNegotiationTime) {
    const std::string build = place(storedPath("7.2.0.1697"));
    struct Case {
        int64_t outer;
        int64_t window;
        int64_t consumed;
    };
    // wait=20: 20 - 15 = 5, 20 - 30 = 0 (never below); the negotiation takes 3 s on the clock.
    const Case cases[] = {{15 * SECOND, 5 * SECOND, 18 * SECOND}, {30 * SECOND, 0, 33 * SECOND}, {0, 20 * SECOND, 3 * SECOND}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outer);
        ScriptedBootstrap& engine = make("wait=20");
        engine.setOuterWaitConsumed(c.outer);
        // The clock starts at 1000 s, so only differences matter. The negotiation advances it by 3
        // s, and the consumed wait is the outer wait plus that: 15 + 3 = 18 s and 30 + 3 = 33 s,
        // even when the window was 0.
        int64_t clock = 1000 * SECOND;
        int64_t window = -1;
        engine.setClock([&clock] { return clock; });
        engine.onNegotiate = [&](int64_t given, util::String& path) {
            window = given;
            clock += 3 * SECOND;
            path = build.c_str();
            return 0;
        };
        ASSERT_EQ(0, load());
        EXPECT_EQ(c.window, window);
        const std::vector<std::string> recorded = calls();
        ASSERT_EQ(3u, recorded.size());
        // The third call hands over the consumed wait in microseconds, after the version and the
        // path. The log states it in whole seconds.
        EXPECT_EQ("setWaitConsumed " + std::to_string(c.consumed), recorded[2]);
        EXPECT_TRUE(log().has("Setting waitConsumed(" + std::to_string(c.consumed / SECOND) + "s)"));
    }
}

// A build without setWaitConsumed still loads and receives the first two calls, and the missing
// setter is logged as a warning. An outer version, when set, is reported in setBootstrapped in
// place of the stored one.
TEST_F(LoadAgentTest, HandsOverVersionPathAndWaitInOrderAndAMissingSetterOnlyWarns) {
    struct Case {
        const char* variant;
        bool outer;
        std::vector<std::string> prefixes;
        const char* warning;
    };
    const Case cases[] = {
        {"full", false, {"setBootstrapped 7.2.0.1697", "setAgentCorePath /", "setWaitConsumed "}, nullptr},
        {"full", true, {"setBootstrapped 7.1.0.5", "setAgentCorePath /", "setWaitConsumed "}, nullptr},
        {"nowait", false, {"setBootstrapped 7.2.0.1697", "setAgentCorePath /"}, "setWaitConsumed not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + (c.outer ? " outer" : ""));
        const std::string build = place(storedPath("7.2.0.1697"), fakeAgent(c.variant));
        ScriptedBootstrap& engine = make();
        if (c.outer) {
            engine.setOuterVersion(util::Version(7, 1, 0, 5));
        }
        engine.onNegotiate = [&build](int64_t, util::String& path) {
            path = build.c_str();
            return 0;
        };
        ASSERT_EQ(0, load());
        const std::vector<std::string> recorded = calls();
        ASSERT_EQ(c.prefixes.size(), recorded.size());
        for (size_t i = 0; i < recorded.size(); ++i) {
            EXPECT_EQ(0u, recorded[i].rfind(c.prefixes[i], 0)) << recorded[i];
        }
        EXPECT_EQ(build, loadedPath());
        if (c.warning != nullptr) {
            EXPECT_EQ("warning", log().levelOf(c.warning));
        }
        // For technology 16, unloading releases the library, so nothing stays loaded afterwards.
        EXPECT_EQ(0, bootstrap_->unloadAgent());
        EXPECT_EQ(nullptr, bootstrap_->getLoadedLibrary());
    }
}

TEST_F(LoadAgentTest, NoBootstrapLoadsTheLocalModuleWithoutConnectingAndNothingLocalGivesTwo) {
    collector_.reset(new CollectorServer);
    bxtest::TempDir work;
    const fs::path previous = fs::current_path();
    // The local module is looked up relative to the working directory, as
    // linux-x86-64/libbxphpagent56.so. Restore puts the old directory back even when an ASSERT
    // returns early.
    fs::current_path(work.path());
    struct Restore {
        fs::path path;
        ~Restore() { fs::current_path(path); }
    } restore{previous};

    // With nobootstrap the running collector is never contacted. Its connection count stays 0, and
    // the consumed wait handed over is 0.
    make("nobootstrap=true", collector_->port());
    EXPECT_EQ(Bootstrap::STATUS_NO_BINARY, load());
    EXPECT_EQ(nullptr, bootstrap_->getLastLoader());
    EXPECT_TRUE(log().has("No valid agent binary found!"));

    fs::create_directories(work.file(PLATFORM_DIR));
    fs::copy_file(fakeAgent(), work.file(std::string(PLATFORM_DIR) + "/libbxphpagent56.so"));
    make("nobootstrap=true", collector_->port());
    ASSERT_EQ(0, load());
    EXPECT_TRUE(log().has("Configured to not download module - loading local module"));
    EXPECT_TRUE(log().has("loadAgent: no bootstrap -> load local agent 'linux-x86-64/libbxphpagent56.so'"));
    const std::vector<std::string> recorded = calls();
    ASSERT_EQ(3u, recorded.size());
    EXPECT_EQ("setWaitConsumed 0", recorded[2]);
    EXPECT_EQ(0u, collector_->connectionCount());
}

TEST_F(LoadAgentTest, BootstrapLogNames) {
    bxtest::TempDir logs;
    struct Case {
        std::string options;
        std::string file;  // empty: no file
    };
    const Case cases[] = {
        {"logfile=" + logs.file("x/agent.log"), logs.file("x/agent_bootstrap.log")},
        {"logfile=" + logs.file("x.d/agent"), logs.file("x.d/agent_bootstrap")},
        {"agentname=a, environmentname=b", storage() + "/log/bx_a_b_bootstrap.log"},
        {"loglevelfile=none", ""},
    };
    // The bootstrap log is named from logfile by inserting _bootstrap before the extension, or by
    // appending it when there is none, even in a directory whose name has a dot. Otherwise it is
    // bx_<agentname>_<environmentname>_bootstrap in the storage's log directory. loglevelfile=none
    // opens no file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::create_directories(logs.file("x"));
        fs::create_directories(logs.file("x.d"));
        make(c.options);
        // No build is stored, so each load ends with STATUS_NO_BINARY; only the log setup is
        // checked.
        EXPECT_EQ(Bootstrap::STATUS_NO_BINARY, load());
        if (c.file.empty()) {
            EXPECT_FALSE(bootstrap_->getLog()->isFileOpen());
            // No file of this agent's, under whatever rotation index.
            if (fs::exists(storage() + "/log")) {
                for (const fs::directory_entry& entry : fs::directory_iterator(storage() + "/log")) {
                    // rfind(prefix, 0) tests for a prefix, so no file in the log directory may
                    // start with bx_web1.
                    EXPECT_NE(0u, entry.path().filename().string().rfind("bx_web1", 0)) << entry.path();
                }
            }
        } else {
            ASSERT_TRUE(bootstrap_->getLog()->isFileOpen());
            const std::string name = str(bootstrap_->getLog()->getFileName());
            // The log may put its rotation index before the extension.
            const std::string stem = fs::path(c.file).stem().string();
            EXPECT_EQ(fs::path(c.file).parent_path().string(), fs::path(name).parent_path().string());
            EXPECT_EQ(0u, fs::path(name).filename().string().rfind(stem, 0)) << name;
            EXPECT_TRUE(log().has("Log file is " + name));
        }
    }
}

// A build writable by others is refused both as the newest stored build and as the last-used one.
// Group write alone (0775) is accepted.
TEST_F(LoadAgentTest, AWorldWritableBuildIsNeverLoaded) {
    struct Case {
        const char* name;
        mode_t mode;
        bool lastUsed;
    };
    const Case cases[] = {
        {"newest local", 0777, false}, {"last used", 0777, true}, {"group-writable only is fine", 0775, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty agent tree, so neither the previous case's build nor its
        // last-used file can be picked.
        fs::remove_all(storage() + "/agent");
        const std::string build = place(storedPath("7.2.0.1697"), fakeAgent(), c.mode);
        make();
        if (c.lastUsed) {
            // Writes the last-used record directly, as an earlier load would have.
            AgentStateFiles files(nullptr, false, storage().c_str(), (storage() + "/agent/conf").c_str());
            files.persistAgentPath(lastUsedFile().c_str(), build.c_str());
        }
        const int status = load();
        if ((c.mode & S_IWOTH) != 0) {
            EXPECT_EQ(Bootstrap::STATUS_NO_BINARY, status);
            EXPECT_EQ(nullptr, bootstrap_->getLastLoader());
            EXPECT_TRUE(log().has("Refusing agent binary " + build + ": it is writable by other users"));
        } else {
            EXPECT_EQ(0, status);
            EXPECT_EQ(build, loadedPath());
        }
    }
}

// For technology 1, unloadAgent drops the loader but keeps the library open, even after the engine
// is destroyed. For 16 the library is gone.
TEST_F(LoadAgentTest, AJavaAgentStaysLoadedAfterUnloadAndAfterTheEngineIsGone) {
    struct Case {
        int technology;
        bool staysLoaded;
    };
    const Case cases[] = {{1, true}, {16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.technology);
        const std::string build =
            place(storedPath("7.2.0." + std::to_string(c.technology)), fakeAgent());
        make();
        ASSERT_EQ(0, load(c.technology));
        EXPECT_EQ(0, bootstrap_->unloadAgent());
        EXPECT_EQ(nullptr, bootstrap_->getLastLoader());
        EXPECT_EQ(c.staysLoaded, bootstrap_->getLoadedLibrary() != nullptr);
        EXPECT_EQ(c.staysLoaded, log().has("Not unloading of the agent"));
        bootstrap_.reset();
        // RTLD_NOLOAD only finds a library that is already loaded and adds a reference to it,
        // which the dlclose gives back.
        void* handle = ::dlopen(build.c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(c.staysLoaded, handle != nullptr);
        if (handle != nullptr) {
            ::dlclose(handle);
        }
        fs::remove_all(storage() + "/agent/downloads");
    }
}

TEST_F(LoadAgentTest, LoadFailuresAndSymbolsWithoutALibraryAreDescribed) {
    // Without a loaded library, getSymbol answers 20026 and describeLoadError(0) is empty.
    make();
    void* symbol = nullptr;
    EXPECT_EQ(20026, bootstrap_->getSymbol(&symbol, "get_module"));
    EXPECT_EQ("", str(bootstrap_->describeLoadError(0)));

    const std::string notALibrary = storage() + "/" + storedPath("7.2.0.1697");
    fs::create_directories(fs::path(notALibrary).parent_path());
    std::ofstream(notALibrary) << "not a shared library";
    // A file that is not a shared library fails the load with 20019 and a severe log line. Its
    // description holds the path after " - ", and it is not recorded as last used.
    const int status = load();
    EXPECT_EQ(20019, status);
    EXPECT_EQ("severe", log().levelOf("Failed to load agent binary " + notALibrary));
    const std::string description = str(bootstrap_->describeLoadError(status));
    EXPECT_NE(std::string::npos, description.find(" - ")) << description;
    EXPECT_NE(std::string::npos, description.find(notALibrary)) << description;
    EXPECT_FALSE(fs::exists(lastUsedFile()));
}

TEST_F(LoadAgentTest, JavaHeapIsPreallocatedOnlyWhenSwitchedOnAndFreedAfterTheNegotiation) {
    const std::string build = place(storedPath("7.2.0.1697"));
    struct Case {
        int technology;
        bool on;
        size_t limit;  // the largest block the fake allocator serves
        const char* line;
    };
    const size_t mib = 0x100000;
    // Preallocation happens only for technology 1 with the switch on. Probing starts at HEAP_START
    // and steps down by 128 MiB until a block is served, then keeps the probe size less 64 MiB.
    // With a 1024 MiB limit, 1920, 1792 and so on down to 1024 are asked for (eight sizes), then
    // 960.
    const Case cases[] = {{1, true, 1024 * mib, "Preallocated 960MB of continuous heap"},
                          {1, true, 0, "Preallocation of heap failed"},
                          {1, false, 4096 * mib, nullptr},
                          {16, true, 4096 * mib, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.technology) + (c.on ? " on" : " off"));
        ScriptedBootstrap& engine = make();
        std::vector<size_t> asked;
        // blocks only provides non-null addresses to return. held counts the live blocks; it must
        // be above 0 during the negotiation when a block was served, and back at 0 after the load.
        std::vector<char> blocks(4);
        int held = 0;
        bool heldDuringNegotiation = false;
        engine.setPreallocateHeap(c.on);
        engine.setAllocator(
            [&](size_t size) -> void* {
                asked.push_back(size);
                if (size > c.limit) {
                    return nullptr;
                }
                ++held;
                return &blocks[held % blocks.size()];
            },
            [&](void*) { --held; });
        engine.onNegotiate = [&](int64_t, util::String& path) {
            heldDuringNegotiation = held > 0;
            path = build.c_str();
            return 0;
        };
        ASSERT_EQ(0, load(c.technology));
        EXPECT_EQ(0, held);
        if (c.line == nullptr) {
            EXPECT_TRUE(asked.empty());
        } else {
            EXPECT_TRUE(log().has(c.line));
            EXPECT_EQ(Bootstrap::HEAP_START, asked.front());
            EXPECT_EQ(c.limit != 0, heldDuringNegotiation);
        }
        if (c.limit == 1024 * mib) {
            // 1920, 1792, ... 1024 MiB probed; then the probe size less 64 MiB kept.
            ASSERT_EQ(9u, asked.size());
            EXPECT_EQ(1024 * mib, asked[7]);
            EXPECT_EQ(960 * mib, asked[8]);
        }
        bootstrap_->unloadAgent();
    }
}

// ---- the common web-server loader ----

technology::webserver::WebserverLoaderHooks hooks() {
    // Registers the known directives and the debug-flag directives, which the web-server loader
    // uses to read its ini file.
    technology::webserver::WebserverLoaderHooks hooks;
    hooks.directiveSets.push_back(&technology::ws::WebserverDirectives::registerKnownDirectives);
    hooks.directiveSets.push_back(&technology::ws::registerDebugFlagDirectives);
    return hooks;
}

TEST_F(LoadAgentTest, WebserverLoaderLoadsWithAMissingOrBrokenIniAndHandsOnTheAgentPath) {
    // BX_SERVER points at port 1 and BX_WAIT is 0, so the connect fails at once and the stored
    // build is loaded. The ini, when present, is read from agent/conf/bxwsagent.ini in the
    // storage, and a broken one only warns.
    bxtest::ScopedEnvironment variables({"BX_SERVER", "BX_WAIT", "BX_LOGLEVELCON"});
    setenv("BX_SERVER", "127.0.0.1:1", 1);
    setenv("BX_WAIT", "0", 1);
    struct Case {
        const char* name;
        const char* ini;  // null: no file
        const char* outerPath;
        const char* warning;
    };
    const Case cases[] = {
        {"missing", nullptr, "", nullptr},
        {"broken", "this is no ini file\nserver\n", "", "bootstrap: Error in configuration file"},
        {"good, outer path", "name web7\nserver 127.0.0.1:1\n", "/opt/outer/agent", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ini = storage() + "/agent/conf/bxwsagent.ini";
        fs::remove(ini);
        if (c.ini != nullptr) {
            fs::create_directories(fs::path(ini).parent_path());
            std::ofstream(ini) << c.ini;
        }
        fs::remove_all(storage() + "/agent/downloads");
        const std::string build = place(storedPath("7.2.0.1697"));
        Bootstrap engine;
        technology::webserver::WebserverLoaderHooks given = hooks();
        // An outer path given in the hooks is handed on as it is. Otherwise setBootstrapAgentPath
        // receives the loaded library's directory, everything before its last slash.
        given.bootstrapAgentPath = c.outerPath;
        ASSERT_TRUE(technology::webserver::loadWebserverAgent("bxagent", engine, "bxphpagent56", "bxphpagent56",
                                                              nullptr, given));
        const char* (*recorded)() = nullptr;
        ASSERT_EQ(0, engine.getSymbol(&recorded, "bxfake_calls"));
        const std::string text = recorded();
        const std::string library = str(engine.getAgentLibraryPath());
        const std::string expectedPath =
            *c.outerPath != '\0' ? c.outerPath : library.substr(0, library.rfind('/'));
        // The newlines on both sides make the match a whole record line that follows at least one
        // earlier call.
        EXPECT_NE(std::string::npos, text.find("\nsetBootstrapAgentPath " + expectedPath + "\n")) << text;
        bxtest::LogReader reader(engine.getLog());
        if (c.warning != nullptr) {
            const std::string line = reader.line(c.warning);
            EXPECT_NE(std::string::npos, line.find(" warning ")) << line;
        } else {
            // A missing or valid ini leaves no mention of the file in the log.
            EXPECT_FALSE(reader.contains("bxwsagent.ini"));
        }
        if (c.ini != nullptr && std::string(c.ini).find("web7") != std::string::npos) {
            // The ini's name is the agent's: the last used build is kept under it.
            EXPECT_TRUE(fs::exists(storage() + "/agent/conf/agent_webserver_bxphpagent56_linux-x86-64.web7"));
        }
    }
}

TEST_F(LoadAgentTest, WebserverLoaderWarnsWhenTheBuildLacksTheAgentPathSetter) {
    bxtest::ScopedEnvironment variables({"BX_SERVER", "BX_WAIT"});
    setenv("BX_SERVER", "127.0.0.1:1", 1);
    setenv("BX_WAIT", "0", 1);
    // A build without setBootstrapAgentPath still loads; the loader logs a warning ending in "--
    // ignoring".
    place(storedPath("7.2.0.1697"), fakeAgent("noagentpath"));
    Bootstrap engine;
    ASSERT_TRUE(technology::webserver::loadWebserverAgent("bxagent", engine, "bxphpagent56", "bxphpagent56", nullptr,
                                                          hooks()));
    bxtest::LogReader reader(engine.getLog());
    const std::string line = reader.line("bootstrap: DSO error: setBootstrapAgentPath: ");
    EXPECT_NE(std::string::npos, line.find("-- ignoring")) << line;
    EXPECT_NE(std::string::npos, line.find(" warning ")) << line;

    // Nothing to load: the loader says why and answers false.
    fs::remove_all(storage() + "/agent/downloads");
    // With nothing stored, a new engine's load answers false and logs the failure.
    Bootstrap empty;
    EXPECT_FALSE(technology::webserver::loadWebserverAgent("bxagent", empty, "bxphpagent56", "bxphpagent56", nullptr,
                                                           hooks()));
    EXPECT_TRUE(bxtest::LogReader(empty.getLog()).contains("bootstrap: Failed to load agent: "));
}

}  // namespace
