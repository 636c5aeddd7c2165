/*
 * Samples Linux host metrics on each update: processor topology, CPU time shares, load, memory and
 * swap, major page faults, network interfaces, mounted file systems and physical disks, each with
 * its own error slot. Each read method fills a member and clears its slot or sets a message. The
 * readers run in a fixed order under one mutex. readDiskStats loads /proc/diskstats into one
 * buffer and indexes it by name and by device number. readMounts and readPhysicalDisks then look
 * up their counters in that index, and it is released before update returns. CPU shares are
 * computed against counters kept from the previous update.
 */
#include "metrics/HostMetricsImpl.h"

#include <apr_time.h>
#include <dirent.h>
#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "metrics/PhysicalDiskNames.h"
#include "util/AprPool.h"
#include "util/AutoLock.h"
#include "util/Log.h"
#include "util/Memory.h"
#include "util/ProcFiles.h"
#include "util/TimeProvider.h"

namespace util {

namespace {

const int LINE_SIZE = 1024;
const int64_t SECTOR_BYTES = 512;
const int64_t ARPHRD_LOOPBACK_TYPE = 772;
const uint32_t UNSET_PROCESSOR = 0xFFFFFFFFu;

// Closes a C stream, a directory or a mount table when the scope ends.
struct FileCloser {
    // unique_ptr deleter, so every early return in a reader still closes the stream.
    void operator()(FILE* file) const { fclose(file); }
};
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
struct MountTableCloser {
    void operator()(FILE* table) const { endmntent(table); }
};

// Copies at most 63 characters and always terminates, so longer names are cut. A null source gives
// an empty name.
void copyName(char (&to)[64], const char* from) {
    strncpy(to, from != nullptr ? from : "", sizeof(to) - 1);
    to[sizeof(to) - 1] = '\0';
}

// "key: value" lines of /proc/cpuinfo and /proc/meminfo: the trimmed text before the first ':'
// and the trimmed text after it up to the next ':'. False for a line without key.
bool splitKeyValue(char* line, char*& key, char*& value) {
    // Writes into the line it is given. For "model name : X" the key is "model name" and the value
    // is "X". A second ':' ends the value.
    char* colon = strchr(line, ':');
    if (colon == nullptr) {
        return false;
    }
    *colon = '\0';
    key = trimInPlace(line);
    if (key == nullptr || *key == '\0') {
        return false;
    }
    char* rest = colon + 1;
    char* next = strchr(rest, ':');
    if (next != nullptr) {
        *next = '\0';
    }
    value = trimInPlace(rest);
    return true;
}

// Grows the buffer or throws std::bad_alloc, so callers never see a null buffer.
char* resize(char* buffer, size_t size) {
    void* grown = reallocateMemory(buffer, size);
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<char*>(grown);
}

// Builds the per-interface error text, e.g. "unable to open <path> for reading".
String unableToOpen(const String& path) {
    String text("unable to open ");
    text.append(path).append(" for reading");
    return text;
}

}  // namespace

// Factory for the platform implementation; the caller owns the returned object.
HostMetrics* HostMetrics::create(const MetricsContext* context) { return new HostMetricsImpl(context); }

HostMetricsImpl::HostMetricsImpl(const MetricsContext* metricsContext)
    : HostMetrics(metricsContext),
      previousTotal(0),
      previousUser(0),
      previousSystem(0),
      previousIdle(0),
      previousWait(0),
      diskStatsBuffer(nullptr),
      diskStatsByName(nullptr),
      diskStatsByDevice(nullptr),
      idleTimeBug(false),
      idleTimeBugChecked(false),
      logicalProcessors(0),
      diskStatsFailed(false) {}

// The buffer is normally already released at the end of update; this covers an object destroyed
// without one.
HostMetricsImpl::~HostMetricsImpl() {
    clearDiskStats();
    freeMemory(diskStatsBuffer);
    diskStatsBuffer = nullptr;
}

// Both indexes hold pointers into diskStatsBuffer, so they must be cleared whenever that buffer is
// freed or replaced.
void HostMetricsImpl::clearDiskStats() {
    diskStatsByDevice.clear();
    diskStatsByName.clear();
}

void HostMetricsImpl::update() {
    // One update at a time: every reader writes shared members and the disk index.
    AutoLock<Mutex> guard(&mutex);
    TimeProvider* clock = context->timeProvider;
    sampleTicks = clock != nullptr ? clock->getTickCount() : 0;
    networkInterfaces.clear();
    disks.clear();
    physicalDisks.clear();
    clearDiskStats();
    // The indexes point into the buffer: whatever happens below, both go together.
    struct BufferRelease {
        // Its destructor runs on normal return and when a reader throws, e.g. std::bad_alloc from
        // resize.
        HostMetricsImpl* self;
        ~BufferRelease() {
            self->clearDiskStats();
            freeMemory(self->diskStatsBuffer);
            self->diskStatsBuffer = nullptr;
        }
    } release{this};

    // The processor topology is read again only while its slot holds an error. After one success
    // the counts are kept for later updates.
    if (hasError(SLOT_CORES)) {
        readCores();
    }
    // Runs after readCores, because the idle-time fallback multiplies by logicalProcessors.
    readCpuUsage();
    readLoad();
    readMemory();
    readPageFaults();
    readNetworkInterfaces();
    // Must run before readMounts and readPhysicalDisks, which look up their counters in the index
    // it builds.
    readDiskStats();
    readMounts();
    readPhysicalDisks();
}

// ---- cores ----

void HostMetricsImpl::readCores() {
    // The configured count sizes the table. A value of -1 means sysconf failed, and the counts
    // keep their previous values.
    const long configured = context->systemCalls.sysconf(_SC_NPROCESSORS_CONF);
    if (configured == -1) {
        setError(SLOT_CORES, "unable to determine number of configured processors via sysconf(_SC_NPROCESSORS_CONF)");
        return;
    }
    const long n = configured < 0 ? 0 : configured;
    // One entry per configured processor: (physical id << 16) | core id. Entries left at
    // UNSET_PROCESSOR mark processors never listed.
    std::vector<uint32_t> table(static_cast<size_t>(n), UNSET_PROCESSOR);
    std::unique_ptr<FILE, FileCloser> file(fopen(context->systemPaths.proc("/cpuinfo").c_str(), "r"));
    if (!file) {
        setError(SLOT_CORES, "unable to open /proc/cpuinfo for reading");
        return;
    }
    bool physicalIds = false;
    long p = 0;
    char line[LINE_SIZE];
    while (fgets(line, sizeof(line), file.get()) != nullptr) {
        char* key = nullptr;
        char* value = nullptr;
        if (!splitKeyValue(line, key, value)) {
            continue;
        }
        // Taken before the key is checked, so a "processor" line moves p only for the lines after
        // it. Ids outside the table are dropped.
        const bool inTable = p >= 0 && p < n;
        if (strcmp(key, "processor") == 0) {
            p = static_cast<int32_t>(strtol(value, nullptr, 10));
            if (p >= 0 && p < n) {
                table[static_cast<size_t>(p)] = 0;
            }
        } else if (strcmp(key, "physical id") == 0) {
            physicalIds = true;
            if (inTable) {
                // Example: physical id 1 and core id 2 give 65538.
                table[static_cast<size_t>(p)] |= static_cast<uint32_t>(strtol(value, nullptr, 10)) << 16;
            }
        } else if (strcmp(key, "core id") == 0) {
            if (inTable) {
                table[static_cast<size_t>(p)] |= static_cast<uint32_t>(strtol(value, nullptr, 10));
            }
        }
    }
    file.reset();
    if (physicalIds && n > 0) {
        // Sorting groups equal (socket, core) pairs and moves unset entries to the end, so each
        // distinct value is counted once.
        std::sort(table.begin(), table.end());
        long count = 1;
        long j = 1;
        // j stops at the first unset entry, so logicalProcessors is the number of processors seen.
        // Example: 2 sockets × 4 cores × 2 threads give 16 entries, 8 distinct, so cores is 8 and
        // logical processors is 16.
        while (j < n && table[static_cast<size_t>(j)] != UNSET_PROCESSOR) {
            if (table[static_cast<size_t>(j)] != table[static_cast<size_t>(j - 1)]) {
                ++count;
            }
            ++j;
        }
        cores = static_cast<uint16_t>(count);
        logicalProcessors = static_cast<uint16_t>(j);
    } else {
        // Without "physical id" lines, both counts fall back to the configured processor count.
        cores = static_cast<uint16_t>(n);
        logicalProcessors = static_cast<uint16_t>(n);
    }
    clearError(SLOT_CORES);
}

// ---- CPU utilisation ----

void HostMetricsImpl::readCpuUsage() {
    char line[LINE_SIZE];
    // Only the first line, the aggregate "cpu" line, is used.
    if (!readFirstLine(context->systemPaths.proc("/stat").c_str(), line, sizeof(line))) {
        setError(SLOT_CPU, "unable to open /proc/stat for reading");
        return;
    }
    static const char* const SEPARATORS = " \t\r\n";
    char* position = nullptr;
    char* token = strtok_r(line, SEPARATORS, &position);
    if (token == nullptr || strcmp(token, "cpu") != 0) {
        setError(SLOT_CPU, "Format of /proc/stat to read cpu usages is invalid");
        return;
    }
    // Column -> counter: user, nice, system, idle, iowait, irq, softirq, steal, guest, guest_nice.
    enum Counter { USER, SYSTEM, IDLE, WAIT, NONE };
    // Folds the /proc/stat columns into four counters: nice counts as user, irq and softirq as
    // system, steal as wait; guest columns are ignored.
    static const Counter ORDER[10] = {USER, USER, SYSTEM, IDLE, WAIT, SYSTEM, SYSTEM, WAIT, NONE, NONE};
    int64_t counters[4] = {0, 0, 0, 0};
    int values = 0;
    for (; values < 10; ++values) {
        token = strtok_r(nullptr, SEPARATORS, &position);
        if (token == nullptr) {
            break;
        }
        const int64_t value = strtoll(token, nullptr, 10);
        // One negative column rejects the whole sample, and the previous counters stay as they
        // are.
        if (value < 0) {
            setError(SLOT_CPU, "Invalid (negative) value in /proc/stat line 'cpu'");
            return;
        }
        if (ORDER[values] != NONE) {
            counters[ORDER[values]] += value;
        }
    }
    if (isDebug()) {
        // Only a diagnostic: extra or missing columns still give a result from the columns
        // present.
        if (values == 10 && strtok_r(nullptr, SEPARATORS, &position) != nullptr) {
            debug("Warning: /proc/stat may provide additional CPU time contributing values - CPU times may be "
                  "inaccurate compared to system tools");
        } else if (values < 10) {
            debug("Warning: /proc/stat may provide less expected CPU time contributing values - CPU times may be "
                  "inaccurate compared to system tools");
        }
    }
    const int64_t user = counters[USER];
    const int64_t system = counters[SYSTEM];
    const int64_t idle = counters[IDLE];
    const int64_t wait = counters[WAIT];
    int64_t total = user + system + idle + wait;

    // The idle-bug decision is made once per object. A configured 1 forces the fallback, -1
    // detects it from the kernel release, and any other value turns it off.
    if (!idleTimeBugChecked) {
        idleTimeBugChecked = true;
        const int32_t setting =
            context->configuration != nullptr ? context->configuration->getHasIdleTimeBug() : -1;
        if (setting == 1) {
            idleTimeBug = true;
        } else if (setting == -1) {
            char release[256];
            release[0] = '\0';
            context->systemCalls.osRelease(release, sizeof(release));
            // Compares the first 10 characters of the release string.
            idleTimeBug = strncmp(release, "2.6.32-279", 10) == 0;
        }
        if (idleTimeBug && context->log != nullptr) {
            context->log->log(Log::INFO, "Kernel has idle time bug. Using fallback for cpu times!");
        }
    }
    if (idleTimeBug) {
        // The kernel's idle column is wrong: the elapsed processor time, in hundredths of a
        // second, stands in for the tick total and idle is what the others leave.
        total = static_cast<int64_t>(context->systemCalls.now() / 10000);
        if (!hasError(SLOT_CORES)) {
            // Scaled by logical processors to match /proc/stat, which sums time over all
            // processors. If the topology is unknown, the unscaled value is used.
            total *= logicalProcessors;
        }
    }

    // A zero previousTotal means no earlier sample, so the first update only stores counters.
    if (previousTotal != 0) {
        // The differences are taken as unsigned values before converting to double.
        const uint64_t elapsedTicks = static_cast<uint64_t>(total) - static_cast<uint64_t>(previousTotal);
        if (elapsedTicks == 0) {
            // No time between the two readings: no percentage to give; the last ones stay.
            setError(SLOT_CPU, "cpu usages not available: no time elapsed");
        } else {
            const double elapsed = static_cast<double>(elapsedTicks);
            auto share = [elapsed](int64_t now, int64_t before) {
                // Example: 400 ticks elapsed, user +100 and system +40 give user 25% and system
                // 10%.
                return static_cast<double>(static_cast<uint64_t>(now) - static_cast<uint64_t>(before)) * 100 / elapsed;
            };
            // Slot order in cpuUsage: 0 system, 1 user, 2 idle, 3 wait.
            cpuUsage[3] = static_cast<float>(share(wait, previousWait));
            cpuUsage[1] = static_cast<float>(share(user, previousUser));
            cpuUsage[0] = static_cast<float>(share(system, previousSystem));
            if (idleTimeBug) {
                // In the fallback, idle is 100 minus the other three shares, since the idle column
                // cannot be used.
                cpuUsage[2] = static_cast<float>(100.0 - static_cast<double>(cpuUsage[3]) -
                                                 static_cast<double>(cpuUsage[1]) - static_cast<double>(cpuUsage[0]));
            } else {
                cpuUsage[2] = static_cast<float>(share(idle, previousIdle));
            }
            clearError(SLOT_CPU);
        }
    } else {
        setError(SLOT_CPU, "cpu usages not available on first run");
    }
    // Stored even after an error, so the next update measures from this sample.
    previousTotal = total;
    previousUser = user;
    previousSystem = system;
    previousIdle = idle;
    previousWait = wait;
}

// ---- load ----

void HostMetricsImpl::readLoad() {
    struct sysinfo info;
    memset(&info, 0, sizeof(info));
    if (context->systemCalls.sysinfo(&info) != 0) {
        setError(SLOT_LOAD, "sysinfo returned an error");
        return;
    }
    // The kernel gives load averages as fixed point with 16 fraction bits. Example: 98304 becomes
    // 1.5. Only the 1-minute average is used.
    load = static_cast<float>(info.loads[0]) * (1.0f / 65536.0f);
    clearError(SLOT_LOAD);
}

// ---- memory and swap ----

void HostMetricsImpl::readMemory() {
    std::unique_ptr<FILE, FileCloser> file(fopen(context->systemPaths.proc("/meminfo").c_str(), "r"));
    if (!file) {
        setError(SLOT_MEMORY, "unable to open /proc/meminfo for reading");
        setError(SLOT_SWAP, "unable to open /proc/meminfo for reading");
        return;
    }
    enum { MEM_TOTAL, MEM_FREE, BUFFERS, CACHED, SWAP_TOTAL, SWAP_FREE, SWAP_CACHED, S_RECLAIMABLE, KEYS };
    static const char* const NAMES[KEYS] = {"MemTotal",  "MemFree",  "Buffers",    "Cached",
                                            "SwapTotal", "SwapFree", "SwapCached", "SReclaimable"};
    // -1 means "not seen". SwapCached and SReclaimable default to 0, so a kernel without them
    // still yields memory figures.
    int64_t values[KEYS] = {-1, -1, -1, -1, -1, -1, 0, 0};
    int64_t multipliers[KEYS] = {1, 1, 1, 1, 1, 1, 1, 1};
    char line[LINE_SIZE];
    while (fgets(line, sizeof(line), file.get()) != nullptr) {
        char* key = nullptr;
        char* rest = nullptr;
        if (!splitKeyValue(line, key, rest)) {
            continue;
        }
        for (int i = 0; i < KEYS; ++i) {
            if (strcmp(key, NAMES[i]) != 0) {
                continue;
            }
            char* position = nullptr;
            char* number = strtok_r(rest, " ", &position);
            char* unit = strtok_r(nullptr, " ", &position);
            number = trimInPlace(number);
            unit = trimInPlace(unit);
            values[i] = number != nullptr ? strtoll(number, nullptr, 10) : 0;
            // /proc/meminfo values carry a unit such as "kB", which getUnitMultiplier turns into a
            // factor. A value without a unit keeps factor 1.
            multipliers[i] = unit != nullptr ? getUnitMultiplier(unit) : 1;
            break;
        }
    }
    file.reset();
    for (int i = 0; i < KEYS; ++i) {
        // A key that never appeared stays -1, because its factor is still 1.
        values[i] *= multipliers[i];
    }
    if (values[MEM_TOTAL] != -1 && values[MEM_FREE] != -1 && values[BUFFERS] != -1 && values[CACHED] != -1) {
        // Cache, buffers and reclaimable slab count as available. Example: free 1000, buffers 200,
        // cached 3000 and reclaimable 300 give 4500 available.
        const int64_t available =
            values[MEM_FREE] + values[BUFFERS] + values[CACHED] + values[SWAP_CACHED] + values[S_RECLAIMABLE];
        memory[0] = values[MEM_TOTAL];
        memory[1] = available;
        memory[2] = values[MEM_TOTAL] - available;
        clearError(SLOT_MEMORY);
    } else {
        setError(SLOT_MEMORY, "no value for MemTotal, MemFree, Buffers or Cached in /proc/meminfo");
    }
    if (values[SWAP_TOTAL] != -1 && values[SWAP_FREE] != -1) {
        swap[0] = values[SWAP_TOTAL];
        swap[1] = values[SWAP_FREE];
        swap[2] = values[SWAP_TOTAL] - values[SWAP_FREE];
        clearError(SLOT_SWAP);
    } else {
        setError(SLOT_SWAP, "no value for SwapTotal or SwapFree in /proc/meminfo");
    }
}

// ---- page faults ----

void HostMetricsImpl::readPageFaults() {
    char line[LINE_SIZE];
    // The trailing space in the prefix keeps longer keys that begin with "pgmajfault" from
    // matching.
    if (!readLineWithPrefix(context->systemPaths.proc("/vmstat").c_str(), "pgmajfault ", line, sizeof(line))) {
        setError(SLOT_PAGE_FAULTS, "unable to open /proc/vmstat for reading or key 'pgmajfault' not found");
        return;
    }
    char* position = nullptr;
    strtok_r(line, " \t", &position);
    const char* value = strtok_r(nullptr, " \t", &position);
    // The second token on the line is the counter. If it is missing the value is 0, and the slot
    // is still cleared.
    pageFaults = value != nullptr ? strtoll(value, nullptr, 10) : 0;
    clearError(SLOT_PAGE_FAULTS);
}

// ---- network interfaces ----

void HostMetricsImpl::readNetworkInterfaces() {
    const String netPath = context->systemPaths.sys("/class/net");
    std::unique_ptr<DIR, DirCloser> dir(opendir(netPath.c_str()));
    if (!dir) {
        setError(SLOT_NETWORK, "unable to open /sys/class/net/ for reading");
        return;
    }
    char line[LINE_SIZE];
    while (struct dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
            continue;
        }
        unsigned char type = entry->d_type;
        // Entries under /sys/class/net are usually symlinks. Only directories and links are taken
        // as interfaces.
        if (type == DT_UNKNOWN) {
            // Some file systems leave the type open; ask the entry itself.
            struct stat info;
            String path(netPath);
            path.append("/").append(name);
            if (lstat(path.c_str(), &info) == 0) {
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
            }
        }
        if (type != DT_DIR && type != DT_LNK) {
            continue;
        }
        if (isNicExcluded(name)) {
            continue;
        }
        String base(netPath);
        base.append("/").append(name);
        if (readFirstLine((base + "/type").c_str(), line, sizeof(line)) &&
            strtoll(line, nullptr, 10) == ARPHRD_LOOPBACK_TYPE) {
            continue;
        }
        NetworkInterface nic;
        copyName(nic.name, name);
        const String speedPath = base + "/speed";
        if (readFirstLine(speedPath.c_str(), line, sizeof(line))) {
            // The speed file gives Mbit/s. Example: 1000 becomes 1 000 000 000 bit/s.
            nic.speed_bps = strtoll(line, nullptr, 10) * 1000000;
        } else {
            // A missing speed, tx or rx file sets that field's error index (0 speed, 1 rx, 2 tx),
            // and the interface is still reported.
            nic.setError(0, unableToOpen(speedPath).c_str());
        }
        const String txPath = base + "/statistics/tx_bytes";
        if (readFirstLine(txPath.c_str(), line, sizeof(line))) {
            nic.tx = strtoll(line, nullptr, 10);
        } else {
            nic.setError(2, unableToOpen(txPath).c_str());
        }
        const String rxPath = base + "/statistics/rx_bytes";
        if (readFirstLine(rxPath.c_str(), line, sizeof(line))) {
            nic.rx = strtoll(line, nullptr, 10);
        } else {
            nic.setError(1, unableToOpen(rxPath).c_str());
        }
        networkInterfaces.add(nic);
    }
    clearError(SLOT_NETWORK);
}

