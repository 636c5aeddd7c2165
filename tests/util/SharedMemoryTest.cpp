/*
 * Exercises util::SharedMemory::attachOrCreate on files in a per-test temporary directory. It
 * covers creating missing files zero-filled with a requested mode, mapping, growing or re-moding
 * existing ones, and refusing directories, FIFOs, symbolic links and paths swapped between the
 * existence test and the open. Each test runs under umask 022 with a log file whose native-tagged
 * lines messages() reads back, so the exact diagnostic texts, or their absence, are part of what
 * is checked. Races are staged through util::detail::setSharedMemoryExistenceHook, and forked
 * children check that mappings are shared across processes and that two concurrent creators yield
 * one winner.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "util/Log.h"
#include "util/SharedMemory.h"

namespace {

using util::Log;
using util::SharedMemory;

// Every diagnostic from attachOrCreate starts with this text, so the expected messages below are
// built as PREFIX plus the detail.
const std::string PREFIX = "SharedMemory::attachOrCreate: ";

// Uses lstat rather than stat, so a symbolic link reports itself and not its target; a failed call
// is recorded as a test failure naming the path, and the zeroed struct is returned.
struct stat statOf(const std::string& path) {
    struct stat info;
    std::memset(&info, 0, sizeof(info));
    EXPECT_EQ(0, lstat(path.c_str(), &info)) << path;
    return info;
}

// Checks a mapped range byte by byte; an empty range (length 0) counts as zero-filled.
bool allZero(const void* address, size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(address);
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

class SharedMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the umask so the mode tests can tell whether attachOrCreate sets permissions
        // itself: a plain create asking for 0666 would come out 0644 under mask 022.
        oldUmask_ = umask(022);
        log_ = makeLog("shm.log");
    }
    void TearDown() override {
        umask(oldUmask_);
        // Removes any hook a race test installed, so later tests run attachOrCreate without it.
        util::detail::setSharedMemoryExistenceHook(nullptr);
    }

    // Builds a log that records everything down to FINEST into its own file in the temp directory
    // and nothing on the console, so every line attachOrCreate emits can be read back; the forked
    // race children pass distinct names so their files stay apart.
    std::unique_ptr<Log> makeLog(const std::string& name) {
        std::unique_ptr<Log> log(new Log(nullptr));
        log->setConsoleLevel(Log::NONE);
        log->setLevel(Log::FINEST);
        log->setTechnology(Log::TECHNOLOGY_NATIVE);
        EXPECT_EQ(0, log->setLogFile(false, dir_.file(name).c_str(), 10485760, false, true));
        return log;
    }

    // The texts of the lines of a log file, without timestamp and tags.
    static std::vector<std::string> messages(Log& log) {
        // Flushes first, so lines still buffered in the Log are in the file before it is read.
        log.flush();
        std::ifstream in(log.getFileName().c_str());
        std::vector<std::string> texts;
        std::string line;
        while (std::getline(in, line)) {
            // Keeps only what follows the tag: the 9 skipped characters are the length of
            // "[native] ", and a line without the tag is kept whole.
            size_t tag = line.find("[native] ");
            texts.push_back(tag == std::string::npos ? line : line.substr(tag + 9));
        }
        return texts;
    }
    std::vector<std::string> messages() { return messages(*log_); }

    // Writes size copies of fill, with the stream closed at the end of the statement, then sets
    // the exact mode with chmod, because the fixture's umask would narrow the create mode.
    void makeFile(const std::string& path, size_t size, mode_t mode, char fill = 'x') {
        std::ofstream(path) << std::string(size, fill);
        ASSERT_EQ(0, chmod(path.c_str(), mode));
    }

    mode_t oldUmask_ = 0;
    bxtest::TempDir dir_;
    std::unique_ptr<Log> log_;
};

TEST_F(SharedMemoryTest, FreshObjectIsUnattached) {
    SharedMemory memory(log_.get());
    EXPECT_EQ(nullptr, memory.getAddress());
    EXPECT_EQ(0u, memory.getLength());
    EXPECT_EQ(-1, memory.getFileDescriptor());
    EXPECT_TRUE(memory.getPath().isEmpty());
    memory.detach();  // harmless when nothing is attached
}

TEST_F(SharedMemoryTest, MissingFileIsCreatedZeroFilledWithTheMode) {
    // Mode 0 is expected to give the default 0666; any other value is applied exactly as given.
    const struct {
        unsigned int mode;
        mode_t expected;
    } cases[] = {{0, 0666}, {0666, 0666}, {0640, 0640}, {0600, 0600}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string path = dir_.file("segment" + std::to_string(n++));
        SharedMemory memory(log_.get());
        ASSERT_TRUE(memory.attachOrCreate(path.c_str(), 20112 + 4096, c.mode));
        ASSERT_NE(nullptr, memory.getAddress());
        EXPECT_EQ(20112u + 4096u, memory.getLength());
        EXPECT_EQ(path, memory.getPath().c_str());
        struct stat info = statOf(path);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(20112 + 4096, info.st_size);
        EXPECT_EQ(c.expected, info.st_mode & 07777);  // not narrowed by the umask
        EXPECT_TRUE(allZero(memory.getAddress(), memory.getLength()));
    }
    // Creating a file is not worth a log line in any of the four cases.
    EXPECT_TRUE(messages().empty());
}

// An existing file of exactly the requested size is mapped in place, with its content visible
// through the mapping.
TEST_F(SharedMemoryTest, MatchingFileIsMappedUnchangedAndSilently) {
    std::string path = dir_.file("segment");
    makeFile(path, 8192, 0666, 'a');
    struct stat before = statOf(path);
    SharedMemory memory(log_.get());
    ASSERT_TRUE(memory.attachOrCreate(path.c_str(), 8192, 0));
    EXPECT_EQ('a', static_cast<char*>(memory.getAddress())[8191]);
    struct stat after = statOf(path);
    EXPECT_EQ(before.st_size, after.st_size);
    EXPECT_EQ(before.st_mode, after.st_mode);
    // Equal inode numbers show the file was not replaced by a new one.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_TRUE(messages().empty());
}

TEST_F(SharedMemoryTest, SmallerFileGrowsKeepingItsContent) {
    std::string path = dir_.file("segment");
    makeFile(path, 100, 0666, 'k');
    SharedMemory memory(log_.get());
    ASSERT_TRUE(memory.attachOrCreate(path.c_str(), 4096, 0666));
    // Growing from 100 to 4096 bytes keeps bytes 0 to 99 and zero-fills the remaining 3996, and
    // the grow is logged once.
    EXPECT_EQ(4096, statOf(path).st_size);
    const char* bytes = static_cast<const char*>(memory.getAddress());
    EXPECT_EQ('k', bytes[99]);
    EXPECT_TRUE(allZero(bytes + 100, 4096 - 100));
    std::vector<std::string> seen = messages();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(PREFIX + "The size of " + path + " is 100, which does not match the current configuration size 4096",
              seen[0]);
    // Level 2: gone when the log only takes warnings.
    log_->setLevel(Log::WARNING);
    // A second grow, from 10 to 4096 bytes, now adds no line, which shows the size message is
    // logged below WARNING.
    std::string other = dir_.file("other");
    makeFile(other, 10, 0666);
    SharedMemory second(log_.get());
    ASSERT_TRUE(second.attachOrCreate(other.c_str(), 4096, 0666));
    EXPECT_EQ(1u, messages().size());
}

// A file larger than asked is neither truncated nor reported; only the requested 4096 of its 12288
// bytes are mapped.
TEST_F(SharedMemoryTest, LargerFileKeepsItsLengthAndOnlySizeIsMapped) {
    std::string path = dir_.file("segment");
    makeFile(path, 3 * 4096, 0666, 'z');
    SharedMemory memory(log_.get());
    ASSERT_TRUE(memory.attachOrCreate(path.c_str(), 4096, 0666));
    EXPECT_EQ(4096u, memory.getLength());
    EXPECT_EQ(3 * 4096, statOf(path).st_size);
    EXPECT_TRUE(messages().empty());
}

// The test user's own file with mode 0600 is widened to the default 0666 when mode 0 is passed,
// again without a log line.
TEST_F(SharedMemoryTest, OwnFileGetsTheConfiguredMode) {
    std::string path = dir_.file("segment");
    makeFile(path, 4096, 0600);
    SharedMemory memory(log_.get());
    ASSERT_TRUE(memory.attachOrCreate(path.c_str(), 4096, 0));
    EXPECT_EQ(0666u, statOf(path).st_mode & 07777);
    EXPECT_TRUE(messages().empty());
}

// A directory and a FIFO at the path both fail with the same text and leave the object unattached;
// the directory's mode 0755 must come out unchanged.
TEST_F(SharedMemoryTest, NonRegularPathsAreRefused) {
    std::string directory = dir_.file("a-directory");
    ASSERT_EQ(0, mkdir(directory.c_str(), 0755));
    std::string fifo = dir_.file("a-fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
    for (const std::string& path : {directory, fifo}) {
        SCOPED_TRACE(path);
        SharedMemory memory(log_.get());
        EXPECT_FALSE(memory.attachOrCreate(path.c_str(), 4096, 0666));
        EXPECT_EQ(nullptr, memory.getAddress());
        EXPECT_EQ(-1, memory.getFileDescriptor());
        // messages() rereads the file on each call, so back() is the newest line, the one for this
        // iteration's path.
        ASSERT_FALSE(messages().empty());
        EXPECT_EQ(PREFIX + "File " + path + " already exists and is not a regular file.", messages().back());
    }
    EXPECT_EQ(0755u, statOf(directory).st_mode & 07777);
}

TEST_F(SharedMemoryTest, SymbolicLinkIsNotFollowed) {
    // A link planted at the path must not make us grow, chmod or map its target.
    std::string target = dir_.file("target");
    // The target gets mode 0600 and 10 bytes, so any chmod to 0666 or growth to 4096 through the
    // link would show in the checks at the end.
    makeFile(target, 10, 0600, 't');
    std::string link = dir_.file("segment");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    std::string dangling = dir_.file("dangling");
    // A dangling link: following it on create would make the file "nowhere", which the last check
    // rules out.
    ASSERT_EQ(0, symlink(dir_.file("nowhere").c_str(), dangling.c_str()));

    SharedMemory memory(log_.get());
    EXPECT_FALSE(memory.attachOrCreate(link.c_str(), 4096, 0666));
    EXPECT_EQ(PREFIX + "File " + link + " already exists and is not a regular file.", messages().back());
    EXPECT_FALSE(memory.attachOrCreate(dangling.c_str(), 4096, 0666));
    EXPECT_EQ(PREFIX + "File " + dangling + " already exists and is not a regular file.", messages().back());

    struct stat info = statOf(target);
    EXPECT_EQ(10, info.st_size);
    EXPECT_EQ(0600u, info.st_mode & 07777);
    struct stat nothing;
    EXPECT_NE(0, lstat(dir_.file("nowhere").c_str(), &nothing));  // not created through the link
}

// Replaces the regular file found by the existence test before it is opened.
std::string gSwapTarget;
// Selects what swapAfterExistenceTest puts in place of the file; the test sets it before each
// attachOrCreate.
enum class Swap { Link, Fifo } gSwap = Swap::Link;
// Installed as the existence hook. When the file was found, it deletes it and puts a symbolic link
// to gSwapTarget or a FIFO under the same name, so the open that follows meets something other
// than what was checked. A missing file is left alone.
void swapAfterExistenceTest(const char* path, bool exists) {
    if (!exists) {
        return;
    }
    unlink(path);
    if (gSwap == Swap::Link) {
        EXPECT_EQ(0, symlink(gSwapTarget.c_str(), path));
    } else {
        EXPECT_EQ(0, mkfifo(path, 0666));
    }
}

TEST_F(SharedMemoryTest, PathSwappedAfterTheExistenceTestIsRefused) {
    std::string path = dir_.file("segment");
    gSwapTarget = dir_.file("target");
    makeFile(gSwapTarget, 10, 0600, 't');
    util::detail::setSharedMemoryExistenceHook(swapAfterExistenceTest);

    // A link in its place is not followed by the open.
    gSwap = Swap::Link;
    makeFile(path, 4096, 0666);
    SharedMemory memory(log_.get());
    EXPECT_FALSE(memory.attachOrCreate(path.c_str(), 4096, 0666));
    // The open of the link fails outright with the generic text, which carries no path, and the
    // target keeps its 10 bytes and mode 0600.
    EXPECT_EQ(PREFIX + "Could not open already existing file", messages().back());
    EXPECT_EQ(-1, memory.getFileDescriptor());
    struct stat info = statOf(gSwapTarget);
    EXPECT_EQ(10, info.st_size);
    EXPECT_EQ(0600u, info.st_mode & 07777);

    // Whatever was opened must be a regular file.
    gSwap = Swap::Fifo;
    // The link from the first half is removed first, so that makeFile writes a new regular file
    // instead of writing through the link into the target.
    unlink(path.c_str());
    makeFile(path, 4096, 0666);
    EXPECT_FALSE(memory.attachOrCreate(path.c_str(), 4096, 0666));
    // The refusal is the not-a-regular-file text rather than an open failure, and neither a
    // descriptor nor a mapping is kept.
    EXPECT_EQ(PREFIX + "File " + path + " already exists and is not a regular file.", messages().back());
    EXPECT_EQ(-1, memory.getFileDescriptor());
    EXPECT_EQ(nullptr, memory.getAddress());
}

// A regular file used as a parent directory makes access to the path fail; only the start of the
// message is compared, since the system error text that follows varies by platform.
TEST_F(SharedMemoryTest, InaccessibleParentIsReported) {
    std::string path = dir_.file("plain-file") + "/segment";
    makeFile(dir_.file("plain-file"), 1, 0644);
    SharedMemory memory(log_.get());
    EXPECT_FALSE(memory.attachOrCreate(path.c_str(), 4096, 0666));
    ASSERT_EQ(1u, messages().size());
    EXPECT_EQ(0u, messages()[0].rfind(PREFIX + "Could not access file " + path + ": ", 0)) << messages()[0];
}

TEST_F(SharedMemoryTest, FailedMappingDetaches) {
    std::string path = dir_.file("segment");
    SharedMemory memory(log_.get());
    // A size of 0 is only rejected at the mapping step, as the mmap message shows; the object must
    // end fully detached, with its length reset to 0.
    EXPECT_FALSE(memory.attachOrCreate(path.c_str(), 0, 0666));
    EXPECT_EQ(0u, messages().back().rfind(PREFIX + "Could not mmap 0 bytes: ", 0)) << messages().back();
    EXPECT_EQ(-1, memory.getFileDescriptor());
    EXPECT_EQ(nullptr, memory.getAddress());
    EXPECT_EQ(0u, memory.getLength());
}

TEST_F(SharedMemoryTest, ReattachAndDetach) {
    std::string first = dir_.file("first");
    std::string second = dir_.file("second");
    SharedMemory memory(log_.get());
    ASSERT_TRUE(memory.attachOrCreate(first.c_str(), 4096, 0666));
    ASSERT_TRUE(memory.attachOrCreate(second.c_str(), 8192, 0666));  // the first mapping is released
    EXPECT_EQ(8192u, memory.getLength());
    EXPECT_EQ(second, memory.getPath().c_str());
    // detach releases the mapping and the descriptor but leaves the file on disk.
    memory.detach();
    EXPECT_EQ(nullptr, memory.getAddress());
    EXPECT_EQ(0u, memory.getLength());
    EXPECT_EQ(-1, memory.getFileDescriptor());
    // The file stays.
    EXPECT_EQ(8192, statOf(second).st_size);
}

TEST_F(SharedMemoryTest, SecondMappingSeesTheWritesOfTheFirst) {
    std::string path = dir_.file("segment");
    SharedMemory first(log_.get());
    ASSERT_TRUE(first.attachOrCreate(path.c_str(), 4096, 0666));
    SharedMemory second(log_.get());
    ASSERT_TRUE(second.attachOrCreate(path.c_str(), 4096, 0666));
    // Two attachments in one process get different addresses, so reading the same string through
    // the second shows the pages are shared through the file, not through one pointer.
    ASSERT_NE(first.getAddress(), second.getAddress());
    std::strcpy(static_cast<char*>(first.getAddress()) + 100, "written through the first");
    EXPECT_STREQ("written through the first", static_cast<char*>(second.getAddress()) + 100);

    // And across processes: a forked child attaches on its own and writes.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child passes a null log and leaves through _exit, so it runs none of the parent's gtest
    // teardown; exit code 1 marks a failed attach.
    if (child == 0) {
        SharedMemory own(nullptr);
        if (!own.attachOrCreate(path.c_str(), 4096, 0666)) {
            _exit(1);
        }
        std::strcpy(static_cast<char*>(own.getAddress()) + 2000, "written by the child");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    // Read only after waitpid, so the child's write is complete before the parent looks.
    EXPECT_STREQ("written by the child", static_cast<char*>(first.getAddress()) + 2000);
}

// Lines the racing processes up after their existence tests: each reports on `ready` and
// waits until `go` is closed.
int gReadyFd = -1;
int gGoFd = -1;
// Each child writes one byte to ready, then reads go until read returns 0, which only happens once
// every write end of go is closed. The parent closes its end after both bytes arrive, releasing
// both children together. A failed write exits with 3.
void holdBeforeCreate(const char*, bool) {
    char byte = 'r';
    if (write(gReadyFd, &byte, 1) != 1) {
        _exit(3);
    }
    while (read(gGoFd, &byte, 1) > 0) {
    }
}

TEST_F(SharedMemoryTest, ExclusiveCreationRaceHasOneWinner) {
    std::string path = dir_.file("segment");
    int ready[2];
    int go[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(go));
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            // Ends a child stuck in the hook if the parent never releases it.
            alarm(20);
            close(ready[0]);
            // Each child must close its copy of go's write end, or its own read would never see
            // end of file.
            close(go[1]);
            gReadyFd = ready[1];
            gGoFd = go[0];
            util::detail::setSharedMemoryExistenceHook(holdBeforeCreate);
            std::string name = "race" + std::to_string(i) + ".log";
            std::unique_ptr<Log> log = makeLog(name);
            SharedMemory memory(log.get());
            bool attached = memory.attachOrCreate(path.c_str(), 4096, 0666);
            bool refused = false;
            for (const std::string& text : messages(*log)) {
                // A child that failed to attach counts as the loser only if its own log shows the
                // create refusal; a failure for any other reason exits with 30 and counts for
                // neither side.
                refused = refused || text == PREFIX + "Could not create file " + path;
            }
            _exit(attached ? 10 : refused ? 20 : 30);
        }
    }
    // Closing the parent's write end of ready means a child that dies before writing makes the
    // read below return 0 instead of hanging.
    close(ready[1]);
    close(go[0]);
    char bytes[2];
    ASSERT_EQ(1, read(ready[0], &bytes[0], 1));
    ASSERT_EQ(1, read(ready[0], &bytes[1], 1));
    close(go[1]);  // both have found the file missing: let them race
    close(ready[0]);

    int winners = 0;
    int losers = 0;
    for (int i = 0; i < 2; ++i) {
        int status = 0;
        ASSERT_EQ(children[i], waitpid(children[i], &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 10) {
            ++winners;
        } else if (WEXITSTATUS(status) == 20) {
            ++losers;
        }
    }
    // The loser also logged "Could not create file".
    EXPECT_EQ(1, winners);
    EXPECT_EQ(1, losers);
    // Whichever child won, the file ends at the requested 4096 bytes.
    EXPECT_EQ(4096, statOf(path).st_size);
}

TEST_F(SharedMemoryTest, FileOfAnotherUserKeepsItsModeAndIsNotAttached) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    // A uid other than root's, which the expected log message names.
    const uid_t other = 65534;
    std::string path = dir_.file("segment");
    makeFile(path, 4096, 0644);
    ASSERT_EQ(0, chown(path.c_str(), other, static_cast<gid_t>(-1)));

    SharedMemory memory(log_.get());
    // The mode differs from the requested 0666 and the file belongs to another user, so
    // attachOrCreate refuses instead of calling chmod and logs the one line checked below.
    EXPECT_FALSE(memory.attachOrCreate(path.c_str(), 4096, 0666));
    EXPECT_EQ(0644u, statOf(path).st_mode & 07777);
    EXPECT_EQ(nullptr, memory.getAddress());
    EXPECT_EQ(-1, memory.getFileDescriptor());
    ASSERT_EQ(1u, messages().size());
    EXPECT_EQ(PREFIX + path + " belongs to user 65534; its permissions 0644 are not changed to 0666", messages()[0]);

    // With the configured permissions already in place it is shared as it is.
    ASSERT_EQ(0, chmod(path.c_str(), 0666));
    // Once the mode already matches, the foreign file is attached and even grown from 4096 to 8192
    // bytes, keeping its owner.
    ASSERT_TRUE(memory.attachOrCreate(path.c_str(), 8192, 0666));
    EXPECT_EQ(8192, statOf(path).st_size);
    EXPECT_EQ(other, statOf(path).st_uid);
    EXPECT_EQ(0666u, statOf(path).st_mode & 07777);
}

}  // namespace
