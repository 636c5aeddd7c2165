// The shared-memory configuration host against the master-agent stand-in's segment writer:
// attaching and its fallbacks, every status path of the request-start check (one table over the
// writer's faults), the cheap unchanged check, snapshots across publications, the writer side,
// the segment's counters, and unique ids across threads and processes.

#include "technology/ws/config/WebserverConfigurationHost.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/communication/ByteBuffer.h"
#include "masteragent/SegmentWriter.h"
#include "masteragent/TreeWriter.h"
#include "support/ConfigTreeExpectations.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/AutoLock.h"

namespace cfg = technology::ws::config;
namespace ma = masteragent;
using Host = cfg::WebserverConfigurationHost;
using Fault = ma::SegmentWriter::Fault;

namespace {

// The file is sized from this heap value plus a fixed overhead. Every SegmentWriter view must pass
// the same value to map the same layout.
const apr_uint32_t HEAP = 256 * 1024;
// Status variables are preset to this value so a test can tell "checkForUpdate wrote nothing" from
// any status it actually wrote.
const apr_int32_t UNTOUCHED = Host::STATUS_UNTOUCHED;

// Each publication is told apart by its server id. The one PHP rule gives the tree a non-empty
// list, which the snapshot test counts.
ma::ConfigTree treeWithServer(int32_t serverId) {
    ma::ConfigTree tree;
    tree.serverId = serverId;
    tree.php.monitoringEnabled = true;
    ma::PhpRule rule;
    rule.name = "mysqli_query";
    tree.php.internalFunctions.push_back(rule);
    return tree;
}

// -999 never equals a real server id, so a missing snapshot fails the comparison instead of
// matching.
apr_int32_t serverIdOf(const cfg::SnapshotRef& snapshot) { return snapshot ? snapshot->serverId.value : -999; }

// The 0600 permission is checked on the created file by the fresh-file test.
technology::ws::WebserverDirectives directivesWithHeap(apr_uint32_t heap) {
    technology::ws::WebserverDirectives directives;
    directives.sharedMemoryHeapSize = static_cast<int32_t>(heap);
    directives.sharedMemoryPermissions = 0600;
    return directives;
}

// Settings that never keep a test waiting on a held spinlock.
Host::LockSettings quickLocks() {
    Host::LockSettings settings;
    settings.writerAttempts = 2;
    settings.writerTriesPerAttempt = 100;
    settings.writerPauseMicros = 0;
    return settings;
}

class HostTest : public ::testing::Test {
protected:
    // The host logs into the capture, and directives and lock settings are set before any attach
    // reads them.
    HostTest() : path_(dir_.file("segment")), host_(log_.get()) {
        host_.setDirectives(directivesWithHeap(HEAP));
        host_.setLockSettings(quickLocks());
    }
    void SetUp() override { resetProcessState(); }
    void TearDown() override { resetProcessState(); }
    // Debug flags and the digest key are process-wide, so they are reset both before and after
    // every test to stop one test's settings leaking into the next.
    static void resetProcessState() {
        technology::ws::detail::resetDebugFlags(technology::ws::DEFAULT_DEBUG_FLAGS, technology::ws::DEFAULT_DEBUG_FLAGS);
        agent::JsAgentFeature::setDigestKey(util::String(""));
    }

    // The master agent started and published T1 (server id 11); the host attached and read it.
    void startAndRead() {
        writer_.reset(new ma::SegmentWriter(path_, HEAP, 0600));
        writer_->initialize(ma::SegmentWriter::makeStamp());
        writer_->publish(treeWithServer(11));
        host_.attach(util::String(path_.c_str()), false);
        apr_int32_t status = UNTOUCHED;
        ASSERT_TRUE(host_.checkForUpdate(&status));
        ASSERT_EQ(0, status);
        ASSERT_EQ(11, serverIdOf(host_.getConfiguration()));
    }