// ---- disk statistics ----

void HostMetricsImpl::readDiskStats() {
    diskStatsFailed = false;
    std::unique_ptr<FILE, FileCloser> file(fopen(context->systemPaths.proc("/diskstats").c_str(), "rb"));
    if (!file) {
        setError(SLOT_PHYSICAL_DISKS, "unable to open /proc/diskstats for reading");
        diskStatsFailed = true;
        return;
    }
    // Read whole, however long: a busy host has more lines than any fixed buffer holds, and a
    // file read in part would cut its last line.
    size_t capacity = 8192;
    size_t length = 0;
    diskStatsBuffer = resize(diskStatsBuffer, capacity);
    for (;;) {
        length += fread(diskStatsBuffer + length, 1, capacity - 1 - length, file.get());
        if (length < capacity - 1) {
            break;  // end of file (or a read error: what was read is indexed)
        }
        capacity *= 2;
        diskStatsBuffer = resize(diskStatsBuffer, capacity);
    }
    diskStatsBuffer[length] = '\0';
    file.reset();
    // From here on, the index points into diskStatsBuffer and stays valid only until update
    // releases it.
    indexDiskStats(diskStatsBuffer);
}

void HostMetricsImpl::indexDiskStats(char* text) {
    char* linePosition = nullptr;
    // Splits the buffer in place. Each line is cut after major, minor and name, and the rest stays
    // one string until fillIoCounters needs its fields.
    for (char* line = strtok_r(text, "\n", &linePosition); line != nullptr;
         line = strtok_r(nullptr, "\n", &linePosition)) {
        char* fields[3];
        char* cursor = line;
        int found = 0;
        for (; found < 3; ++found) {
            while (*cursor == ' ' || *cursor == '\t') {
                ++cursor;
            }
            if (*cursor == '\0') {
                break;
            }
            fields[found] = cursor;
            while (*cursor != '\0' && *cursor != ' ' && *cursor != '\t') {
                ++cursor;
            }
            if (*cursor != '\0') {
                *cursor++ = '\0';
            }
        }
        if (found < 3) {
            return;  // a broken line ends the index
        }
        DeviceNumber device;
        device.major = static_cast<int32_t>(strtol(fields[0], nullptr, 10));
        device.minor = static_cast<int32_t>(strtol(fields[1], nullptr, 10));
        const String name(fields[2]);
        DiskStatsLine* entry = diskStatsByName.get(name);
        if (entry == nullptr) {
            DiskStatsLine fresh;
            // These pointers point into the line itself, not into copies.
            fresh.parts.add(fields[0]);
            fresh.parts.add(fields[1]);
            fresh.parts.add(fields[2]);
            fresh.parts.add(cursor);
            // The first line with a given name wins, and later duplicates are ignored.
            diskStatsByName.put(name, fresh);
            entry = diskStatsByName.get(name);
        }
        if (diskStatsByDevice.get(device) == nullptr) {
            // The device index points to the entry stored in the name index, so both lookups share
            // one lazily split entry.
            diskStatsByDevice.put(device, entry);
        }
    }
}

