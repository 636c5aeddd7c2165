/*
 * Exercises the AprFile wrapper and the free file helpers: opening and closing, atomic whole-file
 * replacement, renaming, changing permissions and reading whole files into a Bin or a String. Each
 * test works in a fresh TempDir with a pool owned by the fixture, and many end by listing the
 * directory, so a temporary file left behind by writeFileAtomically fails the test. The
 * atomic-write tests check from outside that the data goes to a separate file that is renamed onto
 * the target. A reader of the old file keeps its contents, inotify sees the mode change under
 * another name before the move, and a failed write or rename leaves the target and the directory
 * as they were.
 */
#include "util/AprFile.h"

#include <apr_file_info.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "util/AprPool.h"
#include "util/Exceptions.h"

namespace {

using util::AprFile;
using util::AprPool;

// Gives each test an empty temporary directory and a root pool; members are destroyed in reverse
// order, so pool_ goes before dir_.
class AprFileTest : public ::testing::Test {
protected:
    // A null parent makes pool_ a root pool, named after the fixture.
    AprFileTest() : pool_(nullptr, "AprFileTest") {}

    // Everything in the directory, so that left-over temporary files show up.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            names.push_back(entry.path().filename().string());
        }
        // Sorted because directory_iterator yields entries in no set order, so tests can compare
        // against a fixed vector.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Adapts std::string data to writeFileAtomically with the fixture's pool; the default mode is
    // owner read and write, and the returned count is what the tests compare with the data length.
    apr_size_t writeAtomically(const std::string& path, const std::string& data,
                               apr_fileperms_t permissions = APR_FPROT_UREAD | APR_FPROT_UWRITE) {
        return util::writeFileAtomically(path.c_str(), data.data(), data.size(), pool_.getPool(), permissions);
    }

    bxtest::TempDir dir_;
    AprPool pool_;
};

// A default AprFile is closed and closing it succeeds; a failed open leaves it closed, and close
// stays repeatable after a real open.
TEST_F(AprFileTest, OpenAndClose) {
    AprFile file;
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(APR_SUCCESS, file.close());
    apr_status_t status = file.open(dir_.file("missing").c_str(), APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, pool_);
    EXPECT_TRUE(APR_STATUS_IS_ENOENT(status));
    EXPECT_FALSE(file.isOpen());

    std::string path = dir_.write("present", "data");
    ASSERT_EQ(APR_SUCCESS, file.open(path.c_str(), APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, pool_));
    EXPECT_TRUE(file.isOpen());
    char buffer[4];
    apr_size_t read = 0;
    // Reading exactly the four bytes of "data" confirms the handle belongs to the file just
    // opened.
    EXPECT_EQ(APR_SUCCESS, apr_file_read_full(file.getHandle(), buffer, 4, &read));
    EXPECT_EQ(APR_SUCCESS, file.close());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(APR_SUCCESS, file.close());
}

TEST_F(AprFileTest, AtomicWriteCreatesTheFile) {
    const std::string path = dir_.file("created");
    // 11 is the length of "new content"; UREAD, UWRITE and GREAD together come out as 0640 below.
    EXPECT_EQ(11u, writeAtomically(path, "new content", APR_FPROT_UREAD | APR_FPROT_UWRITE | APR_FPROT_GREAD));
    EXPECT_EQ("new content", bxtest::TempDir::read(path));
    struct stat info;
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 0777u);
    EXPECT_EQ(std::vector<std::string>{"created"}, entries());
}

