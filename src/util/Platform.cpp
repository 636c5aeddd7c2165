/*
 * Reports facts about the host as text or numbers: operating-system fields from uname, memory and
 * processor counts from sysconf, distribution, BIOS and container facts from files, the libc
 * version from confstr, processor identity from cpuid, the boot time from utmpx records, the user
 * from the password database, and process facts from /proc. Functions taking a root build their
 * file paths from it with rootedPath. Buffer-filling functions write "Unknown" when a query fails
 * and leave a null or zero-sized buffer untouched; text-returning ones fall back to a fixed text,
 * an empty text or a numeric form. The kind tables map kind numbers to names, library prefixes and
 * extensions. The only shared state is the cached default thread stack size.
 */
#include "util/Platform.h"

#include <apr_strings.h>
#include <cpuid.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmpx.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "util/Exceptions.h"
#include "util/FileReader.h"
#include "util/ProcFiles.h"

namespace util {

namespace {

const char* const UNKNOWN_TEXT = "Unknown";

struct OsKindInfo {
    const char* name;
    const char* prefix;
    const char* extension;
};

// Indexed directly by the kind value; entry 0 also serves every kind out of range.
const OsKindInfo OS_KINDS[] = {
    {"unknown", "lib", "so"}, {"windows", "", "dll"}, {"linux", "lib", "so"},  {"hpux", "lib", "sl"},
    {"aix", "lib", "so"},     {"solaris", "lib", "so"}, {"zos", "lib", "so"}, {"darwin", "lib", "dylib"},
};

const char* const ARCHITECTURE_NAMES[] = {"unknown", "x86", "ia64", "parisc", "ppc", "sparc", "s390", "arm", "ppcle"};

const OsKindInfo& osKindInfo(int32_t kind) {
    if (kind < 0 || kind >= static_cast<int32_t>(sizeof(OS_KINDS) / sizeof(OS_KINDS[0]))) {
        return OS_KINDS[0];
    }
    return OS_KINDS[kind];
}

// apr_cpystrn truncates to size - 1 characters and always terminates the buffer.
void copyText(char* buffer, size_t size, const char* text) {
    if (buffer != nullptr && size > 0) {
        apr_cpystrn(buffer, text, size);
    }
}

enum UnameField { MACHINE, SYSTEM_NAME, RELEASE };

// Each field costs one uname call; a failing call gives "Unknown".
void unameField(char* buffer, size_t size, UnameField field) {
    struct utsname info;
    if (uname(&info) != 0) {
        copyText(buffer, size, UNKNOWN_TEXT);
        return;
    }
    copyText(buffer, size, field == MACHINE ? info.machine : field == SYSTEM_NAME ? info.sysname : info.release);
}

// Read whole, NULs as blanks, trimmed.
bool readTextFile(String& out, const String& path) {
    FileReader reader(nullptr, false);
    if (!reader.open(path)) {
        return false;
    }
    reader.readString(out, ' ', 0, 0);
    return true;
}

// An empty text when the first line cannot be read.
String readBiosFile(const char* root, const char* name) {
    String path = rootedPath(root, "/sys/class/dmi/id/");
    path.append(name);
    char line[1024];
    if (!readFirstLine(path.c_str(), line, sizeof(line))) {
        return String();
    }
    return String(trimInPlace(line));
}

// 0 means not yet known; a failed query leaves it 0, so the next call asks again.
std::atomic<uint64_t> gDefaultStackSize{0};

}  // namespace

void getOsArchitecture(char* buffer, size_t size) { unameField(buffer, size, MACHINE); }

void getOsName(char* buffer, size_t size) { unameField(buffer, size, SYSTEM_NAME); }

void getOsVersion(char* buffer, size_t size) { unameField(buffer, size, RELEASE); }

void getPhysicalMemory(char* buffer, size_t size) {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    if (pages < 0 || pageSize < 0) {
        copyText(buffer, size, UNKNOWN_TEXT);
        return;
    }
    if (buffer != nullptr && size > 0) {
        // Bytes are pages times page size: 4194304 pages of 4096 bytes print as 17179869184.
        apr_snprintf(buffer, size, "%ld", pages * pageSize);
    }
}

void getProcessorCount(char* buffer, size_t size, int logical) {
    (void)logical;  // both properties report the configured processors
    long count = sysconf(_SC_NPROCESSORS_CONF);
    if (count < 0) {
        copyText(buffer, size, UNKNOWN_TEXT);
        return;
    }
    if (buffer != nullptr && size > 0) {
        apr_snprintf(buffer, size, "%li", count);
    }
}

String getOsDistribution(const char* root) {
    static const char* const FILES[] = {"/etc/os-release", "/etc/redhat-release", "/etc/SuSE-release",
                                        "/etc/lsb-release", "/etc/distrib-release"};
    String text;
    bool found = false;
    // The first readable file in this order wins; the fallback adds "Debian " before the version,
    // and with no file at all the result is "unknown".
    for (const char* file : FILES) {
        if (readTextFile(text, rootedPath(root, file))) {
            found = true;
            break;
        }
    }
    if (!found) {
        String version;
        if (!readTextFile(version, rootedPath(root, "/etc/debian_version"))) {
            return String("unknown");
        }
        text = String("Debian ");
        text.append(version);
    }
    if (!text.isEmpty()) {
        char* data = text.getBuffer();
        for (int i = 0; i < text.length(); ++i) {
            // Control characters and every byte from 128 up are not shown as they are.
            if (static_cast<signed char>(data[i]) <= 31) {
                data[i] = ' ';
            }
        }
    }
    return text;
}

String getLibcVersion() {
    char version[256];
    // confstr gives 0 when this libc has no value for the name; a longer value comes back
    // truncated to the buffer.
    size_t needed = confstr(_CS_GNU_LIBC_VERSION, version, sizeof(version));
    if (needed == 0) {
        return String("non-glibc");
    }
    String text(version);
    char threads[256];
    // The thread library's version follows after a blank, only when one is reported.
    if (confstr(_CS_GNU_LIBPTHREAD_VERSION, threads, sizeof(threads)) > 0 && threads[0] != '\0') {
        text.append(" ").append(threads);
    }
    return text;
}

String getCpuDescription() {
    char vendor[13];
    if (!cpuVendor(vendor)) {
        return String("unknown");
    }
    String text;
    // Each register part is printed as exactly four characters.
    text.format("%.4s%.4s%.4s", vendor, vendor + 4, vendor + 8);
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (cpuid(1, &a, &b, &c, &d)) {
        int baseFamily = static_cast<int>((a >> 8) & 0xf);
        int family = baseFamily;
        // Base family 15 adds the extended family bits 20 to 27; for families 6 and 15 the
        // extended model bits 16 to 19 become the model's high nibble. Example: eax 0x000906EA
        // gives family 6, model 14 + 9 * 16 = 158, stepping 10.
        if (baseFamily == 15) {
            family += static_cast<int>((a >> 20) & 0xff);
        }
        int model = static_cast<int>((a >> 4) & 0xf);
        if (baseFamily == 6 || baseFamily == 15) {
            model += static_cast<int>(((a >> 16) & 0xf) << 4);
        }
        int stepping = static_cast<int>(a & 0xf);
        String details;
        details.format(" Family %i, Model %i, Stepping %i", family, model, stepping);
        text.append(details);
    }
    return text;
}

String getContainerType(const char* root) {
    String path = rootedPath(root, "/proc/1/cgroup");
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return String();
    }
    bool docker = false;
    bool lxc = false;
    char line[1024];
    // Reading stops at the first "docker" line, so docker wins over lxc; neither, or an unreadable
    // file, gives an empty text.
    while (!docker && std::fgets(line, sizeof(line), file) != nullptr) {
        if (strcasestr(line, "docker") != nullptr) {
            docker = true;
        } else if (strcasestr(line, "lxc") != nullptr) {
            lxc = true;
        }
    }
    std::fclose(file);
    if (docker) {
        return String("docker");
    }
    return lxc ? String("lxc") : String();
}

