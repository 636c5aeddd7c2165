// The configuration root: reading revisions into counted snapshots, the debug flags and clock
// it applies to the process, binding to the segment's shared counters, and its lookups.

#include <gtest/gtest.h>

#include <apr_atomic.h>
#include <apr_pools.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/communication/Buffer.h"
#include "agent/communication/ByteBuffer.h"
#include "support/FakeConfigurationHost.h"
#include "support/TempDir.h"
#include "support/LogCapture.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/ApplicationConfiguration.h"
#include "technology/ws/config/SharedCounters.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/config/WebserverConfigurationAttribute.h"
#include "util/Bin.h"
#include "util/Exceptions.h"
#include "util/Header.h"
#include "util/SharedMemory.h"
#include "util/Url.h"
#include "util/UrlPattern.h"

namespace cfg = technology::ws::config;
namespace ws = technology::ws;
using bxtest::FakeConfigurationHost;
using Bytes = std::vector<unsigned char>;

namespace {

// Size of each zero-filled segment the tests bind counters to; the two-process test also uses it
// as the offset where its result area begins, so the ids never overwrite the counter cells.
const size_t SEGMENT_BYTES = 20112;

// The data area as the master agent writes it: the host's count 1, then the root.
Bytes dataOf(const cfg::WebserverConfiguration& root) {
    // 1u << 22 is 4 MiB of capacity; only the bytes up to position() are copied out, so the
    // result's length is exactly what serialize wrote plus the leading count.
    agent::communication::ByteBuffer buffer(1u << 22);
    // The leading 1 is the host's child count, which a host read, and the decoding test by hand,
    // consume before the root's own bytes.
    buffer.putInt(1);
    root.serialize(buffer);
    return Bytes(buffer.array(), buffer.array() + buffer.position());
}

// Stores serverId in both serverId and phpConfig.autosensorRate, so any snapshot whose two fields
// differ was assembled from two revisions; the debug entries and clock fields let a test steer
// what applying the revision does to the process.
Bytes revision(int serverId, const std::vector<std::string>& debugFlags = {}, int clockMode = 0,
               int clockModeArgument = -1) {
    // No log and no host: this root is only built to be serialized, never applied or bound.
    cfg::WebserverConfiguration root(nullptr, nullptr);
    root.serverId.value = serverId;
    root.phpConfig.autosensorRate.value = serverId;
    for (const std::string& flag : debugFlags) {
        root.debugFlags.value.add(util::String(flag.c_str()));
    }
    root.clockMode.value = clockMode;
    root.clockModeArgument.value = clockModeArgument;
    return dataOf(root);
}

// Counts the destruction of a root through a cleanup on its own pool.
apr_status_t countDestruction(void* counter) {
    static_cast<std::atomic<int>*>(counter)->fetch_add(1);
    return APR_SUCCESS;
}

void watchDestruction(const cfg::SnapshotRef& snapshot, std::atomic<int>* counter) {
    // The child cleanup is the no-op apr_pool_cleanup_null, so only the destruction of the
    // snapshot's own pool raises the counter, once per root.
    apr_pool_cleanup_register(snapshot->getPool(), counter, countDestruction, apr_pool_cleanup_null);
}

// Counts lines that contain part anywhere; a line holding it twice still counts once, so the
// result is a number of lines, not of occurrences.
int countContaining(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&part](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}

// True when one single line both starts with start and ends with end, so a label and its value may
// be separated by any padding the dump uses.
bool hasLine(const std::vector<std::string>& lines, const std::string& start, const std::string& end) {
    for (const std::string& line : lines) {
        // The size check keeps line.size() - end.size() from wrapping below zero on a line shorter
        // than end.
        if (line.compare(0, start.size(), start) == 0 && line.size() >= end.size() &&
            line.compare(line.size() - end.size(), end.size(), end) == 0) {
            return true;
        }
    }
    return false;
}

// Reinterprets the bytes at offset as a 32-bit counter cell; offsets come from the fake host's
// layout constants, and the vector must outlive every pointer handed out.
apr_uint32_t* cellAt(std::vector<unsigned char>& segment, size_t offset) {
    return reinterpret_cast<apr_uint32_t*>(segment.data() + offset);
}

// Every test starts from the built-in debug-flag word and leaves it so.
class RootTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so log and segment exist before host receives
    // log.get() and the segment's base address.
    RootTest() : segment(SEGMENT_BYTES, 0), host(log.get(), segment.data()) {}
    // Both arguments get the default, so the live debug-flag word and the ini copy that
    // getIniDebugFlags reports start out equal.
    void SetUp() override { ws::detail::resetDebugFlags(ws::DEFAULT_DEBUG_FLAGS, ws::DEFAULT_DEBUG_FLAGS); }
    // The debug-flag word belongs to the whole process, so any flag a test leaves set would leak
    // into every later test.
    void TearDown() override { ws::detail::resetDebugFlags(ws::DEFAULT_DEBUG_FLAGS, ws::DEFAULT_DEBUG_FLAGS); }

    bxtest::LogCapture log;
    std::vector<unsigned char> segment;
    FakeConfigurationHost host;
};

}  // namespace

TEST_F(RootTest, NeverReadRootWritesItsDefaultsAndReadsBackTheSame) {
    cfg::WebserverConfiguration fresh(nullptr, nullptr);
    const Bytes data = dataOf(fresh);
    // Only the first twelve bytes are pinned: the host count 1 that dataOf prepends, big-endian,
    // then the root's leading fields as a never-read root writes them.
    ASSERT_GE(data.size(), 12u);
    EXPECT_EQ(Bytes({0, 0, 0, 1, 0, 0, 0, 14, 0, 0, 0, 0}), Bytes(data.begin(), data.begin() + 12));

    // The host decodes the bytes into a new root and installs it as the current snapshot;
    // getConfiguration then hands out a counted reference to it.
    host.read(data);
    cfg::SnapshotRef snapshot = host.getConfiguration();
    ASSERT_TRUE(snapshot);
    // Serializing the decoded snapshot must give back the very same bytes, so no default is lost
    // or changed on the round trip.
    EXPECT_EQ(data, dataOf(*snapshot));
    EXPECT_EQ(0, snapshot->clockMode.value);
    EXPECT_EQ(-1, snapshot->clockModeArgument.value);
    EXPECT_FALSE(snapshot->overrideLogLevels.value);
    EXPECT_EQ(4, snapshot->consoleLogLevel.value);
    EXPECT_EQ(4, snapshot->fileLogLevel.value);
    EXPECT_FALSE(snapshot->defaultSensorConfig.captureCpuTimes.value);
    EXPECT_TRUE(snapshot->subAgentConfigurations.value.isEmpty());
    EXPECT_EQ(0, snapshot->serverId.value);
    // One application exists although none was added: a fresh root already carries the default
    // application.
    ASSERT_EQ(1u, snapshot->uemSensorConfig.applications.value.size());
    EXPECT_STREQ("Default inactive application", snapshot->uemSensorConfig.getDefaultApplication()->name.value.c_str());
}