TEST_F(AprFileTest, AtomicWriteReplacesTheWholeFile) {
    const std::string path = dir_.write("target", std::string(100, 'o'));
    // Opened before the write, this stream keeps the original file, whose 100 bytes must stay
    // readable after the replacement.
    std::ifstream oldReader(path, std::ios::binary);
    EXPECT_EQ(3u, writeAtomically(path, "new"));
    EXPECT_EQ("new", bxtest::TempDir::read(path));
    // The file was swapped, not rewritten: a reader of the old one still sees all of it.
    std::string seen((std::istreambuf_iterator<char>(oldReader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string(100, 'o'), seen);
    EXPECT_EQ(std::vector<std::string>{"target"}, entries());
}

TEST_F(AprFileTest, AtomicWriteOfNothingLeavesAnEmptyFile) {
    const std::string path = dir_.write("target", "old");
    // A null buffer with length zero is accepted, truncates the target to nothing and returns a
    // count of 0.
    EXPECT_EQ(0u, util::writeFileAtomically(path.c_str(), nullptr, 0, pool_.getPool(), APR_FPROT_UREAD));
    EXPECT_EQ("", bxtest::TempDir::read(path));
    EXPECT_EQ(std::vector<std::string>{"target"}, entries());
}

// The file carries its mode before it takes its name; nothing changes the mode by name after the
// rename, when the name may already stand for something else. The umask plays no part.
TEST_F(AprFileTest, AtomicWriteSetsTheModeBeforeTheRename) {
    // Non-blocking, so the read loop below ends once the queued events are drained instead of
    // waiting for more.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir_.path().c_str(), IN_ATTRIB | IN_MOVED_TO), 0);
    // Under umask 077 a mode applied at creation would lose its group and world bits, so 0644
    // would become 0600; the final stat expects the full 0644.
    const mode_t savedMask = ::umask(077);
    const std::string path = dir_.file("target");
    writeAtomically(path, "data", APR_FPROT_UREAD | APR_FPROT_UWRITE | APR_FPROT_GREAD | APR_FPROT_WREAD);
    ::umask(savedMask);

    std::vector<std::string> events;  // "attrib <name>" or "moved <name>", in order
    alignas(struct inotify_event) char buffer[4096];
    ssize_t n;
    // A read returns whole records; each is the fixed header plus len bytes of name, so p advances
    // by both to reach the next one.
    while ((n = ::read(watch, buffer, sizeof(buffer))) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(p);
            const std::string name = event->len > 0 ? event->name : "";
            // Only IN_ATTRIB and IN_MOVED_TO are watched, so any event without IN_ATTRIB is a
            // move.
            events.push_back(std::string((event->mask & IN_ATTRIB) != 0 ? "attrib " : "moved ") + name);
            p += sizeof(struct inotify_event) + event->len;
        }
    }
    ::close(watch);
    ASSERT_EQ(2u, events.size()) << ::testing::PrintToString(events);
    // The temporary name starts with the target's name but is longer, so find gives 0 while the
    // next check rules out an exact match.
    EXPECT_EQ(0u, events[0].find("attrib target")) << events[0];  // the temporary name
    EXPECT_NE("attrib target", events[0]);
    EXPECT_EQ("moved target", events[1]);
    struct stat info;
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    // Masking with 07777 also catches stray setuid, setgid or sticky bits.
    EXPECT_EQ(0644u, info.st_mode & 07777);
}

TEST_F(AprFileTest, FailedRenameLeavesNoTemporaryFile) {
    // A non-empty directory cannot be replaced by a file.
    dir_.write("occupied/inside", "x");
    const std::string path = dir_.file("occupied");
    try {
        // The rename is expected to throw; the catch only demands a status other than success.
        writeAtomically(path, "data");
        ADD_FAILURE() << "the rename onto a directory succeeded";
    } catch (const util::AprException& e) {
        EXPECT_NE(APR_SUCCESS, e.getStatus());
    }
    // Only the directory remains, so the temporary file written before the failed rename was
    // removed.
    EXPECT_EQ(std::vector<std::string>{"occupied"}, entries());
}

TEST_F(AprFileTest, FailedWriteLeavesNoTemporaryFileAndTheOldOneIntact) {
    const std::string path = dir_.write("target", "old contents");
    const std::string big(16384, 'b');

    // The file-size limit makes the write fail part-way.
    struct rlimit saved;
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    // With SIGXFSZ ignored, passing the size limit makes the write fail with EFBIG instead of
    // killing the test process.
    void (*savedHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // A 4096-byte soft limit against 16384 bytes of data stops the write part-way; the hard limit
    // is untouched, so the saved limit can be set back.
    small.rlim_cur = 4096;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    apr_status_t status = APR_SUCCESS;
    try {
        writeAtomically(path, big);
    } catch (const util::AprException& e) {
        status = e.getStatus();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_EQ(EFBIG, status);
    EXPECT_EQ("old contents", bxtest::TempDir::read(path));
    EXPECT_EQ(std::vector<std::string>{"target"}, entries());
}

TEST_F(AprFileTest, AtomicWriteIntoAMissingDirectoryRaises) {
    try {
        // Three missing parent directories make the helper raise with an ENOENT status.
        writeAtomically(dir_.file("no/such/dir/file"), "data");
        ADD_FAILURE() << "no exception";
    } catch (const util::AprException& e) {
        EXPECT_TRUE(APR_STATUS_IS_ENOENT(e.getStatus()));
    }
}

TEST_F(AprFileTest, RenameFile) {
    const std::string from = dir_.write("from", "moved");
    util::renameFile(from.c_str(), dir_.file("to").c_str(), pool_);
    EXPECT_EQ("moved", bxtest::TempDir::read(dir_.file("to")));
    EXPECT_EQ(std::vector<std::string>{"to"}, entries());
    try {
        // from no longer exists after the first rename, so renaming it again raises ENOENT.
        util::renameFile(from.c_str(), dir_.file("again").c_str(), pool_);
        ADD_FAILURE() << "no exception";
    } catch (const util::AprException& e) {
        EXPECT_TRUE(APR_STATUS_IS_ENOENT(e.getStatus()));
    }
}

TEST_F(AprFileTest, SetFilePermissions) {
    const std::string path = dir_.write("file", "x");
    util::setFilePermissions(path.c_str(), APR_FPROT_UREAD);
    struct stat info;
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(0400u, info.st_mode & 0777u);
    util::setFilePermissions(dir_.file("missing").c_str(), APR_FPROT_UREAD);  // ignored
}

TEST_F(AprFileTest, ReadWholeFiles) {
    // 18 bytes with an embedded NUL, built with an explicit length so the NUL and what follows are
    // kept; both readers must return all of it.
    const std::string text("line one\nline\0two\n", 18);
    const std::string path = dir_.write("text", text);

    util::Bin bin = util::readFileToBin(path.c_str());
    ASSERT_EQ(text.size(), bin.getLength());
    // Capacity equals the length, so the Bin is sized to the file exactly.
    EXPECT_EQ(text.size(), bin.getCapacity());
    EXPECT_EQ(text, std::string(reinterpret_cast<const char*>(bin.getData()), bin.getLength()));

    util::String string = util::readFileToString(path.c_str());
    // String reports its length as an int, hence the casts.
    ASSERT_EQ(static_cast<int>(text.size()), string.length());
    EXPECT_EQ(text, std::string(string.c_str(), static_cast<size_t>(string.length())));
}

TEST_F(AprFileTest, ReadEmptyFile) {
    const std::string path = dir_.write("empty", "");
    EXPECT_EQ(0u, util::readFileToBin(path.c_str()).getLength());
    EXPECT_EQ(0, util::readFileToString(path.c_str()).length());
}

TEST_F(AprFileTest, ReadMissingFileRaisesNotFound) {
    const std::string path = dir_.file("missing");
    // Both readers raise AprException with an ENOENT status; the status is streamed into the
    // failure message to aid diagnosis.
    try {
        util::readFileToBin(path.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const util::AprException& e) {
        EXPECT_TRUE(APR_STATUS_IS_ENOENT(e.getStatus())) << e.getStatus();
    }
    try {
        util::readFileToString(path.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const util::AprException& e) {
        EXPECT_TRUE(APR_STATUS_IS_ENOENT(e.getStatus())) << e.getStatus();
    }
}

}  // namespace
