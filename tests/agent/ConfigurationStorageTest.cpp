// Storage root discovery, the private-directory rule for the temporary directory, the
// writability probe, and the collector peer list (load, atomic store, rotation).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "agent/Configuration.h"
#include "agent/StorageLocation.h"
#include "support/TempDir.h"
#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/Log.h"

namespace {

using agent::Configuration;
using agent::EndPoint;

// A user id other than the one the tests run as; chown to it makes a directory someone else's. The
// cases that chown to 0 and call that "own" expect the tests to run as root.
const uid_t OTHER_UID = 65534;

// Uses lstat, so a symbolic link to a directory counts as no directory; the tests rely on this to
// show that nothing was created behind a link.
bool isDirectory(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Keeps the permission bits plus setuid, setgid and sticky (mask 07777), and gives 0 when lstat
// fails, so a missing path never equals an expected mode such as 0700.
mode_t modeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Returns the last space-separated word of a message that starts with label, else an empty string.
// Example: "Server/Collector ...... a:1|b:2" with label "Server/Collector" gives "a:1|b:2". A
// value that itself holds a space would come back cut to its last word.
std::string trailing(const std::string& message, const std::string& label) {
    // logAligned lines: "<label> ....... <value>".
    if (message.compare(0, label.size(), label) != 0) {
        return std::string();
    }
    size_t at = message.rfind(' ');
    return at == std::string::npos ? std::string() : message.substr(at + 1);
}

// Runs the test in another working directory and returns to the old one.
class WorkingDirectory {
public:
    // If getcwd fails, for example on a path over 4095 characters, "/" is kept so the destructor
    // still has a directory to return to. A failed chdir is recorded but does not stop the test.
    explicit WorkingDirectory(const std::string& path) {
        char buffer[4096];
        saved_ = getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "/";
        EXPECT_EQ(0, chdir(path.c_str())) << path;
    }
    // Restoring at scope end matters because "." as a storage root resolves against whatever the
    // working directory is, and later tests must start from the original one.
    ~WorkingDirectory() { EXPECT_EQ(0, chdir(saved_.c_str())); }

private:
    std::string saved_;
};

// Where the code under test believes the system temporary directory is.
std::string gTemporaryDirectory;
// When true, the fake below reports APR_ENOENT, so the temporary-directory candidate is
// unavailable and discovery falls through to the current directory.
bool gTemporaryDirectoryFails = false;

// Installed through setTemporaryDirectoryFunction in SetUp and removed in TearDown. It hands out a
// pointer into gTemporaryDirectory's buffer, which stays valid only until that string is assigned
// again.
apr_status_t fakeTemporaryDirectory(const char** directory, apr_pool_t* /*pool*/) {
    if (gTemporaryDirectoryFails) {
        return APR_ENOENT;
    }
    *directory = gTemporaryDirectory.c_str();
    return APR_SUCCESS;
}

// The agent library location is given by the test instead of being searched for.
class TestConfiguration : public Configuration {
public:
    // NONE returns agentPath; APR_FAILURE throws an AprException, logged as "No such file";
    // OTHER_FAILURE throws a runtime_error whose text is logged.
    enum Failure { NONE, APR_FAILURE, OTHER_FAILURE };

    // failure starts as APR_FAILURE, so the agent-library candidate is unusable unless a test sets
    // NONE and an agentPath. Discovery then goes straight from the environment variables to the
    // temporary directory.
    explicit TestConfiguration(util::Log* log) : Configuration(log, "libbxagent"), failure(APR_FAILURE) {}

    util::String getAgentLibraryPath(apr_pool_t* /*pool*/) override {
        if (failure == APR_FAILURE) {
            throw util::AprException(APR_ENOENT);
        }
        if (failure == OTHER_FAILURE) {
            throw std::runtime_error("no library here");
        }
        return util::String(agentPath.c_str());
    }

    // Builds an argv-style array of pointers into arguments. The vector is a by-value parameter,
    // so the pointers stay valid for the whole parseArguments call.
    void apply(std::vector<std::string> arguments) {
        std::vector<const char*> texts;
        for (const std::string& argument : arguments) {
            texts.push_back(argument.c_str());
        }
        parseArguments(static_cast<int>(texts.size()), texts.data(), false);
    }

    // Read only when failure is NONE. For a standard layout it is the root followed by
    // "/agent/lib64/libbxagent.so".
    std::string agentPath;
    Failure failure;
};

// The order of this array fixes the index meaning of saved_: entry i of saved_ belongs to
// STORAGE_VARIABLES[i].
const char* const STORAGE_VARIABLES[] = {"BX_STORAGE", "BX_HOME", "BXD_HOME"};

class StorageTest : public ::testing::Test {
protected:
    StorageTest() : pool_(nullptr, "StorageTest") {}

    // Tests call TearDown() then SetUp() to start over within one test. The environment is
    // therefore saved only on the first call, so the final TearDown restores the process's
    // original values and not ones a case set. setUps_ makes each fake temporary directory
    // distinct ("systmp1", "systmp2", ...) because dir_ persists across these cycles.
    void SetUp() override {
        // Saved once (SetUp may run again inside a test), cleared every time.
        const bool save = saved_.empty();
        for (const char* name : STORAGE_VARIABLES) {
            const char* value = std::getenv(name);
            if (save) {
                // Each entry is a pair of (was set, value), so a variable that was set to an empty
                // string is restored as empty rather than removed.
                saved_.push_back(std::make_pair(value != nullptr, std::string(value != nullptr ? value : "")));
            }
            unsetenv(name);
        }
        // A fresh capture on each SetUp makes every log count start from zero for each case.
        log_.reset(new bxtest::LogCapture());
        temp_ = dir_.file("systmp" + std::to_string(++setUps_));
        // mkdir's mode is reduced by the umask, so chmod then sets exactly 01777: sticky and
        // writable by all, like a shared system temporary directory.
        ASSERT_EQ(0, mkdir(temp_.c_str(), 0700));
        ASSERT_EQ(0, chmod(temp_.c_str(), 01777));
        gTemporaryDirectory = temp_;
        gTemporaryDirectoryFails = false;
        agent::detail::setTemporaryDirectoryFunction(&fakeTemporaryDirectory);
        // The non-standard-deployment warning is issued once per process, so it is re-armed here
        // or only the first test to trigger it would see it.
        agent::detail::resetNonStandardDeploymentWarning();
        config_.reset(new TestConfiguration(log_->get()));
        // The "[getStoragePath]" and "[validateStoragePath]" lines are logged only with this flag
        // (see DebugLinesNeedTheBootstrapFlag), and most discovery tests count those lines.
        config_->getDebugFlags().debugBootstrapNative = true;
    }

    void TearDown() override {
        // The configuration is destroyed first, so none is alive when the next SetUp replaces the
        // log capture it was given.
        config_.reset();
        agent::detail::setTemporaryDirectoryFunction(nullptr);
        // Puts back each variable from the first SetUp: set ones get their old value, absent ones
        // are unset again.
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i].first) {
                setenv(STORAGE_VARIABLES[i], saved_[i].second.c_str(), 1);
            } else {
                unsetenv(STORAGE_VARIABLES[i]);
            }
        }
    }

    // An empty string here means no usable storage root was found.
    std::string storagePath() { return config_->getStoragePath(pool_.getPool()).c_str(); }
    // Returns the candidate unchanged when it is usable, and an empty string when it is refused.
    std::string validate(const std::string& candidate) {
        return config_->validateStoragePath(pool_.getPool(), util::String(candidate.c_str())).c_str();
    }

    // chmod after mkdir because the umask would strip bits from mkdir's mode; with umask 022, 0775
    // would become 0755. These paths lie under dir_, outside the fake temporary directory.
    std::string makeDir(const std::string& name, mode_t mode) {
        std::string path = dir_.file(name);
        EXPECT_EQ(0, mkdir(path.c_str(), 0700)) << path;
        EXPECT_EQ(0, chmod(path.c_str(), mode)) << path;
        return path;
    }

    // Members are destroyed in reverse order: config_ goes before pool_, log_ and dir_, so the
    // configuration never outlives its log or the files it uses. dir_ is kept through
    // TearDown/SetUp cycles, and temp_ lives inside it.
    bxtest::TempDir dir_;
    std::unique_ptr<bxtest::LogCapture> log_;
    util::AprPool pool_;
    int setUps_ = 0;
    std::string temp_;
    std::unique_ptr<TestConfiguration> config_;
    std::vector<std::pair<bool, std::string> > saved_;
};

