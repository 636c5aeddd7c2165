#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bootstrap/AgentStorage.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "util/AprPool.h"
#include "util/Md5.h"
#include "util/Platform.h"

namespace {

const char* const PLATFORM = "linux-x86-64";
const char* const FILE_NAME = "libbxphpagent56_ts.so";

std::string str(const util::String& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

util::Bin bytes(const std::string& text) { return util::Bin(text.data(), static_cast<unsigned>(text.size())); }

util::Bin md5Of(const std::string& text) {
    util::Md5 md5;
    md5.update(text.data(), static_cast<int>(text.size()));
    unsigned char digest[util::Md5::DIGEST_SIZE];
    md5.final(digest);
    return util::Bin(digest, sizeof(digest));
}

mode_t modeOf(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : static_cast<mode_t>(-1);
}

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

class AgentStorageTest : public ::testing::Test {
protected:
    AgentStorageTest()
        : pool_(nullptr, "AgentStorageTest"),
          root_(dir_.file("storage")),
          install_(dir_.file("install")),
          storage_(log_.get(), true, root_.c_str(), install_.c_str(), pool_.getPool()) {
        std::filesystem::create_directories(root_);
    }

    // A binary file (with content) at storage root + "/agent/downloads/" + relative.
    std::string plant(const std::string& relative, const std::string& content = "binary") {
        return dir_.write("storage/agent/downloads/" + relative, content);
    }

    std::string downloads(const std::string& relative) const { return root_ + "/agent/downloads/" + relative; }

    std::string agentPath(const char* version, bool unisentry = false, const char* fileName = FILE_NAME) {
        return str(storage_.getAgentPath(util::Version(version), unisentry, fileName, util::OS_KIND_LINUX,
                                         util::ARCHITECTURE_KIND_X86, 64));
    }

    bxtest::TempDir dir_;
    bxtest::LogCapture log_;
    util::AprPool pool_;
    std::string root_;
    std::string install_;
    AgentStorage storage_;
};

// ---- layout ----

TEST_F(AgentStorageTest, BinariesLiveByKindVersionAndPlatform) {
    EXPECT_TRUE(log_.has("Using " + root_ + " as Agent storage"));
    struct Case {
        const char* version;
        bool unisentry;
        std::string expected;
    };
    const Case cases[] = {
        {"6.5.0.1000", false, downloads("native/6.5.0.1000/linux-x86-64/libbxphpagent56_ts.so")},
        {"6.99.99.99", false, downloads("native/6.99.99.99/linux-x86-64/libbxphpagent56_ts.so")},
        {"7.0.0.0", false, downloads("velmora/native/7.0.0.0/linux-x86-64/libbxphpagent56_ts.so")},
        {"7.2.0.1697", false, downloads("velmora/native/7.2.0.1697/linux-x86-64/libbxphpagent56_ts.so")},
        {"1.150.0.2", true, downloads("uni/sentry/1.150.0.2/linux-x86-64/libbxphpagent56_ts.so")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(c.expected, agentPath(c.version, c.unisentry));
        EXPECT_EQ(c.unisentry, AgentStorage::isUnisentryPath(c.expected.c_str()));
    }
    EXPECT_EQ(root_ + "/agent/downloads/velmora/native/7.2.0.1697/linux-x86-64/libbxphpagent56_ts.so.lck",
              agentPath("7.2.0.1697") + ".lck");
}

TEST_F(AgentStorageTest, OnlyPlainFileNamesFromTheCollectorMakeAPath) {
    const std::string longest(AgentStorage::MAX_FILE_NAME_LENGTH, 'a');
    struct Case {
        util::String name;
        bool accepted;
    };
    const Case cases[] = {
        {"libbxphpagent56.so", true},
        {"a", true},
        {"lib..so", true},
        {longest.c_str(), true},
        {(longest + "a").c_str(), false},
        {"", false},
        {".hidden.so", false},
        {"..", false},
        {"../../../../etc/ld.so.preload", false},
        {"sub/lib.so", false},
        {"/etc/passwd", false},
        {"..\\lib.so", false},
        {"lib\\x.so", false},
        {util::String("lib\0.so", 7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.c_str()));
        EXPECT_EQ(c.accepted, AgentStorage::isPlainFileName(c.name));
        const util::String path = storage_.getAgentPath(util::Version("7.2.0.1697"), false, c.name, util::OS_KIND_LINUX,
                                                        util::ARCHITECTURE_KIND_X86, 64);
        EXPECT_EQ(c.accepted, !path.isEmpty());
        if (c.accepted) {
            EXPECT_EQ(0, std::string(path.c_str()).rfind(root_ + "/agent/downloads/", 0));
        }
    }
    EXPECT_TRUE(log_.has("Refusing agent file name '../../../../etc/ld.so.preload': not a plain file name"));
}

// ---- newest local version ----

TEST_F(AgentStorageTest, ScanTakesTheNewestReadableVersionBelowTheLimit) {
    plant("velmora/native/7.0.0.10/linux-x86-64/libbxphpagent56_ts.so");
    const std::string newest = plant("velmora/native/7.2.0.1697/linux-x86-64/libbxphpagent56_ts.so");
    // Not four numbers, no file for this platform, a plain file named like a version.
    plant("velmora/native/7.9/linux-x86-64/libbxphpagent56_ts.so");
    plant("velmora/native/latest/linux-x86-64/libbxphpagent56_ts.so");
    plant("velmora/native/8.0.0.1/linux-x86-32/libbxphpagent56_ts.so");
    plant("velmora/native/8.0.0.2/linux-x86-64/libother.so");
    plant("velmora/native/9.0.0.0", "a file, not a directory");

    const util::Version unlimited(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF);
    EXPECT_EQ(newest, str(storage_.scanLatestAgentVersion(downloads("velmora/native").c_str(), FILE_NAME, PLATFORM,
                                                          unlimited)));
    EXPECT_TRUE(log_.has("latest agent version in " + downloads("velmora/native") + " is 7.2.0.1697"));
    EXPECT_EQ(downloads("velmora/native/7.0.0.10/linux-x86-64/libbxphpagent56_ts.so"),
              str(storage_.scanLatestAgentVersion(downloads("velmora/native").c_str(), FILE_NAME, PLATFORM,
                                                  util::Version("7.2.0.1697"))));
    EXPECT_EQ("", str(storage_.scanLatestAgentVersion(downloads("missing").c_str(), FILE_NAME, PLATFORM, unlimited)));
    EXPECT_TRUE(log_.contains("scanning directory " + downloads("missing") + " for latest agent version failed: "));
}

TEST_F(AgentStorageTest, NewestLocalBinaryFallsBackFromVelmoraToNativeToTheLocalModule) {
    // 7.1.0.5 under native lies above the native limit and is never taken.
    plant("native/7.1.0.5/linux-x86-64/libbxphpagent56_ts.so");
    plant("uni/sentry/9.9.9.9/linux-x86-64/libbxphpagent56_ts.so");
    EXPECT_EQ("", str(storage_.findLatestAgent(FILE_NAME, PLATFORM)));

    const std::string installed = dir_.write("install/agent/lib64/libbxphpagent56_ts.so", "installed");
    EXPECT_EQ(installed, str(storage_.findLatestAgent(FILE_NAME, PLATFORM)));

    const std::string native = plant("native/6.5.0.1000/linux-x86-64/libbxphpagent56_ts.so");
    EXPECT_EQ(native, str(storage_.findLatestAgent(FILE_NAME, PLATFORM)));

    const std::string velmora = plant("velmora/native/7.0.0.1/linux-x86-64/libbxphpagent56_ts.so");
    EXPECT_EQ(velmora, str(storage_.findLatestAgent(FILE_NAME, PLATFORM)));
}

TEST_F(AgentStorageTest, LocalModuleIsLookedForInTheWorkingDirectoryFirst) {
    EXPECT_EQ("", str(storage_.getLocalModulePath(FILE_NAME, PLATFORM)));
    // Without an install root the storage root takes its place.
    AgentStorage noInstall(nullptr, false, root_.c_str(), "", pool_.getPool());
    const std::string fromStorage = dir_.write("storage/agent/lib64/libbxphpagent56_ts.so", "x");
    EXPECT_EQ(fromStorage, str(noInstall.getLocalModulePath(FILE_NAME, PLATFORM)));

    const std::string work = dir_.file("work");
    dir_.write("work/linux-x86-64/libbxphpagent56_ts.so", "x");
    char saved[4096];
    ASSERT_NE(nullptr, ::getcwd(saved, sizeof(saved)));
    ASSERT_EQ(0, ::chdir(work.c_str()));
    const std::string local = str(noInstall.getLocalModulePath(FILE_NAME, PLATFORM));
    ASSERT_EQ(0, ::chdir(saved));
    EXPECT_EQ("linux-x86-64/libbxphpagent56_ts.so", local);
    EXPECT_EQ("", str(noInstall.getLocalModulePath("../libbxphpagent56_ts.so", PLATFORM)));
}

// ---- storing ----

TEST_F(AgentStorageTest, StoreCreatesTheDirectoriesAndASecondStoreReplaces) {
    const std::string path = agentPath("7.2.0.1697");
    EXPECT_EQ(0, storage_.storeAndVerify(path.c_str(), nullptr, bytes("first")));
    EXPECT_EQ("first", bxtest::TempDir::read(path));
    EXPECT_TRUE(log_.has("Creating path " + std::filesystem::path(path).parent_path().string() + " succeeded"));
    const util::Bin hash = md5Of("second");
    EXPECT_EQ(0, storage_.storeAndVerify(path.c_str(), &hash, bytes("second")));
    EXPECT_EQ("second", bxtest::TempDir::read(path));
    EXPECT_FALSE(exists(path + "." + std::to_string(::getpid())));
    EXPECT_EQ(0, storage_.isUsable(path.c_str(), &hash));
    EXPECT_EQ(0, storage_.isUsable(path.c_str(), nullptr));
}

TEST_F(AgentStorageTest, AWrongHashKeepsTheOldFileAndStoresNothing) {
    const std::string path = agentPath("7.2.0.1697");
    ASSERT_EQ(0, storage_.storeAndVerify(path.c_str(), nullptr, bytes("good old agent")));
    const util::Bin expected = md5Of("what the collector meant");
    EXPECT_EQ(AgentStorage::HASH_MISMATCH, storage_.storeAndVerify(path.c_str(), &expected, bytes("tampered")));
    EXPECT_EQ("good old agent", bxtest::TempDir::read(path));
    EXPECT_FALSE(exists(path + "." + std::to_string(::getpid())));
    EXPECT_EQ("warning", log_.levelOf("checkHash(): downloaded Agent has different hash"));

    // With no old file, nothing appears under the final name either.
    const std::string fresh = agentPath("7.2.0.1698");
    EXPECT_EQ(AgentStorage::HASH_MISMATCH, storage_.storeAndVerify(fresh.c_str(), &expected, bytes("tampered")));
    EXPECT_FALSE(exists(fresh));
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(fresh).parent_path()));
}

TEST_F(AgentStorageTest, AnEmptyDownloadIsNoLibrary) {
    const std::string path = agentPath("7.2.0.1697");
    ASSERT_EQ(0, storage_.storeAndVerify(path.c_str(), nullptr, bytes("good old agent")));
    EXPECT_EQ(EINVAL, storage_.storeAndVerify(path.c_str(), nullptr, util::Bin()));
    EXPECT_EQ("good old agent", bxtest::TempDir::read(path));
    EXPECT_EQ("warning", log_.levelOf("Refusing to store an empty Agent library as " + path));
}

TEST_F(AgentStorageTest, HashCheckReadsTheWholeFile) {
    // More than one 64 KiB block, and not a multiple of it.
    const std::string content(3 * AgentStorage::HASH_BLOCK_SIZE + 17, 'z');
    const std::string path = dir_.write("big", content);
    const util::Bin good = md5Of(content);
    EXPECT_EQ(0, storage_.checkHash(path.c_str(), good));
    const util::Bin other = md5Of(content.substr(0, AgentStorage::HASH_BLOCK_SIZE));
    EXPECT_EQ(AgentStorage::HASH_MISMATCH, storage_.checkHash(path.c_str(), other));
    // A hash of the wrong length never matches.
    EXPECT_EQ(AgentStorage::HASH_MISMATCH, storage_.checkHash(path.c_str(), util::Bin(good.getData(), 15)));
    EXPECT_EQ(ENOENT, storage_.checkHash(dir_.file("missing").c_str(), good));
    EXPECT_TRUE(log_.contains("checkHash(): unable to hash downloaded Agent: "));
    EXPECT_EQ(ENOENT, storage_.isUsable(dir_.file("missing").c_str(), nullptr));
}

TEST_F(AgentStorageTest, AnOldFileThatCannotBeRemovedFailsTheStoreWithoutLeftovers) {
    const std::string path = agentPath("7.2.0.1697");
    std::filesystem::create_directories(path + "/inside");
    EXPECT_NE(0, storage_.storeAndVerify(path.c_str(), nullptr, bytes("agent")));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_FALSE(exists(path + "." + std::to_string(::getpid())));
}

TEST_F(AgentStorageTest, ALinkOrLeftoverAtTheTemporaryNameIsReplacedNotFollowed) {
    const std::string path = agentPath("7.2.0.1697");
    ASSERT_EQ(0, storage_.makeParentDirectories(path.c_str()));
    const std::string victim = dir_.write("victim", "precious");
    const std::string temporary = path + "." + std::to_string(::getpid());
    ASSERT_EQ(0, ::symlink(victim.c_str(), temporary.c_str()));
    EXPECT_EQ(0, storage_.storeAndVerify(path.c_str(), nullptr, bytes("agent")));
    EXPECT_EQ("precious", bxtest::TempDir::read(victim));
    EXPECT_EQ("agent", bxtest::TempDir::read(path));
    EXPECT_FALSE(exists(temporary));
}

// ---- permissions ----

TEST_F(AgentStorageTest, NothingStoredUnderAWorldWritableRootIsWritableByOthers) {
    ASSERT_EQ(0, ::chmod(root_.c_str(), 0777));
    const std::string path = agentPath("7.2.0.1697");
    ASSERT_EQ(0, storage_.storeAndVerify(path.c_str(), nullptr, bytes("agent")));
    // Group bits stay as the root has them; the others-write bit never comes along.
    EXPECT_EQ(0664u, modeOf(path));
    for (std::filesystem::path directory = std::filesystem::path(path).parent_path(); directory != root_;
         directory = directory.parent_path()) {
        SCOPED_TRACE(directory.string());
        EXPECT_EQ(0775u, modeOf(directory.string()));
    }
    // The root itself stays as the operator made it, and is refused as it is.
    EXPECT_EQ(AgentStorage::UNSAFE_PERMISSIONS, storage_.checkBinaryPermissions(path.c_str()));
    ASSERT_EQ(0, ::chmod(root_.c_str(), 0775));
    EXPECT_EQ(0, storage_.checkBinaryPermissions(path.c_str()));
}

TEST_F(AgentStorageTest, ABinaryOthersCouldHaveChangedIsRefused) {
    const std::string path = agentPath("7.2.0.1697");
    ASSERT_EQ(0, storage_.storeAndVerify(path.c_str(), nullptr, bytes("agent")));
    ASSERT_EQ(0, storage_.checkBinaryPermissions(path.c_str()));

    ASSERT_EQ(0, ::chmod(path.c_str(), 0666));
    EXPECT_EQ(AgentStorage::UNSAFE_PERMISSIONS, storage_.checkBinaryPermissions(path.c_str()));
    EXPECT_EQ("severe", log_.levelOf("Refusing agent binary " + path + ": it is writable by other users"));
    ASSERT_EQ(0, ::chmod(path.c_str(), 0644));

    const std::string version = downloads("velmora/native/7.2.0.1697");
    ASSERT_EQ(0, ::chmod(version.c_str(), 0777));
    EXPECT_EQ(AgentStorage::UNSAFE_PERMISSIONS, storage_.checkBinaryPermissions(path.c_str()));
    EXPECT_EQ("severe",
              log_.levelOf("Refusing agent binary " + path + ": directory " + version + " is writable by other users"));
    // The sticky bit does not help inside the storage.
    ASSERT_EQ(0, ::chmod(version.c_str(), 01777));
    EXPECT_EQ(AgentStorage::UNSAFE_PERMISSIONS, storage_.checkBinaryPermissions(path.c_str()));
    ASSERT_EQ(0, ::chmod(version.c_str(), 0755));

    // A shared root such as /tmp itself is fine when sticky, not otherwise.
    ASSERT_EQ(0, ::chmod(root_.c_str(), 01777));
    EXPECT_EQ(0, storage_.checkBinaryPermissions(path.c_str()));
    ASSERT_EQ(0, ::chmod(root_.c_str(), 0777));
    EXPECT_EQ(AgentStorage::UNSAFE_PERMISSIONS, storage_.checkBinaryPermissions(path.c_str()));
    ASSERT_EQ(0, ::chmod(root_.c_str(), 0755));

    // Outside the storage only the binary's own directory counts.
    const std::string outside = dir_.write("elsewhere/lib64/libbxphpagent56_ts.so", "x");
    EXPECT_EQ(0, storage_.checkBinaryPermissions(outside.c_str()));
    ASSERT_EQ(0, ::chmod(dir_.file("elsewhere/lib64").c_str(), 0777));
    EXPECT_EQ(AgentStorage::UNSAFE_PERMISSIONS, storage_.checkBinaryPermissions(outside.c_str()));
    EXPECT_EQ(ENOENT, storage_.checkBinaryPermissions(dir_.file("missing.so").c_str()));
}

TEST_F(AgentStorageTest, ABinaryOfAnotherUserIsLoadedWithAWarning) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file away needs root";
    }
    const std::string path = agentPath("7.2.0.1697");
    ASSERT_EQ(0, storage_.storeAndVerify(path.c_str(), nullptr, bytes("agent")));
    ASSERT_EQ(0, ::chown(path.c_str(), 4242, 4242));
    EXPECT_EQ(0, storage_.checkBinaryPermissions(path.c_str()));
    EXPECT_EQ("warning", log_.levelOf("Agent binary " + path + " belongs to user 4242, neither this user nor root"));
}

}  // namespace