String getOsStartupTime() {
    String result("unknown");
    setutxent();
    for (struct utmpx* entry = getutxent(); entry != nullptr; entry = getutxent()) {
        // ut_user need not be terminated, so the comparison is bounded by its size; only the first
        // "runlevel" record is used.
        if (std::strncmp(entry->ut_user, "runlevel", sizeof(entry->ut_user)) == 0) {
            time_t seconds = static_cast<time_t>(entry->ut_tv.tv_sec);
            struct tm local;
            char text[64];
            if (localtime_r(&seconds, &local) != nullptr && std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local) > 0) {
                result = String(text);
            }
            break;
        }
    }
    endutxent();
    return result;
}

String getUserName() {
    uid_t uid = geteuid();
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    // Named after the effective user; without a password entry the numeric uid is returned, such
    // as "1000".
    if (getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr && found->pw_name != nullptr) {
        return String(found->pw_name);
    }
    String text;
    text.format("%lu", static_cast<unsigned long>(uid));
    return text;
}

String getBiosVendor(const char* root) { return readBiosFile(root, "bios_vendor"); }

String getBiosVersion(const char* root) { return readBiosFile(root, "bios_version"); }

String formatPlatformString(int32_t osKind, int32_t architectureKind, int32_t bits) {
    const int32_t architectureCount = static_cast<int32_t>(sizeof(ARCHITECTURE_NAMES) / sizeof(ARCHITECTURE_NAMES[0]));
    const char* architecture =
        architectureKind >= 0 && architectureKind < architectureCount ? ARCHITECTURE_NAMES[architectureKind] : "unknown";
    String text;
    // Example: kinds 2 and 1 with 64 bits give "linux-x86-64"; an unknown kind of either sort
    // prints as "unknown".
    text.format("%s-%s-%i", osKindInfo(osKind).name, architecture, bits);
    return text;
}

