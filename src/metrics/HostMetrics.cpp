/*
 * Holds the host-wide figures of the last sampling behind the object's mutex and hands out
 * validated copies of them. It also keeps the collector's inclusion and exclusion rules and a
 * cache of the decisions taken from those rules. The constructor marks every slot NOT_IMPLEMENTED,
 * so each getter fails until a sampling implementation clears that metric's slot. An error a
 * getter sets itself stays in the slot and stops later calls at their first step. Getters turn the
 * negative markers for unread or oversized values into INT64_MAX or clear their sign bit, and
 * isNicExcluded and isDiskExcluded fill the cache on a miss.
 */
#include "metrics/HostMetrics.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <exception>

#include "util/AutoLock.h"
#include "util/Log.h"
#include "util/Platform.h"
#include "util/StringList.h"
#include "util/TimeProvider.h"

namespace util {

const char* const HostMetrics::NOT_IMPLEMENTED = "metric not implemented";

namespace {

const float NOT_READ_FLOAT = -1.0f;
const double CPU_TOLERANCE = 0.75;

// The name this build's operating system goes by in rules ("linux").
String osName() {
    String platform = formatPlatformString(getOsKind(), 0, 0);
    // Cuts at the first dash; a platform text without one is used whole.
    const int dash = platform.indexOf('-');
    return dash >= 0 ? platform.substring(0, dash) : platform;
}

// A null text is matched as the empty string.
bool matches(const char* text, const String& pattern) {
    return String(text != nullptr ? text : "").matchesWildcard(pattern, true, false);
}

// Masks with INT64_MAX so the top bit is dropped: the not-read marker -1 becomes INT64_MAX, and
// any negative value comes out non-negative.
int64_t clearSignBit(int64_t value) { return value & INT64_MAX; }

}  // namespace

// ---- records ----

HostMetrics::NetworkInterface::NetworkInterface() : ErrorProvider(3), speed_bps(-1), rx(-1), tx(-1) {
    name[0] = '\0';
}

// Four error slots, so a Disk built on it can use slot 3 for the I/O counters beside its three
// size slots.
HostMetrics::PhysicalDisk::PhysicalDisk()
    : ErrorProvider(4), index(-1), read_p(-1), write_p(-1), readBytes_p(-1), writeBytes_p(-1) {}

HostMetrics::Disk::Disk() : PhysicalDisk(), total(-1), avail(-1), used(-1) {
    name[0] = '\0';
    fstype[0] = '\0';
}

String HostMetrics::Disk::toString() const {
    String text;
    text.format("{ %s, %s, %ld, %ld, %ld }", name, fstype, static_cast<long>(total), static_cast<long>(avail),
                static_cast<long>(used));
    return text;
}

// ---- filter rules ----

HostMetrics::FilterRules::FilterRules(apr_pool_t* parent)
    : diskInclusions(16), diskExclusions(16), nicInclusions(16), nicExclusions(16), cache(parent) {
    // The cache gets a lock of its own, taken by cachedDecision and the map's toString and
    // separate from the HostMetrics mutex.
    cache.setLock(new Mutex(cache.getPool(), "HashMapMutex"));
}

HostMetrics::FilterRules::~FilterRules() {
    // Any failure is swallowed so the destructor never throws.
    try {
        cache.clear();
    } catch (...) {
        // The map's destructor frees what is left.
    }
}

bool HostMetrics::FilterRules::matchesDisk(const DiskRuleList& list, const char* fstype, const char* mountPoint) {
    for (const SymmetricPair<String>& rule : list) {
        if (matches(fstype, rule.first) && matches(mountPoint, rule.second)) {
            return true;
        }
    }
    return false;
}

bool HostMetrics::FilterRules::matchesNic(const ArrayList<String>& list, const char* name) {
    for (const String& pattern : list) {
        if (matches(name, pattern)) {
            return true;
        }
    }
    return false;
}

bool HostMetrics::FilterRules::excludesDisk(const char* fstype, const char* mountPoint) const {
    // An inclusion wins. A disk matching both lists is kept, and so is one matching neither; only
    // an exclusion hit without an inclusion hit excludes it.
    return !matchesDisk(diskInclusions, fstype, mountPoint) && matchesDisk(diskExclusions, fstype, mountPoint);
}

bool HostMetrics::FilterRules::excludesNic(const char* name) const {
    return !matchesNic(nicInclusions, name) && matchesNic(nicExclusions, name);
}

void HostMetrics::FilterRules::clear() {
    // The cache is emptied together with the lists, since its decisions were taken under the old
    // rules.
    cache.clear();
    diskInclusions.clear();
    diskExclusions.clear();
    nicInclusions.clear();
    nicExclusions.clear();
}

String HostMetrics::FilterRules::toString() const {
    String text(" filterRules:");
    text.append(" { inclusions:").append(" { disk: ").append(util::toString(diskInclusions));
    text.append(", nic: ").append(util::toString(nicInclusions)).append(" }");
    text.append(", exclusions:").append(" { disk: ").append(util::toString(diskExclusions));
    text.append(", nic: ").append(util::toString(nicExclusions)).append(" }");
    text.append(", cache: ").append(util::toString(cache)).append(" }");
    return text;
}

// ---- text forms ----

String toString(const SymmetricPair<String>& pair) {
    String text("( ");
    text.append(pair.first).append(", ").append(pair.second).append(" )");
    return text;
}

String toString(const ArrayList<SymmetricPair<String> >& list) {
    String text("[ ");
    // Entries are joined with ", " inside brackets, e.g. "[ ( ext4, /mnt ), ( tmpfs, * ) ]".
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            text.append(", ");
        }
        text.append(toString(list[i]));
    }
    text.append(" ]");
    return text;
}