TEST_F(RootTest, FailedReadKeepsThePreviousSnapshotAndAppliesNothing) {
    host.read(revision(5));
    // Keeps the cell pointer, not just the values, so the check below proves the failed reads left
    // the same snapshot installed rather than an equal copy.
    cfg::SnapshotCell* before = host.getConfiguration().getCell();

    // The broken revisions also carry a flag, which must not reach the process.
    Bytes shortCount = revision(6, {"debugautosensorNative=true"});
    // Overwrites the low byte of the second big-endian int, the count the case table calls the
    // root count, so the decoder sees 13 instead of what was written and reports a size mismatch.
    shortCount[7] = 13;
    Bytes truncated = revision(6, {"debugautosensorNative=true"});
    // Dropping the last three bytes leaves the final int incomplete, so decoding runs out of input
    // inside the last child.
    truncated.resize(truncated.size() - 3);
    struct Case {
        const char* name;
        Bytes data;
        const char* message;
    } cases[] = {
        {"root count 13", shortCount, "Cannot synchronize from shared memory: Attribute size mismatch."},
        {"cut in the last child", truncated, "buffer underflow: getInt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each read must throw BufferCorruptionException; any other exception escapes the loop and
        // fails the test outright.
        try {
            host.read(c.data);
            ADD_FAILURE() << "read did not fail";
        } catch (const agent::communication::Buffer::BufferCorruptionException& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        cfg::SnapshotRef current = host.getConfiguration();
        EXPECT_EQ(before, current.getCell());
        EXPECT_EQ(5, current->serverId.value);
        // The autosensor flag carried by the broken revision stays unset, so nothing from a failed
        // read is applied to the process.
        EXPECT_FALSE(ws::isDebugFlagSet(ws::DEBUG_FLAG_AUTOSENSOR));
    }
}

TEST_F(RootTest, HeldSnapshotKeepsItsRevisionAndTheOldRootDiesWithItsLastRelease) {
    host.read(revision(1));
    std::atomic<int> destroyed{0};
    // Watches revision 1's root, which will be replaced while the reader below still holds it.
    watchDestruction(host.getConfiguration(), &destroyed);

    std::promise<void> holding;
    std::promise<void> released;
    std::promise<void> newRevisionRead;
    std::shared_future<void> go = newRevisionRead.get_future().share();
    std::atomic<int> seenAfterNewRevision{-1};
    // The reader takes its snapshot before revision 2 arrives and only reads it after, so it
    // proves a held snapshot is not rewritten in place.
    std::thread reader([&] {
        cfg::SnapshotRef snapshot = host.getConfiguration();
        holding.set_value();
        go.wait();
        // Packs both fields as serverId * 100 + autosensorRate: revision 1 gives 1 * 100 + 1 =
        // 101, and any mix with revision 2 would give 102 or 201.
        seenAfterNewRevision = snapshot->serverId.value * 100 + snapshot->phpConfig.autosensorRate.value;
        // This is the last reference to revision 1's root, so its pool cleanup runs here, before
        // released is signalled.
        snapshot.release();
        released.set_value();
    });
    // Waiting here guarantees the reader holds revision 1 before revision 2 replaces it.
    holding.get_future().wait();
    host.read(revision(2));
    EXPECT_EQ(2, host.getConfiguration()->serverId.value);
    EXPECT_EQ(0, destroyed.load());  // still held by the reader
    newRevisionRead.set_value();
    released.get_future().wait();
    reader.join();
    EXPECT_EQ(101, seenAfterNewRevision.load());
    EXPECT_EQ(1, destroyed.load());
}

TEST_F(RootTest, ReadersNeverSeeAMixedOrDeletedRootWhileRevisionsArrive) {
    const int REVISIONS = 40;
    const int READERS = 4;
    std::atomic<int> destroyed{0};
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<long> snapshots{0};
    // Counts per reader, so the handshake below can wait for each thread individually rather than
    // for the total.
    std::array<std::atomic<long>, READERS> taken{};  // snapshots of each reader
    host.read(revision(0));
    // Only revision 0's root is watched here; every later one is watched right after it is read.
    watchDestruction(host.getConfiguration(), &destroyed);

    std::vector<std::thread> readers;
    for (int t = 0; t < READERS; ++t) {
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                cfg::SnapshotRef snapshot = host.getConfiguration();
                // serverId and autosensorRate were written from the same number, so a difference
                // means a torn or mixed root.
                if (snapshot->serverId.value != snapshot->phpConfig.autosensorRate.value) {
                    ++mixed;
                }
                ++snapshots;
                ++taken[t];
            }
        });
    }
    // However busy the machine, every reader runs before the first revision and takes another
    // snapshot after each one: the revisions always arrive while readers read.
    auto everyReaderTakesOneMore = [&] {
        std::array<long, READERS> before{};
        for (int t = 0; t < READERS; ++t) {
            before[t] = taken[t].load();
        }
        for (int t = 0; t < READERS; ++t) {
            // Spins until reader t has taken at least one snapshot after the revision just read;
            // yielding lets the readers run on a loaded machine.
            while (taken[t].load() == before[t]) {
                std::this_thread::yield();
            }
        }
    };
    everyReaderTakesOneMore();
    for (int i = 1; i < REVISIONS; ++i) {
        host.read(revision(i));
        watchDestruction(host.getConfiguration(), &destroyed);
        everyReaderTakesOneMore();
    }
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(0, mixed.load());
    EXPECT_GT(snapshots.load(), 0);
    // Revisions 0 to 38 have been replaced and, with all readers joined, released: 39 deaths,
    // while revision 39 is still installed.
    EXPECT_EQ(REVISIONS - 1, destroyed.load());
    {
        // resetSnapshot runs with the host's configuration lock held; it drops the last installed
        // root, bringing the count to 40 and leaving getConfiguration empty.
        util::AutoLock<util::Mutex> guard(&host.getConfigurationLock());
        host.attribute.resetSnapshot();
    }
    EXPECT_EQ(REVISIONS, destroyed.load());
    EXPECT_FALSE(host.getConfiguration());
}

