/*
 * Runs the shared-memory segment through which the master agent publishes its serialized
 * configuration and worker processes pick it up, falling back to a zeroed private buffer when no
 * segment can be had. attach maps or creates the segment, writes a header where needed and binds
 * the current root to the segment's counters. checkForUpdateSlow and readLocked compare the
 * segment's revision and initializer stamp with this process's, copy the data out under the
 * segment spinlock and decode it through deserialize, which applies and binds the new root under
 * lock_. updated raises this process's revision and writes the tree back, with the
 * update-in-progress flag set while it writes. lock_ is taken again inside bindSegment and
 * deserialize while already held, so it must let the same thread lock it more than once.
 */
#include "technology/ws/config/WebserverConfigurationHost.h"

#include <apr_time.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "agent/communication/ByteBuffer.h"
#include "technology/ws/AgentVersion.h"
#include "technology/ws/config/SharedCounters.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/AtomicFlagGuard.h"
#include "util/AutoLock.h"
#include "util/Log.h"

namespace technology {
namespace ws {
namespace config {

namespace {

using agent::communication::Buffer;

// Clears the reading guard on every way out of a read that set it.
class ReadingGuardRelease {
public:
    explicit ReadingGuardRelease(std::atomic<apr_uint32_t>& guard) : guard_(guard) {}
    // Runs on every exit from checkForUpdateSlow after the guard was won, exceptions included, so
    // a failed read never leaves other threads locked out of reading.
    ~ReadingGuardRelease() { guard_.store(0, std::memory_order_release); }
    ReadingGuardRelease(const ReadingGuardRelease&) = delete;
    ReadingGuardRelease& operator=(const ReadingGuardRelease&) = delete;

private:
    std::atomic<apr_uint32_t>& guard_;
};

apr_uint32_t heapSizeOf(const WebserverDirectives& directives) {
    // A directive of zero or below means no heap: -5 gives 0, 65536 gives 65536.
    return directives.sharedMemoryHeapSize > 0 ? static_cast<apr_uint32_t>(directives.sharedMemoryHeapSize) : 0;
}

}  // namespace

WebserverConfigurationHost::WebserverConfigurationHost(util::Log* log)
    : segment_(nullptr),
      privateBuffer_(),
      log_(log),
      pool_(static_cast<apr_pool_t*>(nullptr), util::String("")),
      seen_(0),
      sharedMemory_(log),
      lock_(pool_.getPool()),
      directives_(),
      mappedHeap_(0),
      lockSettings_(),
      versionWarned_(false),
      heapWarned_(false),
      corruptWarned_(false),
      exceptionWarned_(false),
      status_(0),
      readingGuard_(0),
      attribute_(log) {
    // The attribute is the collection's only child, so the collection's serialize and deserialize
    // act on it alone.
    attribute_.setHost(this);
    add(&attribute_);
    // Installs a default root at once, so getCurrentForUpdate returns non-null from here on;
    // segment_ is still null, so nothing is bound yet.
    resetConfiguration();
}

WebserverConfigurationHost::~WebserverConfigurationHost() = default;

// Folds the high half of the 64-bit time into the low half, then mixes in the process id: for t =
// 0x0000000100000002 the fold gives 1 ^ 2 = 3, which is then XORed with the pid. Readers compare
// this stamp to notice that the segment was initialized again.
apr_uint32_t WebserverConfigurationHost::makeStamp() {
    const apr_uint64_t t = static_cast<apr_uint64_t>(apr_time_now());
    return static_cast<apr_uint32_t>((t ^ (t >> 32)) ^ static_cast<apr_uint64_t>(getpid()));
}

// The first non-zero code sticks: setting A and then B leaves A, because the compare-exchange only
// replaces 0; passing 0 clears it.
void WebserverConfigurationHost::setStatus(apr_int32_t code) noexcept {
    if (code == 0) {
        status_.store(0, std::memory_order_relaxed);
        return;
    }
    apr_int32_t expected = 0;
    status_.compare_exchange_strong(expected, code, std::memory_order_relaxed);
}

void WebserverConfigurationHost::setDirectives(const WebserverDirectives& directives) {
    util::AutoLock<util::Mutex> guard(&lock_);
    directives_ = directives;
    if (segment_ != nullptr) {
        // With a segment attached, the current root is bound to it again.
        bindSegment();
    }
}

WebserverDirectives WebserverConfigurationHost::getDirectives() {
    util::AutoLock<util::Mutex> guard(&lock_);
    // Returns a copy taken under the lock.
    return directives_;
}

// --- attaching ------------------------------------------------------------------------------

void WebserverConfigurationHost::initializeHeader(apr_uint32_t* segment, apr_uint32_t heapSize,
                                                  apr_uint32_t stamp) noexcept {
    volatile apr_uint32_t* words = segment;
    // Converts a byte offset to a word pointer: offset 8 becomes words + 2.
    const auto at = [words](size_t offset) { return words + offset / sizeof(apr_uint32_t); };
    const auto put = [&at](size_t offset, apr_uint32_t value) { __atomic_store_n(at(offset), value, __ATOMIC_RELEASE); };
    // The order matters to a reader that looks while this runs: the magics come after the
    // layout and validity words they vouch for.
    const AgentVersion layout;
    put(OFFSET_LAYOUT_STAMP, static_cast<apr_uint32_t>(layout.getMajor()));
    put(OFFSET_LAYOUT_STAMP + 4, static_cast<apr_uint32_t>(layout.getMinor()));
    put(OFFSET_LAYOUT_STAMP + 8, static_cast<apr_uint32_t>(layout.getRevision()));
    put(OFFSET_LAYOUT_STAMP + 12, static_cast<apr_uint32_t>(layout.getBuild()));
    put(OFFSET_VALID, 1);
    put(OFFSET_HEAP_SIZE, heapSize);
    put(OFFSET_USED_SIZE, 0);
    put(OFFSET_RESERVED_8084, 0);
    put(OFFSET_CHANGE_COUNTER, 0);
    put(OFFSET_TAG_ID_COUNTER, 1);
    put(OFFSET_SERIAL_NUMBER_COUNTER, 0);
    put(OFFSET_MAGIC, MAGIC);
    put(OFFSET_MAGIC2, MAGIC);
    put(OFFSET_INITIALISER_STAMP, 0);
    put(OFFSET_SPINLOCK, 0);
    put(OFFSET_FLAGS, 0);
    put(OFFSET_REVISION, 0);
    put(OFFSET_NEXT_APPLICATION_SLOT, 0);
    put(OFFSET_SHARED_SEQUENCE, 0);
    put(OFFSET_MASTER_ACTIVE, 0);
    // The stamp was cleared earlier in this sequence and goes out only after every other header
    // word, so a reader that compares stamps sees the new one only once the header has been
    // rewritten.
    put(OFFSET_INITIALISER_STAMP, stamp);
    const size_t arrays[] = {OFFSET_APPLICATION_SLOTS_A, OFFSET_RESERVED_SLOTS, OFFSET_APPLICATION_SLOTS_B,
                             OFFSET_APPLICATION_SLOTS_C};
    // Zeroes all four per-slot arrays, SLOT_COUNT words each.
    for (size_t base : arrays) {
        for (int i = 0; i < SLOT_COUNT; ++i) {
            put(base + static_cast<size_t>(i) * sizeof(apr_uint32_t), 0);
        }
    }
}

void WebserverConfigurationHost::attach(const util::String& path, bool reinitialise,
                                        WebserverConfigurationHost* other) {
    util::AutoLock<util::Mutex> guard(&lock_);
    const apr_uint32_t stamp = makeStamp();
    const apr_uint32_t heapSize = heapSizeOf(directives_);
    if (other != nullptr && other != this) {
        segment_ = other->segment_;
        mappedHeap_ = other->mappedHeap_;
        // Reuses the other host's mapping rather than mapping again. When reinitialising, the
        // header's heap size is the smaller of the configured heap and what the other host mapped:
        // 8 MiB configured against 4 MiB mapped writes 4 MiB.
        if (segment_ != nullptr && reinitialise) {
            // Never more than the other host mapped.
            initializeHeader(segment_, heapSize < mappedHeap_ ? heapSize : mappedHeap_, stamp);
        }
    } else {
        segment_ = attachOrCreate(path, heapSize, reinitialise, stamp);
    }
    // Neither a mapping nor a private buffer could be had: the host stays unattached, and the
    // readers and writers below check segment_ before touching it.
    if (segment_ == nullptr) {
        return;
    }
    // A master agent of another layout is already active and this call does not reinitialise, so
    // the mismatch is recorded in the status.
    if (!layoutMatches() && !reinitialise && load(OFFSET_MASTER_ACTIVE) == 1) {
        setStatus(STATUS_MASTER_ON_OTHER_LAYOUT);
    }
    // Takes the segment's current stamp as seen, so only a later reinitialization of the segment
    // reads as a master restart.
    setSeenStamp(static_cast<apr_int32_t>(load(OFFSET_INITIALISER_STAMP)));
    bindSegment();
    // The reinitialising caller marks the master agent active and writes its current root into the
    // segment at once.
    if (reinitialise) {
        store(OFFSET_MASTER_ACTIVE, 1);
        writeGuarded();
    }
}

apr_uint32_t* WebserverConfigurationHost::attachOrCreate(const util::String& path, apr_uint32_t heapSize,
                                                         bool reinitialise, apr_uint32_t stamp) {
    // Already mapped by an earlier attach: the mapping is reused and its header left as it is.
    if (sharedMemory_.getAddress() != nullptr) {
        return static_cast<apr_uint32_t*>(sharedMemory_.getAddress());
    }
    if (path.isEmpty()) {
        util::Log::logTo(log_, util::Log::SEVERE, "Unable to establish a shared memory location");
        setStatus(STATUS_NO_LOCATION);
        return usePrivateBuffer(path, heapSize, stamp);
    }
    util::Log::logTo(log_, util::Log::INFO, "Using SHM location: %s", path.c_str());
    // The mapping holds the header and arrays (SEGMENT_OVERHEAD) plus the data heap.
    if (!sharedMemory_.attachOrCreate(path, static_cast<uint64_t>(heapSize) + SEGMENT_OVERHEAD,
                                      static_cast<unsigned int>(directives_.sharedMemoryPermissions))) {
        util::Log::logTo(log_, util::Log::SEVERE,
                         "Could not create or attach to shared memory segment. Using private data instead.");
        setStatus(STATUS_ATTACH_FAILED);
        return usePrivateBuffer(path, heapSize, stamp);
    }
    apr_uint32_t* mapped = static_cast<apr_uint32_t*>(sharedMemory_.getAddress());
    if (mapped == nullptr) {
        sharedMemory_.detach();
        util::Log::logTo(log_, util::Log::SEVERE,
                         "Shared memory segment was mapped to NULL. Using private data instead.");
        setStatus(STATUS_NULL_MAPPING);
        return usePrivateBuffer(path, heapSize, stamp);
    }
    mappedHeap_ = heapSize;
    const apr_uint32_t magic = __atomic_load_n(mapped + OFFSET_MAGIC / 4, __ATOMIC_ACQUIRE);
    const apr_uint32_t magic2 = __atomic_load_n(mapped + OFFSET_MAGIC2 / 4, __ATOMIC_ACQUIRE);
    // Both magics must match. Both zero means a fresh file; any other value means corrupt
    // contents; either way the header is written anew.
    if (magic != MAGIC || magic2 != MAGIC) {
        if (magic != 0 || magic2 != 0) {
            util::Log::logTo(log_, util::Log::WARNING,
                             "Config data in shared memory segment of file %s is corrupt, reinitializing.",
                             path.c_str());
        } else {
            util::Log::logTo(log_, util::Log::INFO, "Initializing config data in fresh shared memory file %s.",
                             path.c_str());
        }
        initializeHeader(mapped, heapSize, stamp);
    } else if (reinitialise) {
        util::Log::logTo(log_, util::Log::INFO, "Reinitializing config data in shared memory segment of file %s.",
                         path.c_str());
        segment_ = mapped;
        // Rewriting a valid segment happens under the segment spinlock, so a reader that is
        // copying data out is not overwritten midway.
        util::AtomicFlagGuard spin(cell(OFFSET_SPINLOCK));
        lockSegment(spin);
        initializeHeader(mapped, heapSize, stamp);
    } else {
        util::Log::logTo(log_, util::Log::INFO, "Successfully attached to shared memory file %s", path.c_str());
    }
    return mapped;
}

apr_uint32_t* WebserverConfigurationHost::usePrivateBuffer(const util::String& path, apr_uint32_t heapSize,
                                                           apr_uint32_t stamp) {
    util::Log::logTo(log_, util::Log::SEVERE,
                     "This means the shared memory segment used for communication between the web server agent and "
                     "the web server module could not be created or attached to. Try deleting the file and make sure "
                     "the agent has write permissions to it. The backing file used was: %s",
                     path.c_str());
    // Sized like a mapping, in whole words: 65540 bytes of heap plus overhead give 16385 words,
    // zeroed by the value-initialising new.
    const size_t words = (static_cast<size_t>(heapSize) + SEGMENT_OVERHEAD) / sizeof(apr_uint32_t);
    privateBuffer_.reset(new (std::nothrow) apr_uint32_t[words]());
    // Allocation failed: nothing is attached and the mapped heap is 0.
    if (!privateBuffer_) {
        mappedHeap_ = 0;
        return nullptr;
    }
    mappedHeap_ = heapSize;
    // The private buffer gets a full header so this process runs alone with its own counters.
    initializeHeader(privateBuffer_.get(), heapSize, stamp);
    return privateBuffer_.get();
}

bool WebserverConfigurationHost::layoutMatches() const noexcept {
    const AgentVersion own;
    // The segment's four layout words must equal this agent's version components one by one.
    return static_cast<apr_int32_t>(load(OFFSET_LAYOUT_STAMP)) == own.getMajor() &&
           static_cast<apr_int32_t>(load(OFFSET_LAYOUT_STAMP + 4)) == own.getMinor() &&
           static_cast<apr_int32_t>(load(OFFSET_LAYOUT_STAMP + 8)) == own.getRevision() &&
           static_cast<apr_int32_t>(load(OFFSET_LAYOUT_STAMP + 12)) == own.getBuild();
}

util::String WebserverConfigurationHost::segmentLayoutText() const {
    return AgentVersion(static_cast<int32_t>(load(OFFSET_LAYOUT_STAMP)),
                        static_cast<int32_t>(load(OFFSET_LAYOUT_STAMP + 4)),
                        static_cast<int32_t>(load(OFFSET_LAYOUT_STAMP + 8)),
                        static_cast<int32_t>(load(OFFSET_LAYOUT_STAMP + 12)))
        .toString();
}

void WebserverConfigurationHost::lockSegment(util::AtomicFlagGuard& guard) {
    // Up to writerAttempts times writerTriesPerAttempt tries, with a pause after each failed
    // attempt, the last one included: 3 attempts of 100 tries with a 1000 µs pause give at most
    // 300 tries and about 3 ms of sleep before the lock is forced.
    for (apr_int32_t attempt = 0; attempt < lockSettings_.writerAttempts; ++attempt) {
        if (guard.tryLock(lockSettings_.writerTriesPerAttempt)) {
            return;
        }
        if (lockSettings_.writerPauseMicros > 0) {
            apr_sleep(lockSettings_.writerPauseMicros);
        }
    }
    util::Log::logTo(log_, util::Log::WARNING, "Could not lock shared memory. Overwriting without lock.");
    guard.forceLock();
}

void WebserverConfigurationHost::bindSegment() {
    util::AutoLock<util::Mutex> guard(&lock_);
    if (segment_ == nullptr) {
        return;
    }
    WebserverConfiguration* configuration = attribute_.getCurrentForUpdate();
    if (configuration == nullptr) {
        return;
    }
    // Application slots are handed out again from slot 0 at each bind, in the new root's list
    // order.
    store(OFFSET_NEXT_APPLICATION_SLOT, 0);
    const auto word = [this](size_t offset) { return segment_ + offset / sizeof(apr_uint32_t); };
    configuration->fixup(word(OFFSET_TAG_ID_COUNTER), word(OFFSET_NEXT_APPLICATION_SLOT),
                         word(OFFSET_APPLICATION_SLOTS_A), word(OFFSET_SERIAL_NUMBER_COUNTER),
                         word(OFFSET_APPLICATION_SLOTS_B), word(OFFSET_APPLICATION_SLOTS_C),
                         word(OFFSET_CONFIGURATION_VALUE), SLOT_COUNT);
}

void WebserverConfigurationHost::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    util::AutoLock<util::Mutex> guard(&lock_);
    // Routes the decode to the attribute. If it throws, the old root stays current and the apply
    // and bind below are skipped.
    AttributeCollection::deserialize(buffer);
    // Decoded and current, but no reader can take it before the lock is released: applied to
    // the process first, then bound to the segment.
    WebserverConfiguration* configuration = attribute_.getCurrentForUpdate();
    if (configuration != nullptr) {
        configuration->apply();
        // The optional editor sees the root after apply and before it is bound and published to
        // readers.
        if (editor_) {
            editor_(*configuration);
        }
    }
    bindSegment();
}

// --- reading --------------------------------------------------------------------------------

bool WebserverConfigurationHost::checkForUpdate() {
    apr_int32_t status = STATUS_UNTOUCHED;
    // For callers that do not want the status.
    return checkForUpdate(&status);
}

bool WebserverConfigurationHost::checkForUpdateSlow(apr_int32_t* status) {
    // The checks up to the reading guard run without lock_; readLocked repeats those that matter
    // once it holds the spinlock.
    if (segment_ == nullptr) {
        return false;
    }
    if (load(OFFSET_VALID) == 0) {
        util::Log::logTo(log_, util::Log::FINER, "Shared memory data not valid right now, not synchronizing");
        return false;
    }
    if (load(OFFSET_MAGIC) != MAGIC || load(OFFSET_MAGIC2) != MAGIC) {
        if (!corruptWarned_.exchange(true)) {
            util::Log::logTo(log_, util::Log::WARNING,
                             "Config data in shared memory corrupted, not synchronizing (suppressing this warning)");
        }
        *status = STATUS_CORRUPT;
        return false;
    }
    // Good magics re-arm the corruption warning for the next time.
    corruptWarned_.store(false, std::memory_order_relaxed);
    // Same revision and stamp as already read: nothing new.
    if (static_cast<apr_int32_t>(load(OFFSET_REVISION)) == myRevision() &&
        static_cast<apr_int32_t>(load(OFFSET_INITIALISER_STAMP)) == seenStamp()) {
        return false;
    }
    // A used size of 0 means the master agent has not written a tree yet.
    if (load(OFFSET_USED_SIZE) == 0) {
        util::Log::logTo(log_, util::Log::FINE, "Shared memory not initialized yet => cannot update right now");
        return false;
    }
    apr_uint32_t idle = 0;
    // Only one thread reads at a time; the others return false at once instead of waiting on
    // lock_.
    if (!readingGuard_.compare_exchange_strong(idle, 1, std::memory_order_acquire)) {
        return false;  // another thread is reading; this one keeps its snapshot
    }
    ReadingGuardRelease release(readingGuard_);
    // The guard is acquired before lock_; release is declared first, so it clears the guard only
    // after lock_ is released.
    util::AutoLock<util::Mutex> guard(&lock_);
    return readLocked(status);
}

bool WebserverConfigurationHost::readLocked(apr_int32_t* status) {
    util::AtomicFlagGuard spin(cell(OFFSET_SPINLOCK));
    // A reader gives up after readerTries rather than waiting on a writer; the next check tries
    // again.
    if (!spin.tryLock(lockSettings_.readerTries)) {
        util::Log::logTo(log_, util::Log::FINE,
                         "Could not acquire configuration spinlock after %d tries. Not syncing this time.",
                         lockSettings_.readerTries);
        return false;
    }
    if (load(OFFSET_VALID) == 0) {
        util::Log::logTo(log_, util::Log::FINER,
                         "Wanted to update from shared memory but it's not valid anymore; not synchronizing");
        return false;
    }
    const apr_int32_t revision = static_cast<apr_int32_t>(load(OFFSET_REVISION));
    const apr_int32_t stamp = static_cast<apr_int32_t>(load(OFFSET_INITIALISER_STAMP));
    const apr_int32_t mine = myRevision();
    // Rechecked under the spinlock, because a writer may have finished in the meantime.
    if (revision == mine && stamp == seenStamp()) {
        return false;
    }
    // A writer sets this flag before it takes the spinlock, so the flag can be set while the
    // spinlock is free.
    if ((load(OFFSET_FLAGS) & FLAG_UPDATE_IN_PROGRESS) != 0) {
        util::Log::logTo(log_, util::Log::FINE, "Shared memory update in progress => cannot update right now");
        return false;
    }
    // Read once so that both the sync message and the mismatch messages follow the same decision.
    const bool versionWarned = versionWarned_.load(std::memory_order_relaxed);
    if (!versionWarned) {
        util::Log::logTo(log_, util::Log::FINE, "Synchronizing config data from shared memory: Mine: %d <- Theirs: %d",
                         mine, revision);
    }
    *status = STATUS_OK;

    if (!layoutMatches()) {
        // A segment of another layout is never read. While the master agent is inactive and this
        // process never read a revision, this is the first start after an update.
        const bool firstStart = mine == 0 && load(OFFSET_MASTER_ACTIVE) == 0;
        if (!firstStart) {
            *status = STATUS_LAYOUT_MISMATCH;
        }
        if (!versionWarned) {
            const util::String theirs = segmentLayoutText();
            const util::String own = AgentVersion().toString();
            if (firstStart) {
                util::Log::logTo(log_, util::Log::INFO,
                                 "Detected shared memory version mismatch on worker startup while master still "
                                 "inactive: assuming first startup after an agent update. Not syncing, waiting for "
                                 "master to start up. (SHM version %s, this agent's version %s)",
                                 theirs.c_str(), own.c_str());
            } else {
                util::Log::logTo(log_, util::Log::WARNING,
                                 "Detected version mismatch in shared memory segment. This agent has version: %s, SHM "
                                 "is written with version: %s. Not syncing. When rolling out a new Brennoxil version "
                                 "(or fixpack), make sure to bounce both the web server agent service and the web "
                                 "server itself (Apache/IIS). Waiting for agent to re-initialize the data. "
                                 "Suppressing this warning.",
                                 own.c_str(), theirs.c_str());
            }
            versionWarned_.store(true, std::memory_order_relaxed);
            // Once per mismatch: the default configuration, not bound to a segment of another
            // layout. Later requests keep it instead of getting yet another one.
            attribute_.install(new WebserverConfiguration(log_, this));
        }
        // The revision is not recorded, so every later check comes back here until the layout
        // matches; versionWarned_ keeps the log and the default root to once.
        return false;
    }
    versionWarned_.store(false, std::memory_order_relaxed);

    // Unsigned: a negative used size is a huge one, and never reaches the copy.
    const apr_uint32_t used = load(OFFSET_USED_SIZE);
    // Example: 70000 bytes used against 65536 mapped is refused, because the copy would read past
    // the mapping.
    if (used > mappedHeap_) {
        if (!heapWarned_.exchange(true)) {
            util::Log::logTo(log_, util::Log::WARNING,
                             "The used heap in the shared memory segment is larger than the memory mapped to the "
                             "address space. This happens when you change the sharedmemoryheapsize setting and "
                             "requires a restart of the web server. Used heap: %u. Mapped to address space: %u. "
                             "Suppressing this warning.",
                             used, mappedHeap_);
        }
        *status = STATUS_HEAP_TOO_SMALL;
        return false;
    }
    heapWarned_.store(false, std::memory_order_relaxed);

    // With the same stamp, a revision below the last one read means damage: mine 7 against theirs
    // 5 reports corruption and resets mine to 0, so the next read accepts any revision.
    if (stamp == seenStamp() &&
        static_cast<apr_uint32_t>(revision) < static_cast<apr_uint32_t>(mine)) {
        util::Log::logTo(log_, util::Log::SEVERE, "Shared memory corruption -- revision unexpectedly decreased (is: %d, was: %d)",
                         revision, mine);
        setMyRevision(0);
        *status = STATUS_CORRUPT;
        return false;
    }
    if (stamp != seenStamp()) {
        util::Log::logTo(log_, util::Log::FINE,
                         "Master agent got restarted => re-reading shared memory (timestamp: mine:%d, theirs:%d)",
                         seenStamp(), stamp);
        // The stamp is adopted before decoding; if the decode then fails, the revision still
        // differs and the next check tries again.
        setSeenStamp(stamp);
    }

    try {
        // Copied out under the spinlock, decoded after it is released.
        agent::communication::ByteBuffer buffer(used);
        buffer.put(reinterpret_cast<const apr_byte_t*>(segment_) + OFFSET_DATA, used);
        buffer.flip();
        util::Log::logTo(log_, util::Log::FINE, "Sync buffer size: %u", used);
        // Released before decoding, so writers are not held up while the tree is decoded.
        spin.unlock();
        deserialize(buffer);
        // The revision is recorded only after the decode, apply and bind have all returned.
        setMyRevision(revision);
        util::Log::logTo(log_, util::Log::FINE, "Synchronizing config from shared memory successful");
        exceptionWarned_.store(false, std::memory_order_relaxed);
        return true;
    } catch (const Buffer::BufferCorruptionException& e) {
        util::Log::logTo(log_, util::Log::SEVERE, "checkForUpdate(): BufferCorruptionException while synchronizing data: %s",
                         e.what());
        *status = STATUS_CORRUPT;
        // The broken tree is not read again until the master agent publishes anew.
        setMyRevision(revision);
    } catch (const std::exception& e) {
        // Other failures leave the revision unrecorded so the next check retries; the warning is
        // logged once until a read succeeds.
        if (!exceptionWarned_.exchange(true)) {
            util::Log::logTo(log_, util::Log::SEVERE,
                             "checkForUpdate(): Exception while synchronizing data: %s (suppressing this log)", e.what());
        }
        *status = STATUS_OTHER_ERROR;
    }
    return false;
}

SnapshotRef WebserverConfigurationHost::getConfiguration() {
    util::AutoLock<util::Mutex> guard(&lock_);
    // Taken under lock_, so it cannot interleave with the attribute replacing its current cell.
    return attribute_.getSnapshot();
}

bool WebserverConfigurationHost::checkRevision(apr_int32_t* revision, apr_int32_t* stamp) {
    util::AutoLock<util::Mutex> guard(&lock_);
    const apr_int32_t mine = myRevision();
    const apr_int32_t seen = seenStamp();
    // The caller passes the pair it last knew: (3, s) against the host's (4, s) returns false and
    // writes back 4 and s; an equal pair returns true.
    if (*revision != mine || *stamp != seen) {
        *revision = mine;
        *stamp = seen;
        return false;
    }
    return true;
}

void WebserverConfigurationHost::dump() {
    util::AutoLock<util::Mutex> guard(&lock_);
    if (log_ == nullptr) {
        return;
    }
    log_->log(util::Log::FINE, "Web server configurations:");
    log_->logAligned(util::Log::FINE, 30, "Revision", "%d", myRevision());
    log_->log(util::Log::FINE, "Web server configuration");
    SnapshotRef snapshot = attribute_.getSnapshot();
    if (snapshot) {
        snapshot->dump(log_);
    }
}

// --- writing --------------------------------------------------------------------------------

void WebserverConfigurationHost::writeToSegment() {
    // The buffer's capacity is the mapped heap, so a tree larger than the heap overflows here
    // before anything reaches the segment.
    agent::communication::ByteBuffer buffer(mappedHeap_);
    serialize(buffer);
    const apr_uint32_t used = buffer.position();
    std::memcpy(reinterpret_cast<apr_byte_t*>(segment_) + OFFSET_DATA, buffer.array(), used);
    // The used size is stored only after the data has been copied.
    store(OFFSET_USED_SIZE, used);
    if (log_ != nullptr && log_->isEnabled(util::Log::FINE)) {
        // Example: 16384 of 65536 bytes logs 25.00% (16k/64k).
        const double saturation = mappedHeap_ > 0 ? static_cast<double>(used) / mappedHeap_ * 100.0 : 100.0;
        log_->log(util::Log::FINE, "Synchronization buffer saturation: %3.2f%% (%dk/%dk)", saturation,
                  static_cast<int>(used / 1024), static_cast<int>(mappedHeap_ / 1024));
    }
}

apr_int32_t WebserverConfigurationHost::writeGuarded() {
    // Buffer overflow and allocation failure invalidate the data and report WRITE_TOO_SMALL; any
    // other exception also zeroes the revision and reports WRITE_CONFLICT. With the valid word at
    // 0, readers skip the segment until a later good write sets it again.
    try {
        writeToSegment();
        return WRITE_OK;
    } catch (const Buffer::BufferOverflowException&) {
        util::Log::logTo(log_, util::Log::SEVERE,
                         "Exception while synchronizing configuration data with shared memory. The shared memory "
                         "file is too small. Use the sharedmemoryheapsize directive to increase its size.");
    } catch (const std::bad_alloc&) {
        util::Log::logTo(log_, util::Log::SEVERE,
                         "Could not synchronize configuration with shared memory object: The shared memory object "
                         "is too small. The shared memory file is too small. Use the sharedmemoryheapsize directive "
                         "to increase its size.");
    } catch (const std::exception& e) {
        util::Log::logTo(log_, util::Log::SEVERE, "updated(): Exception while synchronizing data: %s", e.what());
        store(OFFSET_REVISION, 0);
        store(OFFSET_USED_SIZE, 0);
        store(OFFSET_VALID, 0);
        return WRITE_CONFLICT;
    }
    store(OFFSET_USED_SIZE, 0);
    store(OFFSET_VALID, 0);
    return WRITE_TOO_SMALL;
}

apr_int32_t WebserverConfigurationHost::updated() {
    util::AutoLock<util::Mutex> guard(&lock_);
    const apr_int32_t mine =
        static_cast<apr_int32_t>(static_cast<apr_uint32_t>(myRevision()) + 1);
    setMyRevision(mine);
    if (segment_ == nullptr) {
        // Without a segment only this process's revision moves.
        return WRITE_OK;
    }
    const apr_int32_t stamp = static_cast<apr_int32_t>(load(OFFSET_INITIALISER_STAMP));
    if (stamp != seenStamp()) {
        util::Log::logTo(log_, util::Log::WARNING, "Someone else is modifying SHM -- timestamp unexpectedly changed (is: %d, was: %d)",
                         stamp, seenStamp());
        setSeenStamp(stamp);
        // The segment was initialized again by someone else: the new stamp is adopted and nothing
        // is written.
        return WRITE_CONFLICT;
    }
    const apr_int32_t revision = static_cast<apr_int32_t>(load(OFFSET_REVISION));
    if (revision == mine) {
        // The segment already carries this revision.
        return WRITE_OK;
    }
    if (static_cast<apr_uint32_t>(revision) > static_cast<apr_uint32_t>(mine)) {
        util::Log::logTo(log_, util::Log::WARNING, "Someone else is modifying SHM -- revision unexpectedly increased (is: %d, was: %d)",
                         revision, mine);
        // The segment is ahead: its revision is adopted instead of overwriting newer data.
        setMyRevision(revision);
        return WRITE_CONFLICT;
    }
    util::Log::logTo(log_, util::Log::FINE, "Synchronizing config data into shared memory: Mine: %d -> Theirs: %d", mine,
                     revision);
    // Readers skip the data while the flag is set; revision and validity go out only once the
    // data is complete.
    __atomic_fetch_or(cell(OFFSET_FLAGS), FLAG_UPDATE_IN_PROGRESS, __ATOMIC_ACQ_REL);
    util::AtomicFlagGuard spin(cell(OFFSET_SPINLOCK));
    lockSegment(spin);
    const apr_int32_t result = writeGuarded();
    if (result == WRITE_OK) {
        // Revision and validity go out only after a complete write; on failure writeGuarded has
        // already cleared the used size and the valid word.
        store(OFFSET_REVISION, static_cast<apr_uint32_t>(mine));
        store(OFFSET_VALID, 1);
        util::Log::logTo(log_, util::Log::FINE, "Synchronizing config data into shared memory successful");
    }
    // The flag is cleared whether or not the write succeeded.
    __atomic_fetch_and(cell(OFFSET_FLAGS), ~FLAG_UPDATE_IN_PROGRESS, __ATOMIC_ACQ_REL);
    return result;
}

// --- counters and state ---------------------------------------------------------------------

void WebserverConfigurationHost::trigger() {
    if (segment_ != nullptr) {
        // Does nothing without a segment.
        sharedcounters::raiseChangeCounter(cell(OFFSET_CHANGE_COUNTER));
    }
}

apr_int32_t WebserverConfigurationHost::getChangeCounter() {
    return segment_ != nullptr ? static_cast<apr_int32_t>(load(OFFSET_CHANGE_COUNTER)) : 0;
}

apr_uint32_t WebserverConfigurationHost::nextSharedSequence() {
    if (segment_ == nullptr) {
        // Without a segment every caller gets 0xffffffff.
        return 0xffffffffu;
    }
    return sharedcounters::nextWrapping(cell(OFFSET_SHARED_SEQUENCE));
}

apr_int32_t WebserverConfigurationHost::getSharedSequence() {
    // -1 without a segment.
    return segment_ != nullptr ? static_cast<apr_int32_t>(load(OFFSET_SHARED_SEQUENCE)) : -1;
}

void WebserverConfigurationHost::resetConfiguration() {
    util::AutoLock<util::Mutex> guard(&lock_);
    // The default root replaces the current one; roots still held by snapshots live on.
    attribute_.install(new WebserverConfiguration(log_, this));
    if (segment_ != nullptr) {
        bindSegment();
    }
}

void WebserverConfigurationHost::deactivate() {
    util::AutoLock<util::Mutex> guard(&lock_);
    WebserverConfiguration* configuration = attribute_.getCurrentForUpdate();
    if (configuration != nullptr) {
        configuration->deactivate();
    }
    if (segment_ != nullptr) {
        // With the master-active word at 0, a worker that never read a revision treats a layout
        // mismatch as the first start after an update.
        store(OFFSET_MASTER_ACTIVE, 0);
    }
}

void WebserverConfigurationHost::reinitializeAfterFork() {
    // The child gets a new mutex, since a thread that held lock_ at the fork does not exist in the
    // child to unlock it.
    lock_.recreate();
    // A parent thread that was reading at the fork does not exist here to clear the guard.
    readingGuard_.store(0, std::memory_order_release);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
