#ifndef BX_METRICS_HOSTMETRICS_H
#define BX_METRICS_HOSTMETRICS_H

#include <cstdint>
#include <memory>

#include "metrics/ErrorProvider.h"
#include "metrics/MetricsContext.h"
#include "metrics/SymmetricPair.h"
#include "util/ArrayList.h"
#include "util/HashMap.h"
#include "util/Mutex.h"
#include "util/SimpleStringCacheWriter.h"
#include "util/String.h"

namespace util {

// The host-wide figures an agent reports: cores, the CPU split, load, memory and swap, major
// page faults, network interfaces, mounted file systems and physical disks, each with an error
// slot. update samples them (HostMetricsImpl); the getters hand out copies and validate them;
// the collector's filter rules drop interfaces and file systems.
//
// Threads: update, the getters and setFilterRules all hold the object's re-entrant mutex, so a
// reader never copies a list that update is emptying or refilling. The decision cache has a
// lock of its own, because the readers consult it during update.
class HostMetrics : public ErrorProvider {
public:
    enum Slot {
        SLOT_CORES = 0,
        SLOT_CPU = 1,
        SLOT_LOAD = 2,
        SLOT_MEMORY = 3,
        SLOT_SWAP = 4,
        SLOT_PAGE_FAULTS = 5,
        SLOT_NETWORK = 6,
        SLOT_DISKS = 7,
        SLOT_PHYSICAL_DISKS = 8,
        SLOT_UNUSED = 9,
        SLOT_COUNT = 10
    };

    static const char* const NOT_IMPLEMENTED;

    // Error slots: 0 speed_bps, 1 rx, 2 tx.
    class NetworkInterface : public ErrorProvider {
    public:
        NetworkInterface();
        char name[64];
        int64_t speed_bps;
        int64_t rx;
        int64_t tx;
    };

    // Error slot 3 is the I/O counters. The counters are cumulative since boot.
    class PhysicalDisk : public ErrorProvider {
    public:
        PhysicalDisk();
        int32_t index;  // the major device number of the statistics line
        int64_t read_p;
        int64_t write_p;
        int64_t readBytes_p;
        int64_t writeBytes_p;
    };

    // A mounted file system and the I/O counters of the device behind it. Error slots:
    // 0 total, 1 avail, 2 used, 3 I/O counters.
    class Disk : public PhysicalDisk {
    public:
        Disk();
        // "{ name, fstype, total, avail, used }"
        String toString() const;
        char name[64];  // mount point
        char fstype[64];
        int64_t total;
        int64_t avail;
        int64_t used;
    };

    typedef ArrayList<SymmetricPair<String> > DiskRuleList;
    typedef HashMap<String, bool> DecisionCache;

    // The collector's rules and the decisions already taken, keyed "nic|" + name or
    // "disk|" + file-system type + "|" + mount point; true means excluded.
    class FilterRules {
    public:
        explicit FilterRules(apr_pool_t* parent);
        virtual ~FilterRules();

        FilterRules(const FilterRules&) = delete;
        FilterRules& operator=(const FilterRules&) = delete;

        // Some pair has fstype matching its first and mountPoint its second pattern.
        static bool matchesDisk(const DiskRuleList& list, const char* fstype, const char* mountPoint);
        static bool matchesNic(const ArrayList<String>& list, const char* name);
        // The uncached decisions: an inclusion wins over an exclusion.
        bool excludesDisk(const char* fstype, const char* mountPoint) const;
        bool excludesNic(const char* name) const;
        // Empties the cache and the four lists.
        void clear();
        String toString() const;

        DiskRuleList diskInclusions;
        DiskRuleList diskExclusions;
        ArrayList<String> nicInclusions;
        ArrayList<String> nicExclusions;
        DecisionCache cache;
    };

    // The Linux implementation; the caller owns it.
    static HostMetrics* create(const MetricsContext* context);

    explicit HostMetrics(const MetricsContext* context);
    ~HostMetrics() override;

    HostMetrics(const HostMetrics&) = delete;
    HostMetrics& operator=(const HostMetrics&) = delete;

    virtual void shutdown();
    // One sampling; the base only takes the tick count.
    virtual void update();

    // Each returns false, leaving the storage unwritten, while the metric's slot holds an error
    // (the CPU getter still writes its four values when the getter's own check fails).
    bool getCores(uint16_t& cores);
    // system, user, idle, wait
    bool getCpuUsage(float* values);
    bool getLoad(float& load);
    // total, avail, used
    bool getMemory(int64_t* values);
    bool getSwap(int64_t* values);
    bool getPageFaults(int64_t& faults);
    bool getNetworkInterfaces(ArrayList<NetworkInterface>& list);
    bool getDisks(ArrayList<Disk>& list);
    bool getPhysicalDisks(ArrayList<PhysicalDisk>& list);

    // Replaces the rules from the collector's ";"-separated texts; false on a lock time-out (old
    // rules kept), a malformed piece (the good pieces applied) or a failure.
    bool setFilterRules(const String& inclusions, const String& exclusions);
    // The cached decisions the readers take for every interface and file system they find.
    bool isNicExcluded(const char* name);
    bool isDiskExcluded(const char* fstype, const char* mountPoint);
    // One rule, disk(os,fstype,mount point) or nic(os,name); false when malformed. A rule for
    // another operating system is accepted and not added.
    bool parseFilterRule(const String& rule, DiskRuleList& diskList, ArrayList<String>& nicList);

    SimpleStringCacheWriter<agent::communication::EventBuffer>& getStringCache() { return stringCache; }
    const FilterRules& getFilterRules() const { return filterRules; }
    int64_t getSampleTicks() const { return sampleTicks; }

protected:
    // The debug lines are written only with debugHostMetricsNative on and the log at debug.
    bool isDebug() const;
    void debug(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void warning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    // Step 1 of every getter: false (with the error line) when the slot holds an error.
    bool slotFailed(int slot, const char* errorLine);

    SimpleStringCacheWriter<agent::communication::EventBuffer> stringCache;
    FilterRules filterRules;
    const MetricsContext* context;
    Mutex mutex;
    int64_t sampleTicks;
    uint16_t cores;
    float cpuUsage[4];
    float load;
    int64_t memory[3];
    int64_t swap[3];
    int64_t pageFaults;
    ArrayList<NetworkInterface> networkInterfaces;
    ArrayList<Disk> disks;
    ArrayList<PhysicalDisk> physicalDisks;
};

// Text forms of the debug lines.
String toString(const SymmetricPair<String>& pair);
String toString(const ArrayList<SymmetricPair<String> >& list);
// Takes the map's own lock while it walks the entries.
String toString(const HashMap<String, bool>& map);

}  // namespace util

#endif