String getPlatformString() { return formatPlatformString(getOsKind(), getArchitectureKind(), getAddressBits()); }

const char* getLibraryPrefix(int32_t osKind) { return osKindInfo(osKind).prefix; }

const char* getLibraryExtension(int32_t osKind) { return osKindInfo(osKind).extension; }

int32_t getOsKind() { return OS_KIND_LINUX; }

int32_t getArchitectureKind() { return ARCHITECTURE_KIND_X86; }

int32_t getAddressBits() { return 64; }

bool cpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
    // The hypervisor range has no maximum leaf of the processor's own: a hypervisor answers
    // it, and bare metal answers whatever its highest basic leaf holds, which no signature
    // test mistakes for one.
    const bool hypervisorLeaf = leaf >= HYPERVISOR_LEAF_FIRST && leaf <= HYPERVISOR_LEAF_LAST;
    if (!hypervisorLeaf) {
        // The leaf's high bit selects the basic or the extended range; 0 means that range is not
        // available.
        unsigned int highest = __get_cpuid_max(leaf & 0x80000000u, nullptr);
        if (highest == 0 || leaf > highest) {
            return false;
        }
    }
    unsigned int ra = 0, rb = 0, rc = 0, rd = 0;
    // Subleaf 0 is always used.
    __cpuid_count(leaf, 0, ra, rb, rc, rd);
    *a = ra;
    *b = rb;
    *c = rc;
    *d = rd;
    return true;
}

bool cpuVendor(char (&vendor)[13]) {
    uint32_t a = 0, b = 0, c = 0, d = 0;
    if (!cpuid(0, &a, &b, &c, &d)) {
        return false;
    }
    // The vendor text lies in EBX, EDX, ECX in that order.
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    vendor[12] = '\0';
    return true;
}

uint32_t getCurrentThreadId() {
    uint64_t handle = static_cast<uint64_t>(pthread_self());
    // The high half of the 64-bit handle is folded onto the low half by XOR.
    return static_cast<uint32_t>(handle ^ (handle >> 32));
}

