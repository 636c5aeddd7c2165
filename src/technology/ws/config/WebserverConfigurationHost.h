#ifndef BX_TECHNOLOGY_WS_CONFIG_WEBSERVERCONFIGURATIONHOST_H
#define BX_TECHNOLOGY_WS_CONFIG_WEBSERVERCONFIGURATIONHOST_H

#include <apr.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "technology/ws/WebserverDirectives.h"
#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/IWebserverConfigurationHost.h"
#include "technology/ws/config/SnapshotRef.h"
#include "technology/ws/config/Triggerable.h"
#include "technology/ws/config/WebserverConfigurationAttribute.h"
#include "util/AprPool.h"
#include "util/Mutex.h"
#include "util/SharedMemory.h"
#include "util/String.h"

namespace util {
class AtomicFlagGuard;
class Log;
}  // namespace util

namespace technology {
namespace ws {
namespace config {

// The sub-agent's side of the shared-memory configuration segment: the file the master agent
// publishes the whole configuration in and every sub-agent process maps. The file is a fixed
// header of 32-bit control words, counters and per-application slots in the machine's byte
// order, followed at byte 20104 by the serialised host collection (int32 1, then the
// configuration tree); its size is the heap size plus 20112 bytes.
//
// At each request start checkForUpdate decides, from a few atomic reads, whether a newer
// revision was published (or the master agent restarted); only then is the tree copied out
// under the segment's spinlock and decoded into a fresh snapshot, which is bound to the
// segment's process-wide counters (tag ids, serial numbers). Problems come back as status
// codes; a torn, foreign or hostile segment is never read past its mapped heap. When no
// segment can be had the host works on a private buffer of the same layout and the default
// configuration. The writer side (updated) serialises the configuration into the segment, for
// a process that publishes.
//
// Threads: one configuration lock serialises readers, writers and snapshot hand-out in the
// process; a reading guard lets one thread copy while the others keep their snapshot. Between
// processes the spinlock word guards the data area.
class WebserverConfigurationHost : public AttributeCollection, public Triggerable, public IWebserverConfigurationHost {
public:
    // Byte offsets of the header words.
    static constexpr size_t OFFSET_MAGIC = 0;
    static constexpr size_t OFFSET_LAYOUT_STAMP = 4;  // four int32
    static constexpr size_t OFFSET_INITIALISER_STAMP = 20;
    static constexpr size_t OFFSET_SPINLOCK = 24;
    static constexpr size_t OFFSET_FLAGS = 36;
    static constexpr size_t OFFSET_REVISION = 48;
    static constexpr size_t OFFSET_NEXT_APPLICATION_SLOT = 4056;
    static constexpr size_t OFFSET_APPLICATION_SLOTS_A = 4060;
    static constexpr size_t OFFSET_SHARED_SEQUENCE = 8060;
    static constexpr size_t OFFSET_MAGIC2 = 8064;
    static constexpr size_t OFFSET_MASTER_ACTIVE = 8068;
    static constexpr size_t OFFSET_VALID = 8072;
    static constexpr size_t OFFSET_HEAP_SIZE = 8076;
    static constexpr size_t OFFSET_USED_SIZE = 8080;
    static constexpr size_t OFFSET_RESERVED_8084 = 8084;
    static constexpr size_t OFFSET_RESERVED_SLOTS = 8088;
    static constexpr size_t OFFSET_CHANGE_COUNTER = 12088;
    static constexpr size_t OFFSET_APPLICATION_SLOTS_B = 12092;
    static constexpr size_t OFFSET_APPLICATION_SLOTS_C = 16092;
    static constexpr size_t OFFSET_TAG_ID_COUNTER = 20092;
    static constexpr size_t OFFSET_SERIAL_NUMBER_COUNTER = 20096;
    static constexpr size_t OFFSET_CONFIGURATION_VALUE = 20100;
    static constexpr size_t OFFSET_DATA = 20104;
    // File size = heap size + this.
    static constexpr size_t SEGMENT_OVERHEAD = 20112;
    static constexpr int SLOT_COUNT = 1000;

    static constexpr apr_uint32_t MAGIC = 0xC00C1E00u;
    static constexpr apr_uint32_t FLAG_UPDATE_IN_PROGRESS = 1;

    // Statuses of checkForUpdate (written into the caller's status; it stays untouched, 10 by
    // convention, when nothing was attempted).
    static constexpr apr_int32_t STATUS_OK = 0;
    static constexpr apr_int32_t STATUS_LAYOUT_MISMATCH = 1;
    static constexpr apr_int32_t STATUS_HEAP_TOO_SMALL = 6;
    static constexpr apr_int32_t STATUS_CORRUPT = 7;
    static constexpr apr_int32_t STATUS_OTHER_ERROR = 8;
    static constexpr apr_int32_t STATUS_UNTOUCHED = 10;
    // Host statuses found at attach (getStatus).
    static constexpr apr_int32_t STATUS_MASTER_ON_OTHER_LAYOUT = 1;
    static constexpr apr_int32_t STATUS_NO_LOCATION = 2;
    static constexpr apr_int32_t STATUS_ATTACH_FAILED = 3;
    static constexpr apr_int32_t STATUS_NULL_MAPPING = 4;
    // Results of updated.
    static constexpr apr_int32_t WRITE_OK = 0;
    static constexpr apr_int32_t WRITE_TOO_SMALL = 7;
    static constexpr apr_int32_t WRITE_CONFLICT = 13;

