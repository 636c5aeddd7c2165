/*
 * Tests for WebserverAgentPathsImpl, which finds the agent's directory in the file system and
 * derives the configuration directory and file paths from it. The location can come from a
 * process-wide bootstrap path, from setAgentPath on one object, or, in the constructor that takes
 * a name, from the directory of the library reported through util::setAgentPathHandOver. The
 * fixture clears both process-wide sources before and after each test. Without a location every
 * path query throws WebserverAgentPathsImplException.
 */
#include <gtest/gtest.h>

#include <string>

#include "technology/ws/WebserverAgentPathsImpl.h"
#include "util/AgentLibraryLocator.h"
#include "util/String.h"

namespace {

using technology::ws::WebserverAgentPathsImpl;
using technology::ws::WebserverAgentPathsImplException;

// This is the exact what() text of the exception thrown by every path query that has no location.
const char* const NO_LOCATION = "Unable to establish agent location in the file system, bailing out";

// The library the locator reports, standing in for the bootstrap library's hand-over to the core.
util::String gLocatedLibrary;
// This always reports that a hand-over took place, so the locator uses gLocatedLibrary as the
// library's path.
bool libraryHandedOver() { return true; }
const util::String& locatedLibrary() { return gLocatedLibrary; }

// The bootstrap path and the locator's hand-over are process-wide: every case starts and ends
// with neither.
class WebserverAgentPathsTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    // An empty bootstrap path and a null hand-over pair remove both sources. Without this, a path
    // set by one test would be seen by the next.
    static void reset() {
        WebserverAgentPathsImpl::setBootstrapAgentPath("");
        util::setAgentPathHandOver(nullptr, nullptr);
    }

    static void locateLibraryAt(const char* path) {
        gLocatedLibrary = util::String(path);
        util::setAgentPathHandOver(&libraryHandedOver, &locatedLibrary);
    }
};

TEST_F(WebserverAgentPathsTest, FilesOfAnInstalledAgent) {
    WebserverAgentPathsImpl::setBootstrapAgentPath("/opt/app/agent/lib64");
    WebserverAgentPathsImpl paths;

    ASSERT_TRUE(paths.hasAgentPath());
    EXPECT_STREQ("/opt/app/agent/lib64", paths.getAgentPath().c_str());
    // The configuration directory replaces the last component of the agent path with "conf":
    // "/opt/app/agent/lib64" gives "/opt/app/agent/conf".
    EXPECT_STREQ("/opt/app/agent/conf", paths.getConfDirectory().c_str());
    EXPECT_STREQ("/opt/app/agent/conf/bxwsagent.ini", paths.getConfFile("bxwsagent.ini").c_str());
    EXPECT_STREQ("/opt/app/agent/lib64/x", paths.getAgentFile("x").c_str());
}

