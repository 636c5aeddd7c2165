/*
 * Wraps each system and APR service the program uses in a plain function. defaults fills a
 * SystemCalls value with pointers to these wrappers, so callers reach the operating system through
 * that one table of function pointers.
 */
#include "util/SystemCalls.h"

#include <apr_network_io.h>
#include <sys/klog.h>
#include <langinfo.h>
#include <unistd.h>

#include "util/Platform.h"

namespace util {

namespace {

clock_t realTimes(struct tms* out) { return ::times(out); }

long realSysconf(int name) { return ::sysconf(name); }

apr_status_t realGethostname(char* buffer, int length, apr_pool_t* pool) {
    return apr_gethostname(buffer, length, pool);
}

const char* realCharsetName() {
    // A null from nl_langinfo becomes the empty string, so callers never receive null.
    const char* name = nl_langinfo(CODESET);
    return name != nullptr ? name : "";
}

pid_t realGetpid() { return ::getpid(); }

int realGetpagesize() { return ::getpagesize(); }

// klogctl comes from sys/klog.h and reads or controls the kernel log buffer.
int realKlogctl(int action, char* buffer, int length) { return ::klogctl(action, buffer, length); }

apr_time_t realNow() { return apr_time_now(); }

void realSleep(apr_interval_time_t microseconds) { apr_sleep(microseconds); }

int realSysinfo(struct sysinfo* out) { return ::sysinfo(out); }

int realStatvfs(const char* path, struct statvfs* out) { return ::statvfs(path, out); }

int realStat(const char* path, struct stat* out) { return ::stat(path, out); }

// The OS release comes from getOsVersion, written into the caller's buffer of the given size.
void realOsRelease(char* buffer, size_t size) { getOsVersion(buffer, size); }

}  // namespace

SystemCalls SystemCalls::defaults() {
    SystemCalls calls;
    calls.times = &realTimes;
    calls.sysconf = &realSysconf;
    calls.gethostname = &realGethostname;
    calls.charsetName = &realCharsetName;
    calls.getpid = &realGetpid;
    calls.getpagesize = &realGetpagesize;
    // cpuid needs no local wrapper, so util::cpuid is taken directly.
    calls.cpuid = &util::cpuid;
    calls.klogctl = &realKlogctl;
    calls.now = &realNow;
    calls.sleep = &realSleep;
    calls.sysinfo = &realSysinfo;
    calls.statvfs = &realStatvfs;
    calls.stat = &realStat;
    calls.osRelease = &realOsRelease;
    return calls;
}

}  // namespace util
