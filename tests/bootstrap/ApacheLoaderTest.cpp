// The bootstrap library as Apache httpd meets it: a fake server (a child process per case)
// loads libbxagent as a module, reads the record the static initialiser chose, runs the
// registration twice and the node-name directive; the library loads a fake agent module from
// the storage (or the collector stand-in's newer agent) and lets it register in its place.
#include <gtest/gtest.h>

#include <string>

#include "collector/CollectorServer.h"
#include "support/LoaderEntryFixture.h"
#include "technology/webserver/ApacheLoader.h"

namespace {

using bxtest::HostRun;
using technology::webserver::ApacheLoader;

const char* const RECORD_NAME = "src/technology/webserver/apache/ApacheAgent";

class ApacheLoaderTest : public bxtest::LoaderEntryFixture {
protected:
    HostRun runApache(std::map<std::string, std::string> variables) {
        return bxtest::runHostProcess(BX_FAKE_APACHE_HOST, {"httpd", loaderLibrary()}, variables);
    }
    std::map<std::string, std::string> with(std::map<std::string, std::string> extra) const {
        std::map<std::string, std::string> variables = offline();
        for (const auto& entry : extra) {
            variables[entry.first] = entry.second;
        }
        return variables;
    }
};

TEST_F(ApacheLoaderTest, TheStaticInitialiserFillsTheRecordOfTheRunningServer) {
    struct Case {
        const char* revision;  // null: the server reports none that names a version
        const char* text;      // null: no version text
        int version;           // 0: nothing chosen
        int minor;
        const char* magic;
    };
    const Case cases[] = {
        {"2.0.65", nullptr, 20020903, 14, "41503230"},
        {"2.2.34", nullptr, 20051115, 23, "41503232"},
        {"2.4.57", nullptr, 20120211, 0, "41503234"},
        {"2.3.1", "Apache/2.2.15 (Unix)", 20051115, 23, "41503232"},
        {nullptr, "Apache/2.5.0 (Unix)", 0, 0, "0"},
        {nullptr, nullptr, 0, 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.revision ? c.revision : "-") + " " + (c.text ? c.text : "-"));
        std::map<std::string, std::string> variables = with({{"BX_FAKE_APACHE_PASSES", "0"}});
        if (c.revision != nullptr) {
            variables["BX_FAKE_APACHE_REVISION"] = c.revision;
        }
        if (c.text != nullptr) {
            variables["BX_FAKE_APACHE_VERSION"] = c.text;
        }
        const HostRun run = runApache(variables);
        ASSERT_EQ(0, run.exitCode) << run.output;
        EXPECT_EQ(std::to_string(c.version), run.value("version"));
        EXPECT_EQ(std::to_string(c.minor), run.value("minor"));
        EXPECT_EQ(c.magic, run.value("magic"));
        if (c.version != 0) {
            EXPECT_EQ("-1", run.value("index"));
            EXPECT_EQ(RECORD_NAME, run.value("name"));
            EXPECT_EQ("set", run.value("hooks"));
            EXPECT_EQ("ApacheNodeName 1 1f node name of this sub agent", run.value("command"));
        } else {
            // The record stays all zero: the server refuses it.
            EXPECT_EQ("0", run.value("index"));
            EXPECT_EQ("(null)", run.value("name"));
            EXPECT_EQ("null", run.value("hooks"));
        }
    }
}

