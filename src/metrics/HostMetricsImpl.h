#ifndef BX_METRICS_HOSTMETRICSIMPL_H
#define BX_METRICS_HOSTMETRICSIMPL_H

#include <cstdint>
#include <type_traits>

#include "metrics/HostMetrics.h"
#include "util/ArrayList.h"
#include "util/HashMap.h"
#include "util/String.h"

namespace util {

// The Linux host metrics: update reads /proc, /sys and the mount table below the agent's
// system root, and asks the agent's system calls for processor count, load, file-system sizes,
// device numbers, kernel release and clock.
class HostMetricsImpl : public HostMetrics {
public:
    explicit HostMetricsImpl(const MetricsContext* context);
    ~HostMetricsImpl() override;

    void update() override;

    uint16_t getLogicalProcessors() const { return logicalProcessors; }
    bool hasIdleTimeBug() const { return idleTimeBug; }

    // One line of the disk statistics: major, minor, name and the rest of the line; once split
    // for counters, major, minor, name and the statistics fields. The texts point into the
    // statistics buffer of the current update.
    struct DiskStatsLine {
        DiskStatsLine() : parts(8), split(false) {}
        ArrayList<char*> parts;
        bool split;
    };
    // A (major, minor) device number as a key of its bytes.
    struct DeviceNumber {
        int32_t major;
        int32_t minor;
    };

private:
    void readCores();
    void readCpuUsage();
    void readLoad();
    void readMemory();
    void readPageFaults();
    void readNetworkInterfaces();
    void readDiskStats();
    void indexDiskStats(char* text);
    void readMounts();
    void readPhysicalDisks();
    void fillIoCounters(DiskStatsLine& entry, PhysicalDisk& record);
    // The statistics line of a mounted device: by the name its link or path gives, else by its
    // device number; null when it has none.
    DiskStatsLine* findDiskStats(const String& device);
    // The root-relative path of a /dev name; other names as written.
    String devicePath(const String& device) const;
    void clearDiskStats();

    int64_t previousTotal;
    int64_t previousUser;
    int64_t previousSystem;
    int64_t previousIdle;
    int64_t previousWait;
    char* diskStatsBuffer;
    HashMap<String, DiskStatsLine> diskStatsByName;
    HashMap<DeviceNumber, DiskStatsLine*> diskStatsByDevice;
    bool idleTimeBug;
    bool idleTimeBugChecked;
    uint16_t logicalProcessors;
    // The statistics of this update could not be read; its message stays in slot 8.
    bool diskStatsFailed;
};

}  // namespace util

#endif
