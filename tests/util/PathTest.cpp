/*
 * Checks the util::Path string functions through tables of input and expected output, then the
 * functions that touch the file system inside a temporary directory. Results of parent, fileName,
 * relativize and absolutize come out in normalize's form: forward slashes, no repeated separators,
 * no trailing slash except on a root, and "." and ".." resolved. The file tests run under umask
 * 077, so any permission bits beyond 0700 must have been set explicitly by Path. Permissions are
 * passed as APR permission flags whose hex digits mirror the octal mode, as 0x751 against 0751
 * shows.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/Text.h"
#include "support/TempDir.h"
#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/Path.h"

namespace {

using util::Path;
using util::String;

struct PathCase {
    const char* input;
    const char* expected;
};

using bxtest::str;

// ".." never climbs above a root, so "/.." and "C:/.." stay at the root, while on a relative path
// an unmatched ".." is kept: "a/../../b" comes out as "./../b", whereas "../x" is left as it is.
// An empty input stays empty, and a bare "C:" gains its slash.
TEST(PathTest, NormalizeTable) {
    const PathCase cases[] = {
        {"C:\\x\\\\y\\", "C:/x/y"},
        {"//", "/"},
        {"/", "/"},
        {"/a/./b/", "/a/b"},
        {"", ""},
        {"a/../../b", "./../b"},
        {"a/b/../c", "a/c"},
        {"a/..", "."},
        {"/a/..", "/"},
        {"/..", "/"},
        {"/.", "/"},
        {"../x", "../x"},
        {"./..", "./.."},
        {"C:", "C:/"},
        {"C:/a/..", "C:/"},
        {"C:/..", "C:/"},
        {"/opt//agent///log/", "/opt/agent/log"},
        {"/a/b/c/../../d", "/a/d"},
        {"x/./y/.", "x/y"},
        {"name", "name"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.expected, str(Path::normalize(c.input))) << "input '" << c.input << "'";
    }
}

TEST(PathTest, IsAbsoluteTable) {
    const struct {
        const char* path;
        bool absolute;
    } cases[] = {{"/x", true}, {"C:", true}, {"C:x", true}, {"c:/x", true}, {"", false},
                 {"x/y", false}, {"./x", false}, {"1:/x", false}, {"\\x", false}};
    // A drive prefix needs a letter of either case before the colon, so "1:/x" is not absolute,
    // and a leading backslash alone does not count.
    for (const auto& c : cases) {
        EXPECT_EQ(c.absolute, Path::isAbsolute(c.path)) << c.path;
    }
}

TEST(PathTest, ParentTable) {
    // A root and a bare name are their own parent, and a trailing slash is dropped before the last
    // component is removed, so "/a/b/" gives "/a".
    const PathCase cases[] = {
        {"/a", "/"}, {"C:/a", "C:/"}, {"/a/b/", "/a"}, {"name", "name"},
        {"/", "/"},  {"a/b", "a"},    {"/a/b/c.log", "/a/b"}, {"C:\\x\\y", "C:/x"},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.expected, str(Path::parent(c.input))) << "input '" << c.input << "'";
    }
}

TEST(PathTest, FileNameTable) {
    const PathCase cases[] = {
        {"/a/b.log", "b.log"}, {"/", "/"}, {"name", "name"}, {"C:/", "C:/"},
        {"a/b/", "b"},         {"/a/./b/../c", "c"},
    };
    // The path is normalized before the last component is taken, so "/a/./b/../c" gives "c"; a
    // root comes back whole.
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.expected, str(Path::fileName(c.input))) << "input '" << c.input << "'";
    }
}

TEST(PathTest, RelativizeTable) {
    const struct {
        const char* path;
        const char* root;
        const char* expected;
    } cases[] = {
        {"/opt/agent/log/x.log", "/opt/agent", "log/x.log"},
        {"/opt/agentX/y", "/opt/agent", "/opt/agentX/y"},
        {"/opt/agent/log/x.log", "/opt/agent/", "log/x.log"},
        {"relative/x", "/opt", "relative/x"},
        {"/opt/agent/../other/x", "/opt", "other/x"},
        {"/x", "/", "x"},
    };
    // The root must match whole components, so "/opt/agentX/y" is not below "/opt/agent" and comes
    // back unchanged, as does a relative path; the path is normalized first, so
    // "/opt/agent/../other/x" lands below /opt.
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, str(Path::relativize(c.path, c.root))) << c.path << " below " << c.root;
    }
}

TEST(PathTest, RelativizeRejectsRelativeRoot) {
    try {
        Path::relativize("/opt/x", "opt");
        FAIL() << "no exception";
    } catch (const util::IllegalStateException& e) {
        // The exception text is checked word for word.
        EXPECT_STREQ("Path::relativize(): potential_root must be absolute", e.what());
    }
}

TEST(PathTest, AbsolutizeAndCurrentDirectory) {
    EXPECT_EQ("/base/x/y", str(Path::absolutize("x//y/", "/base")));
    // The relative part is joined to the base and then normalized, so "../other" against "/base"
    // climbs to "/other"; an absolute path ignores the base but is still normalized.
    EXPECT_EQ("/other", str(Path::absolutize("../other", "/base")));
    EXPECT_EQ("/abs/z", str(Path::absolutize("/abs/./z", "/base")));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    // The current directory is compared in normalized form.
    EXPECT_EQ(str(Path::normalize(cwd)), str(Path::currentDirectory()));
}

class PathFileTest : public ::testing::Test {
protected:
    // umask 077 would strip group and other bits from anything created, so modes beyond 0700 prove
    // that Path sets them itself; TearDown puts the old mask back.
    void SetUp() override { previousMask_ = umask(077); }
    void TearDown() override { umask(previousMask_); }

    static mode_t modeOf(const std::string& path) {
        struct stat info;
        if (stat(path.c_str(), &info) != 0) {
            // All bits set marks a failed stat, a value that no successful result masked with
            // 07777 can take.
            return static_cast<mode_t>(-1);
        }
        // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file type.
        return info.st_mode & 07777;
    }

    // Shared by all tests; each test that reads it clears it first.
    static std::vector<std::string> created;
    static apr_status_t record(const String& path) {
        created.push_back(str(path));
        return 0;
    }

    bxtest::TempDir dir_;
    util::AprPool pool_{nullptr, "PathFileTest"};
    mode_t previousMask_ = 0;
};

std::vector<std::string> PathFileTest::created;

TEST_F(PathFileTest, MakeDirectoriesCreatesParentsInOrderWithExplicitPermissions) {
    created.clear();
    std::string target = dir_.file("a/b/c");
    // The callback sees each directory it creates, parent first; the final false means its result
    // does not decide the return value.
    ASSERT_EQ(0, Path::makeDirectories(target.c_str(), 0x751, pool_.getPool(), record, false));
    std::vector<std::string> expected = {dir_.file("a"), dir_.file("a/b"), dir_.file("a/b/c")};
    EXPECT_EQ(expected, created);
    // umask 077 would have left 0700; the permissions are set explicitly afterwards.
    for (const std::string& path : expected) {
        EXPECT_EQ(0751u, modeOf(path)) << path;
    }
    created.clear();
    // A second run on existing directories creates nothing and still succeeds.
    EXPECT_EQ(0, Path::makeDirectories(target.c_str(), 0x751, pool_.getPool(), record, false));
    EXPECT_TRUE(created.empty());
    // An empty path returns EEXIST.
    EXPECT_EQ(EEXIST, Path::makeDirectories("", 0x751, pool_.getPool()));
}

TEST_F(PathFileTest, MakeDirectoriesUsesTheCallbackResultWhenAsked) {
    auto failing = [](const String&) -> apr_status_t { return 4242; };
    // With true the callback's status 4242 is returned; with false it is ignored and creation
    // still reports 0.
    EXPECT_EQ(4242, Path::makeDirectories(dir_.file("cb").c_str(), 0x700, pool_.getPool(), failing, true));
    EXPECT_EQ(0, Path::makeDirectories(dir_.file("cb2").c_str(), 0x700, pool_.getPool(), failing, false));
}

TEST_F(PathFileTest, MakeDirectoriesNeverGrantsOthersWrite) {
    std::string open = dir_.file("open");
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    ASSERT_EQ(0, chmod(open.c_str(), 01777));  // like /tmp
    std::string target = open + "/logs/agent";
    // The permissions derived from the 01777 parent include write for others, yet the directories
    // actually created come out 0775, so makeDirectories drops that bit.
    apr_fileperms_t permissions = Path::permissionsForNewEntry(target.c_str(), true);
    EXPECT_EQ(0x777u, permissions & 0x777u);
    ASSERT_EQ(0, Path::makeDirectories(target.c_str(), permissions, pool_.getPool()));
    EXPECT_EQ(0u, modeOf(open + "/logs") & 0002);
    EXPECT_EQ(0u, modeOf(target) & 0002);
    EXPECT_EQ(0775u, modeOf(target) & 0777);
}

TEST_F(PathFileTest, MakeDirectoriesReportsBlockedPaths) {
    std::string file = dir_.write("plain", "x");
    // A regular file in the middle of the path makes creation fail with ENOTDIR.
    EXPECT_EQ(ENOTDIR, Path::makeDirectories((file + "/sub/dir").c_str(), 0x700, pool_.getPool()));
}

TEST_F(PathFileTest, PermissionsForNewEntryDeriveFromNearestExistingAncestor) {
    std::string base = dir_.file("p");
    ASSERT_EQ(0, mkdir(base.c_str(), 0700));
    ASSERT_EQ(0, chmod(base.c_str(), 0750));
    std::string missing = base + "/missing/deeper";
    // Neither missing level exists, so the bits come from base, two levels up.
    EXPECT_EQ(0x750u, Path::nearestExistingPermissions(missing.c_str()));
    EXPECT_EQ(0x750u, Path::permissionsForNewEntry(missing.c_str(), true));
    // A file gets the ancestor's bits without execute: 0750 becomes 0640.
    EXPECT_EQ(0x640u, Path::permissionsForNewEntry(missing.c_str(), false));

    ASSERT_EQ(0, chmod(base.c_str(), 0644));
    // With the ancestor at 0644, a directory gains execute wherever read is set, giving 0755,
    // while a file keeps 0644; these overloads also take a pool.
    EXPECT_EQ(0x755u, Path::permissionsForNewEntry(missing.c_str(), pool_.getPool(), true));
    EXPECT_EQ(0x644u, Path::permissionsForNewEntry(missing.c_str(), pool_.getPool(), false));
}

TEST_F(PathFileTest, GetPermissionsAndExists) {
    std::string file = dir_.write("f", "x");
    ASSERT_EQ(0, chmod(file.c_str(), 0604));
    apr_fileperms_t permissions = 0;
    EXPECT_TRUE(Path::getPermissions(file.c_str(), permissions, pool_.getPool()));
    EXPECT_EQ(0x604u, permissions);
    // An empty or missing path gives false.
    EXPECT_FALSE(Path::getPermissions("", permissions));
    EXPECT_FALSE(Path::getPermissions(dir_.file("none").c_str(), permissions));

    EXPECT_TRUE(Path::exists(file.c_str(), pool_.getPool()));
    EXPECT_TRUE(Path::exists(dir_.path().c_str(), pool_.getPool()));
    EXPECT_FALSE(Path::exists(dir_.file("none").c_str(), pool_.getPool()));
}

}  // namespace
