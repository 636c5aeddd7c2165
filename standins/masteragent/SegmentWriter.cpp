/*
 * Maps a file as the shared configuration segment and writes its header words and data area
 * directly, with atomic loads and stores. The constructor only opens, sizes and maps the file.
 * initialize must run before the header means anything. After that, publish copies a serialized
 * tree into the data area under the flags bit and the spinlock, then raises the revision. inject
 * damages one part of the header or data at a time. heal restores the header words from the layout
 * constants and from lastUsed_, the size of the last publish, which also lets data recover from a
 * damaged used-size word.
 */
#include "masteragent/SegmentWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "masteragent/TreeWriter.h"

namespace masteragent {

namespace {

// The layout stamp written by initialize and heal, and the older one written only by the two
// OlderLayout faults.
const int32_t LAYOUT[4] = {7, 0, 0, 368};
const int32_t OLDER_LAYOUT[4] = {6, 5, 0, 100};
// Words per slot array: 1000 words of 4 bytes fill each 4000-byte gap. For example, slots A run
// from 4060 up to the shared sequence at 8060.
const int SLOTS = 1000;

// Reads errno at the moment it is called, so the constructor builds its message before close can
// change errno.
std::string failure(const std::string& what, const std::string& path) {
    return "segment writer: " + what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

const char* SegmentWriter::faultName(Fault fault) {
    switch (fault) {
        case Fault::BadMagic:
            return "BadMagic";
        case Fault::BadSecondMagic:
            return "BadSecondMagic";
        case Fault::OlderLayoutMasterActive:
            return "OlderLayoutMasterActive";
        case Fault::OlderLayoutMasterInactive:
            return "OlderLayoutMasterInactive";
        case Fault::UsedSizeAboveHeap:
            return "UsedSizeAboveHeap";
        case Fault::NegativeUsedSize:
            return "NegativeUsedSize";
        case Fault::RevisionBack:
            return "RevisionBack";
        case Fault::GarbageTree:
            return "GarbageTree";
        case Fault::SpinlockHeld:
            return "SpinlockHeld";
        case Fault::UpdateInProgress:
            return "UpdateInProgress";
        case Fault::NotValid:
            return "NotValid";
        case Fault::NewStampSameRevision:
            return "NewStampSameRevision";
    }
    return "unknown";
}

// length_ covers the header and the heap plus 8 spare bytes. For example, a heap of 4096 maps
// 24208 bytes, and the data area ends at 24200.
SegmentWriter::SegmentWriter(const std::string& path, uint32_t heapSize, unsigned int mode)
    : path_(path), heapSize_(heapSize), fd_(-1), base_(nullptr), length_(heapSize + OVERHEAD), spinTries_(1000000),
      lastUsed_(0) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd_ == -1) {
        throw std::runtime_error(failure("cannot open", path));
    }
    struct stat info;
    // The file is only ever grown: a larger existing file keeps its size and its contents.
    if (fstat(fd_, &info) != 0 || (info.st_size < static_cast<off_t>(length_) &&
                                   ftruncate(fd_, static_cast<off_t>(length_)) != 0)) {
        const std::string message = failure("cannot size", path);
        close(fd_);
        throw std::runtime_error(message);
    }
    // open applies mode only when it creates the file, and then under the umask; fchmod sets the
    // bits on an existing file as well.
    fchmod(fd_, static_cast<mode_t>(mode));
    // MAP_SHARED makes every store visible to other processes that map the same file.
    void* mapped = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) {
        const std::string message = failure("cannot map", path);
        close(fd_);
        throw std::runtime_error(message);
    }
    base_ = static_cast<unsigned char*>(mapped);
}

SegmentWriter::~SegmentWriter() {
    munmap(base_, length_);
    close(fd_);
}

// Offsets are bytes from the page-aligned start of the mapping. Every header offset is a multiple
// of 4, so each word is aligned for the atomic builtins.
volatile uint32_t* SegmentWriter::at(size_t offset) const {
    return reinterpret_cast<volatile uint32_t*>(base_ + offset);
}

// Acquire loads pair with the release stores of setWord: a reader that sees a stored word also
// sees every store made before it.
uint32_t SegmentWriter::word(size_t offset) const { return __atomic_load_n(at(offset), __ATOMIC_ACQUIRE); }

void SegmentWriter::setWord(size_t offset, uint32_t value) { __atomic_store_n(at(offset), value, __ATOMIC_RELEASE); }

