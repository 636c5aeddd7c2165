// The bootstrap library as PHP meets it: a fake PHP host (a child process per case) loads
// libbxagent and calls its get_module; the loader detects the engine from the host's
// get_zend_version and tsrm_startup, chooses a fake agent build from the storage or the
// collector stand-in, hands it over and answers its module entry, or the stub entry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bootstrap/PHPOptionsStringConsumer.h"
#include "bootstrap/PhpLoader.h"
#include "collector/CollectorServer.h"
#include "support/HostProcess.h"
#include "support/LoaderEnvironment.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using collector::CollectorServer;
using collector::LoaderScript;
using bxtest::HostRun;

const char* const STUB = "bxphpagent (bootstrap failed, see bxagent log for details)";
const char* const DOWNLOADS = "agent/downloads/velmora/native/7.2.0.1697/linux-x86-64/";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string fakeAgent(const std::string& variant, const std::string& build) {
    return std::string(BX_FAKE_AGENT_DIR) + "/" + variant + "/libbxphpagent" + build + ".so";
}

std::string loaderDirectory() {
    const std::string library(BX_LOADER_LIBRARY);
    return library.substr(0, library.rfind('/'));
}

// Runs the host against the bootstrap library with the test's environment: none of the
// shell's BX_ variables, the given ones instead.
HostRun runHost(const char* host, const std::map<std::string, std::string>& variables) {
    return bxtest::runHostProcess(host, {host, BX_LOADER_LIBRARY}, variables);
}

class PhpLoaderTest : public ::testing::Test {
protected:
    std::string storage() const { return environment_.storage().path(); }

    void placeAll(const std::string& variant = "full") {
        fs::create_directories(storage() + "/" + DOWNLOADS);
        for (const char* build : {"53", "54", "55", "56", "7plus"}) {
            for (const char* ts : {"", "_ts"}) {
                const std::string name = std::string(build) + ts;
                if (fs::exists(fakeAgent(variant, name))) {
                    fs::copy_file(fakeAgent(variant, name), storage() + "/" + DOWNLOADS + "libbxphpagent" + name + ".so",
                                  fs::copy_options::overwrite_existing);
                }
            }
        }
    }

    // The bootstrap log's text (whatever its rotation index).
    std::string bootstrapLog() {
        std::string text;
        if (fs::exists(storage() + "/log")) {
            for (const fs::directory_entry& entry : fs::directory_iterator(storage() + "/log")) {
                text += readAll(entry.path().string());
            }
        }
        return text;
    }

    std::map<std::string, std::string> variables(uint16_t port, const std::string& version, int wait = 5) const {
        return {{"BX_STORAGE", storage()},
                {"BX_SERVER", "127.0.0.1:" + std::to_string(port)},
                {"BX_WAIT", std::to_string(wait)},
                {"BX_FAKE_ZEND_VERSION", version}};
    }

    bxtest::LoaderEnvironment environment_;
};