// ---- discovery order ----

struct OrderCase {
    const char* name;
    // Passes "storage=<path>" as a configuration option, the highest-priority candidate.
    bool option;
    // An empty string sets BX_STORAGE to "", which is logged as tried but not used.
    const char* storage;  // null: unset
    bool home;
    bool dHome;
    // Gives the configuration a library path under "install", so the agent-path candidate yields
    // that directory.
    bool agentPath;
    const char* expected;  // the winning candidate
    // Log fragments that must match exactly once; notTried fragments must match zero times.
    std::vector<const char*> tried;
    std::vector<const char*> notTried;
};

// Priority is: option, BX_STORAGE, BX_HOME, BXD_HOME, agent path, temporary directory, then
// current directory. Each case enables the winner and every lower candidate, then checks that the
// higher ones were passed over and the lower ones never looked at.
TEST_F(StorageTest, CandidatesAreTriedInOrderAndTheFirstUsableWins) {
    const std::vector<OrderCase> cases = {
        {"option first", true, "storage", true, true, true, "option", {"'storage' configuration option"},
         {"BX_STORAGE", "BX_HOME", "BXD_HOME", "agent path"}},
        {"BX_STORAGE", false, "storage", true, true, true, "BX_STORAGE", {"BX_STORAGE"},
         {"'storage'", "BX_HOME", "BXD_HOME", "agent path"}},
        {"empty BX_STORAGE", false, "", true, true, true, "BX_HOME", {"BX_STORAGE", "BX_HOME"},
         {"BXD_HOME", "agent path"}},
        {"BXD_HOME", false, nullptr, false, true, true, "BXD_HOME", {"BXD_HOME"},
         {"BX_STORAGE", "BX_HOME", "agent path"}},
        {"agent path", false, nullptr, false, false, true, "agent", {"agent path"},
         {"BX_STORAGE", "BX_HOME", "BXD_HOME", "temporary directory"}},
        {"temporary directory", false, nullptr, false, false, false, "tmp", {"agent path", "temporary directory"},
         {"current directory"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new configuration is needed per case because a root, once found, is kept for good (see
        // TheRootIsKeptOnceFound).
        TearDown();
        SetUp();
        // A fresh base per case means no candidate directory exists yet, so the winner must be
        // created, downloads subdirectory included.
        bxtest::TempDir base;
        const std::string option = base.file("option");
        const std::string storage = base.file(c.storage != nullptr ? c.storage : "unused");
        const std::string home = base.file("home");
        const std::string dHome = base.file("dhome");
        const std::string install = base.file("install");
        // For the "empty BX_STORAGE" case the variable is set to "" rather than to a path, so
        // discovery logs it as tried and moves on to BX_HOME.
        if (c.storage != nullptr) setenv("BX_STORAGE", *c.storage != 0 ? storage.c_str() : "", 1);
        if (c.home) setenv("BX_HOME", home.c_str(), 1);
        if (c.dHome) setenv("BXD_HOME", dHome.c_str(), 1);
        if (c.agentPath) {
            config_->failure = TestConfiguration::NONE;
            config_->agentPath = install + "/agent/lib64/libbxagent.so";
        }
        if (c.option) {
            config_->apply({"storage=" + option});
        }
        const std::string winner = c.expected;
        // Maps the case label to its path. "tmp" falls to the last branch: the root named
        // "Brennoxil" inside the fake temporary directory.
        const std::string expected = winner == "option"       ? option
                                     : winner == "BX_STORAGE" ? storage
                                     : winner == "BX_HOME"    ? home
                                     : winner == "BXD_HOME"   ? dHome
                                     : winner == "agent"      ? install
                                                              : temp_ + "/Brennoxil";
        EXPECT_EQ(expected, storagePath());
        EXPECT_TRUE(isDirectory(expected + "/agent/downloads"));
        // Candidates are logged in one of two phrasings, "Trying to use X" or "Trying to determine
        // storage path from X". The sum of both counts is 1 when X was tried once in either form.
        auto triedCount = [this](const char* what) {
            return log_->count(std::string("[getStoragePath] Trying to use ") + what) +
                   log_->count(std::string("[getStoragePath] Trying to determine storage path from ") + what);
        };
        for (const char* what : c.tried) {
            EXPECT_EQ(1, triedCount(what)) << what;
        }
        for (const char* what : c.notTried) {
            EXPECT_EQ(0, triedCount(what)) << what;
        }
        EXPECT_TRUE(log_->has("[getStoragePath] Storage path determined: " + expected));
    }
}

// The value "//x/..//h/./" resolves to "<dir>/h": doubled slashes collapse, "x/.." drops out
// although x does not exist, and "." and the trailing slash vanish. The log and configuration
// directories then follow from the root as "log" and "agent/conf".
TEST_F(StorageTest, HomeVariableIsNormalizedAndGetsTheDownloadDirectory) {
    const std::string home = dir_.file("h");
    setenv("BX_HOME", (dir_.path() + "//x/..//h/./").c_str(), 1);
    EXPECT_EQ(home, storagePath());
    EXPECT_TRUE(isDirectory(home + "/agent/downloads"));
    EXPECT_EQ(home + "/log", std::string(config_->getLogDirectory(pool_.getPool()).c_str()));
    EXPECT_EQ(home + "/agent/conf", std::string(config_->getConfDirectory(pool_.getPool()).c_str()));
    EXPECT_STREQ("agent/downloads", Configuration::getDownloadsSubdirectory().c_str());
    EXPECT_TRUE(log_->has("[validateStoragePath] Creating storage directory '" + home + "' succeeded"));
    EXPECT_TRUE(log_->has("[validateStoragePath] Agent download directory '" + home + "/agent/downloads' is writable"));
}

// The second variable is never read, so its directory is not even created.
TEST_F(StorageTest, TheRootIsKeptOnceFound) {
    const std::string first = dir_.file("first");
    setenv("BX_STORAGE", first.c_str(), 1);
    EXPECT_EQ(first, storagePath());
    setenv("BX_STORAGE", dir_.file("second").c_str(), 1);
    EXPECT_EQ(first, storagePath());
    EXPECT_FALSE(isDirectory(dir_.file("second")));
}

// Each of the first three candidates fails at a different step. BX_STORAGE lies under a regular
// file, so its root cannot be made (ENOTDIR). BX_HOME has a file named "agent", so downloads
// cannot be made. BXD_HOME has downloads, but the probe cannot write there. The agent path then
// wins and is created.
TEST_F(StorageTest, UnusableCandidatesAreSkippedWithTheirWarning) {
    // A regular file where a directory is needed stops each step in turn.
    const std::string blocked = dir_.write("blocked", "x");
    const std::string noAgentDir = makeDir("noagent", 0755);
    dir_.write("noagent/agent", "x");
    const std::string readOnly = makeDir("readonly", 0755);
    ASSERT_EQ(0, mkdir((readOnly + "/agent").c_str(), 0755));
    // /proc/self accepts no new files, even from root.
    ASSERT_EQ(0, symlink("/proc/self", (readOnly + "/agent/downloads").c_str()));
    const std::string home = dir_.file("home");

    setenv("BX_STORAGE", (blocked + "/store").c_str(), 1);
    setenv("BX_HOME", noAgentDir.c_str(), 1);
    setenv("BXD_HOME", readOnly.c_str(), 1);
    config_->failure = TestConfiguration::NONE;
    config_->agentPath = home + "/agent/lib64/libbxagent.so";

    EXPECT_EQ(home, storagePath());
    EXPECT_EQ("warning", log_->levelOf("Unable to create storage directory '" + blocked + "/store': Not a directory"));
    EXPECT_EQ("warning",
              log_->levelOf("Unable to create agent download directory '" + noAgentDir +
                            "/agent/downloads': Not a directory"));
    // The fragment ends at ": "; the error text that follows is not fixed here.
    EXPECT_EQ(1, log_->count("Agent download directory '" + readOnly + "/agent/downloads' not writable: "));
}

// With the temporary directory unavailable, a work directory owned by the tests and mode 0700 is
// accepted. It is reported as "." rather than as an absolute path.
TEST_F(StorageTest, PrivateWorkingDirectoryIsTheLastResort) {
    gTemporaryDirectoryFails = true;
    const std::string work = makeDir("work", 0700);
    WorkingDirectory inside(work);
    EXPECT_EQ(".", storagePath());
    EXPECT_TRUE(isDirectory(work + "/agent/downloads"));
    EXPECT_TRUE(log_->has("[getStoragePath] Trying to use current directory as storage path"));
    EXPECT_TRUE(log_->has("[getStoragePath] Storage path determined: ."));
}

// The working directory passes the same owner and permission check as a root in the temporary
// directory; when it fails too, the agent has no storage and says so once.
TEST_F(StorageTest, WithoutAUsableCandidateThereIsNoStorage) {
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
    };
    const Case cases[] = {
        {"others-writable", 0, 0777},
        {"group-writable", 0, 0775},
        {"sticky and open to all", 0, 01777},
        {"someone else's", OTHER_UID, 0755},
    };
    // dir_ survives the TearDown/SetUp cycle, so each case needs its own directory name.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        gTemporaryDirectoryFails = true;
        const std::string work = makeDir("work" + std::to_string(index++), c.mode);
        // Owner 0 keeps the directory the tests' own, so only the mode makes those three cases
        // fail; OTHER_UID fails on ownership.
        ASSERT_EQ(0, chown(work.c_str(), c.owner, c.owner));
        WorkingDirectory inside(work);

        // Four lookups (two storage paths, log, conf) produce just one "not private" line and one
        // "No usable" line, so the failed search is reported once and its empty result is reused.
        EXPECT_EQ("", storagePath());
        EXPECT_EQ("", storagePath());
        EXPECT_EQ("", std::string(config_->getLogDirectory(pool_.getPool()).c_str()));
        EXPECT_EQ("", std::string(config_->getConfDirectory(pool_.getPool()).c_str()));
        EXPECT_EQ(1, log_->count("Storage directory '.' is not private to this user"));
        EXPECT_EQ("severe", log_->levelOf("No usable storage directory found: agent downloads and persisted "
                                          "state are switched off"));
        EXPECT_EQ(1, log_->count("No usable storage directory found"));

        // Nothing is kept on disk: no peer list is read or written, the list lives in memory.
        config_->apply({"agentname=n", "server=c:1"});
        Configuration::CollectorGroups groups;
        Configuration::CollectorGroup group;
        group.add(EndPoint("s", 2));
        groups.add(group);
        // With the second argument true the first stored end point becomes current, hence "s:2"
        // even without storage.
        config_->storeSevers(groups, true, false);
        EXPECT_EQ("s:2", std::string(config_->getCurrentCollector().toString().c_str()));
        EXPECT_EQ(1, log_->count("Storing collector peer list currently not possible (no storage)"));
        EXPECT_EQ(0, log_->count("Loading collector peer list from"));
        EXPECT_FALSE(isDirectory(work + "/agent"));
    }
}

// The same discovery as the BX_STORAGE case, but with the flag off it emits none of the bracketed
// debug lines.
TEST_F(StorageTest, DebugLinesNeedTheBootstrapFlag) {
    config_->getDebugFlags().debugBootstrapNative = false;
    setenv("BX_STORAGE", dir_.file("quiet").c_str(), 1);
    EXPECT_EQ(dir_.file("quiet"), storagePath());
    EXPECT_EQ(0, log_->count("[getStoragePath]"));
    EXPECT_EQ(0, log_->count("[validateStoragePath]"));
}

TEST_F(StorageTest, EmptyCandidateIsNotUsable) { EXPECT_EQ("", validate("")); }

// ---- storage below the temporary directory ----

TEST_F(StorageTest, FreshRootInTheTemporaryDirectoryIsPrivate) {
    // The fresh root is made 0700 whatever the umask, and downloads has no group or other bits.
    EXPECT_EQ(temp_ + "/Brennoxil", storagePath());
    EXPECT_EQ(0700u, modeOf(temp_ + "/Brennoxil"));
    EXPECT_EQ(0u, modeOf(temp_ + "/Brennoxil/agent/downloads") & 077);
}

// Read permission for others is allowed (0755 passes), but group or others write permission, the
// sticky bit with open modes, or another owner gets the root refused.
TEST_F(StorageTest, RootInTheTemporaryDirectoryMustBeOwnedAndWritableByThisUserAlone) {
    struct Case {
        const char* name;
        uid_t owner;
        mode_t mode;
        bool accepted;
    };
    const Case cases[] = {
        {"own 0700", 0, 0700, true},
        {"own 0755", 0, 0755, true},
        {"own 0775 (group-writable)", 0, 0775, false},
        {"own 0757 (others-writable)", 0, 0757, false},
        {"own 1777", 0, 01777, false},
        {"foreign 0700", OTHER_UID, 0700, false},
        {"foreign 0755", OTHER_UID, 0755, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Roots are made inside temp_, where the ownership rule applies; a directory elsewhere is
        // exempt (see OwnershipRuleAppliesOnlyInTheTemporaryDirectory).
        const std::string root = temp_ + "/root" + std::to_string(index++);
        ASSERT_EQ(0, mkdir(root.c_str(), 0700));
        ASSERT_EQ(0, chmod(root.c_str(), c.mode));
        ASSERT_EQ(0, chown(root.c_str(), c.owner, c.owner));
        EXPECT_EQ(c.accepted ? root : std::string(), validate(root));
        EXPECT_EQ(c.accepted ? 0 : 1,
                  log_->count("Storage directory '" + root + "' in the temporary directory is not private"));
        // A refused root is left as it was: nothing is created in it.
        EXPECT_EQ(c.accepted, isDirectory(root + "/agent"));
    }
}

// A foreign "Brennoxil" already in the temporary directory is refused with a warning that ends in
// the error text, and discovery falls through to the private working directory.
TEST_F(StorageTest, ForeignTemporaryRootMakesDiscoveryMoveOn) {
    const std::string planted = temp_ + "/Brennoxil";
    ASSERT_EQ(0, mkdir(planted.c_str(), 0755));
    ASSERT_EQ(0, chown(planted.c_str(), OTHER_UID, OTHER_UID));
    WorkingDirectory inside(makeDir("work", 0700));
    EXPECT_EQ(".", storagePath());
    EXPECT_EQ("warning", log_->levelOf("Storage directory '" + planted +
                                      "' in the temporary directory is not private to this user (owner, permissions "
                                      "or link): Operation not permitted"));
    EXPECT_FALSE(isDirectory(planted + "/agent"));
}

TEST_F(StorageTest, LinkedOrForeignPathInTheTemporaryDirectoryIsRefused) {
    // A link in place of the root, even to a private directory of ours.
    const std::string target = makeDir("target", 0700);
    // The link points to a 0700 directory the tests own, yet it is still refused, and the target
    // is left untouched.
    ASSERT_EQ(0, symlink(target.c_str(), (temp_ + "/linked").c_str()));
    EXPECT_EQ("", validate(temp_ + "/linked"));
    EXPECT_FALSE(isDirectory(target + "/agent"));

    // A private root below a directory someone else owns (who could swap it).
    const std::string foreign = temp_ + "/foreign";
    ASSERT_EQ(0, mkdir(foreign.c_str(), 0755));
    ASSERT_EQ(0, mkdir((foreign + "/mine").c_str(), 0700));
    // chown comes after "mine" is made, so mine stays the tests' own with mode 0700; only its
    // parent belongs to OTHER_UID.
    ASSERT_EQ(0, chown(foreign.c_str(), OTHER_UID, OTHER_UID));
    EXPECT_EQ("", validate(foreign + "/mine"));

    // The temporary directory itself is open to everyone.
    EXPECT_EQ("", validate(temp_));

    // A missing path below it is created private all the way down.
    EXPECT_EQ(temp_ + "/a/b", validate(temp_ + "/a/b"));
    // Each missing component, "a" and then "b", is created with mode 0700.
    EXPECT_EQ(0700u, modeOf(temp_ + "/a"));
    EXPECT_EQ(0700u, modeOf(temp_ + "/a/b"));
}

// Outside the temporary directory a group-writable, foreign-owned directory is accepted as is.
TEST_F(StorageTest, OwnershipRuleAppliesOnlyInTheTemporaryDirectory) {
    const std::string elsewhere = makeDir("shared", 0775);
    ASSERT_EQ(0, chown(elsewhere.c_str(), OTHER_UID, OTHER_UID));
    EXPECT_EQ(elsewhere, validate(elsewhere));
}

// isPathBelow(path, base) compares whole components. An equal path counts as below, a trailing
// slash on base is ignored, "/" contains every absolute path, and "/tmpfoo" is not below "/tmp".
// An empty path is below nothing.
TEST(StoragePathBelow, ComparesWholeComponents) {
    EXPECT_TRUE(agent::isPathBelow("/tmp", "/tmp"));
    EXPECT_TRUE(agent::isPathBelow("/tmp/a/b", "/tmp/"));
    EXPECT_TRUE(agent::isPathBelow("/x", "/"));
    EXPECT_FALSE(agent::isPathBelow("/tmpfoo", "/tmp"));
    EXPECT_FALSE(agent::isPathBelow("/var/tmp", "/tmp"));
    EXPECT_FALSE(agent::isPathBelow("", "/tmp"));
}

// ---- writability probe ----

TEST_F(StorageTest, WritabilityProbeLeavesNothingBehind) {
    const std::string probeDir = makeDir("probe", 0700);
    EXPECT_EQ(0, Configuration::isDirectoryWritable(pool_.getPool(), probeDir.c_str()));
    struct stat info;
    EXPECT_NE(0, lstat((probeDir + "/" + std::to_string(getpid())).c_str(), &info));
    EXPECT_NE(0, Configuration::isDirectoryWritable(pool_.getPool(), dir_.file("missing").c_str()));
}

TEST_F(StorageTest, WritabilityProbeNeverFollowsALink) {
    const std::string probeDir = makeDir("probe", 0700);
    const std::string name = probeDir + "/" + std::to_string(getpid());

    // A link to an existing file: the file keeps its content.
    const std::string victim = dir_.write("victim", "keep me");
    ASSERT_EQ(0, symlink(victim.c_str(), name.c_str()));
    EXPECT_EQ(0, Configuration::isDirectoryWritable(pool_.getPool(), probeDir.c_str()));
    EXPECT_EQ("keep me", bxtest::TempDir::read(victim));

    // A dangling link: its target is not created.
    const std::string absent = dir_.file("absent");
    ASSERT_EQ(0, symlink(absent.c_str(), name.c_str()));
    EXPECT_EQ(0, Configuration::isDirectoryWritable(pool_.getPool(), probeDir.c_str()));
    struct stat info;
    EXPECT_NE(0, lstat(absent.c_str(), &info));
    EXPECT_NE(0, lstat(name.c_str(), &info));
}

// ---- root from the agent library's location ----

TEST_F(StorageTest, RootFollowsFromTheAgentLibraryPath) {
    struct Case {
        const char* library;
        const char* root;
    };
    const Case cases[] = {
        {"/opt/x/agent/lib64/libbxagent.so", "/opt/x"},
        {"//opt//x/./agent/lib64/../lib64/libbxagent.so", "/opt/x"},
        {"/a/agent/b/agent/lib/libbxagent.so", "/a/agent/b"},
        {"/agent/lib64/libbxagent.so", ""},
    };
    config_->failure = TestConfiguration::NONE;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        config_->agentPath = c.library;
        EXPECT_STREQ(c.root, config_->getStorageFromAgentPath(pool_.getPool()).c_str());
    }
    // The path is logged as given, before normalization.
    EXPECT_TRUE(log_->has("[getStorageFromAgentPath] Current agent path: /opt/x/agent/lib64/libbxagent.so"));
    EXPECT_EQ(0, log_->count("Non-standard deployment"));
}

// Only one warning across three configurations and four calls: a configuration without a log does
// not use up the one warning, the first logged call (for /srv/lib) does, and later non-standard
// paths stay silent.
TEST_F(StorageTest, NonStandardDeploymentIsWarnedOncePerProcess) {
    // A configuration without a log writes no warning, so it does not use up the one warning.
    TestConfiguration silent(nullptr);
    silent.failure = TestConfiguration::NONE;
    silent.agentPath = "/quiet/a/b/libbxagent.so";
    EXPECT_STREQ("/quiet", silent.getStorageFromAgentPath(pool_.getPool()).c_str());

    config_->failure = TestConfiguration::NONE;
    config_->agentPath = "/srv/lib/a/b/libbxagent.so";
    EXPECT_STREQ("/srv/lib", config_->getStorageFromAgentPath(pool_.getPool()).c_str());
    EXPECT_STREQ("/srv/lib", config_->getStorageFromAgentPath(pool_.getPool()).c_str());

    TestConfiguration second(log_->get());
    second.failure = TestConfiguration::NONE;
    second.agentPath = "/other/a/b/libbxagent.so";
    EXPECT_STREQ("/other", second.getStorageFromAgentPath(pool_.getPool()).c_str());

    EXPECT_EQ(1, log_->count("Non-standard deployment"));
    EXPECT_EQ("warning", log_->levelOf("Non-standard deployment detected - assuming '/srv/lib' as storage"));
}

// Each failure from the library lookup yields an empty root. An AprException is logged with its
// APR error text, and any other exception with its what() text.
TEST_F(StorageTest, LibraryPathFailuresGiveNoRoot) {
    config_->failure = TestConfiguration::APR_FAILURE;
    EXPECT_STREQ("", config_->getStorageFromAgentPath(pool_.getPool()).c_str());
    EXPECT_EQ(1, log_->count("[getStorageFromAgentPath] Current agent path failed to be determined: No such file"));

    config_->failure = TestConfiguration::OTHER_FAILURE;
    EXPECT_STREQ("", config_->getStorageFromAgentPath(pool_.getPool()).c_str());
    EXPECT_TRUE(log_->has("[getStorageFromAgentPath] Calculating storage path failed: no library here"));
}

// ---- host and port ----

TEST(CollectorHostPort, SplitsAtTheLastColon) {
    struct Case {
        const char* text;
        const char* host;
        int64_t port;
    };
    const Case cases[] = {
        {"h1:8040", "h1", 8040},
        {"h2", "h2", 7},
        {":8040", ":8040", 7},
        {"h:0", "h", 7},
        {"h:65535", "h", 65535},
        {"h:65536", "h", 7},
        {"h:-80", "h", 7},
        {"h:abc", "h", 7},
        {"h: +12x", "h", 12},
        {"h:99999999999999999999", "h", 7},
        {"h:", "h", 7},
        {"[::1]:8040", "[::1]", 8040},
        {"[::1]", "[::1]", 7},
        {"[fe80::1]:0", "[fe80::1]", 7},
        {"a:b:9", "a:b", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EndPoint endPoint = Configuration::parseHostPort(c.text, 7);
        EXPECT_STREQ(c.host, endPoint.getHost().c_str());
        EXPECT_EQ(c.port, endPoint.getPort());
    }
}

// parseEndPoints appends to group and returns the group's new size, which includes the "before"
// entry; that entry is then removed. Empty segments are dropped. Quoted text keeps its "|" and its
// quotes. Blanks around hosts are kept, and missing ports get 9998.
TEST(CollectorHostPort, LineGivesOneGroup) {
    bxtest::LogCapture log;
    TestConfiguration config(log.get());
    struct Case {
        const char* line;
        const char* group;  // formatted
    };
    const Case cases[] = {
        {"h1:8040|h2|h3:0", "h1:8040|h2:9998|h3:9998"},
        {"a||b:1|", "a:9998|b:1"},
        {"'x|y':5|\"p|q\"", "'x|y':5|\"p|q\":9998"},
        {" a | b:2", " a :9998| b:2"},
        {"|||", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Configuration::CollectorGroup group;
        group.add(EndPoint("before", 1));
        size_t size = config.parseEndPoints(c.line, group);
        EXPECT_EQ(group.size(), size);
        group.removeAt(0);
        EXPECT_STREQ(c.group, Configuration::formatGroup(group).c_str());
    }
}

// ---- peer list ----

class CollectorListTest : public StorageTest {
protected:
    // The debug flag is turned off here so the bootstrap lines do not mix into the messages these
    // tests inspect.
    void SetUp() override {
        StorageTest::SetUp();
        storage_ = dir_.file("store");
        config_->getDebugFlags().debugBootstrapNative = false;
    }

    std::string listFile(const std::string& agent) { return storage_ + "/agent/conf/collectorlist." + agent; }

    // Appending "storage=" pins the root to storage_, so the default peer list file is
    // storage_/agent/conf/collectorlist.<agent>.
    void apply(std::vector<std::string> arguments) {
        arguments.push_back("storage=" + storage_);
        config_->apply(arguments);
    }

    std::string groupsText() {
        std::string text;
        for (const Configuration::CollectorGroup& group : config_->getCollectorGroups()) {
            text += std::string(Configuration::formatGroup(group).c_str()) + "\n";
        }
        return text;
    }

    // Ports missing from the spec default to 9998, the same default the configuration uses.
    static Configuration::CollectorGroups makeGroups(const std::vector<std::vector<std::string> >& spec) {
        Configuration::CollectorGroups groups;
        for (const auto& hosts : spec) {
            Configuration::CollectorGroup group;
            for (const std::string& host : hosts) {
                group.add(Configuration::parseHostPort(host.c_str(), 9998));
            }
            groups.add(group);
        }
        return groups;
    }

    std::string current() { return config_->getCurrentCollector().toString().c_str(); }

    std::string storage_;
};

// Lines starting with "#", blank and whitespace-only lines, and a lone "|" give no group.
// Surrounding blanks and "\r" are trimmed from each line. That leaves two groups ("2 entries
// loaded") and four end points once the configured collector is appended last.
TEST_F(CollectorListTest, LoadedGroupsComeFirstAndTheConfiguredCollectorLast) {
    dir_.write("store/agent/conf/collectorlist.web1",
               "# peers\n\n  a:1|b:2  \r\n#c:3\n   \nc\n|\n");
    apply({"agentname=web1", "collector=main:7000"});
    EXPECT_EQ("a:1|b:2\nc:9998\nmain:7000\n", groupsText());
    EXPECT_EQ("a:1", current());
    EXPECT_EQ(0u, config_->getCurrentGroupIndex());
    EXPECT_EQ(0u, config_->getGroupPosition());
    EXPECT_EQ(4u, config_->getCollectorCount());
    EXPECT_STREQ(listFile("web1").c_str(), config_->getCollectorListFile().c_str());
    EXPECT_EQ("info", log_->levelOf("Loading collector peer list from " + listFile("web1")));
    EXPECT_EQ("info", log_->levelOf("2 entries loaded"));
}

// The assertion ensures the line is longer than 12285 characters. Three groups result: the long
// line, "last:1" and the default collector, so 600 + 1 + 1 = 602 end points.
TEST_F(CollectorListTest, LongLinesAreOneGroup) {
    std::string line;
    for (int i = 0; i < 600; ++i) {
        line += (i > 0 ? "|" : "") + std::string("collector-host-") + std::to_string(i) + ":" +
                std::to_string(1000 + i);
    }
    ASSERT_GT(line.size(), 4095u * 3);
    dir_.write("store/agent/conf/collectorlist.long", line + "\nlast:1\n");
    apply({"agentname=long"});
    ASSERT_EQ(3u, config_->getCollectorGroups().size());
    EXPECT_EQ(line, std::string(Configuration::formatGroup(config_->getCollectorGroups()[0]).c_str()));
    EXPECT_EQ(602u, config_->getCollectorCount());
}

// The default list file may be absent without a warning ("0 entries loaded"), but a file named by
// "collectorlist=" that is missing is warned about. With no server given the configured collector
// is localhost:9998.
TEST_F(CollectorListTest, MissingDefaultFileIsQuietAndMissingNamedFileIsWarned) {
    apply({"agentname=none", "server=solo:1234"});
    EXPECT_EQ("solo:1234\n", groupsText());
    EXPECT_EQ("solo:1234", current());
    EXPECT_TRUE(log_->has("0 entries loaded"));
    EXPECT_EQ(0, log_->count("Exception loading"));

    TearDown();
    SetUp();
    const std::string named = dir_.file("absent/list");
    apply({"collectorlist=" + named});
    EXPECT_EQ("localhost:9998\n", groupsText());
    EXPECT_EQ("warning",
              log_->levelOf("Exception loading collector peer list from " + named + ": No such file or directory"));
}

// In the agent name the blank and the slash each become "_", and the environment name is appended
// in brackets.
TEST_F(CollectorListTest, FileNameCarriesTheSanitizedAgentAndEnvironmentName) {
    dir_.write("store/agent/conf/collectorlist.my_agent_1[prod]", "p:1\n");
    apply({"agentname=my agent/1", "environmentname=prod"});
    EXPECT_EQ("p:1\nlocalhost:9998\n", groupsText());
}

TEST_F(CollectorListTest, HandshakeFlagDumpsTheGroups) {
    dir_.write("store/agent/conf/collectorlist.d", "a:1|b:2\n");
    // With debugHandshakeNative each group is logged as an aligned "Server/Collector" line, and
    // trailing() pulls out its value.
    apply({"agentname=d", "debugflags=debugHandshakeNative=true", "server=s:3"});
    std::vector<std::string> values;
    for (const std::string& message : log_->messages()) {
        std::string value = trailing(message, "Server/Collector");
        if (!value.empty()) {
            values.push_back(value);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"a:1|b:2", "s:3"}), values);
}

TEST_F(CollectorListTest, StoreWritesOnlyTheNewGroupsAndKeepsTheConfiguredOneLast) {
    dir_.write("store/agent/conf/collectorlist.st", "old:1\n");
    apply({"agentname=st", "server=cfg:9"});
    // From the single-entry group old:1, moving with the flag leads to group 1, the configured
    // cfg:9.
    config_->nextCollector(true);
    ASSERT_EQ(1u, config_->getCurrentGroupIndex());

    // Readers holding the old file keep seeing all of it: the new one replaces it by rename.
    const std::string file = listFile("st");
    const std::string held = dir_.file("held");
    // A hard link keeps the old file's content reachable. If the store rewrote the file in place,
    // "held" would show the new list.
    ASSERT_EQ(0, link(file.c_str(), held.c_str()));

    // With the second argument false, the group index and position reset to 0 but the current
    // collector stays cfg:9, and the file holds only the new groups.
    config_->storeSevers(makeGroups({{"n1:1", "n2:2"}, {"n3"}}), false, false);
    EXPECT_EQ("n1:1|n2:2\nn3:9998\n", bxtest::TempDir::read(file));
    EXPECT_EQ("old:1\n", bxtest::TempDir::read(held));
    EXPECT_EQ("n1:1|n2:2\nn3:9998\ncfg:9\n", groupsText());
    EXPECT_EQ(0u, config_->getCurrentGroupIndex());
    EXPECT_EQ(0u, config_->getGroupPosition());
    EXPECT_EQ("cfg:9", current());  // not made current
    EXPECT_EQ("info", log_->levelOf("Storing collector peer list (2 entries) to " + file));

    // Nothing else is left in the directory (no temporary file).
    std::string listing = dir_.file("store/agent/conf");
    int entries = 0;
    if (DIR* d = opendir(listing.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++entries;
        }
        closedir(d);
    }
    // Only the list file remains: "held" lies in dir_'s top level, not in agent/conf.
    EXPECT_EQ(1, entries);

    // Both flags true: the first new end point becomes current, and one "Server/Collector" line is
    // logged per resulting group (m1:5 and cfg:9), giving the count of 2.
    config_->storeSevers(makeGroups({{"m1:5"}}), true, true);
    EXPECT_EQ("m1:5\n", bxtest::TempDir::read(file));
    EXPECT_EQ("m1:5\ncfg:9\n", groupsText());
    EXPECT_EQ("m1:5", current());
    EXPECT_EQ(2, log_->count("Server/Collector"));
}

// The missing directories "deep/er" are created for a list file outside the storage root. In the
// second part the parent is a regular file, so writing fails and is logged, yet the groups and the
// current collector still change in memory.
TEST_F(CollectorListTest, StoreCreatesTheDirectoryAndSurvivesAFailedWrite) {
    const std::string file = dir_.file("deep/er/list");
    apply({"collectorlist=" + file});
    config_->storeSevers(makeGroups({{"x:1"}}), true, false);
    EXPECT_EQ("x:1\n", bxtest::TempDir::read(file));

    TearDown();
    SetUp();
    const std::string blocked = dir_.write("blocked", "");
    apply({"collectorlist=" + blocked + "/list", "server=c:2"});
    config_->storeSevers(makeGroups({{"y:1"}, {"z:2"}}), true, false);
    EXPECT_EQ(1, log_->count("Storing collector peer list currently not possible ("));
    EXPECT_EQ("y:1\nz:2\nc:2\n", groupsText());
    EXPECT_EQ("y:1", current());
}

TEST_F(CollectorListTest, StoringTheOwnListDoesNotDuplicateTheConfiguredGroup) {
    dir_.write("store/agent/conf/collectorlist.own", "a:1\nb:2\n");
    apply({"agentname=own", "server=cfg:3"});
    // The groups handed in already end with cfg:3, but the file receives only a and b, and cfg:3
    // appears once in memory.
    config_->storeSevers(config_->getCollectorGroups(), false, false);
    EXPECT_EQ("a:1\nb:2\n", bxtest::TempDir::read(listFile("own")));
    EXPECT_EQ("a:1\nb:2\ncfg:3\n", groupsText());
}

TEST_F(CollectorListTest, StoreWithoutGroupsIsOutOfRange) {
    // Without apply() nothing is loaded and the configuration has no groups at all, so storing
    // throws.
    EXPECT_THROW(config_->storeSevers(makeGroups({{"a"}}), false, false), util::OutOfRangeException);
}

// ---- rotation ----

TEST_F(CollectorListTest, RotationWalksEndPointsAndGroups) {
    // Groups: [a:1 b:2 c:3], [d:4], then the configured [cfg:9]. Without the flag rotation wraps
    // inside the group. With it, the end of a group moves on to the next group, and after the last
    // group comes the first.
    dir_.write("store/agent/conf/collectorlist.r", "a:1|b:2|c:3\nd:4\n");
    apply({"agentname=r", "server=cfg:9"});
    ASSERT_EQ("a:1", current());

    // Within a group, wrapping to its start without the flag.
    EXPECT_STREQ("b:2", config_->nextCollector(false).toString().c_str());
    EXPECT_STREQ("c:3", config_->nextCollector(false).toString().c_str());
    EXPECT_STREQ("a:1", config_->nextCollector(false).toString().c_str());
    EXPECT_EQ(0u, config_->getGroupPosition());
    EXPECT_EQ(0u, config_->getCurrentGroupIndex());

    // With the flag, the end of a group leads to the next group.
    config_->nextCollector(true);
    config_->nextCollector(true);
    EXPECT_STREQ("d:4", config_->nextCollector(true).toString().c_str());
    EXPECT_EQ(1u, config_->getCurrentGroupIndex());
    EXPECT_STREQ("cfg:9", config_->nextCollector(true).toString().c_str());
    EXPECT_EQ(2u, config_->getCurrentGroupIndex());
    // After the last group: the first.
    EXPECT_STREQ("a:1", config_->nextCollector(true).toString().c_str());
    EXPECT_EQ(0u, config_->getCurrentGroupIndex());

    // Moving by group starts at each group's first end point.
    config_->nextCollector(false);
    EXPECT_STREQ("d:4", config_->nextCollectorGroup().toString().c_str());
    EXPECT_EQ(0u, config_->getGroupPosition());
    EXPECT_STREQ("cfg:9", config_->nextCollectorGroup().toString().c_str());
    EXPECT_STREQ("a:1", config_->nextCollectorGroup().toString().c_str());
    EXPECT_EQ("a:1", current());
}

TEST_F(CollectorListTest, RotationOverEmptyListsIsOutOfRange) {
    // Before any list is loaded there are no groups, and each way of moving throws.
    EXPECT_THROW(config_->nextCollector(false), util::OutOfRangeException);
    EXPECT_THROW(config_->nextCollector(true), util::OutOfRangeException);
    EXPECT_THROW(config_->nextCollectorGroup(), util::OutOfRangeException);
    EXPECT_EQ(0u, config_->getCollectorCount());

    apply({"server=cfg:9"});
    Configuration::CollectorGroups withEmpty = makeGroups({{"a:1"}});
    withEmpty.add(Configuration::CollectorGroup());
    // Groups are now a:1, an empty group, then cfg:9. Moving to the empty group throws and leaves
    // the index at 0. The current collector stays cfg:9 because the second store argument was
    // false.
    config_->storeSevers(withEmpty, false, false);
    EXPECT_THROW(config_->nextCollectorGroup(), util::OutOfRangeException);
    EXPECT_EQ(0u, config_->getCurrentGroupIndex());
    EXPECT_EQ("cfg:9", current());
}

}  // namespace

namespace {

// The two parts a configuration delegates to also stand alone.
TEST(StorageLocationAlone, ReadsTheSettingAtTheSearchAndKeepsTheRoot) {
    bxtest::TempDir dir;
    util::String option;
    bool debug = false;
    // With a null log, the option and debug flag passed by pointer, and a library lookup that
    // always throws, the candidates left are the option, the environment and the temporary
    // directory.
    agent::StorageLocation storage(nullptr, &option, &debug, [](apr_pool_t*) -> util::String {
        throw util::AprException(APR_ENOENT);
    });
    option = util::String((dir.path() + "/root").c_str());  // set after construction: read when searched
    util::AprPool pool(nullptr, "StorageLocationAlone");
    EXPECT_EQ(dir.path() + "/root", std::string(storage.getStoragePath(pool.getPool()).c_str()));
    EXPECT_TRUE(isDirectory(dir.path() + "/root/agent/downloads"));
    EXPECT_EQ(dir.path() + "/root/log", std::string(storage.getLogDirectory(pool.getPool()).c_str()));
    option = util::String((dir.path() + "/other").c_str());
    // Changing the option after the first search has no effect: the root found first is kept.
    EXPECT_EQ(dir.path() + "/root", std::string(storage.getStoragePath(pool.getPool()).c_str()));
}

TEST(CollectorListAlone, ConfiguredCollectorStaysLastThroughStoreAndRotation) {
    agent::CollectorList list(nullptr, EndPoint(util::String("configured"), 1));
    // With no list file the list holds only the configured collector as a single group.
    list.load(false, false);
    ASSERT_EQ(1u, list.getCollectorGroups().size());
    agent::CollectorList::CollectorGroups handedOut;
    agent::CollectorList::CollectorGroup group;
    // The group starts empty, so the returned size equals the two parsed end points; "b" gets the
    // default port 9998.
    ASSERT_EQ(2u, agent::CollectorList::parseEndPoints(util::String("a:2|b"), group));
    handedOut.add(group);
    list.store(handedOut, true, false);  // no list file: kept in memory only
    ASSERT_EQ(2u, list.getCollectorGroups().size());
    EXPECT_EQ("a:2", std::string(list.getCurrentCollector().toString().c_str()));
    // Rotation with the flag runs through a:2, b:9998 and the configured collector, then back to
    // a:2, and the count of 3 covers all end points.
    EXPECT_EQ("b:9998", std::string(list.nextCollector(true).toString().c_str()));
    EXPECT_EQ("configured:1", std::string(list.nextCollector(true).toString().c_str()));
    EXPECT_EQ("a:2", std::string(list.nextCollector(true).toString().c_str()));
    EXPECT_EQ(3u, list.getCollectorCount());
}

}  // namespace
