/*
 * Exercises each lookup step of the agent library locator: a registered hand-over callback pair,
 * the file that holds the locator code (the test program itself or a dlopened module), the
 * `-agentpath` option on the process command line, and the `BX_HOME`, `BXD_HOME` and
 * `BX_AGENTLIBRARY` environment variables. The fixture saves and clears those variables and the
 * hand-over before each test and restores them after, so tests can run in any order. The two
 * globals feed the callbacks `handedOver` and `handedOverPath`, so a test can switch the hand-over
 * off without registering again. Stderr is captured around the calls so their exact warnings and
 * errors can be checked.
 */
#include "support/Text.h"
#include "util/AgentLibraryLocator.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/TempDir.h"
#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/Path.h"

namespace {

using util::String;

using bxtest::str;

// Resolves symlinks and dot parts so paths from different sources compare equal; if resolution
// fails, the input comes back unchanged and the comparison falls back to plain text.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Read by `handedOver` on every locator call, so flipping it after registration changes which step
// answers.
bool gHandedOver = true;
String gHandedOverPath;
bool handedOver() { return gHandedOver; }
const String& handedOverPath() { return gHandedOverPath; }

// Clears the hand-over and the three environment variables, and puts them back afterwards.
class AgentLibraryLocatorTest : public ::testing::Test {
protected:
    // Saving whether each variable was set, and not just its text, lets `TearDown` tell an unset
    // variable from one set to an empty value.
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char* value = std::getenv(VARIABLES[i]);
            saved_[i] = value != nullptr ? value : "";
            hadValue_[i] = value != nullptr;
            unsetenv(VARIABLES[i]);
        }
        // A null pair drops any hand-over registered by an earlier test, so the locator starts
        // from its later steps.
        util::setAgentPathHandOver(nullptr, nullptr);
    }
    // The hand-over is cleared first, then variables that existed get their old value back and the
    // rest are unset, undoing any `setenv` done by the test.
    void TearDown() override {
        util::setAgentPathHandOver(nullptr, nullptr);
        for (int i = 0; i < 3; ++i) {
            if (hadValue_[i]) {
                setenv(VARIABLES[i], saved_[i].c_str(), 1);
            } else {
                unsetenv(VARIABLES[i]);
            }
        }
    }

    // Only a readable file is needed at the expected layout, so placeholder text stands in for
    // library contents; the returned full path is what the locator should report.
    std::string libraryUnder(const std::string& base) {
        return dir_.write(base + "/agent/lib64/libbxagent.so", "not really a library");
    }

    static const char* const VARIABLES[3];
    std::string saved_[3];
    bool hadValue_[3] = {false, false, false};
    bxtest::TempDir dir_;
    // Pool that the locator functions allocate from; it lives for the whole test.
    util::AprPool pool_{nullptr, String()};
};

// The order only pairs each name with the same index in `saved_` and `hadValue_`.
const char* const AgentLibraryLocatorTest::VARIABLES[3] = {"BX_HOME", "BXD_HOME", "BX_AGENTLIBRARY"};

TEST_F(AgentLibraryLocatorTest, HandedOverPathComesFirst) {
    gHandedOver = true;
    gHandedOverPath = String("/opt/bx/agent/lib64/libbxagent.so");
    util::setAgentPathHandOver(handedOver, handedOverPath);
    char buffer[4096];
    // While the callback reports a hand-over, its path is copied out verbatim and the library name
    // argument plays no part.
    ASSERT_EQ(APR_SUCCESS, util::findAgentLibrary("ignored", pool_.getPool(), buffer, sizeof(buffer)));
    EXPECT_STREQ("/opt/bx/agent/lib64/libbxagent.so", buffer);

    // A registration that reports no hand-over yet is passed by.
    gHandedOver = false;
    ASSERT_EQ(APR_SUCCESS, util::findAgentLibrary("ignored", pool_.getPool(), buffer, sizeof(buffer)));
    // With the callback reporting false, the locator falls through to later steps and yields some
    // other path.
    EXPECT_STRNE("/opt/bx/agent/lib64/libbxagent.so", buffer);
}

TEST_F(AgentLibraryLocatorTest, WithoutHandOverTheFileHoldingTheLocatorIsTaken) {
    // Linked into this program, the locator names the program itself.
    char buffer[4096];
    ASSERT_EQ(APR_SUCCESS, util::findAgentLibrary("bxagent", pool_.getPool(), buffer, sizeof(buffer)));
    char exe[4096];
    // `readlink` writes no terminating NUL, hence one byte kept spare and the explicit length when
    // building the string.
    ssize_t count = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(count, 0);
    EXPECT_EQ(realPath(std::string(exe, static_cast<size_t>(count))), realPath(buffer));
}

