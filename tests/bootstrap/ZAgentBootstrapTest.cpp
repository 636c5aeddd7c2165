// The relay service's bootstrap against the relay stand-in on 127.0.0.1: the library fetched,
// checked, stored and loaded with the dynamic loader, its service record run and released; a
// library whose hash, Bins or lengths are wrong leaves nothing behind; without a relay host the
// collector is asked instead.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bootstrap/Bootstrap.h"
#include "bootstrap/ServiceRecord.h"
#include "relay/RelayServer.h"
#include "support/LoaderEnvironment.h"
#include "support/LogCapture.h"
#include "technology/zagent/BxzAgentBootstrap.h"
#include "technology/zagent/ZAgentService.h"
#include "technology/zagent/ZConfiguration.h"

namespace {

using relay::LibraryAnswer;
using technology::zagent::BxzAgentBootstrap;
using technology::zagent::ZConfiguration;

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const char* const STORED = "agent/downloads/velmora/native/7.2.0.1/linux-x86-64/libbxzagent.so";

class ZAgentBootstrapTest : public ::testing::Test {
protected:
    ZAgentBootstrapTest() : library_(readAll(BX_FAKE_ZAGENT)) {
        environment_.variables().set("BX_FAKE_SERVICE_LOG", serviceLog().c_str());
        script_.library = library_;
    }
    ~ZAgentBootstrapTest() override {
        unsetenv("BX_FAKE_SERVICE_LOG");
        unsetenv("BX_FAKE_SERVICE_SCRIPT");
        unsetenv("BX_FAKE_SERVICE_RUNS");
        relay_.stop();
    }

    std::string storage() const { return environment_.storage().path(); }
    std::string stored() const { return storage() + "/" + STORED; }
    std::string serviceLog() const { return environment_.storage().file("service.log"); }
    std::string relayOption() const { return "farlaneagent=127.0.0.1:" + std::to_string(relay_.port()); }

    // Every regular file below the downloads directory.
    std::vector<std::string> downloadedFiles() const {
        std::vector<std::string> files;
        const std::string root = storage() + "/agent/downloads";
        if (fs::exists(root)) {
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                if (!entry.is_directory()) {
                    files.push_back(entry.path().string());
                }
            }
        }
        return files;
    }

    std::string bootstrapLogs() const {
        std::string text;
        if (fs::exists(storage() + "/log")) {
            for (const auto& entry : fs::directory_iterator(storage() + "/log")) {
                text += readAll(entry.path().string());
            }
        }
        return text;
    }

    // negotiate of a relay bootstrap prepared as loadAgent prepares it.
    int negotiate(const std::vector<std::string>& options, std::string& path) {
        std::vector<const char*> arguments = {"loglevelcon=none", "loglevelfile=finest", "ctimeout=2", "sotimeout=5"};
        for (const std::string& option : options) {
            arguments.push_back(option.c_str());
        }
        BxzAgentBootstrap bootstrap;
        ZConfiguration configuration(bootstrap.getLog(), "bxzagent", "bxzagent");
        configuration.parseArguments(static_cast<int>(arguments.size()), arguments.data(), false);
        bootstrap.prepare(4, configuration, "bxzagent", "zagent");
        util::String found;
        const int status = bootstrap.negotiate(0, found);
        path = found.c_str();
        return status;
    }

    ServiceRecord* get(std::vector<std::string> options) {
        options.insert(options.begin(), "bxzagent");
        options.push_back("loglevelcon=none");
        std::vector<char*> argv;
        for (std::string& option : options) {
            argv.push_back(&option[0]);
        }
        argv_ = options;
        return static_cast<ServiceRecord*>(
            technology::zagent::getZAgentService(static_cast<int>(argv.size()), argv.data()));
    }

    bxtest::LoaderEnvironment environment_;
    std::string library_;
    relay::RelayScript script_;
    relay::RelayServer relay_;
    std::vector<std::string> argv_;
};