void HostMetricsImpl::fillIoCounters(DiskStatsLine& entry, PhysicalDisk& record) {
    // The remainder is tokenized once per update. Later lookups of the same line reuse the split
    // fields.
    if (!entry.split) {
        entry.split = true;
        char* rest = entry.parts.size() > 3 ? entry.parts[3] : nullptr;
        if (rest != nullptr) {
            entry.parts.removeAt(3);
            tokenizeInto(rest, " \t", entry.parts);
        }
    }
    const ArrayList<char*>& parts = entry.parts;
    // Fewer than 7 fields leave the record unchanged.
    if (parts.size() < 7) {
        return;
    }
    // index takes the major device number.
    record.index = static_cast<int32_t>(strtol(parts[0], nullptr, 10));
    record.read_p = strtoll(parts[3], nullptr, 10);
    if (parts.size() < 10) {
        // The short layout (7 to 9 fields) is reads, sectors read, writes, sectors written. The
        // full layout puts these at fields 3, 5, 7 and 9. Sectors are 512 bytes, so 2048 sectors
        // are 1 MiB.
        record.readBytes_p = strtoll(parts[4], nullptr, 10) * SECTOR_BYTES;
        record.write_p = strtoll(parts[5], nullptr, 10);
        record.writeBytes_p = strtoll(parts[6], nullptr, 10) * SECTOR_BYTES;
    } else {
        record.readBytes_p = strtoll(parts[5], nullptr, 10) * SECTOR_BYTES;
        record.write_p = strtoll(parts[7], nullptr, 10);
        record.writeBytes_p = strtoll(parts[9], nullptr, 10) * SECTOR_BYTES;
    }
}

