#ifndef BX_STANDINS_MASTERAGENT_SEGMENTWRITER_H
#define BX_STANDINS_MASTERAGENT_SEGMENTWRITER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "masteragent/ConfigTree.h"
#include "masteragent/WireWriter.h"

namespace masteragent {

// The master agent's side of the shared-memory configuration segment: maps the file,
// initialises its header, publishes configuration trees behind it with the writer's locking
// steps, and can damage the segment in each of the ways a reader must survive. Every word is
// written from the layout by this stand-in's own code (nothing of the agent's host), so a fault
// shared by the agent's writer and reader still shows.
//
// Header words (32-bit, machine byte order), byte offsets:
//   0 magic 0xC00C1E00 | 4 layout stamp (4 x int32, 7.0.0.368) | 20 initialiser stamp |
//   24 spinlock | 36 flags (bit 0: update in progress) | 48 revision | 4056 next application
//   slot | 4060 slots A | 8060 shared sequence | 8064 magic | 8068 master active | 8072 valid |
//   8076 heap size | 8080 used size | 8084 0 | 8088 reserved slots | 12088 change counter |
//   12092 slots B | 16092 slots C | 20092 tag-id counter | 20096 serial-number counter |
//   20100 configuration value | 20104 data (heap size bytes).
class SegmentWriter {
public:
    static constexpr size_t MAGIC_OFFSET = 0;
    static constexpr size_t LAYOUT_OFFSET = 4;
    static constexpr size_t STAMP_OFFSET = 20;
    static constexpr size_t SPINLOCK_OFFSET = 24;
    static constexpr size_t FLAGS_OFFSET = 36;
    static constexpr size_t REVISION_OFFSET = 48;
    static constexpr size_t NEXT_APPLICATION_OFFSET = 4056;
    static constexpr size_t SLOTS_A_OFFSET = 4060;
    static constexpr size_t SHARED_SEQUENCE_OFFSET = 8060;
    static constexpr size_t MAGIC2_OFFSET = 8064;
    static constexpr size_t MASTER_ACTIVE_OFFSET = 8068;
    static constexpr size_t VALID_OFFSET = 8072;
    static constexpr size_t HEAP_SIZE_OFFSET = 8076;
    static constexpr size_t USED_SIZE_OFFSET = 8080;
    static constexpr size_t WORD_8084_OFFSET = 8084;
    static constexpr size_t RESERVED_SLOTS_OFFSET = 8088;
    static constexpr size_t CHANGE_COUNTER_OFFSET = 12088;
    static constexpr size_t SLOTS_B_OFFSET = 12092;
    static constexpr size_t SLOTS_C_OFFSET = 16092;
    static constexpr size_t TAG_ID_OFFSET = 20092;
    static constexpr size_t SERIAL_NUMBER_OFFSET = 20096;
    static constexpr size_t CONFIGURATION_VALUE_OFFSET = 20100;
    static constexpr size_t DATA_OFFSET = 20104;
    static constexpr size_t OVERHEAD = 20112;
    static constexpr uint32_t MAGIC = 0xC00C1E00u;

    // The ways a segment can go wrong. Each leaves the segment so that a reader that has read
    // every earlier revision has something new to look at (the revision is raised) unless the
    // fault is about the revision or stamp itself.
    enum class Fault {
        BadMagic,                   // the first magic word damaged
        BadSecondMagic,             // the copy at 8064 damaged
        OlderLayoutMasterActive,    // written by another layout (6.5.0.100), master active 1
        OlderLayoutMasterInactive,  // the same with master active 0
        UsedSizeAboveHeap,          // used size one byte above the heap
        NegativeUsedSize,           // used size -4096
        RevisionBack,               // the revision one below the last published, same stamp
        GarbageTree,                // the data area holds bytes that are no tree
        SpinlockHeld,               // the spinlock word is 1 (a writer died holding it)
        UpdateInProgress,           // flags bit 0 set
        NotValid,                   // valid 0
        NewStampSameRevision,       // a new initialiser stamp, the revision unchanged
    };
    static const char* faultName(Fault fault);

    // Creates (mode bits as given) or opens the file at path, grows it to heapSize + 20112
    // bytes and maps it; the header is not touched. Raises std::runtime_error on failure.
    SegmentWriter(const std::string& path, uint32_t heapSize, unsigned int mode = 0666);
    ~SegmentWriter();
    SegmentWriter(const SegmentWriter&) = delete;
    SegmentWriter& operator=(const SegmentWriter&) = delete;

    // The master agent's start: the whole header initialised (layout stamp, valid 1, heap
    // size, used size 0, the word at 8084, change counter 0, tag-id counter 1, serial-number
    // counter 0, both magics, stamp 0, spinlock 0, flags 0, revision 0, next application slot
    // 0, shared sequence 0, master active 0, then the stamp and the four slot arrays zeroed),
    // then master active := masterActive.
    void initialize(uint32_t stamp, bool masterActive = true);

    // Publishes data (the host collection: int32 1 and a tree) as the next revision: flags bit
    // 0 set, spinlock taken (overwritten after spinTries failed tries), data and used size
    // written, revision raised, valid 1, flag cleared, spinlock released. The new revision.
    // Data larger than the heap raise std::length_error; nothing is written then.
    uint32_t publish(const Bytes& data);
    uint32_t publish(const ConfigTree& tree);

    // Damages the segment; heal undoes every damage but a revision or stamp change.
    void inject(Fault fault);
    void heal();

    // A new initialiser stamp with everything else kept (a restarted master agent that did not
    // initialise again).
    void restart(uint32_t stamp);
    // The revision raised by one with the data unchanged.
    uint32_t bumpRevision();
    void setMasterActive(bool active);
    void setSpinlock(bool held);
    void setLayout(int32_t major, int32_t minor, int32_t revision, int32_t build);

    uint32_t word(size_t offset) const;
    void setWord(size_t offset, uint32_t value);
    // The mapped word itself, for readers of its own (benchmarks).
    const volatile uint32_t* address(size_t offset) const { return at(offset); }
    uint32_t revision() const { return word(REVISION_OFFSET); }
    uint32_t stamp() const { return word(STAMP_OFFSET); }
    uint32_t usedSize() const { return word(USED_SIZE_OFFSET); }
    uint32_t heapSize() const { return heapSize_; }
    const std::string& path() const { return path_; }
    // The bytes of the last published data, as the segment holds them.
    Bytes data() const;

    // Compare-and-swap tries of publish before it overwrites a held spinlock.
    void setSpinTries(long tries) { spinTries_ = tries; }

    // (t ^ (t >> 32)) ^ pid of the current time in microseconds.
    static uint32_t makeStamp();

private:
    volatile uint32_t* at(size_t offset) const;

    std::string path_;
    uint32_t heapSize_;
    int fd_;
    unsigned char* base_;
    size_t length_;
    long spinTries_;
    uint32_t lastUsed_;
};

}  // namespace masteragent

#endif