    // How hard the spinlock is tried. The defaults are the production values; tests lower the
    // writer's so that a held lock does not keep them waiting.
    struct LockSettings {
        // Compare-and-swaps a reader makes before it leaves the revision for the next request.
        apr_int32_t readerTries = 10;
        // The writer's attempts, its compare-and-swaps per attempt and its pause after each
        // failed attempt; after the last one it overwrites without the lock.
        apr_int32_t writerAttempts = 5;
        apr_int32_t writerTriesPerAttempt = 10000000;
        apr_interval_time_t writerPauseMicros = 1000000;
    };

    // log may be null; it is not owned. Starts without a segment, on a default configuration.
    explicit WebserverConfigurationHost(util::Log* log);
    ~WebserverConfigurationHost() override;

    WebserverConfigurationHost(const WebserverConfigurationHost&) = delete;
    WebserverConfigurationHost& operator=(const WebserverConfigurationHost&) = delete;

    // The collection's read (a fresh snapshot), then the new configuration is bound to the
    // segment.
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;

    // Copies the settings (heap size, permissions, ...); with a segment the configuration is
    // bound again.
    void setDirectives(const WebserverDirectives& directives);
    WebserverDirectives getDirectives() override;
    void setLockSettings(const LockSettings& settings) noexcept { lockSettings_ = settings; }

    // The owner's edits of each newly read configuration: run under the configuration lock
    // after the configuration was applied, before any reader can take a snapshot of it.
    using ConfigurationEditor = std::function<void(WebserverConfiguration&)>;
    void setConfigurationEditor(ConfigurationEditor editor) { editor_ = std::move(editor); }

    // Maps the file at path (created and initialised when missing or damaged) or, with other,
    // shares other's segment (which must outlive this host). reinitialise: this process
    // publishes; the header is initialised afresh, master active set and the configuration
    // written. Without a usable file the host falls back to a private buffer (statuses 2 to 4).
    void attach(const util::String& path, bool reinitialise, WebserverConfigurationHost* other = nullptr);

    // The request-start check: true when a new tree was read and installed. Statuses 0, 1, 6, 7
    // or 8 are written into *status as the read went; it is left alone when nothing was
    // attempted (no segment, nothing new, data not valid, another thread reading, the spinlock
    // held, an update in progress). Costs a few atomic reads when nothing changed.
    bool checkForUpdate(apr_int32_t* status) {
        if (isUnchanged()) {
            return false;
        }
        return checkForUpdateSlow(status);
    }
    bool checkForUpdate();

    // A counted reference to the current configuration, taken under the configuration lock.
    SnapshotRef getConfiguration();
    // True when the caller's revision and stamp are this host's; otherwise stores them there.
    bool checkRevision(apr_int32_t* revision, apr_int32_t* stamp);
    // The revision and the configuration at level fine.
    void dump();

    // The writer: publishes the configuration into the segment under the spinlock. 0 (written,
    // or nothing to do), 7 (the heap is too small) or 13 (someone else changed the segment, or
    // the write failed).
    apr_int32_t updated() override;
    util::Mutex& getConfigurationLock() override { return lock_; }
    // The change counter + 1, stepping over -1 and 0. Nothing without a segment.
    void trigger() override;
    // 0 without a segment.
    apr_int32_t getChangeCounter() override;
    // 0 .. 0x7ffffffe, then 0 again; 0xffffffff without a segment.
    apr_uint32_t nextSharedSequence() override;
    // -1 without a segment.
    apr_int32_t getSharedSequence();

    // The first attach problem (1 to 4), 0 when none; 0 always clears, another code is taken
    // only while the status is 0.
    apr_int32_t getStatus() const noexcept { return status_.load(std::memory_order_relaxed); }
    void setStatus(apr_int32_t code) noexcept;

    // A fresh default configuration becomes current (bound when there is a segment).
    void resetConfiguration();
    // Deactivates the current configuration (which publishes it) and clears master active.
    void deactivate();
    // In a forked child: the configuration lock is made anew and the reading guard cleared (a
    // parent thread may have held either).
    void reinitializeAfterFork();

    // The stamp a process writes when it initialises a segment: the low 32 bits of
    // (t ^ (t >> 32)) ^ pid, t being the current time in microseconds.
    static apr_uint32_t makeStamp();

