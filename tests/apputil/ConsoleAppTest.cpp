/*
 * Tests how ConsoleApp finds its executable and what initialize derives from it: the ini path, the
 * log path, the log level, quiet and help output, and strict-mode failure. It also covers the log
 * file that opens on first use and the DirTools helpers for removing, copying and creating
 * directories and reading HOME. LinkReaderScope swaps the process-wide link reader for one scope,
 * so argv[0] or a fixed target decides the path. TestApp is a WindowsService whose run does
 * nothing; it keeps its argv so initialize can be called again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "apputil/ConsoleApp.h"
#include "apputil/DirTools.h"
#include "apputil/WindowsService.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "util/Log.h"

namespace {

std::string str(const util::String& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

// Acts like a failed readlink, so executablePath has to fall back on argv[0].
ssize_t missingLink(const char*, char*, size_t) {
    errno = ENOENT;
    return -1;
}

// Like readlink, it writes no terminating NUL and cuts the target to the buffer size, returning
// the byte count.
ssize_t fixedLink(const char*, char* buffer, size_t size) {
    const char target[] = "/opt/from/link";
    const size_t length = std::min(size, sizeof(target) - 1);
    std::memcpy(buffer, target, length);
    return static_cast<ssize_t>(length);
}

// Pretends "/proc/self/exe" cannot be read, so that argv[0] decides.
class LinkReaderScope {
public:
    // setLinkReader hands back the reader it replaced, and the destructor puts it back, so nested
    // scopes unwind in order.
    explicit LinkReaderScope(apputil::ConsoleApp::LinkReader reader)
        : previous_(apputil::ConsoleApp::setLinkReader(reader)) {}
    ~LinkReaderScope() { apputil::ConsoleApp::setLinkReader(previous_); }

private:
    apputil::ConsoleApp::LinkReader previous_;
};

class TestApp : public apputil::WindowsService {
public:
    // The argv vector is copied, but its strings are not, so they must outlive the app. The
    // constructor already resolves the executable, as the -outerlauncher test shows.
    explicit TestApp(const std::vector<const char*>& arguments)
        : WindowsService("Test Launcher", static_cast<int>(arguments.size()), arguments.data()),
          arguments_(arguments) {}
    // Calls ConsoleApp's initialize directly with the arguments kept from construction.
    bool initialize() { return ConsoleApp::initialize(static_cast<int>(arguments_.size()), arguments_.data()); }
    int run() override { return 0; }

private:
    std::vector<const char*> arguments_;
};

// Absolute paths are used as given. Paths with "./" or "../" are appended to the cwd without
// normalising. Bare names are searched along PATH in order, skipping the missing "none" directory,
// and only those hits report regularFile. A name found nowhere comes back unchanged.
TEST(ExecutablePathTest, LinkThenAbsoluteRelativeAndPathSearch) {
    {
        LinkReaderScope link(&fixedLink);
        EXPECT_EQ(str(apputil::ConsoleApp::executablePath("x").path), "/opt/from/link");
    }
    LinkReaderScope link(&missingLink);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // When the cwd is "/" no second slash is added, so "./bin/x" still maps to "/bin/x".
    const std::string here = std::string(cwd) + (std::string(cwd) == "/" ? "" : "/");

    bxtest::TempDir dir;
    dir.write("first/y", "");
    dir.write("second/x", "#!/bin/sh\n");
    // Restores PATH when the test ends, so the search path set below cannot leak into other tests.
    bxtest::ScopedEnvironment environment({"PATH"});
    environment.set("PATH", (dir.file("none") + ":" + dir.file("first") + ":" + dir.file("second")).c_str());

    struct Case {
        const char* argv0;
        std::string path;
        bool regular;
    };
    const Case cases[] = {
        {"/opt/a/x", "/opt/a/x", false},
        {"./bin/x", here + "bin/x", false},
        {"../bin/x", here + "../bin/x", false},
        {"x", dir.file("second") + "/x", true},
        {"y", dir.file("first") + "/y", true},
        {"nowhere", "nowhere", false},
    };
    for (const Case& c : cases) {
        const apputil::ConsoleApp::ExecutablePath found = apputil::ConsoleApp::executablePath(c.argv0);
        EXPECT_EQ(str(found.path), c.path) << c.argv0;
        EXPECT_EQ(found.regularFile, c.regular) << c.argv0;
    }
}

// With no -ini, the path is the directory plus the name without ".exe", plus ".ini". A relative
// name is appended to the directory, which already ends in '/', giving "//". "ignore" and absolute
// paths are kept, and "-ini=ab" falls back to the default. The display name and log path do not
// depend on -ini.
TEST(ConsoleAppTest, NamesDirectoryIniAndLogPathFromTheExecutable) {
    LinkReaderScope link(&missingLink);
    struct Case {
        const char* ini;
        const char* iniPath;
    };
    const Case cases[] = {{nullptr, "/opt/a/bxhostagent.ini"},
                          {"-ini=cfg.ini", "/opt/a//cfg.ini"},
                          {"-ini=ignore", "ignore"},
                          {"-ini=/etc/b.ini", "/etc/b.ini"},
                          {"-ini=ab", "/opt/a/bxhostagent.ini"}};
    for (const Case& c : cases) {
        std::vector<const char*> arguments{"/opt/a/bxhostagent.exe", "-q"};
        if (c.ini != nullptr) {
            arguments.push_back(c.ini);
        }
        TestApp app(arguments);
        EXPECT_EQ(str(app.getExecutableDirectory()), "/opt/a/");
        EXPECT_EQ(str(app.getApplicationName()), "bxhostagent");
        ASSERT_TRUE(app.initialize());
        EXPECT_EQ(str(app.getIniPath()), c.iniPath);
        EXPECT_EQ(str(app.getDisplayName()), "Hostagent");
        EXPECT_EQ(str(app.getLogFilePath()), "/opt/a//log/hostagent/Hostagent.log");
    }
}

// -outerlauncher replaces the resolved executable, and the directory and application name follow
// it.
TEST(ConsoleAppTest, OuterLauncherNamesTheExecutable) {
    LinkReaderScope link(&missingLink);
    TestApp app({"/opt/a/x", "-outerlauncher=/srv/b/bxwsagent"});
    EXPECT_EQ(str(app.getExecutablePath()), "/srv/b/bxwsagent");
    EXPECT_EQ(str(app.getExecutableDirectory()), "/srv/b/");
    EXPECT_EQ(str(app.getApplicationName()), "bxwsagent");
}

// Names and numbers both set the level, and "-l" works as well as "-loglevel". "9" and "loud" are
// refused: the level stays 4, the exit code is 1, help is flagged, and the error quotes the text
// after '='.
TEST(ConsoleAppTest, LogLevelsByNumberOrNameAndRefusedOtherwise) {
    LinkReaderScope link(&missingLink);
    bxtest::TempDir dir;
    const std::string program = dir.file("bxhostagent");
    struct Case {
        const char* argument;
        bool ok;
        int level;
    };
    const Case cases[] = {{"-loglevel=debug", true, 7}, {"-loglevel=2", true, 2}, {"-l=severe", true, 6},
                          {"-loglevel=9", false, 4},    {"-loglevel=loud", false, 4}};
    for (const Case& c : cases) {
        TestApp app({program.c_str(), "-q", c.argument});
        EXPECT_EQ(app.initialize(), c.ok) << c.argument;
        EXPECT_EQ(app.getLogLevel(), c.level) << c.argument;
        if (!c.ok) {
            EXPECT_EQ(app.getExitCode(), 1);
            EXPECT_TRUE(app.isHelp());
            EXPECT_EQ(str(app.getLastError()), "Invalid loglevel specified: " + std::string(std::strchr(c.argument, '=') + 1));
        } else {
            EXPECT_EQ(apputil::ConsoleApp::applicationLog()->getLevel(), c.level);
        }
    }
}

// The second call accepts the new level, "fine" becoming 2, but its argv[0] and -ini are ignored,
// so the ini path is still program + ".ini".
TEST(ConsoleAppTest, LaterInitializeOnlyChangesTheLogLevel) {
    LinkReaderScope link(&missingLink);
    bxtest::TempDir dir;
    const std::string program = dir.file("bxhostagent");
    TestApp app({program.c_str(), "-q"});
    ASSERT_TRUE(app.initialize());
    const char* again[] = {"other", "-loglevel=fine", "-ini=x.ini"};
    EXPECT_TRUE(app.ConsoleApp::initialize(3, again));
    EXPECT_EQ(app.getLogLevel(), 2);
    EXPECT_EQ(str(app.getIniPath()), program + ".ini");
}

// With -q nothing reaches stdout and console logging is NONE. Without it, the name, version and
// legal lines are printed and the console level is INFO.
TEST(ConsoleAppTest, QuietSuppressesBannerAndConsoleLogging) {
    LinkReaderScope link(&missingLink);
    bxtest::TempDir dir;
    const std::string program = dir.file("bxhostagent");
    {
        TestApp app({program.c_str(), "-q"});
        testing::internal::CaptureStdout();
        ASSERT_TRUE(app.initialize());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(app.isQuiet());
        EXPECT_EQ(apputil::ConsoleApp::applicationLog()->getConsoleLevel(), util::Log::NONE);
    }
    TestApp app({program.c_str()});
    testing::internal::CaptureStdout();
    ASSERT_TRUE(app.initialize());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Test Launcher\nVersion: 7.2.0.1697 - built 2018.10.04\n" + str(app.getLegalLine()) + "\n\n");
    EXPECT_EQ(apputil::ConsoleApp::applicationLog()->getConsoleLevel(), util::Log::INFO);
}

// Each flag, "-v" included, prints the banner and makes initialize return false with exit code 0.
TEST(ConsoleAppTest, HelpPrintsTheBannerAndStops) {
    LinkReaderScope link(&missingLink);
    for (const char* flag : {"-?", "/?", "-h", "--help", "---?", "-v"}) {
        TestApp app({"/opt/a/bxhostagent", flag});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(app.initialize()) << flag;
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Version: 7.2.0.1697"), std::string::npos);
        EXPECT_EQ(app.getExitCode(), 0);
    }
}

// initialize alone leaves the log closed, and warning formats printf-style and opens it. The file
// lives under the executable's directory with a "Hostagent_" prefix and starts with a dashed rule,
// a version line and the name plus legal line.
TEST(ConsoleAppTest, LogOpensOnFirstUseWithItsBanner) {
    LinkReaderScope link(&missingLink);
    bxtest::TempDir dir;
    const std::string program = dir.file("bxhostagent");
    TestApp app({program.c_str(), "-q"});
    ASSERT_TRUE(app.initialize());
    EXPECT_FALSE(app.isLogOpened());
    app.warning("disk %s is %d%% full", "/var", 91);
    EXPECT_TRUE(app.isLogOpened());
    EXPECT_EQ(str(app.getLastWarning()), "disk /var is 91% full");
    util::Log* log = apputil::ConsoleApp::applicationLog();
    log->flush();
    const std::string name = str(log->getFileName());
    EXPECT_EQ(name.rfind(dir.path() + "//log/hostagent/Hostagent_", 0), 0u) << name;
    const std::string text = bxtest::TempDir::read(name);
    EXPECT_NE(text.find(std::string(77, '-')), std::string::npos);
    EXPECT_NE(text.find("Native Launcher version: 7.2.0.1697 - built 2018.10.04"), std::string::npos);
    EXPECT_NE(text.find(" Test Launcher, " + str(app.getLegalLine())), std::string::npos);
    EXPECT_NE(text.find("disk /var is 91% full"), std::string::npos);
}

// Once strict mode is on, every option must be declared; "-q" is, and the undeclared "-x" fails
// initialize with exit code 1 and the parser's note as the error.
TEST(ConsoleAppTest, BadCommandLineInStrictModeFails) {
    LinkReaderScope link(&missingLink);
    TestApp app({"/opt/a/bxhostagent", "-q", "-x=1"});
    const apputil::Parameter quiet("q", "   -q  quiet\n");
    app.getCommandLine().declare(&quiet);
    app.getCommandLine().setStrict(true);
    EXPECT_FALSE(app.initialize());
    EXPECT_EQ(app.getExitCode(), 1);
    EXPECT_EQ(str(app.getLastError()), "Invalid command line parameter detected: -x");
}

// removeTree returns false on success. Symlinks inside the tree are removed themselves rather than
// followed, so the file they point at survives.
TEST(DirToolsTest, RemoveTreeUnlinksSymlinksAndLeavesTheirTargets) {
    bxtest::TempDir dir;
    const std::string outside = dir.write("outside/keep.txt", "keep");
    dir.write("tree/a/b/file", "x");
    dir.write("tree/top", "y");
    ASSERT_EQ(symlink(dir.file("outside").c_str(), dir.file("tree/a/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), dir.file("tree/filelink").c_str()), 0);

    EXPECT_FALSE(apputil::DirTools::removeTree(dir.file("tree").c_str()));
    EXPECT_FALSE(apputil::DirTools::exists(dir.file("tree").c_str()));
    EXPECT_EQ(bxtest::TempDir::read(outside), "keep");
    // A path that is not there is a failure.
    EXPECT_TRUE(apputil::DirTools::removeTree(dir.file("tree").c_str()));
}

// Dot-entries are skipped and missing parents of the target are created. The counts are three
// directories, two files and depth 3, and permission bits are kept. copyFileInto also creates
// parents, and an empty path is accepted by makeDirectories.
TEST(DirToolsTest, CopyTreeLeavesOutDotEntriesAndCounts) {
    bxtest::TempDir dir;
    dir.write("from/a/b/file", "x");
    dir.write("from/top", "y");
    dir.write("from/.hidden", "z");
    ASSERT_EQ(chmod(dir.file("from/top").c_str(), 0640), 0);
    apputil::DirTools tools;
    EXPECT_EQ(tools.copyTree(dir.file("from").c_str(), dir.file("to/deep").c_str()), APR_SUCCESS);
    EXPECT_EQ(bxtest::TempDir::read(dir.file("to/deep/a/b/file")), "x");
    EXPECT_FALSE(apputil::DirTools::exists(dir.file("to/deep/.hidden").c_str()));
    EXPECT_EQ(tools.getCopiedDirectories(), 3);
    EXPECT_EQ(tools.getCopiedFiles(), 2);
    EXPECT_EQ(tools.getDeepestLevel(), 3);
    struct stat info;
    ASSERT_EQ(stat(dir.file("to/deep/top").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    EXPECT_EQ(tools.copyFileInto(dir.file("from/top").c_str(), dir.file("into/x/y/top").c_str()), APR_SUCCESS);
    EXPECT_EQ(bxtest::TempDir::read(dir.file("into/x/y/top")), "y");
    EXPECT_EQ(tools.makeDirectories(""), APR_SUCCESS);

    // Eight bytes hold seven characters and the NUL, so "/home/someone" is cut to "/home/s" and
    // homeDirectory still reports success; with HOME unset it fails.
    char home[8];
    bxtest::ScopedEnvironment environment({"HOME"});
    EXPECT_FALSE(apputil::DirTools::homeDirectory(home, sizeof(home)));
    environment.set("HOME", "/home/someone");
    EXPECT_TRUE(apputil::DirTools::homeDirectory(home, sizeof(home)));
    EXPECT_STREQ(home, "/home/s");
}

}  // namespace
