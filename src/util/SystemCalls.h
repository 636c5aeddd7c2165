#ifndef BX_UTIL_SYSTEMCALLS_H
#define BX_UTIL_SYSTEMCALLS_H

#include <apr_errno.h>
#include <apr_pools.h>
#include <apr_time.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/times.h>
#include <sys/types.h>

#include <cstddef>

namespace util {

// The system calls whose answers an agent's behaviour depends on, gathered so that a test can
// make them fail or answer fixed values. The defaults are the real calls; an owner copies the
// record and replaces single entries.
struct SystemCalls {
    // times(2): -1 on failure.
    clock_t (*times)(struct tms* out);
    // sysconf(3).
    long (*sysconf)(int name);
    // apr_gethostname: the host name into buffer (at most length bytes).
    apr_status_t (*gethostname)(char* buffer, int length, apr_pool_t* pool);
    // The character set of the process locale (nl_langinfo(CODESET)); may be empty, never null.
    const char* (*charsetName)();
    pid_t (*getpid)();
    // getpagesize(2).
    int (*getpagesize)();
    // The four registers of a processor-identification leaf; false when the processor does not
    // answer it (util::cpuid).
    bool (*cpuid)(apr_uint32_t leaf, apr_uint32_t* a, apr_uint32_t* b, apr_uint32_t* c, apr_uint32_t* d);
    // klogctl(2): action 10 answers the size of the kernel's ring buffer, action 3 reads it.
    int (*klogctl)(int action, char* buffer, int length);
    // Microseconds since the epoch, and a pause of that many microseconds.
    apr_time_t (*now)();
    void (*sleep)(apr_interval_time_t microseconds);
    // sysinfo(2), statvfs(3) and stat(2): 0 on success, -1 on failure.
    int (*sysinfo)(struct sysinfo* out);
    int (*statvfs)(const char* path, struct statvfs* out);
    int (*stat)(const char* path, struct stat* out);
    // The kernel release (uname) into buffer, at most size - 1 characters, always terminated.
    void (*osRelease)(char* buffer, size_t size);

    static SystemCalls defaults();
};

}  // namespace util

#endif