// ---- mounted file systems ----

String HostMetricsImpl::devicePath(const String& device) const {
    if (device.startsWith("/dev/")) {
        // Puts the agent's system root in front of the /dev path, so device files are read below
        // that root.
        String path(context->systemPaths.getRoot());
        path.append(device);
        return path;
    }
    return device;
}

HostMetricsImpl::DiskStatsLine* HostMetricsImpl::findDiskStats(const String& device) {
    if (!device.startsWith("/")) {
        return nullptr;  // "overlay", "tmpfs": no device behind it
    }
    const String path = devicePath(device);
    char target[256];
    memset(target, 0, sizeof(target));
    String statsName;
    // A linked device name resolves through its link target's last component, e.g. a target
    // "../dm-0" gives "dm-0". Otherwise "/dev/sda1" gives "sda1". The buffer is zeroed and one
    // byte is held back, so the target is always terminated.
    if (readlink(path.c_str(), target, sizeof(target) - 1) > 0) {
        const char* slash = strrchr(target, '/');
        statsName = String(slash != nullptr ? slash + 1 : target);
    } else if (device.startsWith("/dev/")) {
        statsName = device.substring(5);
    }
    if (!statsName.isEmpty()) {
        DiskStatsLine* byName = diskStatsByName.get(statsName);
        if (byName != nullptr) {
            return byName;
        }
    }
    struct stat info;
    // Fallback when the name is not in the statistics: match the block device's major and minor
    // numbers.
    if (context->systemCalls.stat(path.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
        DeviceNumber number;
        number.major = static_cast<int32_t>(major(info.st_rdev));
        number.minor = static_cast<int32_t>(minor(info.st_rdev));
        DiskStatsLine** byDevice = diskStatsByDevice.get(number);
        if (byDevice != nullptr) {
            return *byDevice;
        }
    }
    return nullptr;
}

void HostMetricsImpl::readMounts() {
    std::unique_ptr<FILE, MountTableCloser> table(setmntent(context->systemPaths.etc("/mtab").c_str(), "r"));
    if (!table) {
        setError(SLOT_DISKS, "unable to open /etc/mtab for reading");
        return;
    }
    HashMap<String, Disk> mounts(context->pool);
    struct mntent entry;
    char strings[2048];
    while (getmntent_r(table.get(), &entry, strings, sizeof(strings)) != nullptr) {
        // Bind mounts are skipped, as are file systems with no blocks, mount points that are not
        // directories, and excluded types or paths.
        if (entry.mnt_opts != nullptr && strstr(entry.mnt_opts, "bind") != nullptr) {
            continue;
        }
        struct statvfs sizes;
        if (context->systemCalls.statvfs(entry.mnt_dir, &sizes) != 0 || sizes.f_blocks == 0) {
            continue;
        }
        struct stat info;
        if (context->systemCalls.stat(entry.mnt_dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;
        }
        if (isDiskExcluded(entry.mnt_type, entry.mnt_dir)) {
            continue;
        }
        Disk disk;
        copyName(disk.name, entry.mnt_dir);
        copyName(disk.fstype, entry.mnt_type);
        const int64_t fragment = static_cast<int64_t>(sizes.f_frsize);
        // Total is used plus the space free to unprivileged users, so blocks reserved for root are
        // left out. Example: 4096-byte fragments with 1000 blocks, 300 free and 250 available give
        // total 950, used 700 and avail 250 fragments.
        disk.total = fragment * static_cast<int64_t>(sizes.f_blocks - sizes.f_bfree + sizes.f_bavail);
        disk.used = fragment * static_cast<int64_t>(sizes.f_blocks - sizes.f_bfree);
        disk.avail = disk.total - disk.used;
        const String device(entry.mnt_fsname);
        // One disk per device name. A later mount of the same device replaces the kept one unless
        // its path contains the kept mount's path.
        const Disk* stored = mounts.get(device);
        if (stored != nullptr) {
            if (String(entry.mnt_dir).indexOf(String(stored->name)) >= 0) {
                continue;  // a mount below the one kept (/ keeps every later mount out)
            }
            mounts.remove(device);
        }
        mounts.put(device, disk);
    }
    table.reset();
    if (isDebug()) {
        String text("{ ");
        bool first = true;
        for (const auto& mount : mounts) {
            if (!first) {
                text.append(", ");
            }
            first = false;
            text.append(mount.key).append(": ").append(mount.value.toString());
        }
        text.append(" }");
        debug("ReportedMounts: %s", text.c_str());
    }
    // Disks are added in the map's iteration order. A mount without statistics is reported without
    // I/O counters.
    for (auto& mount : mounts) {
        DiskStatsLine* stats = findDiskStats(mount.key);
        if (stats != nullptr) {
            fillIoCounters(*stats, mount.value);
        }
        disks.add(mount.value);
    }
    clearError(SLOT_DISKS);
}

// ---- physical disks ----

void HostMetricsImpl::readPhysicalDisks() {
    // Nothing is listed when /proc/diskstats could not be read, and the slot keeps its message.
    if (diskStatsFailed) {
        return;  // the open failure stays in the slot
    }
    for (const char* path : PhysicalDiskNames::get()) {
        struct stat info;
        if (context->systemCalls.stat(devicePath(path).c_str(), &info) != 0) {
            continue;
        }
        // Skips five characters, as for a "/dev/" prefix, to get the statistics name, e.g. "sda".
        DiskStatsLine* stats = diskStatsByName.get(String(path + 5));
        if (stats == nullptr) {
            continue;
        }
        PhysicalDisk disk;
        // Names whose device file or statistics line is absent are skipped, so only present disks
        // are listed.
        fillIoCounters(*stats, disk);
        physicalDisks.add(disk);
    }
    clearError(SLOT_PHYSICAL_DISKS);
}

}  // namespace util
