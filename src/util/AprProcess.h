#ifndef BX_UTIL_APRPROCESS_H
#define BX_UTIL_APRPROCESS_H

#include <apr_errno.h>
#include <apr_pools.h>
#include <apr_thread_proc.h>
#include <apr_time.h>

#include <cstdint>

#include "util/AprPool.h"
#include "util/Mutex.h"
#include "util/String.h"

namespace util {

class Log;

// One child program, started once, signalled and awaited. The child inherits the parent's
// standard streams; the log file is closed while the child is created so that the child does
// not inherit it. The process id (0: no child) is read and written only under the pid mutex,
// so the thread that stops the child and the thread that waits for it agree on whether there
// still is one. Destroying the object neither signals nor waits for the child.
class AprProcess {
public:
    // log may be null; it is not owned.
    AprProcess(Log* log, apr_pool_t* parent);
    virtual ~AprProcess();

    AprProcess(const AprProcess&) = delete;
    AprProcess& operator=(const AprProcess&) = delete;

    void setWorkingDirectory(const char* path);
    // The directory set for the child, or "".
    const char* getWorkingDirectory() const noexcept;

    // Runs the executable (taken as it is, not searched in PATH) with the null-terminated
    // argument vector. The child gets exactly the null-terminated environment given, or a copy
    // of this process's environment when it is null. 0, or the status of the failed step
    // (recorded with setError); 20014 when the executable does not exist.
    apr_status_t start(const char* path, const char* const* arguments, const char* const* environment);

    pid_t getPid();
    void setPid(pid_t pid);
    void clearPid();

    // 0 when the signal was sent or there is no child (any more); else APR's status.
    apr_status_t sendSignal(int signal);
    // True when the child's end was collected within timeoutMillis (polled every 100 ms).
    // 0 answers false at once without looking at the child.
    bool waitFor(int64_t timeoutMillis);
    // Blocks until the child ends; its exit code (128 + the signal number for a child killed
    // by a signal), or -1 when there is no child or its end could not be collected.
    int wait();
    // SIGTERM, up to firstWaitMillis for the end; SIGTERM again, up to secondWaitMillis;
    // then SIGKILL and a blocking wait. The exit code as wait() gives it; -1 when there is no
    // child or the first signal could not be sent.
    int terminate(int64_t firstWaitMillis = 10000, int64_t secondWaitMillis = 5000);

    static bool executableExists(const char* path);

    // Records a failure and returns the status. Without detail, APR's text for the status.
    apr_status_t setError(apr_status_t status, const char* message, const char* detail);

    apr_status_t getLastStatus() const noexcept { return lastStatus_; }
    const char* getErrorMessage() const noexcept { return errorMessage_; }
    const char* getErrorDetail() const noexcept { return errorDetail_; }
    const char* getExecutablePath() const noexcept { return executablePath_.c_str(); }
    int getExitCode() const noexcept { return exitCode_; }
    apr_exit_why_e getExitWhy() const noexcept { return exitWhy_; }

private:
    // True when the child's end was collected (exit code and reason recorded, pid cleared).
    bool collect(pid_t pid, apr_wait_how_e how, apr_status_t* status);
    void logTermination(pid_t pid);

    AprPool pool_;
    Log* log_;
    String executablePath_;
    apr_procattr_t* attributes_;
    apr_proc_t process_;
    apr_status_t lastStatus_;
    Mutex pidMutex_;
    int exitCode_;
    apr_exit_why_e exitWhy_;
    char* workingDirectory_;
    const char* errorMessage_;
    const char* errorDetail_;
    apr_int32_t stdinPipe_;
    apr_int32_t stdoutPipe_;
    apr_int32_t stderrPipe_;
};

namespace detail {
// Seams for tests: the clock (apr_time_now) and the sleep (apr_sleep) of the waiting loops.
// Null restores the default.
using ProcessClockFunction = apr_time_t (*)();
using ProcessSleepFunction = void (*)(apr_interval_time_t micros);
void setProcessClockFunction(ProcessClockFunction fn) noexcept;
void setProcessSleepFunction(ProcessSleepFunction fn) noexcept;
}  // namespace detail

}  // namespace util

#endif