TEST_F(RootTest, AttributeWithoutConfigurationWritesDefaultsAndCanBeResetOrInstalled) {
    cfg::WebserverConfigurationAttribute attribute(nullptr);
    EXPECT_FALSE(attribute.getSnapshot());
    agent::communication::ByteBuffer buffer(1u << 20);
    // With no snapshot installed the attribute still writes a full default root instead of
    // nothing.
    attribute.serialize(buffer);
    cfg::WebserverConfiguration fresh(nullptr, nullptr);
    const Bytes defaults = dataOf(fresh);
    // The attribute writes no host count, so its output is four bytes shorter than dataOf's and
    // matches it from byte four on.
    ASSERT_EQ(defaults.size() - 4, buffer.position());
    EXPECT_EQ(0, std::memcmp(defaults.data() + 4, buffer.array(), 16));

    cfg::WebserverConfiguration* installed = new cfg::WebserverConfiguration(nullptr, nullptr);
    installed->serverId.value = 9;
    // The attribute takes the raw pointer into its snapshot cell; the test never deletes it,
    // ownership passes with install.
    attribute.install(installed);
    cfg::SnapshotRef held = attribute.getSnapshot();
    EXPECT_EQ(installed, held.get());
    attribute.resetSnapshot();
    EXPECT_FALSE(attribute.getSnapshot());
    // The held reference keeps the root alive after the attribute drops it.
    EXPECT_EQ(9, held->serverId.value);  // the held root lives on
}

