#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bootstrap/AgentStateFiles.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

std::string str(const util::String& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

std::vector<std::string> strings(const util::ArrayList<util::String>& list) {
    std::vector<std::string> out;
    for (const util::String& s : list) {
        out.push_back(str(s));
    }
    return out;
}

util::ArrayList<util::String> list(const std::vector<std::string>& texts) {
    util::ArrayList<util::String> out;
    for (const std::string& text : texts) {
        out.add(text.c_str());
    }
    return out;
}

class AgentStateFilesTest : public ::testing::Test {
protected:
    AgentStateFilesTest()
        : root_(dir_.file("storage")),
          conf_(root_ + "/agent/conf"),
          files_(log_.get(), true, root_.c_str(), conf_.c_str()) {}

    bxtest::TempDir dir_;
    bxtest::LogCapture log_;
    std::string root_;
    std::string conf_;
    AgentStateFiles files_;
};

TEST_F(AgentStateFilesTest, FileNamesCarryTechnologyLibraryPlatformAndAgent) {
    struct Case {
        int technology;
        const char* library;
        std::string expected;
    };
    const Case cases[] = {
        {1, "bxagentcore", "/agent_java_bxagentcore_linux-x86-64.web1"},
        {2, "", "/agent_dotnet_linux-x86-64.web1"},
        {4, "bxwsmbagent", "/agent_sdk_bxwsmbagent_linux-x86-64.web1"},
        {16, "bxphpagent56_ts", "/agent_webserver_bxphpagent56_ts_linux-x86-64.web1"},
        {32, "x", "/agent_nodejs_x_linux-x86-64.web1"},
        {0x80, "x", "/agent_php_x_linux-x86-64.web1"},
        {3, "x", "/agent_unknown_x_linux-x86-64.web1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.technology);
        EXPECT_EQ(conf_ + c.expected,
                  str(files_.getLastUsedAgentFile(c.technology, c.library, "linux-x86-64", "web1")));
    }
    EXPECT_EQ(conf_ + "/endpoints.web1[Apache_2.4]", str(files_.getEndpointsFile("web1[Apache_2.4]")));
}

TEST_F(AgentStateFilesTest, LastUsedPathBelowTheRootIsKeptRelativeAndReadBackAbsolute) {
    const std::string file = str(files_.getLastUsedAgentFile(16, "bxphpagent56", "linux-x86-64", "web1"));
    const std::string binary =
        dir_.write("storage/agent/downloads/velmora/native/7.2.0.1697/linux-x86-64/libbxphpagent56.so", "x");
    files_.persistAgentPath(file.c_str(), binary.c_str());
    EXPECT_EQ("agent/downloads/velmora/native/7.2.0.1697/linux-x86-64/libbxphpagent56.so", bxtest::TempDir::read(file));
    EXPECT_TRUE(
        log_.has("Persisting agent binary path agent/downloads/velmora/native/7.2.0.1697/linux-x86-64/"
                 "libbxphpagent56.so to " +
                 file));
    EXPECT_EQ(binary, str(files_.readLastUsedAgentPath(file.c_str())));
    EXPECT_TRUE(log_.has("Found agent binary path " + binary));

    // Outside the root the path is kept as it is; white space around it does not matter.
    const std::string outside = dir_.write("install/agent/lib64/libbxphpagent56.so", "x");
    files_.persistAgentPath(file.c_str(), outside.c_str());
    EXPECT_EQ(outside, bxtest::TempDir::read(file));
    dir_.write("storage/agent/conf/" + std::filesystem::path(file).filename().string(), "  " + outside + "\n");
    EXPECT_EQ(outside, str(files_.readLastUsedAgentPath(file.c_str())));

    // A binary that has gone gives the warning and nothing.
    std::filesystem::remove(outside);
    EXPECT_EQ("", str(files_.readLastUsedAgentPath(file.c_str())));
    EXPECT_EQ("warning",
              log_.levelOf("Cannot use persisted agent binary path '" + outside + "' as it is not readable"));
}

TEST_F(AgentStateFilesTest, APathRelativeToTheWorkingDirectoryIsPersistedAbsolute) {
    const std::string file = conf_ + "/agent_php_x_linux-x86-64.a";
    dir_.write("work/linux-x86-64/libx.so", "x");
    char saved[4096];
    ASSERT_NE(nullptr, ::getcwd(saved, sizeof(saved)));
    ASSERT_EQ(0, ::chdir(dir_.file("work").c_str()));
    files_.persistAgentPath(file.c_str(), "linux-x86-64/libx.so");
    ASSERT_EQ(0, ::chdir(saved));
    EXPECT_EQ(dir_.file("work/linux-x86-64/libx.so"), bxtest::TempDir::read(file));
    EXPECT_EQ(dir_.file("work/linux-x86-64/libx.so"), str(files_.readLastUsedAgentPath(file.c_str())));
}

TEST_F(AgentStateFilesTest, MissingOrEmptyStateGivesNothing) {
    EXPECT_EQ("", str(files_.readLastUsedAgentPath((conf_ + "/agent_php_linux-x86-64.none").c_str())));
    EXPECT_TRUE(log_.contains("Could not read persisted agent binary path: "));
    EXPECT_EQ("info", log_.entries().back().level);
    const std::string empty = dir_.write("storage/agent/conf/agent_php_linux-x86-64.empty", " \n");
    EXPECT_EQ("", str(files_.readLastUsedAgentPath(empty.c_str())));
    EXPECT_TRUE(files_.readPersistedEndpointUrls((conf_ + "/endpoints.none").c_str()).isEmpty());
    EXPECT_TRUE(log_.contains("Could not read persisted endpoint urls: "));
}

TEST_F(AgentStateFilesTest, StateFilesAreNeverWritableByOthers) {
    std::filesystem::create_directories(root_);
    ASSERT_EQ(0, ::chmod(root_.c_str(), 0777));
    const std::string file = conf_ + "/endpoints.web1";
    files_.persistEndpointUrls(file.c_str(), list({"https://a:8043/communication"}));
    struct stat info;
    ASSERT_EQ(0, ::stat(file.c_str(), &info));
    EXPECT_EQ(0u, info.st_mode & S_IWOTH);
    ASSERT_EQ(0, ::stat(conf_.c_str(), &info));
    EXPECT_EQ(0u, info.st_mode & S_IWOTH);
}

TEST_F(AgentStateFilesTest, EndpointUrlsRoundTripTrimmedAndOnlyValidOnesSurvive) {
    const std::string file = conf_ + "/endpoints.web1";
    const std::string a = "http://a:8040/communication";
    const std::string b = "https://b:8043/communication";
    dir_.write("storage/agent/conf/endpoints.web1", a + "; " + b + "\n");
    EXPECT_EQ((std::vector<std::string>{a, b}), strings(files_.readPersistedEndpointUrls(file.c_str())));

    // Entries that are no http(s) URL, or that could end an option item, are dropped.
    dir_.write("storage/agent/conf/endpoints.web1",
               a + ";;ftp://c/;https://d,loglevel=none; file:///etc/x ;https://e f/;" + b);
    EXPECT_EQ((std::vector<std::string>{a, b}), strings(files_.readPersistedEndpointUrls(file.c_str())));
    EXPECT_EQ("warning", log_.levelOf("Ignoring invalid endpoint url 'ftp://c/'"));

    files_.persistEndpointUrls(file.c_str(), list({a, "https://x,name=evil", b}));
    EXPECT_EQ(a + ";" + b, bxtest::TempDir::read(file));
    EXPECT_TRUE(log_.has("Persisting endpoint urls to " + file));
}

TEST_F(AgentStateFilesTest, EndpointLogLinesHideUserInformationAndQueries) {
    const std::string file = conf_ + "/endpoints.web1";
    dir_.write("storage/agent/conf/endpoints.web1",
               "https://user:secret@a:8043/communication?token=abc;http://b:8040/communication");
    EXPECT_EQ(2u, files_.readPersistedEndpointUrls(file.c_str()).size());
    EXPECT_TRUE(log_.has("Found endpoint urls https://***@a:8043/communication?***;http://b:8040/communication"));
    EXPECT_FALSE(log_.contains("secret"));
    EXPECT_FALSE(log_.contains("abc"));
}

}  // namespace