TEST(ApacheLoaderChoice, RevisionFirstThenTheVersionTextRules) {
    struct Case {
        bool revisionRead;
        int major;
        int minor;
        const char* text;
        int code;
    };
    const Case cases[] = {
        {true, 2, 4, nullptr, 24},
        {true, 2, 0, "Apache/2.4.1", 20},
        {true, 2, 3, "Apache/2.2.15 (Unix)", 22},
        {true, 3, 2, nullptr, 0},
        {false, 0, 0, "IBM_HTTP_Server/6.1", 20},
        {false, 0, 0, "IBM_HTTP_Server/7.0.0.19 (Unix)", 22},
        {false, 0, 0, "Oracle-Application-Server-11g", 22},
        {false, 0, 0, "Oracle-Application-Server-10g/10.1.3.1.0 Oracle-HTTP-Server", 20},
        // Another number after "Apache/" falls through to the vendor rules.
        {false, 0, 0, "Apache/2.5.0", 0},
        {false, 0, 0, "Apache/2.5 IBM_HTTP_Server/7", 22},
        {false, 0, 0, "Apache/2.0", 20},
        {false, 0, 0, "Apache/2.", 0},
        {false, 0, 0, "", 0},
        {false, 0, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        ApacheLoader::ServerInfo info;
        info.revisionRead = c.revisionRead;
        info.major = c.major;
        info.minor = c.minor;
        info.versionText = c.text;
        EXPECT_EQ(c.code, ApacheLoader::chooseVersion(info));
    }
}

TEST_F(ApacheLoaderTest, TheFirstPassOnlyMarksTheProcess) {
    place("classic", "bxapacheagent24bo");
    const HostRun run = runApache(with({{"BX_FAKE_APACHE_REVISION", "2.4.2"}, {"BX_FAKE_APACHE_PASSES", "1"}}));
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("1", run.value("BX_ISBOOTSTRAPPED"));
    EXPECT_TRUE(run.calls.empty()) << run.output;
    EXPECT_EQ("", bootstrapLogs());
}

TEST_F(ApacheLoaderTest, TheServersOffsetWidthAndVersionNameTheModule) {
    struct Case {
        const char* revision;
        bool lo;
        const char* library;
        const char* line;
        const char* magic;
    };
    const Case cases[] = {
        {"2.4.57", true, "bxapacheagent24lo", "=> Detected Apache version 2.4 (lo variant)", "41503234"},
        {"2.2.31", false, "bxapacheagent22bo", "=> Detected Apache version 2.2 (bo variant)", "41503232"},
        {"2.0.63", false, "bxapacheagent20bo", "=> Detected Apache version 2.0 (bo variant)", "41503230"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        clearLogs();
        std::filesystem::remove_all(storage() + "/agent");
        place("classic", c.library);
        std::map<std::string, std::string> variables = with({{"BX_FAKE_APACHE_REVISION", c.revision}});
        if (c.lo) {
            variables["BX_FAKE_APACHE_LO"] = "1";
        }
        const HostRun run = runApache(variables);
        ASSERT_EQ(0, run.exitCode) << run.output;
        ASSERT_TRUE(run.called("setAgentCorePath ")) << run.output;
        EXPECT_NE(std::string::npos, run.calls[run.indexOf("setAgentCorePath ")].find(std::string(c.library) + ".so"));
        // The loaded module registers with the record Apache knows.
        EXPECT_EQ(1, run.count(std::string("register_hooks pool=set moduleToUse=") + RECORD_NAME + " magic=" + c.magic))
            << run.output;
        const std::string logs = bootstrapLogs();
        EXPECT_NE(std::string::npos, logs.find(c.line)) << logs;
        EXPECT_NE(std::string::npos, logs.find("Apache reports version string (null)"));
    }
}

TEST_F(ApacheLoaderTest, AClassicModuleAnswersTheDirectiveOrHasNone) {
    struct Case {
        const char* variant;
        const char* after;        // the record's first directive after the passes
        const char* directive;    // what the server's call of it answered
        const char* handlerCall;  // the fake's record of the call; null: none
    };
    const Case cases[] = {
        {"classic", "ApacheNodeName 1 8 classic node name data=set", "accepted", "classic ApacheNodeName web7"},
        {"nocmds", "none", nullptr, nullptr},
        // A table without a first entry is none: its null handler must not reach the server.
        {"emptycmds", "none", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        place(c.variant, "bxapacheagent24bo");
        const HostRun run = runApache(with({{"BX_FAKE_APACHE_REVISION", "2.4.1"}, {"BX_FAKE_APACHE_NODE", "web7"}}));
        ASSERT_EQ(0, run.exitCode) << run.output;
        EXPECT_EQ(c.after, run.value("command after"));
        EXPECT_TRUE(run.called("register_hooks pool=set"));
        if (c.handlerCall != nullptr) {
            EXPECT_EQ(c.directive, run.value("directive"));
            EXPECT_TRUE(run.called(c.handlerCall)) << run.output;
        }
        // The classic agent's own handler took the directive, not the library's.
        EXPECT_EQ("(unset)", run.value("BX_APACHE_NODE_NAME"));
        EXPECT_FALSE(run.called("UnisentryConfig"));
    }
}

TEST_F(ApacheLoaderTest, TheNodeNameBeforeAnyLoadOnlySetsTheVariable) {
    place("classic", "bxapacheagent24bo");
    const HostRun run = runApache(with({{"BX_FAKE_APACHE_REVISION", "2.4.1"},
                                        {"BX_FAKE_APACHE_PASSES", "0"},
                                        {"BX_FAKE_APACHE_NODE", "web7"},
                                        {"BX_FAKE_APACHE_NODE_FIRST", "1"}}));
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("accepted", run.value("directive"));
    EXPECT_EQ("web7", run.value("BX_APACHE_NODE_NAME"));
    EXPECT_TRUE(run.calls.empty()) << run.output;
}

TEST_F(ApacheLoaderTest, TheLoadedModuleStaysMappedForTheServersLaterExitCleanUps) {
    place("classic", "bxapacheagent24bo");
    const HostRun run = runApache(with({{"BX_FAKE_APACHE_REVISION", "2.4.1"}, {"BX_FAKE_APACHE_EXIT_CALL", "1"}}));
    // A module unmapped under the server would end the process with a fault instead.
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("done", run.value("exit call"));
}

// ---- the newer agent, switched to by the collector ----

class ApacheNewerAgentTest : public ApacheLoaderTest {
protected:
    HostRun runNewer(const std::string& variant, std::map<std::string, std::string> extra = {}) {
        collector::LoaderScript script;
        script.wantNewer = true;
        script.finalNewer = true;
        script.endpointUrls = {"http://user:secret@127.0.0.1:1/communication"};
        script.fileName = "libbxapacheagent24bo.so";
        script.binary = readAll(fakeEntry(variant));
        collector_.setLoaderScript(script);
        std::map<std::string, std::string> variables = {{"BX_STORAGE", storage()},
                                                        {"BX_SERVER", "127.0.0.1:" + std::to_string(collector_.port())},
                                                        {"BX_WAIT", "5"},
                                                        {"BX_FAKE_APACHE_REVISION", "2.4.1"}};
        for (const auto& entry : extra) {
            variables[entry.first] = entry.second;
        }
        return runApache(variables);
    }

    collector::CollectorServer collector_;
};

TEST_F(ApacheNewerAgentTest, TheOptionStringGoesInBeforeAndAfterTheHooksAndWithTheNodeName) {
    const HostRun run = runNewer("unisentry", {{"BX_FAKE_APACHE_NODE", "web7"}});
    ASSERT_EQ(0, run.exitCode) << run.output;
    const int hooks = run.indexOf("register_hooks pool=set");
    ASSERT_GE(hooks, 0) << run.output;
    ASSERT_EQ(3, run.count("UnisentryConfig ")) << run.output;
    const int first = run.indexOf("UnisentryConfig name=");
    EXPECT_LT(first, hooks);
    EXPECT_EQ(run.calls[first], run.calls[hooks + 1]);
    EXPECT_NE(std::string::npos, run.calls[first].find(",environmentname=Apache 2.4,server=http://"));
    // The library's own directive stays (a newer module has none of that name); it passes the
    // node name on.
    EXPECT_EQ("ApacheNodeName 1 1f node name of this sub agent data=null", run.value("command after"));
    EXPECT_EQ("web7", run.value("BX_APACHE_NODE_NAME"));
    EXPECT_EQ("UnisentryConfig environmentname=Apache 2.4-web7", run.calls.back());
    const std::string logs = bootstrapLogs();
    EXPECT_NE(std::string::npos, logs.find("Using option string name=")) << logs;
    EXPECT_EQ(std::string::npos, logs.find("secret")) << logs;
}

TEST_F(ApacheNewerAgentTest, AModuleWithoutATake1DirectiveIsWarnedAbout) {
    struct Case {
        const char* variant;
        const char* warning;
    };
    const Case cases[] = {
        {"unisentryraw", "Unisentry doesn't provide a UnisentryConfig directive -- cannot set config"},
        {"nocmds", "Unisentry doesn't provide cmds -- cannot set config"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        clearLogs();
        std::filesystem::remove_all(storage() + "/agent");
        const HostRun run = runNewer(c.variant);
        ASSERT_EQ(0, run.exitCode) << run.output;
        EXPECT_TRUE(run.called("register_hooks pool=set")) << run.output;
        EXPECT_FALSE(run.called("UnisentryConfig"));
        const std::string logs = bootstrapLogs();
        EXPECT_NE(std::string::npos, logs.find(c.warning)) << logs;
    }
}

}  // namespace