TEST_F(AgentLibraryLocatorTest, InsideASharedLibraryTheLibraryFileIsTaken) {
    // `BX_TEST_LOCATOR_MODULE` names a separately built module holding the locator; `RTLD_LOCAL`
    // keeps its symbols out of the global namespace.
    void* handle = dlopen(BX_TEST_LOCATOR_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    auto locate = reinterpret_cast<int (*)(char*, size_t)>(dlsym(handle, "bxTestLocateAgentLibrary"));
    ASSERT_NE(nullptr, locate);
    char buffer[4096];
    // A status of 0 is success, and the path found is the module file, not this executable.
    ASSERT_EQ(0, locate(buffer, sizeof(buffer)));
    EXPECT_EQ(realPath(BX_TEST_LOCATOR_MODULE), realPath(buffer));
    dlclose(handle);
}

TEST_F(AgentLibraryLocatorTest, GetAgentLibraryPathMakesTheResultAbsolute) {
    gHandedOver = true;
    // A relative path is joined to the current directory and normalised, so
    // `lib/../lib64/libbxagent.so` becomes `<cwd>/lib64/libbxagent.so`.
    gHandedOverPath = String("lib/../lib64/libbxagent.so");
    util::setAgentPathHandOver(handedOver, handedOverPath);
    String out;
    util::getAgentLibraryPath(out, "bxagent", pool_.getPool());
    EXPECT_EQ(str(util::Path::currentDirectory()) + "/lib64/libbxagent.so", str(out));
}

// The command-line step on fixture command lines (NUL-separated arguments).
TEST_F(AgentLibraryLocatorTest, CommandLineStep) {
    // One file with the wanted name, one with another name, and one whose directory name has a
    // blank.
    const std::string library = dir_.write("opt/a/libbxagent.so", "x");
    const std::string other = dir_.write("opt/b/libother.so", "x");
    const std::string blank = dir_.write("opt/with blank/libbxagent.so", "x");
    // The locator reads `<root>/proc/<pid>/cmdline`, so writing this file under the temp dir and
    // passing its path as root feeds it a fixture command line.
    const std::string fileName = "proc/" + std::to_string(getpid()) + "/cmdline";
    const std::string nul(1, '\0');

    // Status 20014 covers every case with no usable match: no `=` after the path, a file with
    // another name, no `-agentpath:` prefix, or an empty line.
    const struct {
        std::string commandLine;
        apr_status_t expected;
        std::string path;
    } cases[] = {
        {"java" + nul + "-agentpath:" + library + "=name=x" + nul, 0, library},
        // The last "-agentpath:" before the option's '=' starts the path.
        {"java" + nul + "-agentpath:" + other + "=1" + nul + "-agentpath:" + library + "=2" + nul, 0, library},
        {"java" + nul + "-agentpath:" + library + nul, 20014, ""},
        {"java" + nul + "-agentpath:" + other + "=1" + nul, 20014, ""},
        {"java" + nul + library + "=1" + nul, 20014, ""},
        {"", 20014, ""},
        // A blank in the path is seen as '_', so the test-open fails with its own status.
        {"java" + nul + "-agentpath:" + blank + "=x" + nul, APR_ENOENT, ""},
    };
    for (const auto& c : cases) {
        dir_.write(fileName, c.commandLine);
        char buffer[4096];
        testing::internal::CaptureStderr();
        apr_status_t status =
            util::findAgentLibraryFromCommandLine(buffer, sizeof(buffer), pool_.getPool(), dir_.path().c_str());
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.expected, status) << c.commandLine;
        if (c.expected == 0) {
            EXPECT_EQ(c.path, buffer);
        } else {
            // Any failure leaves an empty string in the buffer.
            EXPECT_STREQ("", buffer) << "the buffer is cleared";
        }
        if (c.expected == APR_ENOENT) {
            std::string seen = blank;
            // The error message shows the path with its blank turned into `_`.
            seen[seen.find(' ')] = '_';
            EXPECT_NE(std::string::npos,
                      errors.find("ERROR: Failed to open Brennoxil Agent library \"" + seen + "\"\n"))
                << errors;
        }
    }

    // A path that does not fit the buffer.
    dir_.write(fileName, "-agentpath:" + library + "=x");
    char small[8];
    // A path longer than the 8-byte buffer gives the same 20014 as no match.
    EXPECT_EQ(20014, util::findAgentLibraryFromCommandLine(small, sizeof(small), pool_.getPool(), dir_.path().c_str()));
    // No command line at all.
    bxtest::TempDir empty;
    char buffer[64];
    // A fresh temp dir has no `cmdline` file, and the failed read also maps to 20014.
    EXPECT_EQ(20014, util::findAgentLibraryFromCommandLine(buffer, sizeof(buffer), pool_.getPool(), empty.path().c_str()));
}