TEST_F(PhpLoaderTest, EngineVersionAndThreadSafetyChooseTheBuild) {
    placeAll();
    // The collector declines, so every build comes from the storage; the stub cases must not
    // even connect.
    CollectorServer collector;
    LoaderScript declining;
    declining.handshake = collector::Reply::send(401);
    collector.setLoaderScript(declining);
    struct Case {
        const char* host;
        const char* version;
        const char* module;  // null: the stub
        const char* line;
    };
    const Case cases[] = {
        {BX_FAKE_PHP_HOST_TS, "Zend Engine v2.6.0", "fake bxphpagent56_ts",
         "bootstrap: Detected PHP version 5.6.x: Zend Engine v2.6.0"},
        {BX_FAKE_PHP_HOST, "Zend Engine v2.3.0", "fake bxphpagent53",
         "bootstrap: Detected PHP version 5.3.x: Zend Engine v2.3.0"},
        {BX_FAKE_PHP_HOST, "Zend Engine v3.1.0", "fake bxphpagent7plus",
         "bootstrap: Detected PHP version 7.1.x: Zend Engine v3.1.0"},
        {BX_FAKE_PHP_HOST_TS, "Zend Engine v3.3.0", "fake bxphpagent7plus_ts",
         "bootstrap: Detected PHP version 7.3 or newer: Zend Engine v3.3.0"},
        {BX_FAKE_PHP_HOST, "Zend Engine v4.0.0", "fake bxphpagent7plus",
         "bootstrap: Detected PHP version 7.3 or newer: Zend Engine v4.0.0"},
        {BX_FAKE_PHP_HOST, "Zend Engine v2.2.0", nullptr, nullptr},
        {BX_FAKE_PHP_HOST, "Zend Engine v2.1.0", nullptr, nullptr},
        {BX_FAKE_PHP_HOST_NO_VERSION, "Zend Engine v2.6.0", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.version);
        const size_t connections = collector.connectionCount();
        fs::remove_all(storage() + "/log");
        const HostRun run = runHost(c.host, variables(collector.port(), c.version));
        ASSERT_EQ(0, run.exitCode) << run.output;
        if (c.module == nullptr) {
            EXPECT_EQ(STUB, run.value("module"));
            EXPECT_EQ("0", run.value("api"));
            EXPECT_TRUE(run.calls.empty());
            EXPECT_EQ(connections, collector.connectionCount());
        } else {
            EXPECT_EQ(c.module, run.value("module"));
            EXPECT_EQ("1", run.value("api"));
            EXPECT_EQ(connections + 1, collector.connectionCount());
            const std::string log = bootstrapLog();
            EXPECT_NE(std::string::npos, log.find(c.line)) << log;
            const bool ts = std::string(c.host) == BX_FAKE_PHP_HOST_TS;
            EXPECT_NE(std::string::npos, log.find(ts ? "bootstrap: Detected ts PHP (tsrm_startup present)"
                                                     : "bootstrap: Detected non-ts PHP (tsrm_startup absent)"));
        }
    }
}

TEST_F(PhpLoaderTest, TheBuildSeesTheHandOverInOrderDownloadedThenFound) {
    CollectorServer collector;
    LoaderScript script;
    script.binary = readAll(fakeAgent("full", "56"));
    script.fileName = "libbxphpagent56.so";
    collector.setLoaderScript(script);
    const std::string stored = storage() + "/" + DOWNLOADS + "libbxphpagent56.so";
    for (int answer : {210, 200}) {
        SCOPED_TRACE(answer);
        const HostRun run = runHost(BX_FAKE_PHP_HOST, variables(collector.port(), "Zend Engine v2.6.1"));
        ASSERT_EQ(0, run.exitCode) << run.output;
        EXPECT_EQ("fake bxphpagent56", run.value("module"));
        ASSERT_EQ(5u, run.calls.size()) << run.output;
        EXPECT_EQ("setBootstrapped 7.2.0.1697", run.calls[0]);
        EXPECT_EQ("setAgentCorePath " + stored, run.calls[1]);
        EXPECT_EQ(0u, run.calls[2].rfind("setWaitConsumed ", 0));
        EXPECT_EQ("setBootstrapAgentPath " + loaderDirectory(), run.calls[3]);
        EXPECT_EQ("get_module", run.calls[4]);
        EXPECT_EQ("7.2.0.1697", run.values.at("BX_PHP_BOOTSTRAP_VERSION"));
        EXPECT_EQ("(unset)", run.values.at("BX_PHP_OPTIONS"));
        ASSERT_TRUE(collector.waitForFinished(collector.connectionCount()));
        EXPECT_EQ(answer, collector.records(CollectorServer::DISPATCH_LOADER).back().number("answer"));
    }
}

