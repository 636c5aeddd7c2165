#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "agent/BuildInfo.h"
#include "technology/ws/WebserverAgentPathsImpl.h"

extern "C" {
void setBootstrapped(int32_t major, int32_t minor, int32_t revision, int32_t build);
void setWaitConsumed(int64_t microseconds);
void setAgentCorePath(const char* path);
void setBootstrapAgentPath(const char* path);
}

namespace {

using agent::BuildInfo;

TEST(BuildInfoTest, BuildStamp) {
    EXPECT_EQ(64, BuildInfo::getBits());
    EXPECT_STREQ("Linux", BuildInfo::getOsName());
    EXPECT_STREQ("x86", BuildInfo::getArchitecture());
    EXPECT_EQ(7, BuildInfo::getMajorVersion());
    EXPECT_EQ(2, BuildInfo::getMinorVersion());
    EXPECT_EQ(0, BuildInfo::getRevision());
    EXPECT_EQ(1697, BuildInfo::getBuildNumber());
    EXPECT_STREQ("7.2.0.1697", BuildInfo::getVersionString());
    EXPECT_STREQ("2018.10.04", BuildInfo::getBuildDateDotted());
    EXPECT_STREQ("Oct  4 2018", BuildInfo::getBuildDate());
    EXPECT_STREQ("15:09:55", BuildInfo::getBuildTime());
    EXPECT_STREQ("810176", BuildInfo::getSourceRevision());
    EXPECT_STREQ("Brennoxil", BuildInfo::getVendorName());
    EXPECT_NE(std::string(), BuildInfo::getCopyright());
    EXPECT_NE(std::string(), BuildInfo::getVendorUrl());
}

// The exports as the bootstrap library calls them, in this process.
TEST(BuildInfoTest, ExportsHandTheValuesOver) {
    setBootstrapped(7, 1, 2, 300);
    EXPECT_TRUE(BuildInfo::isBootstrapped());
    int parts[4] = {0, 0, 0, 0};
    BuildInfo::getBootstrapVersion(&parts[0], &parts[1], &parts[2], &parts[3]);
    EXPECT_EQ(7, parts[0]);
    EXPECT_EQ(300, parts[3]);
    EXPECT_STREQ("7.1.2.300", BuildInfo::getBootstrapVersionString().c_str());

    setWaitConsumed(1500000);
    EXPECT_TRUE(BuildInfo::hasWaitConsumed());
    EXPECT_EQ(1500000, BuildInfo::getWaitConsumed());

    setAgentCorePath("/opt/agent/lib64/libbxphpagent56.so");
    EXPECT_TRUE(BuildInfo::hasAgentCorePath());
    EXPECT_STREQ("/opt/agent/lib64/libbxphpagent56.so", BuildInfo::getAgentCorePath().c_str());
    // A null path is the empty text, not a crash.
    setAgentCorePath(nullptr);
    EXPECT_TRUE(BuildInfo::hasAgentCorePath());
    EXPECT_STREQ("", BuildInfo::getAgentCorePath().c_str());

    // The bootstrap agent path is cut to its 4096-byte buffer and always terminated.
    const std::string longPath(5000, 'p');
    setBootstrapAgentPath(longPath.c_str());
    EXPECT_EQ(std::string(technology::ws::WebserverAgentPathsImpl::BOOTSTRAP_PATH_SIZE - 1, 'p'),
              technology::ws::WebserverAgentPathsImpl().getAgentPath().c_str());
    setBootstrapAgentPath(nullptr);
    setBootstrapAgentPath("/opt/agent");
    EXPECT_STREQ("/opt/agent", technology::ws::WebserverAgentPathsImpl().getAgentPath().c_str());
    setBootstrapAgentPath("");
}

#ifdef BX_TEST_AGENT_LIBRARY
// A built agent library, loaded as the bootstrap library loads it: the four entry points are
// found by name and take every input, null and over-long paths included.
TEST(BuildInfoTest, ExportsOfABuiltAgentLibrary) {
    // The engine's functions come from the host process, as a PHP executable exports them.
    ASSERT_NE(nullptr, dlopen(BX_TEST_ENGINE_LIBRARY, RTLD_NOW | RTLD_GLOBAL)) << dlerror();
    void* library = dlopen(BX_TEST_AGENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    using Versions = void (*)(int32_t, int32_t, int32_t, int32_t);
    using Wait = void (*)(int64_t);
    using Path = void (*)(const char*);
    auto bootstrapped = reinterpret_cast<Versions>(dlsym(library, "setBootstrapped"));
    auto wait = reinterpret_cast<Wait>(dlsym(library, "setWaitConsumed"));
    auto corePath = reinterpret_cast<Path>(dlsym(library, "setAgentCorePath"));
    auto agentPath = reinterpret_cast<Path>(dlsym(library, "setBootstrapAgentPath"));
    ASSERT_NE(nullptr, bootstrapped);
    ASSERT_NE(nullptr, wait);
    ASSERT_NE(nullptr, corePath);
    ASSERT_NE(nullptr, agentPath);
    // Each is the library's own, not this program's.
    EXPECT_NE(reinterpret_cast<void*>(&setBootstrapped), reinterpret_cast<void*>(bootstrapped));
    bootstrapped(7, 2, 0, 1);
    wait(-1);
    corePath(nullptr);
    corePath("/opt/agent/lib64/libbxphpagent56.so");
    const std::string longPath(10000, 'q');
    agentPath(longPath.c_str());
    agentPath(nullptr);
    EXPECT_EQ(0, dlclose(library));
}
#endif

}  // namespace