String toString(const HashMap<String, bool>& map) {
    // The walk uses the table's one iterator: no other thread may walk or change it meanwhile.
    AutoLock<Lock> guard(map.getLock());
    String text("{ ");
    bool first = true;
    for (const auto& entry : map) {
        if (!first) {
            text.append(", ");
        }
        first = false;
        text.append(entry.key).append(": ").append(entry.value ? "true" : "false");
    }
    text.append(" }");
    return text;
}

// ---- the object ----

HostMetrics::HostMetrics(const MetricsContext* metricsContext)
    : ErrorProvider(SLOT_COUNT),
      stringCache(metricsContext->pool),
      filterRules(metricsContext->pool),
      context(metricsContext),
      mutex(metricsContext->pool, ""),
      sampleTicks(0),
      cores(0),
      load(NOT_READ_FLOAT),
      pageFaults(-1),
      networkInterfaces(0),
      disks(0),
      physicalDisks(16) {
    // Every slot starts as NOT_IMPLEMENTED, so every getter returns false until an update clears
    // its slot.
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        setError(slot, NOT_IMPLEMENTED);
    }
    // -1 is the marker the getters treat as not read.
    for (float& value : cpuUsage) {
        value = NOT_READ_FLOAT;
    }
    for (int i = 0; i < 3; ++i) {
        memory[i] = -1;
        swap[i] = -1;
    }
}

HostMetrics::~HostMetrics() { context = nullptr; }

void HostMetrics::shutdown() {}

void HostMetrics::update() {
    AutoLock<Mutex> guard(&mutex);
    TimeProvider* clock = context->timeProvider;
    // Without a time provider the sample time is 0.
    sampleTicks = clock != nullptr ? clock->getTickCount() : 0;
}

bool HostMetrics::isDebug() const {
    if (context == nullptr || context->log == nullptr) {
        return false;
    }
    const ::DebugFlags* flags = context->getDebugFlags();
    // All three conditions must hold: the debug flags exist, debugHostMetricsNative is set and the
    // log takes DEBUG.
    return flags != nullptr && flags->debugHostMetricsNative && context->log->isEnabled(Log::DEBUG);
}

void HostMetrics::debug(const char* format, ...) const {
    if (!isDebug()) {
        return;
    }
    va_list args;
    va_start(args, format);
    context->log->vlog(Log::DEBUG, format, args);
    va_end(args);
}