TEST_F(PhpLoaderTest, AnOuterBootstrapsVersionWaitAndPathAreHandedOn) {
    placeAll();
    std::map<std::string, std::string> given = variables(1, "Zend Engine v2.5.3", 0);
    given["BX_FAKE_OUTER_VERSION"] = "7.1.0.5";
    given["BX_FAKE_OUTER_WAIT"] = "2000000";
    given["BX_FAKE_OUTER_AGENT_PATH"] = "/opt/outer/agent";
    const HostRun run = runHost(BX_FAKE_PHP_HOST, given);
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("fake bxphpagent55", run.value("module"));
    EXPECT_EQ("7.1.0.5", run.values.at("BX_PHP_BOOTSTRAP_VERSION"));
    ASSERT_EQ(5u, run.calls.size()) << run.output;
    EXPECT_EQ("setBootstrapped 7.1.0.5", run.calls[0]);
    // The outer wait plus the time of a negotiation that found the collector closed at once.
    const long long consumed = std::stoll(run.calls[2].substr(std::strlen("setWaitConsumed ")));
    EXPECT_GE(consumed, 2000000);
    EXPECT_LT(consumed, 4000000);
    EXPECT_EQ("setBootstrapAgentPath /opt/outer/agent", run.calls[3]);
}

TEST_F(PhpLoaderTest, TheNewerAgentGetsItsOptionsAndNoAgentPath) {
    CollectorServer collector;
    LoaderScript script;
    script.wantNewer = true;
    script.finalNewer = true;
    script.endpointUrls = {"http://127.0.0.1:1/communication"};
    script.fileName = "libbxphpagent56.so";
    script.binary = readAll(fakeAgent("full", "56"));
    collector.setLoaderScript(script);
    const HostRun run = runHost(BX_FAKE_PHP_HOST, variables(collector.port(), "Zend Engine v2.6.0"));
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("fake bxphpagent56", run.value("module"));
    ASSERT_EQ(4u, run.calls.size()) << run.output;
    EXPECT_EQ("setBootstrapped2 7.2.0.1697 ''", run.calls[0]);
    EXPECT_EQ("setAgentCorePath " + storage() + "/agent/downloads/uni/sentry/7.2.0.1697/linux-x86-64/libbxphpagent56.so",
              run.calls[1]);
    EXPECT_EQ(0u, run.calls[2].rfind("setWaitConsumed ", 0));
    EXPECT_EQ("get_module", run.calls[3]);
    EXPECT_FALSE(run.called("setBootstrapAgentPath"));
    const std::string options = run.values.at("BX_PHP_OPTIONS");
    EXPECT_EQ(0u, options.rfind("name=unnamed,environmentname=PHP 5.6,server=http://127.0.0.1:1/communication;", 0))
        << options;
    EXPECT_NE(std::string::npos, options.find(",loglevelcon=none")) << options;
}

TEST_F(PhpLoaderTest, ABuildWithoutGetModuleGivesTheStub) {
    fs::create_directories(storage() + "/" + DOWNLOADS);
    fs::copy_file(fakeAgent("nomodule", "56"), storage() + "/" + DOWNLOADS + "libbxphpagent56.so");
    const HostRun run = runHost(BX_FAKE_PHP_HOST, variables(1, "Zend Engine v2.6.0", 0));
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(STUB, run.value("module"));
    EXPECT_TRUE(run.called("setBootstrapAgentPath"));
    EXPECT_FALSE(run.called("get_module"));
    const std::string log = bootstrapLog();
    EXPECT_NE(std::string::npos, log.find("severe  [native] bootstrap: cannot resolve get_module from bxphpagent56: "))
        << log;
}

TEST_F(PhpLoaderTest, NothingToLoadGivesTheStubAndSaysWhy) {
    const HostRun run = runHost(BX_FAKE_PHP_HOST_TS, variables(1, "Zend Engine v2.4.9", 0));
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(STUB, run.value("module"));
    const std::string log = bootstrapLog();
    EXPECT_NE(std::string::npos, log.find("No valid agent binary found!"));
    EXPECT_NE(std::string::npos, log.find("bootstrap: Failed to load agent: "));
    EXPECT_NE(std::string::npos, log.find("bootstrap: Detected PHP version 5.4.x: Zend Engine v2.4.9"));
}

// ---- in this process: the tables and the stub ----