uint32_t SegmentWriter::makeStamp() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    // t is microseconds since the epoch. XOR with t >> 32 folds the upper half into the 32 bits
    // that are kept, and the pid is mixed in on top.
    const uint64_t t = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
    return static_cast<uint32_t>((t ^ (t >> 32)) ^ static_cast<uint64_t>(getpid()));
}

void SegmentWriter::setLayout(int32_t major, int32_t minor, int32_t revision, int32_t build) {
    setWord(LAYOUT_OFFSET, static_cast<uint32_t>(major));
    setWord(LAYOUT_OFFSET + 4, static_cast<uint32_t>(minor));
    setWord(LAYOUT_OFFSET + 8, static_cast<uint32_t>(revision));
    setWord(LAYOUT_OFFSET + 12, static_cast<uint32_t>(build));
}

// Master active is cleared along with the header and set again only as the last step, after the
// stamp and the slot arrays.
void SegmentWriter::initialize(uint32_t stamp, bool masterActive) {
    setLayout(LAYOUT[0], LAYOUT[1], LAYOUT[2], LAYOUT[3]);
    setWord(VALID_OFFSET, 1);
    setWord(HEAP_SIZE_OFFSET, heapSize_);
    setWord(USED_SIZE_OFFSET, 0);
    setWord(WORD_8084_OFFSET, 0);
    setWord(CHANGE_COUNTER_OFFSET, 0);
    setWord(TAG_ID_OFFSET, 1);
    setWord(SERIAL_NUMBER_OFFSET, 0);
    setWord(MAGIC_OFFSET, MAGIC);
    setWord(MAGIC2_OFFSET, MAGIC);
    setWord(STAMP_OFFSET, 0);
    setWord(SPINLOCK_OFFSET, 0);
    setWord(FLAGS_OFFSET, 0);
    setWord(REVISION_OFFSET, 0);
    setWord(NEXT_APPLICATION_OFFSET, 0);
    setWord(SHARED_SEQUENCE_OFFSET, 0);
    setWord(MASTER_ACTIVE_OFFSET, 0);
    setWord(STAMP_OFFSET, stamp);
    for (size_t base : {SLOTS_A_OFFSET, RESERVED_SLOTS_OFFSET, SLOTS_B_OFFSET, SLOTS_C_OFFSET}) {
        for (int i = 0; i < SLOTS; ++i) {
            setWord(base + 4 * static_cast<size_t>(i), 0);
        }
    }
    setMasterActive(masterActive);
    // lastUsed_ returns to 0, so data and heal treat the segment as holding no tree.
    lastUsed_ = 0;
}

uint32_t SegmentWriter::publish(const Bytes& data) {
    // The size check comes before any write, so a rejected tree leaves the segment untouched; data
    // of exactly the heap size still fits.
    if (data.size() > heapSize_) {
        throw std::length_error("segment writer: the tree does not fit the heap");
    }
    // The flag goes up before the lock is tried, so the update shows as in progress even while
    // publish is still spinning.
    __atomic_fetch_or(at(FLAGS_OFFSET), 1u, __ATOMIC_ACQ_REL);
    bool taken = false;
    // With spinTries_ at 0 or below, no try is made and the lock word is overwritten at once.
    for (long i = 0; i < spinTries_ && !taken; ++i) {
        uint32_t expected = 0;
        taken = __atomic_compare_exchange_n(at(SPINLOCK_OFFSET), &expected, 1u, false, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE);
    }
    if (!taken) {
        setWord(SPINLOCK_OFFSET, 1);  // its holder is presumed dead
    }
    // The data and the used size are stored before the revision. The release store of the revision
    // makes them visible to a reader that acquires the new revision.
    std::memcpy(base_ + DATA_OFFSET, data.data(), data.size());
    setWord(USED_SIZE_OFFSET, static_cast<uint32_t>(data.size()));
    lastUsed_ = static_cast<uint32_t>(data.size());
    // The next revision continues from whatever the word holds, including values left by inject or
    // bumpRevision, and wraps from 0xFFFFFFFF to 0.
    const uint32_t next = revision() + 1;
    setWord(REVISION_OFFSET, next);
    setWord(VALID_OFFSET, 1);
    // The flag is cleared before the spinlock is released.
    __atomic_fetch_and(at(FLAGS_OFFSET), ~1u, __ATOMIC_ACQ_REL);
    setWord(SPINLOCK_OFFSET, 0);
    return next;
}

