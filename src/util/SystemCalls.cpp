#include "util/SystemCalls.h"

#include <apr_network_io.h>
#include <langinfo.h>
#include <unistd.h>

namespace util {

namespace {

clock_t realTimes(struct tms* out) { return ::times(out); }

long realSysconf(int name) { return ::sysconf(name); }

apr_status_t realGethostname(char* buffer, int length, apr_pool_t* pool) {
    return apr_gethostname(buffer, length, pool);
}

const char* realCharsetName() {
    const char* name = nl_langinfo(CODESET);
    return name != nullptr ? name : "";
}

pid_t realGetpid() { return ::getpid(); }

apr_time_t realNow() { return apr_time_now(); }

void realSleep(apr_interval_time_t microseconds) { apr_sleep(microseconds); }

}  // namespace

SystemCalls SystemCalls::defaults() {
    SystemCalls calls;
    calls.times = &realTimes;
    calls.sysconf = &realSysconf;
    calls.gethostname = &realGethostname;
    calls.charsetName = &realCharsetName;
    calls.getpid = &realGetpid;
    calls.now = &realNow;
    calls.sleep = &realSleep;
    return calls;
}

}  // namespace util