void HostMetrics::warning(const char* format, ...) const {
    if (context == nullptr || context->log == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    context->log->vlog(Log::WARNING, format, args);
    va_end(args);
}

bool HostMetrics::slotFailed(int slot, const char* errorLine) {
    const char* error = ErrorProvider::getError(slot);
    if (error == nullptr) {
        return false;
    }
    debug(errorLine, error);
    return true;
}

// ---- getters ----

bool HostMetrics::getCores(uint16_t& out) {
    AutoLock<Mutex> guard(&mutex);
    // A failing slot returns before out is written.
    if (slotFailed(SLOT_CORES, "hostmetrics (cores) - error: %s")) {
        return false;
    }
    out = cores;
    // Zero cores is still written to out, but it sets the slot. This call therefore returns false,
    // and later calls stop at slotFailed until the slot is cleared.
    if (cores == 0) {
        setError(SLOT_CORES, "number of cores is 0");
    }
    debug("hostmetrics (cores) - %d", static_cast<int>(out));
    return !hasError(SLOT_CORES);
}

bool HostMetrics::getCpuUsage(float* values) {
    AutoLock<Mutex> guard(&mutex);
    if (slotFailed(SLOT_CPU, "hostmetrics (cpu) - error: %s")) {
        return false;
    }
    double total = 0;
    // Each value is copied out even when it is invalid. The not-read marker -1 is left out of the
    // total; other negatives set the error but add nothing.
    for (int i = 0; i < 4; ++i) {
        const float value = cpuUsage[i];
        values[i] = value;
        if (value == NOT_READ_FLOAT) {
            continue;
        }
        if (value < 0) {
            setError(SLOT_CPU, "Invalid negative CPU usage");
            continue;
        }
        total += value;
    }
    debug("hostmetrics (cpu) - %%user: %.1f, %%sys: %.1f, %%wait: %.1f, %%idle: %.1f", values[1], values[0],
          values[3], values[2]);
    // The read values must sum to within 100 ± 0.75. So 10+20+60+9.5 = 99.5 passes, 10+20+60+9 =
    // 99 fails, and with all four unread the total of 0 fails too.
    if (total > 100.0 + CPU_TOLERANCE || total < 100.0 - CPU_TOLERANCE) {
        setError(SLOT_CPU, "Total CPU utilization exceeded tolerance");
        debug("CPU utilization measures dropped. Exceeded the tolerance limit of %.2f%% (Total: %.4f%%)", CPU_TOLERANCE,
              total);
    }
    const char* error = ErrorProvider::getError(SLOT_CPU);
    if (error != nullptr) {
        debug("hostmetrics (cpu) - error: %s", error);
    }
    return error == nullptr;
}

bool HostMetrics::getLoad(float& out) {
    AutoLock<Mutex> guard(&mutex);
    if (slotFailed(SLOT_LOAD, "hostmetrics (cpu load) - error: %s")) {
        return false;
    }
    out = load;
    // The not-read marker -1 passes without an error; any other negative, e.g. -0.5, sets the
    // slot.
    if (load < 0 && load != NOT_READ_FLOAT) {
        setError(SLOT_LOAD, "negative load");
    }
    debug("hostmetrics (cpu load) - %.2f", static_cast<double>(out));
    return !hasError(SLOT_LOAD);
}

namespace {

// -2 and below stand for a value too large to hold; -1 means not read.
void copySizes(const int64_t* from, int64_t* to) {
    for (int i = 0; i < 3; ++i) {
        // With from = {-1, -2, 4096}, to becomes {-1, INT64_MAX, 4096}.
        to[i] = from[i] <= -2 ? INT64_MAX : from[i];
    }
}

}  // namespace

bool HostMetrics::getMemory(int64_t* values) {
    AutoLock<Mutex> guard(&mutex);
    if (slotFailed(SLOT_MEMORY, "hostmetrics (mem) - error: %s")) {
        return false;
    }
    copySizes(memory, values);
    debug("hostmetrics (mem) - total: %ld, avail: %ld, used: %ld", static_cast<long>(values[0]),
          static_cast<long>(values[1]), static_cast<long>(values[2]));
    return !hasError(SLOT_MEMORY);
}

bool HostMetrics::getSwap(int64_t* values) {
    AutoLock<Mutex> guard(&mutex);
    if (slotFailed(SLOT_SWAP, "hostmetrics (swap) - error: %s")) {
        return false;
    }
    copySizes(swap, values);
    debug("hostmetrics (swap) - total: %ld, avail: %ld, used: %ld", static_cast<long>(values[0]),
          static_cast<long>(values[1]), static_cast<long>(values[2]));
    return !hasError(SLOT_SWAP);
}

bool HostMetrics::getPageFaults(int64_t& faults) {
    AutoLock<Mutex> guard(&mutex);
    if (slotFailed(SLOT_PAGE_FAULTS, "hostmetrics (pagefaults) - error: %s")) {
        return false;
    }
    // Unlike the other getters, this returns true once the slot check passes; an unread -1 comes
    // out as INT64_MAX.
    faults = clearSignBit(pageFaults);
    debug("hostmetrics (pagefaults) - %ld", static_cast<long>(faults));
    return true;
}

bool HostMetrics::getNetworkInterfaces(ArrayList<NetworkInterface>& list) {
    AutoLock<Mutex> guard(&mutex);
    if (slotFailed(SLOT_NETWORK, "hostmetrics (net) - error: %s")) {
        return false;
    }
    // Passing the internal list itself returns at once, since clearing it would empty the source
    // before the copy.
    if (&list == &networkInterfaces) {
        return true;
    }
    list.clear();
    for (const NetworkInterface& nic : networkInterfaces) {
        NetworkInterface copy(nic);
        // A negative speed without its own error becomes INT64_MAX. With slot 0 set, the raw value
        // is kept next to the error.
        if (copy.speed_bps < 0 && !copy.hasError(0)) {
            copy.speed_bps = INT64_MAX;
        }
        // The counters lose their sign bit only when their own slot is clear.
        if (!copy.hasError(1)) {
            copy.rx = clearSignBit(copy.rx);
        }
        if (!copy.hasError(2)) {
            copy.tx = clearSignBit(copy.tx);
        }
        list.add(copy);
        debug("hostmetrics (net '%s') - speed_bps: %ld, rx: %ld, tx: %ld", copy.name, static_cast<long>(copy.speed_bps),
              static_cast<long>(copy.rx), static_cast<long>(copy.tx));
    }
    return true;
}

bool HostMetrics::getDisks(ArrayList<Disk>& list) {
    AutoLock<Mutex> guard(&mutex);
    if (slotFailed(SLOT_DISKS, "hostmetrics (disk) - error: %s")) {
        return false;
    }
    if (&list == &disks) {
        return true;
    }
    list.clear();
    for (const Disk& disk : disks) {
        Disk copy(disk);
        int64_t* sizes[] = {&copy.total, &copy.avail, &copy.used};
        for (int slot = 0; slot < 3; ++slot) {
            // Unlike copySizes, every negative size without its own error becomes INT64_MAX, -1
            // included.
            if (*sizes[slot] < 0 && !copy.hasError(slot)) {
                *sizes[slot] = INT64_MAX;
            }
        }
        list.add(copy);
        debug("hostmetrics (disk '%s') - fstype: %s, total: %ld, avail: %ld, used: %ld", copy.name, copy.fstype,
              static_cast<long>(copy.total), static_cast<long>(copy.avail), static_cast<long>(copy.used));
        // Slot 3 holds the I/O counters' error, and the counters are logged only when it is clear.
        const char* ioError = copy.getError(3);
        if (ioError == nullptr) {
            debug("hostmetrics (diskIO: '%s') - index: %d - writeBytes_p: %ld, readBytes_p: %ld, write_p: %ld, read_p: %ld",
                  copy.name, copy.index, static_cast<long>(copy.writeBytes_p), static_cast<long>(copy.readBytes_p),
                  static_cast<long>(copy.write_p), static_cast<long>(copy.read_p));
        } else {
            debug("hostmetrics (diskIO: '%s') - error: %s", copy.name, ioError);
        }
    }
    return true;
}

bool HostMetrics::getPhysicalDisks(ArrayList<PhysicalDisk>& list) {
    AutoLock<Mutex> guard(&mutex);
    if (slotFailed(SLOT_PHYSICAL_DISKS, "hostmetrics (physicalDisk) - error: %s")) {
        return false;
    }
    if (&list == &physicalDisks) {
        return true;
    }
    list.clear();
    for (const PhysicalDisk& disk : physicalDisks) {
        // Physical disks are copied unchanged, with no marker conversion.
        list.add(disk);
        debug("hostmetrics (physicalDisk) - index: %d - writeBytes_p: %ld, readBytes_p: %ld, write_p: %ld, read_p: %ld",
              disk.index, static_cast<long>(disk.writeBytes_p), static_cast<long>(disk.readBytes_p),
              static_cast<long>(disk.write_p), static_cast<long>(disk.read_p));
    }
    return true;
}

// ---- filter rules ----

bool HostMetrics::setFilterRules(const String& inclusions, const String& exclusions) {
    // Waits at most metricLockMicros for the mutex. A non-zero result means it was not taken, and
    // the old rules stay in place.
    if (mutex.tryLock(context->metricLockMicros) != 0) {
        warning("Unable to acquire mutex for updating inclusion/exclusion rules - collecting host metrics taking long "
                "or hanging?");
        return false;
    }
    bool allParsed = true;
    try {
        // Old rules and cached decisions are dropped before parsing, so a text with bad pieces
        // leaves only its good pieces applied.
        filterRules.clear();
        debug("Server updated inclusions: %s", inclusions.c_str());
        debug("Server updated exclusions: %s", exclusions.c_str());
        struct Group {
            const String* text;
            const char* label;
            DiskRuleList* disks;
            ArrayList<String>* nics;
        };
        // Inclusions and exclusions are parsed alike, each into its own disk and nic lists.
        const Group groups[] = {
            {&inclusions, "inclusions", &filterRules.diskInclusions, &filterRules.nicInclusions},
            {&exclusions, "exclusions", &filterRules.diskExclusions, &filterRules.nicExclusions},
        };
        for (const Group& group : groups) {
            ArrayList<String> pieces;
            group.text->split(';', true, pieces);
            if (isDebug()) {
                debug("in-/exclusions (%s tokens): %s", group.label, util::toString(pieces).c_str());
            }
            for (const String& piece : pieces) {
                // Empty pieces are skipped and not counted as errors.
                if (piece.isEmpty()) {
                    continue;
                }
                if (!parseFilterRule(piece, *group.disks, *group.nics)) {
                    warning("Error parsing %s rule %s", group.label, piece.c_str());
                    allParsed = false;
                }
            }
        }
        if (isDebug()) {
            debug("in-/exclusions (applied filter): %s", filterRules.toString().c_str());
        }
    } catch (const std::exception& e) {
        warning("Exception parsing inclusion/exclusion rules: %s", e.what());
        allParsed = false;
    }
    // Reached after the normal path and after a caught std::exception, so both release the lock
    // taken by tryLock.
    mutex.unlock();
    return allParsed;
}

bool HostMetrics::parseFilterRule(const String& rule, DiskRuleList& diskList, ArrayList<String>& nicList) {
    ArrayList<String> fields;
    // The rule is split with the separators "(,)". fields[0] is the kind and fields[1] the OS
    // pattern, followed by fstype and mount point for a disk or the name for a nic.
    rule.split("(,)", true, fields);
    if (fields.isEmpty()) {
        return false;
    }
    const String& kind = fields[0];
    const bool isDisk = kind.equalsIgnoreCase("disk");
    if (!isDisk && !kind.equalsIgnoreCase("nic")) {
        return false;
    }
    // A disk rule must yield exactly five fields and a nic rule four; any other count is
    // malformed.
    if (fields.size() != (isDisk ? 5u : 4u)) {
        return false;
    }
    // fields[1] is used as a wildcard pattern against this system's name.
    if (!osName().matchesWildcard(fields[1], true, false)) {
        return true;  // a rule for another system: accepted, without effect here
    }
    if (isDisk) {
        diskList.add(SymmetricPair<String>(fields[2], fields[3]));
    } else {
        nicList.add(fields[2]);
    }
    return true;
}

namespace {

// The cached decision for key, computed by decide on a miss. The decision is computed outside
// the cache's lock, so two threads may compute it; the later store wins.
template <class Decide>
bool cachedDecision(HostMetrics::DecisionCache& cache, const String& key, Decide decide, bool& computed) {
    {
        AutoLock<Lock> guard(cache.getLock());
        // A hit returns the stored decision without running decide.
        const bool* known = cache.get(key);
        if (known != nullptr) {
            computed = false;
            return *known;
        }
    }
    const bool excluded = decide();
    cache.put(key, excluded);
    computed = true;
    return excluded;
}

}  // namespace

bool HostMetrics::isNicExcluded(const char* name) {
    // Keys carry their kind, so a nic and a disk never share an entry: "eth0" gives "nic|eth0" and
    // a null name gives "nic|".
    String key("nic|");
    key.append(name != nullptr ? name : "");
    bool computed = false;
    const bool excluded = cachedDecision(filterRules.cache, key, [&] { return filterRules.excludesNic(name); }, computed);
    // The whole cache is logged only when a decision was computed, not on each hit.
    if (computed && isDebug()) {
        debug("in-/exclusions (updated cache):  %s", util::toString(filterRules.cache).c_str());
    }
    return excluded;
}

bool HostMetrics::isDiskExcluded(const char* fstype, const char* mountPoint) {
    String key("disk|");
    // Example: fstype ext4 at /home gives "disk|ext4|/home"; null parts become empty.
    key.append(fstype != nullptr ? fstype : "").append("|").append(mountPoint != nullptr ? mountPoint : "");
    bool computed = false;
    const bool excluded = cachedDecision(
        filterRules.cache, key, [&] { return filterRules.excludesDisk(fstype, mountPoint); }, computed);
    if (computed && isDebug()) {
        debug("in-/exclusions (updated cache):  %s", util::toString(filterRules.cache).c_str());
    }
    return excluded;
}

}  // namespace util
