#include <gtest/gtest.h>

#include "agent/BuildInfo.h"
#include "util/AgentLibraryLocator.h"
#include "util/AprPool.h"

namespace {

// The path the bootstrap library hands over reaches the foundation library's locator, which
// cannot see the agent core itself.
TEST(AgentLibraryHandOverTest, HandedOverPathIsWhatTheLocatorFinds) {
    util::AprPool pool(nullptr, util::String());
    agent::BuildInfo::setAgentCorePath("/opt/bx/agent/lib64/libbxagent.so");
    ASSERT_TRUE(agent::BuildInfo::hasAgentCorePath());

    char buffer[4096];
    ASSERT_EQ(APR_SUCCESS, util::findAgentLibrary("bxagent", pool.getPool(), buffer, sizeof(buffer)));
    EXPECT_STREQ("/opt/bx/agent/lib64/libbxagent.so", buffer);

    util::String path;
    util::getAgentLibraryPath(path, "bxagent", pool.getPool());
    EXPECT_STREQ("/opt/bx/agent/lib64/libbxagent.so", path.c_str());

    // A later hand-over replaces the path.
    agent::BuildInfo::setAgentCorePath("/srv/other/libbxagent.so");
    ASSERT_EQ(APR_SUCCESS, util::findAgentLibrary("bxagent", pool.getPool(), buffer, sizeof(buffer)));
    EXPECT_STREQ("/srv/other/libbxagent.so", buffer);
}

}  // namespace