    bxtest::TempDir dir_;
    bxtest::LogCapture log_;
    std::string path_;
    Host host_;
    std::unique_ptr<ma::SegmentWriter> writer_;
};

// --- attaching ------------------------------------------------------------------------------

TEST_F(HostTest, FreshFileIsInitialisedAndReadsNothingYet) {
    // Attaching to a path with no file creates it, initialises it, logs that, and leaves the host
    // on shared rather than private data.
    host_.attach(util::String(path_.c_str()), false);
    EXPECT_TRUE(log_.has("Initializing config data in fresh shared memory file " + path_ + "."));
    EXPECT_EQ(0, host_.getStatus());
    EXPECT_FALSE(host_.usesPrivateData());

    struct stat info;
    ASSERT_EQ(0, stat(path_.c_str(), &info));
    EXPECT_EQ(static_cast<off_t>(HEAP + 20112), info.st_size);
    EXPECT_EQ(0600u, info.st_mode & 0777u);

    // A second mapping of the same file lets the test read raw words. The stamp written at
    // initialisation must equal the host's own.
    ma::SegmentWriter view(path_, HEAP, 0600);
    EXPECT_EQ(ma::SegmentWriter::MAGIC, view.word(0));
    EXPECT_EQ(ma::SegmentWriter::MAGIC, view.word(8064));
    EXPECT_EQ(7u, view.word(4));
    EXPECT_EQ(368u, view.word(16));
    EXPECT_EQ(1u, view.word(8072));
    EXPECT_EQ(HEAP, view.word(8076));
    EXPECT_EQ(0u, view.usedSize());
    EXPECT_EQ(1u, view.word(20092));
    EXPECT_EQ(static_cast<apr_uint32_t>(host_.getStamp()), view.stamp());

    // Used size 0: there is nothing to read yet.
    view.bumpRevision();
    apr_int32_t status = UNTOUCHED;
    // Unlike the corruption paths, this refusal writes no status at all and only logs.
    EXPECT_FALSE(host_.checkForUpdate(&status));
    EXPECT_EQ(UNTOUCHED, status);
    EXPECT_TRUE(log_.has("Shared memory not initialized yet => cannot update right now"));
}

TEST_F(HostTest, DamagedFileIsReinitialised) {
    {
        // Overwriting the first word breaks the magic check. The view goes out of scope before the
        // host attaches to the file.
        ma::SegmentWriter garbage(path_, HEAP, 0600);
        garbage.setWord(0, 0x12345678u);
    }
    host_.attach(util::String(path_.c_str()), false);
    EXPECT_EQ("warning", log_.levelOf("Config data in shared memory segment of file " + path_ +
                                      " is corrupt, reinitializing."));
    ma::SegmentWriter view(path_, HEAP, 0600);
    EXPECT_EQ(ma::SegmentWriter::MAGIC, view.word(0));
}

TEST_F(HostTest, WithoutAUsableFileTheHostRunsOnPrivateData) {
    // An empty path gives STATUS_NO_LOCATION and private data. There is no segment, so
    // checkForUpdate never has anything to read.
    host_.attach(util::String(""), false);
    EXPECT_EQ(Host::STATUS_NO_LOCATION, host_.getStatus());
    EXPECT_TRUE(host_.usesPrivateData());
    EXPECT_TRUE(log_.has("Unable to establish a shared memory location"));
    EXPECT_FALSE(host_.checkForUpdate());
    // The default configuration is bound to the private header: ids still work.
    cfg::SnapshotRef snapshot = host_.getConfiguration();
    ASSERT_TRUE(snapshot);
    // Both counters start at 1 in the private header, just as a fresh shared segment gives out 1
    // first.
    EXPECT_EQ(1u, snapshot->nextTagId());
    EXPECT_EQ(1u, snapshot->nextSerialNumber());

    Host other(log_.get());
    other.setDirectives(directivesWithHeap(HEAP));
    // A directory exists but cannot be mapped as a segment, so this path gives the separate
    // STATUS_ATTACH_FAILED, also on private data.
    other.attach(util::String(dir_.path().c_str()), false);  // a directory
    EXPECT_EQ(Host::STATUS_ATTACH_FAILED, other.getStatus());
    EXPECT_TRUE(other.usesPrivateData());
    EXPECT_TRUE(log_.has("Could not create or attach to shared memory segment. Using private data instead."));
}

TEST_F(HostTest, FirstStatusStaysUntilCleared) {
    // The first non-zero status is kept and later ones are ignored until 0 clears it. Traced: 2
    // then 3 leaves 2, then 0, and then 3 is taken.
    host_.setStatus(2);
    host_.setStatus(3);
    EXPECT_EQ(2, host_.getStatus());
    host_.setStatus(0);
    EXPECT_EQ(0, host_.getStatus());
    host_.setStatus(3);
    EXPECT_EQ(3, host_.getStatus());
}

TEST_F(HostTest, SegmentOfAnotherLayoutWithActiveMasterIsReportedAtAttach) {
    ma::SegmentWriter writer(path_, HEAP, 0600);
    writer.initialize(ma::SegmentWriter::makeStamp());
    writer.publish(treeWithServer(11));
    // An older layout with the master marked active is reported at attach time, before any
    // checkForUpdate runs.
    writer.inject(Fault::OlderLayoutMasterActive);
    host_.attach(util::String(path_.c_str()), false);
    EXPECT_EQ(Host::STATUS_MASTER_ON_OTHER_LAYOUT, host_.getStatus());
}

// --- the reader's status paths --------------------------------------------------------------

struct ReaderCase {
    // Injected after a good first read of server 11, so each case starts from a known
    // configuration.
    Fault fault;
    bool read;                   // checkForUpdate's answer
    apr_int32_t status;          // what it wrote (10: nothing)
    const char* level;           // level of the message it logged
    const char* message;         // the start of that message
    apr_int32_t serverIdAfter;   // the configuration in force afterwards
};

class ReaderStatusTest : public HostTest, public ::testing::WithParamInterface<ReaderCase> {};

// Each case goes through a good read, a fault, one check, then a repair and a publication of
// server 22, which proves that no fault leaves the host stuck.
TEST_P(ReaderStatusTest, FaultGivesItsStatusAndTheHostRecovers) {
    const ReaderCase& c = GetParam();
    startAndRead();
    writer_->inject(c.fault);

    apr_int32_t status = UNTOUCHED;
    EXPECT_EQ(c.read, host_.checkForUpdate(&status));
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.serverIdAfter, serverIdOf(host_.getConfiguration()));
    bool logged = false;
    for (const bxtest::LogCapture::Line& line : log_.entries()) {
        // rfind with position 0 is a starts-with test. Every line with that prefix must carry the
        // expected level, not just the first one.
        if (line.message.rfind(c.message, 0) == 0) {
            EXPECT_EQ(c.level, line.level);
            logged = true;
        }
    }
    EXPECT_TRUE(logged) << "no line starting with: " << c.message;