uint64_t getStackSizeLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_STACK, &limit) != 0) {
        return 0;
    }
    // The soft limit; 0 when it cannot be read.
    return static_cast<uint64_t>(limit.rlim_cur);
}

uint64_t getDefaultThreadStackSize() {
    uint64_t cached = gDefaultStackSize.load(std::memory_order_relaxed);
    if (cached != 0) {
        return cached;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return 0;
    }
    size_t size = 0;
    if (pthread_attr_getstacksize(&attributes, &size) == 0) {
        cached = static_cast<uint64_t>(size);
    }
    pthread_attr_destroy(&attributes);
    // Two first callers only store the same value twice.
    gDefaultStackSize.store(cached, std::memory_order_relaxed);
    return cached;
}

// 0x100000 bytes is 1 MiB.
uint64_t getAgentThreadStackSize() { return 0x100000; }

apr_status_t setThreadStackSize(apr_threadattr_t* attributes, uint64_t size) {
    uint64_t defaultSize = getDefaultThreadStackSize();
    // The size is only ever raised: with a default of 8 MiB a request for 1 MiB leaves the
    // attributes unchanged, as does an unknown default.
    if (defaultSize == 0 || defaultSize > size) {
        return APR_SUCCESS;
    }
    return apr_threadattr_stacksize_set(attributes, static_cast<apr_size_t>(size));
}

apr_status_t readProcessCommandLine(char** out, size_t* length, bool* allocated, const char* root) {
    *out = nullptr;
    *length = 0;
    *allocated = false;
    char relative[64];
    apr_snprintf(relative, sizeof(relative), "/proc/%u/cmdline", static_cast<unsigned>(getpid()));
    String path = rootedPath(root, relative);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return 20014;
    }
    String text;
    char piece[1024];
    for (;;) {
        size_t count = std::fread(piece, 1, sizeof(piece), file);
        if (count > 0) {
            text.append(piece, static_cast<int>(count));
        }
        // A short read ends the loop, whether at end of file or on an error.
        if (count < sizeof(piece)) {
            break;  // end of file or a read error
        }
    }
    std::fclose(file);

    size_t size = static_cast<size_t>(text.length());
    char* copy = static_cast<char*>(mallocOrThrow(size + 1));
    std::memcpy(copy, text.c_str(), size);
    copy[size] = '\0';
    // Blanks in arguments become "_" and the NUL separators become blanks, so "a b\0c\0" reads
    // "a_b c ". The malloc'd copy belongs to the caller, which *allocated reports.
    for (size_t i = 0; i < size; ++i) {
        if (copy[i] == ' ') {
            copy[i] = '_';
        } else if (copy[i] == '\0') {
            copy[i] = ' ';
        }
    }
    *out = copy;
    *length = size;
    *allocated = true;
    return APR_SUCCESS;
}

apr_status_t getExecutablePath(char** out, size_t* length) {
    char target[4096];
    // readlink does not terminate its result, so one byte is kept for the NUL; a failure gives an
    // empty text of length 0.
    ssize_t count = readlink("/proc/self/exe", target, sizeof(target) - 1);
    if (count < 0) {
        count = 0;
    }
    target[count] = '\0';
    *out = strdupOrThrow(target);
    *length = static_cast<size_t>(count);
    return APR_SUCCESS;
}

namespace detail {

void runShellCommand(String& out, const char* command) {
    out.clear();
    std::FILE* pipe = popen(command, "r");
    if (pipe == nullptr) {
        return;
    }
    char piece[128];
    size_t count;
    // Collects everything the command writes to stdout; out stays empty when popen fails, and the
    // exit status is not looked at.
    while ((count = std::fread(piece, 1, sizeof(piece), pipe)) > 0) {
        out.append(piece, static_cast<int>(count));
    }
    pclose(pipe);
}

}  // namespace detail

}  // namespace util
