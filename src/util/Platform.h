#ifndef BX_UTIL_PLATFORM_H
#define BX_UTIL_PLATFORM_H

#include <apr_errno.h>
#include <apr_thread_proc.h>

#include <cstddef>
#include <cstdint>

#include "util/String.h"

namespace util {

// Descriptions of the machine and the process for the start-up dump and the host properties.
// None of them fails: each falls back to a fixed text ("Unknown", "unknown", "non-glibc" or
// the empty text). Functions that read files under /etc, /proc or /sys take a root that is put
// in front of those paths (null or empty for the running system).

// Operating-system kinds.
const int32_t OS_KIND_UNKNOWN = 0;
const int32_t OS_KIND_WINDOWS = 1;
const int32_t OS_KIND_LINUX = 2;
const int32_t OS_KIND_HPUX = 3;
const int32_t OS_KIND_AIX = 4;
const int32_t OS_KIND_SOLARIS = 5;
const int32_t OS_KIND_ZOS = 6;
const int32_t OS_KIND_DARWIN = 7;

// Architecture kinds.
const int32_t ARCHITECTURE_KIND_UNKNOWN = 0;
const int32_t ARCHITECTURE_KIND_X86 = 1;
const int32_t ARCHITECTURE_KIND_IA64 = 2;
const int32_t ARCHITECTURE_KIND_PARISC = 3;
const int32_t ARCHITECTURE_KIND_PPC = 4;
const int32_t ARCHITECTURE_KIND_SPARC = 5;
const int32_t ARCHITECTURE_KIND_S390 = 6;
const int32_t ARCHITECTURE_KIND_ARM = 7;
const int32_t ARCHITECTURE_KIND_PPCLE = 8;

// Text values into a caller buffer: at most size - 1 characters, always terminated; "Unknown"
// when the system call fails.
void getOsArchitecture(char* buffer, size_t size);
void getOsName(char* buffer, size_t size);
void getOsVersion(char* buffer, size_t size);
// Physical pages times page size.
void getPhysicalMemory(char* buffer, size_t size);
// The configured processors; logical does not change the answer.
void getProcessorCount(char* buffer, size_t size, int logical);

// The first distribution file under /etc that opens, control and non-ASCII bytes as blanks;
// "Debian " + /etc/debian_version; else "unknown".
String getOsDistribution(const char* root = nullptr);
// C library version, then the thread library version; "non-glibc" without one.
String getLibcVersion();
// Vendor and family/model/stepping from CPUID; "unknown" without CPUID.
String getCpuDescription();
// "docker" or "lxc" from /proc/1/cgroup; else empty.
String getContainerType(const char* root = nullptr);
// Local time of the "runlevel" login record; "unknown" without one.
String getOsStartupTime();
// Login name of the effective user, else its id.
String getUserName();
// First line of the DMI file, trimmed; empty when it cannot be read.
String getBiosVendor(const char* root = nullptr);
String getBiosVersion(const char* root = nullptr);

// "<os>-<architecture>-<bits>", e.g. linux-x86-64. Unknown kinds use the name "unknown".
String formatPlatformString(int32_t osKind, int32_t architectureKind, int32_t bits);
String getPlatformString();
// Library file-name pieces of an OS kind ("lib"/"so" for unknown kinds).
const char* getLibraryPrefix(int32_t osKind);
const char* getLibraryExtension(int32_t osKind);
int32_t getOsKind();
int32_t getArchitectureKind();
int32_t getAddressBits();

// The leaves a hypervisor answers: its signature at the first, further signatures in steps of
// 0x100 above it.
const uint32_t HYPERVISOR_LEAF_FIRST = 0x40000000u;
const uint32_t HYPERVISOR_LEAF_LAST = 0x40000FFFu;

// The four registers of a CPUID leaf; false when the leaf lies above the highest one of its
// range (basic or extended). Hypervisor leaves are read directly.
bool cpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d);
// The 12-character vendor text of CPUID leaf 0 ("GenuineIntel"), terminated; false without CPUID.
bool cpuVendor(char (&vendor)[13]);

// The calling thread's handle folded to 32 bits (high half XORed into the low half).
uint32_t getCurrentThreadId();
// Soft RLIMIT_STACK (all ones when unlimited); 0 when it cannot be read.
uint64_t getStackSizeLimit();
// Stack size of a default thread attribute; read once, then cached.
uint64_t getDefaultThreadStackSize();
// Stack size requested for the agent's own threads: 1 MiB.
uint64_t getAgentThreadStackSize();
// Sets the size only when the default is known and not larger, so a thread's stack never ends
// up below the default; otherwise 0 without a change.
apr_status_t setThreadStackSize(apr_threadattr_t* attributes, uint64_t size);

// The own /proc/<pid>/cmdline with blanks as '_' and NULs as blanks, as a new block of the
// agent's heap the caller frees with util::freeMemory. 20014 when the file cannot be opened.
apr_status_t readProcessCommandLine(char** out, size_t* length, bool* allocated, const char* root = nullptr);
// Target of /proc/self/exe as a new block of the agent's heap (util::freeMemory); the empty
// text when it cannot be read.
apr_status_t getExecutablePath(char** out, size_t* length);

namespace detail {
void runShellCommand(String& out, const char* command);
}  // namespace detail

// Runs a command through the shell and collects its standard output; out stays empty when the
// command cannot be started. Only a literal command text is accepted: nothing from outside
// may ever reach the shell.
template <size_t N>
void runCommand(String& out, const char (&command)[N]) {
    detail::runShellCommand(out, command);
}
template <size_t N>
void runCommand(String& out, char (&command)[N]) = delete;

}  // namespace util

#endif