TEST_F(ZAgentBootstrapTest, TheRightLibraryIsFetchedLoadedAndRunsItsService) {
    relay_.setScript(script_);
    environment_.variables().set("BX_FAKE_SERVICE_SCRIPT", "23,0");
    ServiceRecord* service = get({relayOption(), "loglevelfile=finest"});
    ASSERT_NE(nullptr, service) << bootstrapLogs();
    Bootstrap* bootstrap = technology::zagent::getZAgentBootstrap();
    ASSERT_NE(nullptr, dynamic_cast<BxzAgentBootstrap*>(bootstrap));
    EXPECT_EQ(library_, readAll(stored()));

    // The library came from the dynamic loader: its own exports answer, with the hand-over.
    const char* (*calls)() = nullptr;
    ASSERT_EQ(0, bootstrap->getSymbol(&calls, "bxfake_calls"));
    const std::string record = calls();
    EXPECT_NE(std::string::npos, record.find("setBootstrapped 7.2.0.1697\n")) << record;
    EXPECT_NE(std::string::npos, record.find("setAgentCorePath " + stored())) << record;
    EXPECT_NE(std::string::npos, record.find("getZAgentService 4 bxzagent|" + relayOption() + "|loglevelfile=finest|loglevelcon=none\n"))
        << record;

    EXPECT_TRUE(service->start(service->context));
    EXPECT_EQ(23, service->run(service->context));
    EXPECT_EQ(0, service->run(service->context));
    technology::zagent::releaseZAgentService(service);
    EXPECT_EQ(nullptr, technology::zagent::getZAgentBootstrap());
    // Stopped before the library took it back.
    const std::string lines = readAll(serviceLog());
    EXPECT_NE(std::string::npos, lines.find("start ok\nrun returns 23\nrun returns 0\nrelease own stopped\n")) << lines;

    const collector::SessionRecord r = relay_.server().record(0);
    EXPECT_EQ(1, r.number("request"));
    EXPECT_EQ(4, r.number("type"));
    // The host name sent is the collector's.
    EXPECT_EQ("localhost", r.text("hostName"));
    const std::string logs = bootstrapLogs();
    for (const char* line : {"The bootstrap channel connected successfully, requesting version: 7.2.0.1 ",
                             "Requesting Agent library from FarlaneAgent"}) {
        EXPECT_NE(std::string::npos, logs.find(line)) << line;
    }
}

TEST_F(ZAgentBootstrapTest, TheRequestIsTheRelaysByteForByte) {
    EXPECT_EQ(relay::RelayServer::expectedRequest(), BxzAgentBootstrap::libraryRequest());
    EXPECT_EQ(81u, BxzAgentBootstrap::libraryRequest().size());
}

TEST_F(ZAgentBootstrapTest, AStoredLibraryOfTheRelaysVersionSendsNoRequest) {
    relay_.setScript(script_);
    fs::create_directories(fs::path(stored()).parent_path());
    std::ofstream(stored(), std::ios::binary) << library_;
    std::string path;
    EXPECT_EQ(0, negotiate({relayOption()}, path));
    EXPECT_EQ(stored(), path);
    ASSERT_TRUE(relay_.server().waitForFinished(1));
    const collector::SessionRecord r = relay_.server().record(0);
    EXPECT_TRUE(r.has("handshake.complete"));
    EXPECT_FALSE(r.has("request")) << r.end;
    EXPECT_NE(std::string::npos, bootstrapLogs().find("Agent already available locally"));
}