    bool hasSegment() const noexcept { return segment_ != nullptr; }
    bool usesPrivateData() const noexcept { return segment_ != nullptr && segment_ == privateBuffer_.get(); }
    apr_int32_t getRevision() const noexcept { return myRevision(); }
    apr_int32_t getStamp() const noexcept { return seenStamp(); }
    // The heap this process mapped: the most a tree may occupy here.
    apr_uint32_t getMappedHeapSize() const noexcept { return mappedHeap_; }
    util::Log* getLog() const noexcept { return log_; }

private:
    // The hot part of checkForUpdate: a segment whose control words say that nothing changed
    // (valid, both magics right, revision and stamp as last read). Anything else takes the
    // whole check, which gives the same answer for these cases and handles the others.
    bool isUnchanged() const noexcept {
        // The segment pointer and the seen pair are read once: the atomic loads below would
        // otherwise make the compiler read them again before each word.
        const apr_uint32_t* const segment = segment_;
        if (segment == nullptr) {
            return false;
        }
        const apr_uint64_t seen = seen_.load(std::memory_order_relaxed);
        const auto word = [segment](size_t offset) {
            return __atomic_load_n(segment + offset / sizeof(apr_uint32_t), __ATOMIC_ACQUIRE);
        };
        // One branch for all five words: this runs at every request start.
        const apr_uint32_t differences = (word(OFFSET_MAGIC) ^ MAGIC) | (word(OFFSET_MAGIC2) ^ MAGIC) |
                                         (word(OFFSET_REVISION) ^ static_cast<apr_uint32_t>(seen >> 32)) |
                                         (word(OFFSET_INITIALISER_STAMP) ^ static_cast<apr_uint32_t>(seen)) |
                                         static_cast<apr_uint32_t>(word(OFFSET_VALID) == 0);
        return differences == 0;
    }
    // The revision this process holds and the initialiser stamp it last saw, kept in one word
    // so that the request check reads both at once. Changed only under the configuration lock.
    apr_int32_t myRevision() const noexcept {
        return static_cast<apr_int32_t>(static_cast<apr_uint32_t>(seen_.load(std::memory_order_relaxed) >> 32));
    }
    apr_int32_t seenStamp() const noexcept {
        return static_cast<apr_int32_t>(static_cast<apr_uint32_t>(seen_.load(std::memory_order_relaxed)));
    }
    void setMyRevision(apr_int32_t revision) noexcept {
        const apr_uint64_t seen = seen_.load(std::memory_order_relaxed);
        seen_.store((static_cast<apr_uint64_t>(static_cast<apr_uint32_t>(revision)) << 32) | (seen & 0xffffffffu),
                    std::memory_order_relaxed);
    }
    void setSeenStamp(apr_int32_t stamp) noexcept {
        const apr_uint64_t seen = seen_.load(std::memory_order_relaxed);
        seen_.store((seen & ~apr_uint64_t(0xffffffffu)) | static_cast<apr_uint32_t>(stamp), std::memory_order_relaxed);
    }
    bool checkForUpdateSlow(apr_int32_t* status);
    // Steps of a read once this thread holds the reading guard.
    bool readLocked(apr_int32_t* status);
    bool layoutMatches() const noexcept;
    util::String segmentLayoutText() const;

    apr_uint32_t* attachOrCreate(const util::String& path, apr_uint32_t heapSize, bool reinitialise,
                                 apr_uint32_t stamp);
    apr_uint32_t* usePrivateBuffer(const util::String& path, apr_uint32_t heapSize, apr_uint32_t stamp);
    static void initializeHeader(apr_uint32_t* segment, apr_uint32_t heapSize, apr_uint32_t stamp) noexcept;
    void lockSegment(util::AtomicFlagGuard& guard);
    void bindSegment();
    void writeToSegment();
    // writeToSegment with the failures turned into a result of updated.
    apr_int32_t writeGuarded();

    volatile apr_uint32_t* cell(size_t offset) const noexcept {
        return segment_ + offset / sizeof(apr_uint32_t);
    }
    apr_uint32_t load(size_t offset) const noexcept { return __atomic_load_n(cell(offset), __ATOMIC_ACQUIRE); }
    void store(size_t offset, apr_uint32_t value) noexcept { __atomic_store_n(cell(offset), value, __ATOMIC_RELEASE); }

    apr_uint32_t* segment_;
    std::unique_ptr<apr_uint32_t[]> privateBuffer_;
    util::Log* log_;
    util::AprPool pool_;
    // My revision (high half) and the stamp last seen (low half).
    std::atomic<apr_uint64_t> seen_;
    util::SharedMemory sharedMemory_;
    util::Mutex lock_;
    WebserverDirectives directives_;
    apr_uint32_t mappedHeap_;
    LockSettings lockSettings_;
    // Each warning once until its condition clears. Read outside the lock by the request check.
    std::atomic<bool> versionWarned_;
    std::atomic<bool> heapWarned_;
    std::atomic<bool> corruptWarned_;
    std::atomic<bool> exceptionWarned_;
    std::atomic<apr_int32_t> status_;
    std::atomic<apr_uint32_t> readingGuard_;
    ConfigurationEditor editor_;
    // Last, so it goes first: the current snapshot is released before the rest of the host.
    WebserverConfigurationAttribute attribute_;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