TEST_F(AgentLibraryLocatorTest, EnvironmentStep) {
    const std::string home = dir_.path() + "/home";
    const std::string daemonHome = dir_.path() + "/daemon";
    const std::string fromHome = libraryUnder("home");
    const std::string fromDaemon = libraryUnder("daemon");
    char buffer[4096];

    // With both variables set, `BX_HOME` wins, and the warning names the variable used.
    setenv("BXD_HOME", daemonHome.c_str(), 1);
    setenv("BX_HOME", home.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(APR_SUCCESS, util::findAgentLibraryFromEnvironment(buffer, sizeof(buffer), "so", pool_.getPool()));
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fromHome, buffer);
    EXPECT_EQ("WARNING: Using environment variable BX_HOME=" + home + "\n", errors);

    // Without `BX_HOME` the lookup falls back to `BXD_HOME` and its own lib64 placeholder.
    unsetenv("BX_HOME");
    testing::internal::CaptureStderr();
    EXPECT_EQ(APR_SUCCESS, util::findAgentLibraryFromEnvironment(buffer, sizeof(buffer), "so", pool_.getPool()));
    errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fromDaemon, buffer);
    EXPECT_EQ("WARNING: Using environment variable BXD_HOME=" + daemonHome + "\n", errors);

    // The extension is part of the name.
    setenv("BX_HOME", home.c_str(), 1);
    testing::internal::CaptureStderr();
    // The extension goes into the file name `libbxagent.<ext>`, so `dylib` names a missing file,
    // giving `APR_ENOENT` and an error naming the tried path.
    EXPECT_EQ(APR_ENOENT, util::findAgentLibraryFromEnvironment(buffer, sizeof(buffer), "dylib", pool_.getPool()));
    errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              errors.find("ERROR: Failed to open Brennoxil Agent library \"" + home + "/agent/lib64/libbxagent.dylib\""));
}

TEST_F(AgentLibraryLocatorTest, EnvironmentLibraryIsMadeAbsolute) {
    const std::string library = dir_.write("rel/libbxagent.so", "x");
    char saved[4096];
    ASSERT_NE(nullptr, getcwd(saved, sizeof(saved)));
    // Changing into the temp dir makes the relative variable resolve there; the old directory is
    // restored before any check.
    ASSERT_EQ(0, chdir(dir_.path().c_str()));
    setenv("BX_AGENTLIBRARY", "rel/./libbxagent.so", 1);
    char buffer[4096];
    testing::internal::CaptureStderr();
    apr_status_t status = util::findAgentLibraryFromEnvironment(buffer, sizeof(buffer), "so", pool_.getPool());
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, chdir(saved));
    EXPECT_EQ(APR_SUCCESS, status);
    EXPECT_EQ(realPath(library), realPath(buffer));
    // The result must be absolute, not just name the same file.
    EXPECT_EQ('/', buffer[0]);
    EXPECT_EQ("WARNING: Using environment variable BX_AGENTLIBRARY=rel/./libbxagent.so\n", errors);
}

TEST_F(AgentLibraryLocatorTest, NothingInTheEnvironment) {
    // The stale text shows that the buffer is cleared on failure.
    char buffer[64] = "stale";
    testing::internal::CaptureStderr();
    // With none of the three variables set, the status is 70015 and the guidance message is
    // printed.
    EXPECT_EQ(70015, util::findAgentLibraryFromEnvironment(buffer, sizeof(buffer), "so", pool_.getPool()));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(
        "ERROR: Detection of Brennoxil Agent library path failed:\n"
        "Either set the library path to \"<Brennoxil base directory>/agent/lib64\"\n"
        "or set the environment variable BX_HOME to specify the base directory explicitly\n",
        errors);

    // A path that does not fit is not tried.
    setenv("BX_HOME", "/a/rather/long/installation/directory", 1);
    testing::internal::CaptureStderr();
    // `BX_HOME` plus `/agent/lib64/libbxagent.so` exceeds 16 bytes, so 20014 comes back without an
    // open attempt; stderr is captured only to keep output quiet.
    EXPECT_EQ(20014, util::findAgentLibraryFromEnvironment(buffer, 16, "so", pool_.getPool()));
    testing::internal::GetCapturedStderr();
}

}  // namespace