uint32_t SegmentWriter::publish(const ConfigTree& tree) { return publish(TreeWriter::write(tree)); }

Bytes SegmentWriter::data() const {
    // A used size above the heap falls back to the last published size. For example,
    // NegativeUsedSize stores 4294963200, which is above a 4096-byte heap, so the lastUsed_ bytes
    // are returned instead.
    const uint32_t used = usedSize() <= heapSize_ ? usedSize() : lastUsed_;
    return Bytes(base_ + DATA_OFFSET, base_ + DATA_OFFSET + used);
}

void SegmentWriter::restart(uint32_t stamp) { setWord(STAMP_OFFSET, stamp); }

uint32_t SegmentWriter::bumpRevision() {
    const uint32_t next = revision() + 1;
    setWord(REVISION_OFFSET, next);
    return next;
}

void SegmentWriter::setMasterActive(bool active) { setWord(MASTER_ACTIVE_OFFSET, active ? 1 : 0); }

void SegmentWriter::setSpinlock(bool held) { setWord(SPINLOCK_OFFSET, held ? 1 : 0); }

void SegmentWriter::inject(Fault fault) {
    switch (fault) {
        case Fault::BadMagic:
            setWord(MAGIC_OFFSET, 0xDEADBEEFu);
            bumpRevision();
            break;
        case Fault::BadSecondMagic:
            setWord(MAGIC2_OFFSET, 0xDEADBEEFu);
            bumpRevision();
            break;
        case Fault::OlderLayoutMasterActive:
        case Fault::OlderLayoutMasterInactive:
            setLayout(OLDER_LAYOUT[0], OLDER_LAYOUT[1], OLDER_LAYOUT[2], OLDER_LAYOUT[3]);
            setMasterActive(fault == Fault::OlderLayoutMasterActive);
            bumpRevision();
            break;
        case Fault::UsedSizeAboveHeap:
            setWord(USED_SIZE_OFFSET, heapSize_ + 1);
            bumpRevision();
            break;
        case Fault::NegativeUsedSize:
            // Stored as the unsigned word 4294963200.
            setWord(USED_SIZE_OFFSET, static_cast<uint32_t>(-4096));
            bumpRevision();
            break;
        case Fault::RevisionBack:
            // From revision 0 this wraps to 0xFFFFFFFF.
            setWord(REVISION_OFFSET, revision() - 1);
            break;
        // This goes through publish, so the revision, the used size and lastUsed_ all follow the
        // garbage, and heal leaves it in place.
        case Fault::GarbageTree: {
            // A count that announces more children than the host has, then noise.
            WireWriter garbage;
            garbage.int32(1).int32(99);
            for (int i = 0; i < 64; ++i) {
                garbage.byte(static_cast<uint8_t>(0xA5 ^ i));
            }
            publish(garbage.bytes());
            break;
        }
        case Fault::SpinlockHeld:
            setSpinlock(true);
            bumpRevision();
            break;
        case Fault::UpdateInProgress:
            __atomic_fetch_or(at(FLAGS_OFFSET), 1u, __ATOMIC_ACQ_REL);
            bumpRevision();
            break;
        case Fault::NotValid:
            setWord(VALID_OFFSET, 0);
            bumpRevision();
            break;
        case Fault::NewStampSameRevision:
            // The stamp moves by a fixed amount, with unsigned wrap, so it always differs from the
            // old one while the revision stays the same.
            restart(stamp() + 0x10001u);
            break;
    }
}

// Touches header words only: the data, revision and stamp are left as they are. The used size
// comes back from lastUsed_, and master active becomes 1 even if initialize was given false.
void SegmentWriter::heal() {
    setWord(MAGIC_OFFSET, MAGIC);
    setWord(MAGIC2_OFFSET, MAGIC);
    setLayout(LAYOUT[0], LAYOUT[1], LAYOUT[2], LAYOUT[3]);
    setMasterActive(true);
    setWord(USED_SIZE_OFFSET, lastUsed_);
    setWord(SPINLOCK_OFFSET, 0);
    __atomic_fetch_and(at(FLAGS_OFFSET), ~1u, __ATOMIC_ACQ_REL);
    setWord(VALID_OFFSET, 1);
}

}  // namespace masteragent