    // Once the master agent repairs the segment and publishes again, the next check reads it.
    writer_->heal();
    writer_->publish(treeWithServer(22));
    status = UNTOUCHED;
    EXPECT_TRUE(host_.checkForUpdate(&status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(22, serverIdOf(host_.getConfiguration()));
}

// A serverIdAfter of 11 means the previous snapshot stays in force. 0 means it was replaced by a
// default configuration. Cases with status 10 are passing conditions that write nothing, such as a
// held spinlock, an update in progress or invalid data. A new stamp with the same revision forces
// a re-read.
const ReaderCase READER_CASES[] = {
    {Fault::BadMagic, false, 7, "warning", "Config data in shared memory corrupted, not synchronizing", 11},
    {Fault::BadSecondMagic, false, 7, "warning", "Config data in shared memory corrupted, not synchronizing", 11},
    {Fault::OlderLayoutMasterActive, false, 1, "warning", "Detected version mismatch in shared memory segment", 0},
    // This process read a revision before: no first start, so a mismatch even while inactive.
    {Fault::OlderLayoutMasterInactive, false, 1, "warning", "Detected version mismatch in shared memory segment", 0},
    {Fault::UsedSizeAboveHeap, false, 6, "warning", "The used heap in the shared memory segment is larger", 11},
    // A negative used size is a huge one: refused before anything is copied.
    {Fault::NegativeUsedSize, false, 6, "warning", "The used heap in the shared memory segment is larger", 11},
    {Fault::RevisionBack, false, 7, "severe", "Shared memory corruption -- revision unexpectedly decreased", 11},
    {Fault::GarbageTree, false, 7, "severe", "checkForUpdate(): BufferCorruptionException while synchronizing", 11},
    {Fault::SpinlockHeld, false, 10, "fine", "Could not acquire configuration spinlock after 10 tries", 11},
    {Fault::UpdateInProgress, false, 10, "fine", "Shared memory update in progress => cannot update right now", 11},
    {Fault::NotValid, false, 10, "finer", "Shared memory data not valid right now, not synchronizing", 11},
    {Fault::NewStampSameRevision, true, 0, "fine", "Master agent got restarted => re-reading shared memory", 11},
};

// Each case is named after its fault, so a failure names the fault instead of an index.
INSTANTIATE_TEST_SUITE_P(Faults, ReaderStatusTest, ::testing::ValuesIn(READER_CASES),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                             return std::string(ma::SegmentWriter::faultName(info.param.fault));
                         });

// After a decrease the stored revision drops to 0. The writer's lower revision then looks newer
// than 0, so the next check reads it and adopts it.
TEST_F(HostTest, RevisionDecreaseIsForgottenAndTheLowerRevisionReadAsNew) {
    startAndRead();
    writer_->publish(treeWithServer(12));
    ASSERT_TRUE(host_.checkForUpdate());
    writer_->inject(Fault::RevisionBack);
    EXPECT_FALSE(host_.checkForUpdate());
    EXPECT_EQ(0, host_.getRevision());
    EXPECT_TRUE(host_.checkForUpdate());
    EXPECT_EQ(static_cast<apr_int32_t>(writer_->revision()), host_.getRevision());
}

// A tree that fails to parse is not retried while the revision stays the same. The second check
// writes nothing and adds no second log line.
TEST_F(HostTest, BrokenTreeIsNotReadAgainUntilTheNextPublication) {
    startAndRead();
    writer_->inject(Fault::GarbageTree);
    apr_int32_t status = UNTOUCHED;
    EXPECT_FALSE(host_.checkForUpdate(&status));
    EXPECT_EQ(7, status);
    status = UNTOUCHED;
    EXPECT_FALSE(host_.checkForUpdate(&status));
    EXPECT_EQ(UNTOUCHED, status);
    EXPECT_EQ(1, log_.count("BufferCorruptionException"));
}

// Three failed checks in a row log the warning once. Only after a good read clears the condition
// does a new occurrence log it again, making two.
TEST_F(HostTest, HeapWarningOnceUntilTheConditionClears) {
    startAndRead();
    for (int i = 0; i < 3; ++i) {
        writer_->inject(Fault::UsedSizeAboveHeap);
        EXPECT_FALSE(host_.checkForUpdate());
    }
    EXPECT_EQ(1, log_.count("The used heap in the shared memory segment is larger"));
    writer_->heal();
    writer_->publish(treeWithServer(22));
    EXPECT_TRUE(host_.checkForUpdate());
    writer_->inject(Fault::UsedSizeAboveHeap);
    EXPECT_FALSE(host_.checkForUpdate());
    EXPECT_EQ(2, log_.count("The used heap in the shared memory segment is larger"));
}

// While the layouts differ the default configuration is built once, not on every request.
TEST_F(HostTest, LayoutMismatchBuildsTheDefaultOncePerEpisode) {
    startAndRead();
    writer_->inject(Fault::OlderLayoutMasterActive);
    apr_int32_t status = UNTOUCHED;
    EXPECT_FALSE(host_.checkForUpdate(&status));
    EXPECT_EQ(1, status);
    // The default built at the mismatch must be the same object through three more revisions. It
    // is not bound to the segment's counters.
    const cfg::SnapshotRef first = host_.getConfiguration();
    for (int i = 0; i < 3; ++i) {
        writer_->bumpRevision();
        status = UNTOUCHED;
        EXPECT_FALSE(host_.checkForUpdate(&status));
        EXPECT_EQ(1, status);
        EXPECT_EQ(first.get(), host_.getConfiguration().get());
    }
    EXPECT_EQ(1, log_.count("Detected version mismatch"));
    EXPECT_FALSE(first->isBound());

    writer_->heal();
    writer_->publish(treeWithServer(22));
    EXPECT_TRUE(host_.checkForUpdate());
    // A new mismatch after a good read starts a new episode, which builds a new default and logs
    // again.
    writer_->inject(Fault::OlderLayoutMasterActive);
    EXPECT_FALSE(host_.checkForUpdate());
    EXPECT_NE(first.get(), host_.getConfiguration().get());
    EXPECT_EQ(2, log_.count("Detected version mismatch"));
}

TEST_F(HostTest, MismatchBeforeTheMasterStartsIsTheFirstStartAfterAnUpdate) {
    ma::SegmentWriter writer(path_, HEAP, 0600);
    // The second argument leaves the master inactive, so a worker that has never read a revision
    // treats the older layout as a first start after an update. That is logged at info level with
    // status 0 instead of being reported as a mismatch.
    writer.initialize(ma::SegmentWriter::makeStamp(), false);
    writer.publish(treeWithServer(11));
    writer.inject(Fault::OlderLayoutMasterInactive);
    host_.attach(util::String(path_.c_str()), false);
    EXPECT_EQ(0, host_.getStatus());
    apr_int32_t status = UNTOUCHED;
    EXPECT_FALSE(host_.checkForUpdate(&status));
    EXPECT_EQ(0, status);
    EXPECT_EQ("info", log_.levelOf("Detected shared memory version mismatch on worker startup while master still "
                                   "inactive: assuming first startup after an agent update. Not syncing, waiting for "
                                   "master to start up. (SHM version 6.5.0.100, this agent's version 7.0.0.368)"));
}

// Nothing new: no lock is taken and nothing is read, whatever the data area holds.
TEST_F(HostTest, UnchangedCheckTakesNoLockAndReadsNothing) {
    startAndRead();
    // The spinlock is held and the data area is no longer a tree, so any lock attempt or read
    // would show up as a log line or a changed configuration.
    writer_->setSpinlock(true);
    writer_->setWord(ma::SegmentWriter::DATA_OFFSET + 4, 0x7fffffffu);  // the data are no longer a tree

    // held makes sure the other thread owns the configuration lock before the check starts. done
    // keeps it held until the wait is over, so a check that took the lock would block and time
    // out.
    std::promise<void> held;
    std::promise<void> done;
    std::thread holder([this, &held, &done] {
        util::AutoLock<util::Mutex> guard(&host_.getConfigurationLock());
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    auto check = std::async(std::launch::async, [this] {
        apr_int32_t status = UNTOUCHED;
        const bool read = host_.checkForUpdate(&status);
        return !read && status == UNTOUCHED;
    });
    // finished is captured before done is released. Releasing first would let a blocked check
    // finish and hide the wait.
    const bool finished = check.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    done.set_value();
    holder.join();
    ASSERT_TRUE(finished) << "the unchanged check waited for the configuration lock";
    EXPECT_TRUE(check.get());
    EXPECT_FALSE(log_.contains("spinlock"));
    EXPECT_EQ(11, serverIdOf(host_.getConfiguration()));
}

TEST_F(HostTest, SnapshotHeldAcrossAPublicationKeepsItsValues) {
    startAndRead();
    // The held reference keeps the old root alive with its values after the host moves to the new
    // publication.
    const cfg::SnapshotRef held = host_.getConfiguration();
    writer_->publish(treeWithServer(22));
    ASSERT_TRUE(host_.checkForUpdate());
    EXPECT_EQ(11, held->serverId.value);
    EXPECT_EQ(1u, held->phpConfig.internalFunctions.value.size());
    EXPECT_EQ(22, serverIdOf(host_.getConfiguration()));
}

TEST_F(HostTest, PublishedTreeReadsBackAsWritten) {
    // The key is set before the host reads anything so that digest-dependent parts of the
    // non-default tree decode with the key the tree was written with.
    agent::JsAgentFeature::setDigestKey(util::String("key shared by master agent and workers"));
    startAndRead();
    const ma::ConfigTree tree = ma::TreeWriter::nonDefaultTree();
    writer_->publish(tree);
    ASSERT_TRUE(host_.checkForUpdate());
    // The segment holds exactly what the tree writer produced, and expectRootEquals then compares
    // every field of the parsed root with the tree.
    EXPECT_EQ(ma::TreeWriter::write(tree), writer_->data());
    const cfg::SnapshotRef snapshot = host_.getConfiguration();
    bxtest::expectRootEquals(tree, *snapshot);
}

// The owner's edits land on each new root before any reader can take it, never on a root a
// reader already holds.
TEST_F(HostTest, TheEditorChangesEachNewRootBeforeAnyReaderHasIt) {
    std::vector<const cfg::WebserverConfiguration*> edited;
    // The editor runs once for each new root before getConfiguration hands it out. Traced: 11 +
    // 1000 = 1011 for the first root, and 22 + 1000 = 1022 for the second, while the held root
    // stays at 1011.
    host_.setConfigurationEditor([&](cfg::WebserverConfiguration& configuration) {
        edited.push_back(&configuration);
        configuration.serverId.value += 1000;
    });
    writer_.reset(new ma::SegmentWriter(path_, HEAP, 0600));
    writer_->initialize(ma::SegmentWriter::makeStamp());
    writer_->publish(treeWithServer(11));
    host_.attach(util::String(path_.c_str()), false);
    ASSERT_TRUE(host_.checkForUpdate());
    const cfg::SnapshotRef held = host_.getConfiguration();
    ASSERT_EQ(1u, edited.size());
    EXPECT_EQ(edited[0], held.get());
    EXPECT_EQ(1011, held->serverId.value);

    writer_->publish(treeWithServer(22));
    ASSERT_TRUE(host_.checkForUpdate());
    ASSERT_EQ(2u, edited.size());
    EXPECT_NE(held.get(), edited[1]);
    EXPECT_EQ(1011, held->serverId.value);
    EXPECT_EQ(1022, serverIdOf(host_.getConfiguration()));
}

TEST_F(HostTest, RevisionCheckTellsAThreadWhetherItAppliedTheCurrentRevision) {
    startAndRead();
    apr_int32_t revision = 0;
    apr_int32_t stamp = 0;
    // When the passed revision and stamp differ from the current ones, the call returns false and
    // copies the current values into them. The same call repeated with those values then returns
    // true.
    EXPECT_FALSE(host_.checkRevision(&revision, &stamp));
    EXPECT_EQ(host_.getRevision(), revision);
    EXPECT_EQ(host_.getStamp(), stamp);
    EXPECT_TRUE(host_.checkRevision(&revision, &stamp));
}

TEST_F(HostTest, DumpShowsTheRevision) {
    startAndRead();
    host_.dump();
    EXPECT_TRUE(log_.has("Web server configurations:"));
    // One publication leaves revision 1, which the dump prints on its Revision line.
    EXPECT_NE(std::string::npos, log_.line("Revision").find(" 1"));
    EXPECT_TRUE(log_.has("Web server configuration"));
}

// --- the writer -----------------------------------------------------------------------------

TEST_F(HostTest, PublisherAndReaderShareTheSegment) {
    Host publisher(log_.get());
    publisher.setDirectives(directivesWithHeap(HEAP));
    publisher.setLockSettings(quickLocks());
    // Attaching with true makes this host the master side: it initialises the fresh file, marks
    // the master active and writes initial data.
    publisher.attach(util::String(path_.c_str()), true);
    EXPECT_TRUE(log_.has("Initializing config data in fresh shared memory file " + path_ + "."));
    ma::SegmentWriter view(path_, HEAP, 0600);
    EXPECT_EQ(1u, view.word(8068));  // master active
    EXPECT_GT(view.usedSize(), 0u);

    const ma::Bytes tree = ma::TreeWriter::write(treeWithServer(33));
    // put moves the position to the end, and flip resets it to 0 with the limit at the size, so
    // deserialize reads the tree from its start.
    agent::communication::ByteBuffer bytes(static_cast<apr_uint32_t>(tree.size()));
    bytes.put(tree.data(), static_cast<apr_uint32_t>(tree.size()));
    bytes.flip();
    publisher.deserialize(bytes);
    // updated() publishes what deserialize loaded: revision 1, with the update flag and spinlock
    // both released afterwards.
    EXPECT_EQ(Host::WRITE_OK, publisher.updated());
    EXPECT_EQ(1u, view.revision());
    EXPECT_EQ(0u, view.word(36));  // the update flag is cleared again
    EXPECT_EQ(0u, view.word(24));  // and so is the spinlock

    host_.attach(util::String(path_.c_str()), false);
    EXPECT_TRUE(host_.checkForUpdate());
    EXPECT_EQ(33, serverIdOf(host_.getConfiguration()));
    // What the publisher wrote is its own encoding of the root it read.
    agent::communication::ByteBuffer encoded(HEAP);
    // Only the bytes up to the position are compared, so the rest of the HEAP-sized buffer does
    // not matter.
    publisher.serialize(encoded);
    EXPECT_EQ(ma::Bytes(encoded.array(), encoded.array() + encoded.position()), view.data());
}

TEST_F(HostTest, WriterRefusesWhenSomeoneElseChangedTheSegment) {
    Host publisher(log_.get());
    publisher.setDirectives(directivesWithHeap(HEAP));
    publisher.attach(util::String(path_.c_str()), true);
    ma::SegmentWriter view(path_, HEAP, 0600);

    // A changed stamp means another writer restarted the segment, so publishing is refused.
    view.restart(view.stamp() + 1);
    EXPECT_EQ(Host::WRITE_CONFLICT, publisher.updated());
    EXPECT_TRUE(log_.contains("Someone else is modifying SHM -- timestamp unexpectedly changed"));

    // Writing 50 into the word that the log reports as the revision makes it jump. After one
    // refusal the writer adopts 50 and publishes 51.
    view.setWord(48, 50);
    EXPECT_EQ(Host::WRITE_CONFLICT, publisher.updated());
    EXPECT_TRUE(log_.contains("Someone else is modifying SHM -- revision unexpectedly increased (is: 50"));
    EXPECT_EQ(Host::WRITE_OK, publisher.updated());
    EXPECT_EQ(51u, view.revision());
}

TEST_F(HostTest, WriterOverwritesAHeldSpinlockAfterItsAttempts) {
    Host publisher(log_.get());
    publisher.setDirectives(directivesWithHeap(HEAP));
    publisher.setLockSettings(quickLocks());
    publisher.attach(util::String(path_.c_str()), true);
    ma::SegmentWriter view(path_, HEAP, 0600);
    view.setSpinlock(true);
    // With the lock still held after the quick attempts, the writer publishes anyway, logs a
    // warning and leaves the spinlock word clear.
    EXPECT_EQ(Host::WRITE_OK, publisher.updated());
    EXPECT_EQ("warning", log_.levelOf("Could not lock shared memory. Overwriting without lock."));
    EXPECT_EQ(0u, view.word(24));
}

TEST_F(HostTest, WriterReportsAHeapTooSmall) {
    Host publisher(log_.get());
    publisher.setDirectives(directivesWithHeap(64));
    // A 64-byte heap cannot hold the data: attach already logs this, and updated() writes nothing,
    // leaving the used size 0 and the segment marked not valid.
    publisher.attach(util::String(path_.c_str()), true);
    EXPECT_TRUE(log_.contains("The shared memory file is too small. Use the sharedmemoryheapsize directive"));
    EXPECT_EQ(Host::WRITE_TOO_SMALL, publisher.updated());
    ma::SegmentWriter view(path_, 64, 0600);
    EXPECT_EQ(0u, view.usedSize());
    EXPECT_EQ(0u, view.word(8072));  // not valid
    EXPECT_EQ(0u, view.word(36));
}

TEST_F(HostTest, DeactivationPublishesAndClearsMasterActive) {
    Host publisher(log_.get());
    publisher.setDirectives(directivesWithHeap(HEAP));
    publisher.attach(util::String(path_.c_str()), true);
    ma::SegmentWriter view(path_, HEAP, 0600);
    ASSERT_EQ(1u, view.word(8068));
    // Deactivating publishes one final revision and clears master active. A reader then gets a
    // configuration with request capture off.
    publisher.deactivate();
    EXPECT_EQ(0u, view.word(8068));
    EXPECT_EQ(1u, view.revision());

    host_.attach(util::String(path_.c_str()), false);
    ASSERT_TRUE(host_.checkForUpdate());
    EXPECT_FALSE(host_.getConfiguration()->wsSensorConfig.captureRequests.value);
}

// A second host on the same process's segment shares the mapping and its counters.
TEST_F(HostTest, SecondHostSharesTheSegment) {
    startAndRead();
    Host second(log_.get());
    second.setDirectives(directivesWithHeap(HEAP));
    // An empty path together with the first host attaches to that host's mapping. Ids then come
    // from one counter, so the two hosts give out consecutive values.
    second.attach(util::String(""), false, &host_);
    EXPECT_EQ(0, second.getStatus());
    EXPECT_FALSE(second.usesPrivateData());
    ASSERT_TRUE(second.checkForUpdate());
    const apr_uint32_t first = host_.getConfiguration()->nextTagId();
    EXPECT_EQ(first + 1, second.getConfiguration()->nextTagId());
}

// --- counters -------------------------------------------------------------------------------

TEST_F(HostTest, CountersOfTheSegment) {
    // Before any attach, the sequences report their all-ones and -1 values and the change counter
    // is 0. Triggering at that point must not fail.
    EXPECT_EQ(0xffffffffu, host_.nextSharedSequence());
    EXPECT_EQ(-1, host_.getSharedSequence());
    EXPECT_EQ(0, host_.getChangeCounter());
    host_.trigger();

    startAndRead();
    // These raw words are set to their top values, and the expected results pin the arithmetic the
    // host does on them.
    writer_->setWord(12088, 0xffffffffu);
    host_.trigger();
    EXPECT_EQ(1, host_.getChangeCounter());
    writer_->setWord(8060, 0x7fffffffu);
    EXPECT_EQ(0u, host_.nextSharedSequence());
    EXPECT_EQ(1, host_.getSharedSequence());
}

// Tag ids and serial numbers come from the segment: unique across the threads of a process.
TEST_F(HostTest, IdsAreUniqueAcrossThreads) {
    startAndRead();
    // 4 threads times 5000 calls must give 20000 distinct tag ids and 20000 distinct serials, and
    // serial 0 is never handed out.
    const int threads = 4;
    const int perThread = 5000;
    std::vector<std::vector<apr_uint32_t>> tags(threads), serials(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t, &tags, &serials] {
            for (int i = 0; i < perThread; ++i) {
                cfg::SnapshotRef snapshot = host_.getConfiguration();
                tags[t].push_back(snapshot->nextTagId());
                serials[t].push_back(snapshot->nextSerialNumber());
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::set<apr_uint32_t> uniqueTags, uniqueSerials;
    for (int t = 0; t < threads; ++t) {
        uniqueTags.insert(tags[t].begin(), tags[t].end());
        uniqueSerials.insert(serials[t].begin(), serials[t].end());
    }
    EXPECT_EQ(static_cast<size_t>(threads * perThread), uniqueTags.size());
    EXPECT_EQ(static_cast<size_t>(threads * perThread), uniqueSerials.size());
    EXPECT_EQ(0u, uniqueSerials.count(0));
}

// ... and across the processes that map one segment.
TEST_F(HostTest, IdsAreUniqueAcrossForkedProcesses) {
    writer_.reset(new ma::SegmentWriter(path_, HEAP, 0600));
    writer_->initialize(ma::SegmentWriter::makeStamp());
    writer_->publish(treeWithServer(11));
    const int children = 2;
    const int perChild = 20000;
    std::vector<pid_t> pids;
    for (int c = 0; c < children; ++c) {
        const std::string out = dir_.file("ids" + std::to_string(c));
        // Each child attaches its own host, writes its ids to its own file and ends with _exit.
        // That skips the test framework's exit handling in the child and reports 0 for success, 1
        // for no read or 2 for a failed write.
        const pid_t pid = fork();
        ASSERT_NE(-1, pid);
        if (pid == 0) {
            int code = 1;
            {
                // The host and the file live in an inner scope so the file is flushed and closed
                // before _exit, which runs no destructors.
                Host worker(nullptr);
                worker.setDirectives(directivesWithHeap(HEAP));
                worker.attach(util::String(path_.c_str()), false);
                if (worker.checkForUpdate()) {
                    cfg::SnapshotRef snapshot = worker.getConfiguration();
                    std::ofstream file(out);
                    for (int i = 0; i < perChild; ++i) {
                        file << snapshot->nextTagId() << ' ' << snapshot->nextSerialNumber() << '\n';
                    }
                    code = file ? 0 : 2;
                }
            }
            _exit(code);
        }
        pids.push_back(pid);
    }
    // Each child must exit normally with code 0 before its file is read, so a crashed child fails
    // here instead of giving short counts.
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(0, WEXITSTATUS(status));
    }
    std::set<apr_uint32_t> tags, serials;
    for (int c = 0; c < children; ++c) {
        std::ifstream file(dir_.file("ids" + std::to_string(c)));
        apr_uint32_t tag = 0;
        apr_uint32_t serial = 0;
        while (file >> tag >> serial) {
            tags.insert(tag);
            serials.insert(serial);
        }
    }
    // 2 children times 20000 ids must all be distinct, which proves the counters are shared
    // through the segment and not per process.
    EXPECT_EQ(static_cast<size_t>(children * perChild), tags.size());
    EXPECT_EQ(static_cast<size_t>(children * perChild), serials.size());
    // The counters stand where the two processes left them together.
    EXPECT_EQ(static_cast<apr_uint32_t>(1 + children * perChild), writer_->word(20092));
}

}  // namespace