TEST(PhpLoaderTables, VersionTextsBuildNamesAndEnvironmentNames) {
    struct Case {
        const char* text;
        const char* part;
        const char* line;
        const char* build;     // non-thread-safe
        const char* environment;
    };
    const Case cases[] = {
        {"Zend Engine v2.2.0", "", "bootstrap: Detected unsupported PHP version 5.2.x: Zend Engine v2.2.0", "", "PHP "},
        {"Zend Engine v2.3.0", "53", "bootstrap: Detected PHP version 5.3.x: Zend Engine v2.3.0", "bxphpagent53",
         "PHP 5.3"},
        {"Zend Engine v2.6.0", "56", "bootstrap: Detected PHP version 5.6.x: Zend Engine v2.6.0", "bxphpagent56",
         "PHP 5.6"},
        {"Zend Engine v3.0.1", "70", "bootstrap: Detected PHP version 7.0.x: Zend Engine v3.0.1", "bxphpagent7plus",
         "PHP 7.0"},
        {"Zend Engine v3.1.0", "71", "bootstrap: Detected PHP version 7.1.x: Zend Engine v3.1.0", "bxphpagent7plus",
         "PHP 7.1"},
        {"Zend Engine v3.2.0", "72", "bootstrap: Detected PHP version 7.2.x: Zend Engine v3.2.0", "bxphpagent7plus",
         "PHP 7.2"},
        {"Zend Engine v3.3.0", "7plus", "bootstrap: Detected PHP version 7.3 or newer: Zend Engine v3.3.0",
         "bxphpagent7plus", "PHP 7.X"},
        {"Zend Engine v4.0.0", "7plus", "bootstrap: Detected PHP version 7.3 or newer: Zend Engine v4.0.0",
         "bxphpagent7plus", "PHP 7.X"},
        // Too short to name a newer engine.
        {"Zend Engine v4", "", "bootstrap: unknown Zend version: Zend Engine v4", "", "PHP "},
        {"Zend Engine v2.1.0", "", "bootstrap: unknown Zend version: Zend Engine v2.1.0", "", "PHP "},
        {"", "", "bootstrap: unknown Zend version: ", "", "PHP "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        util::String line;
        const util::String part = PhpLoader::versionPartOf(c.text, line);
        EXPECT_STREQ(c.part, part.c_str());
        EXPECT_STREQ(c.line, line.c_str());
        if (*c.build != '\0') {
            EXPECT_STREQ(c.build, PhpLoader::buildName(part, false).c_str());
            EXPECT_EQ(std::string(c.build) + "_ts", PhpLoader::buildName(part, true).c_str());
        }
        EXPECT_STREQ(c.environment, PhpLoader::environmentName(part).c_str());
    }
}

TEST(PhpLoaderTables, TheStubIsAnEntryNoEngineAccepts) {
    const PhpLoader::ModuleEntry* stub = PhpLoader::getStubEntry();
    EXPECT_EQ(168u, stub->size);
    EXPECT_EQ(0u, stub->zendApi);
    EXPECT_STREQ(STUB, stub->name);
    EXPECT_STREQ("0.0", stub->version);
    EXPECT_STREQ("", stub->buildId);
    EXPECT_EQ(nullptr, stub->functions);
    EXPECT_EQ(nullptr, stub->moduleStartup);
    EXPECT_EQ(0u, stub->globalsSize);
}

TEST(PhpLoaderTables, TheOptionsGoToTheEnvironmentWithoutCredentials) {
    bxtest::LoaderEnvironment environment;
    bxtest::ScopedEnvironment saved({"BX_PHP_OPTIONS"});
    PHPOptionsStringConsumer consumer;
    consumer.consume("name=web1,server=https://user:secret@collector.example:8043/communication", false, nullptr);
    const char* value = std::getenv("BX_PHP_OPTIONS");
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(std::string::npos, std::string(value).find("secret"));
    EXPECT_NE(std::string::npos, std::string(value).find("collector.example:8043/communication"));
    // This test process is no PHP engine.
    EXPECT_STREQ("PHP ", consumer.getEnvironmentName().c_str());
}

}  // namespace