TEST_F(ZAgentBootstrapTest, ABrokenAnswerFailsAndLeavesNothingBehind) {
    const struct {
        const char* name;
        LibraryAnswer answer;
        int status;  // -1: any failure
    } cases[] = {
        {"right", {LibraryAnswer::RIGHT, 0}, 0},
        {"wrong hash", {LibraryAnswer::WRONG_HASH, 0}, 70024},
        {"hash parity", {LibraryAnswer::HASH_BAD_PARITY, 0}, -1},
        {"hash of 15 bytes", {LibraryAnswer::HASH_LENGTH, 15}, -1},
        {"hash of 17 bytes", {LibraryAnswer::HASH_LENGTH, 17}, -1},
        {"empty hash", {LibraryAnswer::HASH_LENGTH, 0}, -1},
        {"library parity", {LibraryAnswer::LIBRARY_BAD_PARITY, 0}, -1},
        {"library of 0 bytes", {LibraryAnswer::LIBRARY_LENGTH, 0}, -1},
        {"negative library length", {LibraryAnswer::LIBRARY_LENGTH, -1}, -1},
        {"over-long library", {LibraryAnswer::LIBRARY_LENGTH, static_cast<int32_t>(Bootstrap::MAX_BINARY_SIZE + 1)}, -1},
        {"short library", {LibraryAnswer::TRUNCATED, 100}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(storage() + "/agent");
        relay::RelayScript script = script_;
        script.answer = c.answer;
        relay_.setScript(script);
        std::string path;
        const int status = negotiate({relayOption()}, path);
        if (c.status == 0) {
            EXPECT_EQ(0, status);
            EXPECT_EQ(stored(), path);
            EXPECT_EQ(std::vector<std::string>{stored()}, downloadedFiles());
            continue;
        }
        if (c.status > 0) {
            EXPECT_EQ(c.status, status);
        } else {
            EXPECT_NE(0, status);
        }
        EXPECT_EQ("", path);
        EXPECT_EQ(std::vector<std::string>{}, downloadedFiles());
    }
    // Every request reached the relay whole.
    for (const collector::SessionRecord& r : relay_.server().records()) {
        EXPECT_EQ(1, r.number("request"));
    }
}

TEST_F(ZAgentBootstrapTest, AFailedChannelIsStatus2WithoutARequest) {
    const struct {
        const char* name;
        int32_t version[4];
        int32_t typeEcho;
        const char* message;
    } cases[] = {
        {"another type echoed", {7, 2, 0, 1}, 3, "The bootstrap channel handshake connection to the FarlaneAgent failed."},
        {"a relay of 5.5", {5, 5, 0, 0}, -1, "The bootstrap channel handshake to the FarlaneAgent failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay::RelayScript script = script_;
        std::copy(c.version, c.version + 4, script.version);
        script.typeEcho = c.typeEcho;
        relay_.setScript(script);
        std::string path;
        EXPECT_EQ(2, negotiate({relayOption()}, path));
        EXPECT_EQ("", path);
        EXPECT_NE(std::string::npos, bootstrapLogs().find(c.message)) << bootstrapLogs();
    }
    ASSERT_TRUE(relay_.server().waitForFinished(2));
    for (const collector::SessionRecord& r : relay_.server().records()) {
        EXPECT_FALSE(r.has("request"));
    }
    EXPECT_EQ(std::vector<std::string>{}, downloadedFiles());

    // Nobody listening.
    const uint16_t port = relay_.port();
    relay_.stop();
    std::string path;
    EXPECT_EQ(2, negotiate({"farlaneagent=127.0.0.1:" + std::to_string(port)}, path));
    EXPECT_NE(std::string::npos, bootstrapLogs().find("The bootstrap channel connection to the FarlaneAgent failed."));
}

TEST_F(ZAgentBootstrapTest, AWrongLibraryGivesNoServiceAndALaterRightOneLoads) {
    relay::RelayScript wrong = script_;
    wrong.answer.kind = LibraryAnswer::WRONG_HASH;
    relay_.setScript(wrong);
    EXPECT_EQ(nullptr, get({relayOption()}));
    EXPECT_NE(std::string::npos, bootstrapLogs().find("getZAgentService: ")) << bootstrapLogs();
    EXPECT_EQ(std::vector<std::string>{}, downloadedFiles());
    technology::zagent::releaseZAgentService(nullptr);
    EXPECT_EQ(nullptr, technology::zagent::getZAgentBootstrap());

    relay_.setScript(script_);
    ServiceRecord* service = get({relayOption()});
    ASSERT_NE(nullptr, service) << bootstrapLogs();
    technology::zagent::releaseZAgentService(service);
}

TEST_F(ZAgentBootstrapTest, WithoutARelayHostTheCollectorIsAsked) {
    // The storage's newest library is loaded when the collector does not answer.
    fs::create_directories(fs::path(stored()).parent_path());
    fs::copy_file(BX_FAKE_ZAGENT, stored());
    ServiceRecord* service = get({"server=127.0.0.1:1", "wait=0"});
    ASSERT_NE(nullptr, service) << bootstrapLogs();
    Bootstrap* bootstrap = technology::zagent::getZAgentBootstrap();
    EXPECT_EQ(nullptr, dynamic_cast<BxzAgentBootstrap*>(bootstrap));
    technology::zagent::releaseZAgentService(service);
    const std::string logs = bootstrapLogs();
    EXPECT_NE(std::string::npos, logs.find("Trying to connect to Collector")) << logs;
    EXPECT_EQ(std::string::npos, logs.find("Bootstrapping for a NearlaneAgent.")) << logs;
    EXPECT_EQ(0u, relay_.server().connectionCount());

    // BX_SERVER names the relay too.
    relay_.setScript(script_);
    fs::remove_all(storage() + "/agent");
    environment_.variables().set("BX_SERVER", ("127.0.0.1:" + std::to_string(relay_.port())).c_str());
    service = get({});
    ASSERT_NE(nullptr, service) << bootstrapLogs();
    EXPECT_NE(nullptr, dynamic_cast<BxzAgentBootstrap*>(technology::zagent::getZAgentBootstrap()));
    technology::zagent::releaseZAgentService(service);
    EXPECT_EQ(1u, relay_.server().connectionCount());
}

}  // namespace