// "conf" lies beside the agent directory, whatever the depth.
TEST_F(WebserverAgentPathsTest, ConfigurationDirectoryBesideTheAgentDirectory) {
    struct Case {
        const char* agentPath;
        const char* confDirectory;
    };
    const Case cases[] = {
        {"/srv/agent", "/srv/conf"},
        {"/agent", "/conf"},
        {"agent/lib64", "agent/conf"},
        // A bare name is relative to the working directory, and so is its neighbour.
        {"lib64", "conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agentPath);
        WebserverAgentPathsImpl paths;
        paths.setAgentPath(c.agentPath);
        EXPECT_STREQ(c.confDirectory, paths.getConfDirectory().c_str());
        EXPECT_EQ(std::string(c.confDirectory) + "/bxwsagent.ini", paths.getConfFile("bxwsagent.ini").c_str());
    }
}

TEST_F(WebserverAgentPathsTest, HandedOverPathIsCutToTheBuffer) {
    // 1 + 4999 = 5000 characters are handed over and only the first 4095 are kept.
    std::string longPath = "/" + std::string(4999, 'a');
    WebserverAgentPathsImpl::setBootstrapAgentPath(longPath.c_str());
    WebserverAgentPathsImpl cut;
    EXPECT_EQ(4095, cut.getAgentPath().length());
    EXPECT_EQ(longPath.substr(0, 4095), cut.getAgentPath().c_str());

    // A path that just fits is kept whole.
    std::string fitting = "/" + std::string(4094, 'b');
    WebserverAgentPathsImpl::setBootstrapAgentPath(fitting.c_str());
    EXPECT_EQ(fitting, WebserverAgentPathsImpl().getAgentPath().c_str());

    // A later, shorter hand-over leaves nothing of the earlier one behind.
    WebserverAgentPathsImpl::setBootstrapAgentPath("/short");
    EXPECT_STREQ("/short", WebserverAgentPathsImpl().getAgentPath().c_str());

    // A null path counts as no path at all.
    WebserverAgentPathsImpl::setBootstrapAgentPath(nullptr);
    EXPECT_FALSE(WebserverAgentPathsImpl().hasAgentPath());
}

TEST_F(WebserverAgentPathsTest, NoLocationRaisesOnEveryPathQuery) {
    WebserverAgentPathsImpl paths;
    EXPECT_FALSE(paths.hasAgentPath());

    try {
        paths.getAgentPath();
        FAIL() << "no exception";
    } catch (const WebserverAgentPathsImplException& e) {
        EXPECT_STREQ(NO_LOCATION, e.what());
    }
    // The derived queries throw the same exception as getAgentPath, so none of them works without
    // a location.
    EXPECT_THROW(paths.getConfDirectory(), WebserverAgentPathsImplException);
    EXPECT_THROW(paths.getConfFile("bxwsagent.ini"), WebserverAgentPathsImplException);
    EXPECT_THROW(paths.getAgentFile("x"), WebserverAgentPathsImplException);

    // Caught as the standard exception class at the sub-agent's boundary.
    const std::exception& e = WebserverAgentPathsImplException();
    EXPECT_STREQ(NO_LOCATION, e.what());
}

TEST_F(WebserverAgentPathsTest, SetAgentPathReplacesTheLocation) {
    WebserverAgentPathsImpl::setBootstrapAgentPath("/opt/app/agent/lib64");
    WebserverAgentPathsImpl paths;
    paths.setAgentPath("/srv/agent");
    EXPECT_STREQ("/srv/conf", paths.getConfDirectory().c_str());

    // An empty path removes the location, even though a bootstrap path was set when the object was
    // built.
    paths.setAgentPath("");
    EXPECT_FALSE(paths.hasAgentPath());
    EXPECT_THROW(paths.getAgentPath(), WebserverAgentPathsImplException);
}

TEST_F(WebserverAgentPathsTest, ModuleFormTakesTheLibraryDirectoryWhenNothingWasHandedOver) {
    locateLibraryAt("/opt/app/agent/lib64/libbxagent.so");
    // No bootstrap path is set, so the agent path becomes the directory of the located library:
    // "/opt/app/agent/lib64/libbxagent.so" gives "/opt/app/agent/lib64".
    WebserverAgentPathsImpl paths("bxphpagent56");
    EXPECT_STREQ("/opt/app/agent/lib64", paths.getAgentPath().c_str());
    EXPECT_STREQ("/opt/app/agent/conf/bxwsagent.ini", paths.getConfFile("bxwsagent.ini").c_str());
}

TEST_F(WebserverAgentPathsTest, ModuleFormPrefersTheHandedOverPath) {
    locateLibraryAt("/opt/app/agent/lib64/libbxagent.so");
    // A bootstrap path wins over the located library's directory.
    WebserverAgentPathsImpl::setBootstrapAgentPath("/srv/agent");
    WebserverAgentPathsImpl paths("bxphpagent56");
    EXPECT_STREQ("/srv/agent", paths.getAgentPath().c_str());
}

}  // namespace