// Per the table, names and values match case-insensitively; a missing name, value or '=' is
// unparsable; a value other than true or false is a bad value; an unknown name ending in Native is
// reported and leaves the flag as it was; names without that suffix are ignored without a warning.
TEST_F(RootTest, DebugFlagEntries) {
    struct Case {
        const char* entry;
        bool iniSet;        // 0x200 in the ini copy before the revision
        bool expectSet;     // 0x200 afterwards
        const char* logged;  // the warning, or empty for none
    } cases[] = {
        {"debugautosensorNative=true", false, true, ""},
        {"DEBUGAUTOSENSORNATIVE=FALSE", true, false, ""},
        {"debugautosensornative=True", false, true, ""},
        {"=true", false, false, "Unparsable debug flag received: =true"},
        {"debugautosensorNative=", false, false, "Unparsable debug flag received: debugautosensorNative="},
        {"debugautosensorNative", false, false, "Unparsable debug flag received: debugautosensorNative"},
        {"debugautosensorNative=yes", false, false,
         "Unparsable debug flag value received: debugautosensorNative=yes"},
        {"fooNative=true", false, false, "Unknown debug flag received: fooNative=true"},
        {"barnative=false", true, true, "Unknown debug flag received: barnative=false"},
        {"foo=true", false, false, ""},
        {"debugautosensor=true", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The flag's starting state comes from the case, so a rejected entry can be seen to leave
        // it unchanged, as barnative=false does with the flag set.
        const uint64_t start = ws::DEFAULT_DEBUG_FLAGS | (c.iniSet ? ws::DEBUG_FLAG_AUTOSENSOR : 0);
        ws::detail::resetDebugFlags(start, start);
        bxtest::LogCapture caseLog;
        // No host: applyDebugFlagEntries is called directly, without a read or apply step.
        cfg::WebserverConfiguration root(caseLog.get(), nullptr);
        root.debugFlags.value.add(util::String(c.entry));
        root.applyDebugFlagEntries();
        EXPECT_EQ(c.expectSet, ws::isDebugFlagSet(ws::DEBUG_FLAG_AUTOSENSOR));
        const std::vector<std::string> messages = caseLog.messages();
        // Both warning forms are counted, so an unexpected warning of either kind is caught, not
        // only the one the case names.
        const int warnings = countContaining(messages, "debug flag received") +
                             countContaining(messages, "debug flag value received");
        // An empty logged string marks a case that must produce no warning at all.
        if (*c.logged == '\0') {
            EXPECT_EQ(0, warnings);
        } else {
            EXPECT_EQ(1, warnings);
            EXPECT_EQ(1, countContaining(messages, c.logged));
        }
        EXPECT_EQ(start, ws::getIniDebugFlags());  // the ini copy is never changed
    }
}

TEST_F(RootTest, BadEntriesDoNotStopTheRestOfTheList) {
    cfg::WebserverConfiguration root(log.get(), nullptr);
    // An unparsable entry and one with a bad value come first; the valid entry after them must
    // still take effect.
    root.debugFlags.value.add("=x");
    root.debugFlags.value.add("debugtrafficNative=maybe");
    root.debugFlags.value.add("debugautosensorNative=true");
    root.applyDebugFlagEntries();
    EXPECT_TRUE(ws::isDebugFlagSet(ws::DEBUG_FLAG_AUTOSENSOR));
    // The bad value maybe leaves the traffic flag as it was instead of switching it either way.
    EXPECT_FALSE(ws::isDebugFlagSet(ws::DEBUG_FLAG_TRAFFIC));
}

TEST_F(RootTest, RevisionWithoutEntriesRestoresTheIniValue) {
    // The second entry also makes the snapshot's time provider verbose, which the next revision
    // must undo.
    host.read(revision(1, {"debugautosensorNative=true", "debugtimeprovideronsubagentNative=true"}));
    EXPECT_TRUE(ws::isDebugFlagSet(ws::DEBUG_FLAG_AUTOSENSOR));
    EXPECT_TRUE(host.getConfiguration()->getTimeProvider().isVerbose());
    // Revision 2 carries no entries, and the flags fall back to the ini copy rather than keeping
    // revision 1's values.
    host.read(revision(2));
    EXPECT_FALSE(ws::isDebugFlagSet(ws::DEBUG_FLAG_AUTOSENSOR));
    EXPECT_FALSE(host.getConfiguration()->getTimeProvider().isVerbose());

    // Now the ini copy itself has autosensor set, so restoring it turns the flag back on.
    const uint64_t ini = ws::DEFAULT_DEBUG_FLAGS | ws::DEBUG_FLAG_AUTOSENSOR;
    ws::detail::resetDebugFlags(ini, ini);
    host.read(revision(3, {"DEBUGAUTOSENSORNATIVE=FALSE"}));
    EXPECT_FALSE(ws::isDebugFlagSet(ws::DEBUG_FLAG_AUTOSENSOR));
    // After an explicit false, a revision without entries brings back the ini value true.
    host.read(revision(4));
    EXPECT_TRUE(ws::isDebugFlagSet(ws::DEBUG_FLAG_AUTOSENSOR));
}

// Decoding a revision builds the tree and nothing else; the host's apply step is what merges
// the debug flags into the process-wide word and sets up the clock.
TEST_F(RootTest, DecodingLeavesTheProcessAloneApplyingChangesIt) {
    const Bytes data = revision(1, {"debugautosensorNative=true", "debugtimeprovideronsubagentNative=true"},
                                util::TimeProvider::TIMER_STANDARD, -1);
    // Wraps the revision bytes so the root can be decoded by hand, without a host and without its
    // apply step.
    util::Bin bin(data.data(), static_cast<unsigned>(data.size()));
    agent::communication::ByteBuffer buffer(bin);
    // The leading int is the host's child count; it must be consumed first so the root starts at
    // its own fields.
    ASSERT_EQ(1, buffer.getInt());  // the host's child count
    cfg::WebserverConfiguration root(log.get(), nullptr);
    // The process-wide word is sampled before decoding so the check after it proves deserialize
    // left it alone.
    const uint64_t before = ws::getDebugFlags();
    const bool verboseBefore = root.getTimeProvider().isVerbose();

    root.deserialize(buffer);
    // Deserialize consumes the whole revision, leaving no bytes behind.
    EXPECT_EQ(0u, buffer.remaining());
    EXPECT_EQ(1, root.serverId.value);
    EXPECT_EQ(util::TimeProvider::TIMER_STANDARD, root.clockMode.value);
    EXPECT_EQ(before, ws::getDebugFlags());
    // clockMode already says standard, yet no timer is selected until apply runs.
    EXPECT_EQ(util::TimeProvider::TIMER_NONE, root.getTimeProvider().getSelectedKind());
    EXPECT_EQ(verboseBefore, root.getTimeProvider().isVerbose());
    EXPECT_EQ(0, countContaining(log.messages(), "cpu time provider"));

    // apply merges the debug entries into the process word, makes the provider verbose, selects
    // the timer and logs one cpu time provider line.
    root.apply();
    EXPECT_TRUE(ws::isDebugFlagSet(ws::DEBUG_FLAG_AUTOSENSOR));
    EXPECT_TRUE(root.getTimeProvider().isVerbose());
    EXPECT_EQ(util::TimeProvider::TIMER_STANDARD, root.getTimeProvider().getSelectedKind());
    EXPECT_EQ(1, countContaining(log.messages(), "cpu time provider"));
}

TEST_F(RootTest, ClockModeZeroSelectsNoTimerAndTimestampsAreMinusOne) {
    // Clock mode 0 with argument -1.
    host.read(revision(1, {}, 0, -1));
    cfg::SnapshotRef snapshot = host.getConfiguration();
    EXPECT_EQ(util::TimeProvider::TIMER_NONE, snapshot->getTimeProvider().getSelectedKind());
    // With no timer selected each timestamp query answers -1 instead of a real time.
    EXPECT_EQ(-1, snapshot->getTickCount());
    EXPECT_EQ(-1, snapshot->getCurrentTimeNanos());
    EXPECT_EQ(-1, snapshot->getThreadCpuTime());
    EXPECT_EQ(0, countContaining(log.messages(), "cpu time provider"));
}

TEST_F(RootTest, SameClockModeInTheNextRevisionDoesNotReinitialise) {
    // The log folds identical consecutive lines into one; a marker per revision keeps them apart.
    const auto readRevision = [this](int number, int mode, int argument) {
        log.get()->log(util::Log::INFO, "revision %d", number);
        host.read(revision(number, {}, mode, argument));
    };
    // The first standard-mode revision initialises the clock and logs one cpu time provider line.
    readRevision(1, util::TimeProvider::TIMER_STANDARD, -1);
    EXPECT_EQ(1, countContaining(log.messages(), "cpu time provider"));
    // Same mode and argument again: the line count stays at 1, so the provider is not initialised
    // twice.
    readRevision(2, util::TimeProvider::TIMER_STANDARD, -1);
    EXPECT_EQ(1, countContaining(log.messages(), "cpu time provider"));
    cfg::SnapshotRef snapshot = host.getConfiguration();
    EXPECT_EQ(util::TimeProvider::TIMER_STANDARD, snapshot->getTimeProvider().getSelectedKind());
    // With the standard timer selected the timestamps are real, positive values.
    EXPECT_GT(snapshot->getTickCount(), 0);
    EXPECT_GT(snapshot->getCurrentTimeNanos(), 0);

    // The standard timer's counter in effect is -1, so an argument of 3 never equals it: every
    // such revision initialises again.
    readRevision(3, util::TimeProvider::TIMER_STANDARD, 3);
    readRevision(4, util::TimeProvider::TIMER_STANDARD, 3);
    // Revision 1 logged once and revisions 3 and 4 once each: 1 + 2 = 3.
    EXPECT_EQ(3, countContaining(log.messages(), "cpu time provider"));
}

// ---- shared counters ----

namespace {

// A fresh root whose counter pointers all point into its own zeroed segment; segment is declared
// first so it exists before the constructor body binds the root to it.
class BoundRoot {
public:
    BoundRoot() : segment(SEGMENT_BYTES, 0), root(nullptr, nullptr) {
        // The last argument, 1000, is the injection-counter array length, as the binding test
        // shows by binding exactly that many applications.
        root.fixup(cell(FakeConfigurationHost::TAG_ID_COUNTER), cell(FakeConfigurationHost::APPLICATION_INDEX),
                   cell(FakeConfigurationHost::INJECTION_COUNTERS), cell(FakeConfigurationHost::SERIAL_NUMBER_COUNTER),
                   cell(FakeConfigurationHost::RESET_MINUTES), cell(FakeConfigurationHost::CRASH_COUNTERS),
                   cell(FakeConfigurationHost::EXTRA_COUNTER), 1000);
    }
    apr_uint32_t* cell(size_t offset) { return cellAt(segment, offset); }

    std::vector<unsigned char> segment;
    cfg::WebserverConfiguration root;
};

}  // namespace

TEST(SharedCounterTest, WrapRules) {
    enum Counter { TAG, SERIAL, EXTRA };
    // Each case presets one counter cell, draws expected.size() ids and checks them and the cell
    // after: tag and extra ids run up to 0x7ffffffe and then restart at 0, serial numbers skip 0
    // and restart at 1, and a cell already past the top restarts at once.
    struct Case {
        const char* name;
        Counter counter;
        apr_uint32_t start;
        std::vector<apr_uint32_t> expected;
        apr_uint32_t cellAfter;
    } cases[] = {
        {"tag ids run from 0", TAG, 0, {0, 1, 2}, 3},
        {"tag id at the top, then 0", TAG, 0x7ffffffe, {0x7ffffffe, 0, 1}, 2},
        {"tag id cell past the top", TAG, 0x7fffffff, {0, 1}, 2},
        {"tag id cell at -1", TAG, 0xffffffff, {0, 1}, 2},
        {"serial numbers skip 0", SERIAL, 0, {1, 2}, 3},
        {"serial number at the top, then 1", SERIAL, 0x7ffffffe, {0x7ffffffe, 1, 2}, 3},
        {"serial number cell past the top", SERIAL, 0x80000000u, {1}, 2},
        {"serial number cell at -1", SERIAL, 0xffffffff, {1}, 2},
        {"extra ids wrap like tag ids", EXTRA, 0x7ffffffe, {0x7ffffffe, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoundRoot bound;
        // Picks the cell of the counter under test, so the preset below and the final check hit
        // the same word.
        const size_t offset = c.counter == TAG      ? FakeConfigurationHost::TAG_ID_COUNTER
                              : c.counter == SERIAL ? FakeConfigurationHost::SERIAL_NUMBER_COUNTER
                                                    : FakeConfigurationHost::EXTRA_COUNTER;
        *bound.cell(offset) = c.start;
        std::vector<apr_uint32_t> got;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            // Each draw returns the cell's current value and moves the cell on, so start 0 yields
            // 0, 1, 2 and leaves 3.
            got.push_back(c.counter == TAG      ? bound.root.nextTagId()
                          : c.counter == SERIAL ? bound.root.nextSerialNumber()
                                                : bound.root.nextExtraId());
        }
        EXPECT_EQ(c.expected, got);
        EXPECT_EQ(c.cellAfter, *bound.cell(offset));
    }
}

TEST(SharedCounterTest, UnboundCountersAnswerZeroAndTheBindingReportsNullCells) {
    cfg::WebserverConfiguration never(nullptr, nullptr);
    // A root never bound answers 0 for every counter instead of touching memory.
    EXPECT_EQ(0u, never.nextTagId());
    EXPECT_EQ(0u, never.nextSerialNumber());
    EXPECT_EQ(0u, never.nextExtraId());
    EXPECT_FALSE(never.isBound());

    bxtest::LogCapture log;
    std::vector<unsigned char> segment(SEGMENT_BYTES, 0);
    cfg::WebserverConfiguration root(log.get(), nullptr);
    // Tag, serial and extra cells are null while the application, injection, reset and crash cells
    // are real.
    root.fixup(nullptr, cellAt(segment, FakeConfigurationHost::APPLICATION_INDEX),
               cellAt(segment, FakeConfigurationHost::INJECTION_COUNTERS), nullptr,
               cellAt(segment, FakeConfigurationHost::RESET_MINUTES),
               cellAt(segment, FakeConfigurationHost::CRASH_COUNTERS), nullptr, 1000);
    EXPECT_EQ(1, countContaining(log.messages(),
                                 "Initialization error, tagging and serial numbers won't work "
                                 "(WebserverConfiguration::fixup called with NULL pointers)"));
    // The partly bound root falls back to 0 for the ids whose cells were missing, after one logged
    // error.
    EXPECT_EQ(0u, root.nextTagId());
    EXPECT_EQ(0u, root.nextSerialNumber());
    // The applications are bound all the same.
    EXPECT_TRUE(root.uemSensorConfig.getDefaultApplication()->isBound());
}

TEST(SharedCounterTest, IdsAreUniqueAcrossThreadsAlsoWhenTheCounterWraps) {
    struct Case {
        const char* name;
        apr_uint32_t start;
    } cases[] = {{"from the start", 1}, {"across the top", cfg::sharedcounters::WRAP_LIMIT - 20000}};
    const int THREADS = 8;
    const int DRAWS = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoundRoot bound;
        *bound.cell(FakeConfigurationHost::TAG_ID_COUNTER) = c.start;
        *bound.cell(FakeConfigurationHost::SERIAL_NUMBER_COUNTER) = c.start;
        std::vector<std::vector<apr_uint32_t>> tags(THREADS);
        std::vector<std::vector<apr_uint32_t>> serials(THREADS);
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            // Each thread draws tags and serials in turn, all through one root, so both counters
            // are contended at once.
            threads.emplace_back([&, t] {
                for (int i = 0; i < DRAWS; ++i) {
                    tags[t].push_back(bound.root.nextTagId());
                    serials[t].push_back(bound.root.nextSerialNumber());
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::set<apr_uint32_t> uniqueTags;
        std::set<apr_uint32_t> uniqueSerials;
        for (int t = 0; t < THREADS; ++t) {
            uniqueTags.insert(tags[t].begin(), tags[t].end());
            uniqueSerials.insert(serials[t].begin(), serials[t].end());
        }
        // 40000 distinct values from 40000 draws: no id was handed out twice, wrap included.
        EXPECT_EQ(static_cast<size_t>(THREADS * DRAWS), uniqueTags.size());
        EXPECT_EQ(static_cast<size_t>(THREADS * DRAWS), uniqueSerials.size());
        // Serial numbers skip 0 even when they wrap under contention.
        EXPECT_EQ(0u, uniqueSerials.count(0));
        EXPECT_LE(*uniqueTags.rbegin(), cfg::sharedcounters::WRAP_LIMIT);
        EXPECT_LE(*uniqueSerials.rbegin(), cfg::sharedcounters::WRAP_LIMIT);
    }
}

TEST(SharedCounterTest, IdsAreUniqueAcrossTwoProcessesMappingTheSameFile) {
    const int DRAWS = 20000;
    const size_t RESULTS = SEGMENT_BYTES;  // each child's ids go behind the header
    bxtest::TempDir dir;
    const std::string path = dir.file("segment");
    // Header plus 2 children times 2 ids times 20000 draws times 4 bytes: 20112 + 320000 bytes.
    const uint64_t size = RESULTS + 2 * 2 * DRAWS * sizeof(apr_uint32_t);
    {
        // Creates the file and presets the tag counter to 1; the block ends before fork, so the
        // children map the file afresh.
        util::SharedMemory init(nullptr);
        ASSERT_TRUE(init.attachOrCreate(util::String(path.c_str()), size, 0600));
        *reinterpret_cast<apr_uint32_t*>(static_cast<unsigned char*>(init.getAddress()) +
                                         FakeConfigurationHost::TAG_ID_COUNTER) = 1;
    }
    const Bytes data = revision(1);
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        // Both children run at once against the same file, so the counters are contended across
        // processes, not threads.
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            // Each process maps the file on its own and binds its own root, as worker processes do.
            util::SharedMemory memory(nullptr);
            if (!memory.attachOrCreate(util::String(path.c_str()), size, 0600)) {
                // _exit skips atexit handlers and static destructors inherited from the parent;
                // the parent only checks for status 0.
                _exit(2);
            }
            unsigned char* base = static_cast<unsigned char*>(memory.getAddress());
            try {
                // The fake host gets the mapped base, so the root it reads binds its counters to
                // the cells of the shared file.
                FakeConfigurationHost host(nullptr, base);
                host.read(data);
                cfg::SnapshotRef snapshot = host.getConfiguration();
                // Child 0 fills the first 2 * DRAWS cells after the header and child 1 the next,
                // as tag, serial pairs.
                apr_uint32_t* out = reinterpret_cast<apr_uint32_t*>(base + RESULTS) + child * 2 * DRAWS;
                for (int i = 0; i < DRAWS; ++i) {
                    out[2 * i] = snapshot->nextTagId();
                    out[2 * i + 1] = snapshot->nextSerialNumber();
                }
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        // Any child that failed to map, read or draw exits with a nonzero status and stops the
        // test here.
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(0, WEXITSTATUS(status));
    }
    util::SharedMemory check(nullptr);
    ASSERT_TRUE(check.attachOrCreate(util::String(path.c_str()), size, 0600));
    const apr_uint32_t* all =
        reinterpret_cast<const apr_uint32_t*>(static_cast<const unsigned char*>(check.getAddress()) + RESULTS);
    std::set<apr_uint32_t> tags;
    std::set<apr_uint32_t> serials;
    for (int i = 0; i < 2 * DRAWS; ++i) {
        tags.insert(all[2 * i]);
        serials.insert(all[2 * i + 1]);
    }
    EXPECT_EQ(static_cast<size_t>(2 * DRAWS), tags.size());
    EXPECT_EQ(static_cast<size_t>(2 * DRAWS), serials.size());
    EXPECT_EQ(1u, *tags.begin());  // the header starts the tag ids at 1
    // The serial cell starts at 0, which is skipped, so the first serial number handed out is 1.
    EXPECT_EQ(1u, *serials.begin());
}

TEST(SharedCounterTest, ChangeCounterStepsOverMinusOneAndZeroAndLosesNoRaise) {
    struct Case {
        apr_uint32_t start;
        apr_uint32_t expected;
    } cases[] = {{0, 1}, {5, 6}, {0xffffffff, 1}, {0xfffffffe, 1}, {0x7fffffff, 0x80000000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        volatile apr_uint32_t cell = c.start;
        cfg::sharedcounters::raiseChangeCounter(&cell);
        EXPECT_EQ(c.expected, cell);
    }

    // 8 threads times 10000 raises from 0 must end at exactly 80000, so no concurrent raise is
    // lost.
    volatile apr_uint32_t cell = 0;
    const int THREADS = 8;
    const int RAISES = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&cell] {
            for (int i = 0; i < RAISES; ++i) {
                cfg::sharedcounters::raiseChangeCounter(&cell);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(static_cast<apr_uint32_t>(THREADS * RAISES), cell);
}

// ---- binding, lookups, host services ----

TEST(RootBindingTest, ApplicationsAreBoundInListOrderUpToTheArrayLength) {
    cfg::WebserverConfiguration root(nullptr, nullptr);
    // 1001 added applications plus the default one give 1002, two more than the array of 1000
    // injection counters.
    for (int i = 0; i < 1001; ++i) {
        root.uemSensorConfig.addApplication(new cfg::ApplicationConfiguration(0));
    }
    const util::ArrayList<cfg::ApplicationConfiguration*>& apps = root.uemSensorConfig.applications.value;
    ASSERT_EQ(1002u, apps.size());
    std::vector<unsigned char> segment(SEGMENT_BYTES, 0);
    apr_uint32_t* injection = cellAt(segment, FakeConfigurationHost::INJECTION_COUNTERS);
    // Gives each injection cell its own start value, so a wrong binding order shows up as a wrong
    // number.
    for (int i = 0; i < 1000; ++i) {
        injection[i] = static_cast<apr_uint32_t>(100 + i);
    }
    root.fixup(cellAt(segment, FakeConfigurationHost::TAG_ID_COUNTER),
               cellAt(segment, FakeConfigurationHost::APPLICATION_INDEX), injection,
               cellAt(segment, FakeConfigurationHost::SERIAL_NUMBER_COUNTER),
               cellAt(segment, FakeConfigurationHost::RESET_MINUTES),
               cellAt(segment, FakeConfigurationHost::CRASH_COUNTERS),
               cellAt(segment, FakeConfigurationHost::EXTRA_COUNTER), 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(apps[i]->isBound()) << i;
        // Applications are bound in list order: application i draws from cell i and first gets 100
        // + i.
        ASSERT_EQ(static_cast<apr_uint32_t>(100 + i), apps[i]->nextInjectionCounter()) << i;
    }
    // The two applications beyond the array's length stay unbound, and an unbound one answers 0.
    EXPECT_FALSE(apps[1000]->isBound());
    EXPECT_FALSE(apps[1001]->isBound());
    EXPECT_EQ(0u, apps[1001]->nextInjectionCounter());
    // The application index cell ends at 1000, the number of applications bound.
    EXPECT_EQ(1000u, *cellAt(segment, FakeConfigurationHost::APPLICATION_INDEX));
    EXPECT_TRUE(root.isBound());
}

TEST(RootLookupTest, SubAgentRecords) {
    cfg::WebserverConfiguration root(nullptr, nullptr);
    cfg::SubAgentConfiguration a;
    a.id = 5;
    a.slaveAgentId = 50;
    a.firstTrailing = 1;
    cfg::SubAgentConfiguration b;
    b.id = 5;
    b.slaveAgentId = 51;
    cfg::SubAgentConfiguration c;
    c.id = 6;
    c.slaveAgentId = 50;
    root.subAgentConfigurations.value.add(a);
    root.subAgentConfigurations.value.add(b);
    root.subAgentConfigurations.value.add(c);

    EXPECT_EQ(50, root.findSubAgentConfigurationById(5).slaveAgentId);  // the first record decides
    EXPECT_EQ(1, root.findSubAgentConfigurationById(5).firstTrailing);
    EXPECT_EQ(5, root.findSubAgentConfigurationBySlaveId(50).id);
    EXPECT_EQ(6, root.findSubAgentConfigurationById(6).id);

    // An unknown key yields a record carrying that key with every other field -1; the list is not
    // changed.
    const cfg::SubAgentConfiguration unknownSlave = root.findSubAgentConfigurationBySlaveId(99);
    EXPECT_EQ(-1, unknownSlave.id);
    EXPECT_EQ(99, unknownSlave.slaveAgentId);
    EXPECT_EQ(-1, unknownSlave.firstTrailing);
    EXPECT_EQ(-1, unknownSlave.secondTrailing);
    const cfg::SubAgentConfiguration unknownId = root.findSubAgentConfigurationById(9);
    EXPECT_EQ(9, unknownId.id);
    EXPECT_EQ(-1, unknownId.slaveAgentId);

    // Ensuring a key that already exists adds nothing, so the list keeps its three records.
    root.ensureSubAgentConfigurationById(5);
    root.ensureSubAgentConfigurationBySlaveId(51);
    EXPECT_EQ(3u, root.subAgentConfigurations.value.size());
    root.ensureSubAgentConfigurationById(7);
    root.ensureSubAgentConfigurationBySlaveId(70);
    // The second call for slave 70 finds the record the first call appended, so only two records
    // are added in all.
    root.ensureSubAgentConfigurationBySlaveId(70);
    ASSERT_EQ(5u, root.subAgentConfigurations.value.size());
    // A record appended by id has slave -1, and one appended by slave id has id -1.
    EXPECT_EQ(7, root.subAgentConfigurations.value[3].id);
    EXPECT_EQ(-1, root.subAgentConfigurations.value[3].slaveAgentId);
    EXPECT_EQ(-1, root.subAgentConfigurations.value[4].id);
    EXPECT_EQ(70, root.subAgentConfigurations.value[4].slaveAgentId);
}

TEST(RootLookupTest, RequestCapture) {
    struct Pattern {
        bool enabled;
        const char* uri;
        int uriType;
        const char* query;
    };
    struct Case {
        const char* name;
        bool capture;
        bool excludeListed;
        std::vector<Pattern> patterns;
        const char* path;
        const char* query;
        bool expected;
    } cases[] = {
        {"capture off", false, true, {}, "/a", "", false},
        {"no patterns, include listed", true, false, {}, "/a", "", false},
        {"no patterns, exclude listed", true, true, {}, "/a", "", true},
        {"listed and included", true, false, {{true, "/shop", 1, ""}}, "/shop/cart", "", true},
        {"not listed, include listed", true, false, {{true, "/shop", 1, ""}}, "/blog", "", false},
        {"listed and excluded", true, true, {{true, "/shop", 1, ""}}, "/shop/cart", "", false},
        {"not listed, exclude listed", true, true, {{true, "/shop", 1, ""}}, "/blog", "", true},
        {"disabled pattern is skipped", true, true, {{false, "/shop", 1, ""}}, "/shop", "", true},
        {"query must match too", true, false, {{true, "/shop", 1, "id="}}, "/shop", "x=1", false},
        {"path and query match", true, false, {{true, "/shop", 1, "id="}}, "/shop", "id=1", true},
        {"patterns ignore case", true, false, {{true, "/SHOP", 1, ""}}, "/Shop", "", true},
        {"first enabled match decides", true, true,
         {{false, "/a", 1, ""}, {true, ".php", 2, ""}, {true, "/a", 1, ""}}, "/a/x.php", "", false},
    };
    // Capture off always gives false; with no matching pattern the result is the exclude flag's
    // value, and with one the first enabled match decides: captured when patterns include, not
    // captured when they exclude.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg::WebserverConfiguration root(nullptr, nullptr);
        root.wsSensorConfig.captureRequests.value = c.capture;
        root.wsSensorConfig.excludeListedPatterns.value = c.excludeListed;
        for (const Pattern& p : c.patterns) {
            root.wsSensorConfig.urlPatterns.value.add(
                util::UrlPattern(p.enabled, "", 1, p.uri, p.uriType, p.query, 1));
        }
        util::Url url;
        url.setPath(c.path);
        url.setQuery(c.query);
        EXPECT_EQ(c.expected, root.isRequestCaptured(url));
    }
}

TEST(RootHostTest, ForwardsToTheHostAndCopesWithoutOne) {
    std::vector<unsigned char> segment(SEGMENT_BYTES, 0);
    FakeConfigurationHost host(nullptr, segment.data());
    cfg::WebserverConfiguration root(nullptr, &host);
    // The root answers these questions by reading the host's directives at each call.
    host.directives.removeTag = true;
    host.directives.compressInjectedResponse = false;
    EXPECT_TRUE(root.isRemoveTag());
    EXPECT_FALSE(root.isCompressInjectedResponse());
    EXPECT_EQ(&host.getConfigurationLock(), &root.getHostMutex());
    // Successive calls return successive values, 0 and then 1, from the zeroed segment's counter.
    EXPECT_EQ(0u, root.nextSharedCounter());
    EXPECT_EQ(1u, root.nextSharedCounter());
    *cellAt(segment, FakeConfigurationHost::CHANGE_COUNTER) = 0xfffffffe;
    host.trigger();
    EXPECT_EQ(1, root.getChangeCounter());
    host.updatedResult = 7;
    // publish forwards to the host and returns its result, calling it exactly once.
    EXPECT_EQ(7, root.publish());
    EXPECT_EQ(1, host.updatedCalls);

    FakeConfigurationHost noSegment(nullptr);
    cfg::WebserverConfiguration unmapped(nullptr, &noSegment);
    // A host without a segment has no counters: the shared counter answers 0xffffffff and the
    // change counter 0.
    EXPECT_EQ(0xffffffffu, unmapped.nextSharedCounter());
    noSegment.trigger();
    EXPECT_EQ(0, unmapped.getChangeCounter());

    cfg::WebserverConfiguration alone(nullptr, nullptr);
    EXPECT_FALSE(alone.isRemoveTag());
    EXPECT_TRUE(alone.isCompressInjectedResponse());
    // Without a host there is no mutex to return, so getHostMutex throws instead of returning a
    // dangling reference.
    EXPECT_THROW(alone.getHostMutex(), util::IllegalStateException);
    EXPECT_EQ(0xffffffffu, alone.nextSharedCounter());
    EXPECT_EQ(0, alone.getChangeCounter());
    EXPECT_EQ(13, alone.publish());
}

TEST_F(RootTest, DeactivationDropsUserExperienceAndCaptureAndPublishesOnce) {
    cfg::WebserverConfiguration root(log.get(), &host);
    root.uemSensorConfig.addApplication(new cfg::ApplicationConfiguration(2));
    root.uemSensorConfig.jsAgentFeatures.value.put("k", agent::JsAgentFeature(util::String("k")));
    root.wsSensorConfig.captureRequests.value = true;
    ASSERT_EQ(2u, root.uemSensorConfig.applications.value.size());

    // Deactivation keeps only the default application, empties the feature map, turns capture off
    // and publishes the result once.
    root.deactivate();
    EXPECT_TRUE(root.isDeactivated());
    ASSERT_EQ(1u, root.uemSensorConfig.applications.value.size());
    EXPECT_EQ(root.uemSensorConfig.applications.value[0], root.uemSensorConfig.getDefaultApplication());
    EXPECT_STREQ("Default inactive application", root.uemSensorConfig.getDefaultApplication()->name.value.c_str());
    EXPECT_TRUE(root.uemSensorConfig.jsAgentFeatures.value.isEmpty());
    // The feature map is emptied but keeps its 16 buckets.
    EXPECT_EQ(16u, root.uemSensorConfig.jsAgentFeatures.value.getBucketCount());
    EXPECT_FALSE(root.wsSensorConfig.captureRequests.value);
    EXPECT_EQ(1, host.updatedCalls);
    EXPECT_EQ(1, countContaining(log.messages(), "Capture requests"));  // publish dumps the root

    // A second deactivation does nothing, not even publish again.
    root.deactivate();
    EXPECT_EQ(1, host.updatedCalls);
}

TEST_F(RootTest, DumpShowsTheSettings) {
    cfg::WebserverConfiguration root(nullptr, nullptr);
    // 33 is just a value to spot in the dump; the clock is not applied here.
    root.clockMode.value = 33;
    root.wsSensorConfig.captureRequests.value = true;
    // The dump lowercases the URI, so /Shop appears as /shop, and matcher type 3 is shown as
    // contains.
    root.wsSensorConfig.urlPatterns.value.add(util::UrlPattern(true, "", 1, "/Shop", 3, "", 1));
    root.wsSensorConfig.urlPatterns.value.add(util::UrlPattern(false, "", 1, "/b\nforged", 4, "q", 2));
    root.wsSensorConfig.headers.value.add(util::Header("X-Id", 2));
    cfg::SubAgentConfiguration record;
    record.id = 0x1a;
    // The id prints as eight padded hex digits, the slave id as unpadded hex after a slash.
    record.slaveAgentId = 0x0123456789abcdefLL;
    root.subAgentConfigurations.value.add(record);
    root.dump(log.get());
    const std::vector<std::string> m = log.messages();
    // hasLine allows any padding between label and value, so only the label's start and the
    // value's end are pinned.
    EXPECT_TRUE(hasLine(m, "Clock mode ", " 33"));
    EXPECT_TRUE(hasLine(m, "Capture requests ", " enabled"));
    EXPECT_TRUE(hasLine(m, "Pattern rules apply ", " Include all but exclude following"));
    EXPECT_EQ(1, countContaining(m, "Patterns:"));
    EXPECT_TRUE(hasLine(m, "    URI ", " /shop"));
    EXPECT_TRUE(hasLine(m, "    URI matcher ", " contains"));
    EXPECT_TRUE(hasLine(m, "    Query ", " <empty>"));
    EXPECT_TRUE(hasLine(m, "    URI ", " /b\\x0aforged"));  // a line break in a text cannot forge a line
    EXPECT_EQ(1, countContaining(m, "    ----"));  // between the two patterns only
    EXPECT_TRUE(hasLine(m, "    Name ", " X-Id"));
    EXPECT_TRUE(hasLine(m, "    Source ", " Response header"));
    EXPECT_TRUE(hasLine(m, "Number of applications ", " 1"));
    // The default application is named and tagged as the default.
    EXPECT_TRUE(hasLine(m, "Name ", "Default inactive application (Default Application)"));
    EXPECT_EQ(1, countContaining(m, "JS Agent features:"));
    EXPECT_EQ(1, countContaining(m, "SubAgent configs:"));
    EXPECT_EQ(1, countContaining(m, "    0000001a/123456789abcdef"));
    EXPECT_EQ(1, countContaining(m, "    <none>"));  // only the feature map is empty

    cfg::WebserverConfiguration empty(nullptr, nullptr);
    bxtest::LogCapture emptyLog;
    empty.dump(emptyLog.get());
    const std::vector<std::string> e = emptyLog.messages();
    EXPECT_EQ(4, countContaining(e, "    <none>"));  // patterns, headers, features, sub-agents
    EXPECT_TRUE(hasLine(e, "Capture requests ", " disabled"));
    root.dump(nullptr);  // nothing, and no crash
}
