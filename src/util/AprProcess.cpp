/*
 * Starts one child process through APR and then tracks it by its id. start configures the
 * attributes made in the constructor and creates the child. sendSignal and the wait methods act on
 * the stored id, and terminate escalates from SIGTERM to SIGKILL. pidMutex_ guards the id so that
 * no signal reaches an id another thread has already collected and the system may have reused.
 * Collecting the child sets the id to 0, which every method reads as no child; the clock and sleep
 * used by waitFor and wait can be swapped through the detail setters.
 */
#include "util/AprProcess.h"

#include <apr_strings.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>

#include "util/AutoLock.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/Memory.h"

namespace util {

namespace {

// Sleep between non-blocking polls in waitFor and between failed blocking waits in wait.
const apr_interval_time_t POLL_INTERVAL_MICROS = 100000;  // 100 ms
// wait tries three collections; with a sleep between each pair, it spends two pauses, 200 ms,
// beyond the waits themselves.
const int WAIT_ATTEMPTS = 3;
// Buffer sizes for APR's error text in setError and in sendSignal; a longer text is cut.
const size_t SET_ERROR_TEXT_SIZE = 100;
const size_t SIGNAL_ERROR_TEXT_SIZE = 256;

// Null means APR's own clock or sleep. Release on store and acquire on load mean a thread that
// loads the pointer also sees what the setter wrote before storing it.
std::atomic<detail::ProcessClockFunction> clockOverride{nullptr};
std::atomic<detail::ProcessSleepFunction> sleepOverride{nullptr};

int64_t nowMillis() {
    detail::ProcessClockFunction fn = clockOverride.load(std::memory_order_acquire);
    apr_time_t now = fn != nullptr ? fn() : apr_time_now();
    // APR time is in microseconds and the division truncates, so 1999999 microseconds gives 1999
    // ms.
    return static_cast<int64_t>(now / 1000);
}

void sleepMicros(apr_interval_time_t micros) {
    detail::ProcessSleepFunction fn = sleepOverride.load(std::memory_order_acquire);
    if (fn != nullptr) {
        fn(micros);
    } else {
        apr_sleep(micros);
    }
}

// A record of the id alone, for APR's calls that take one.
apr_proc_t processRecord(pid_t pid) {
    apr_proc_t record;
    record.pid = pid;
    record.in = nullptr;
    record.out = nullptr;
    record.err = nullptr;
    return record;
}

apr_status_t sendTo(pid_t pid, int signal) {
    apr_proc_t target = processRecord(pid);
    return apr_proc_kill(&target, signal);
}

apr_procattr_t* createAttributes(apr_pool_t* pool, apr_status_t* status) {
    apr_procattr_t* attributes = nullptr;
    *status = apr_procattr_create(&attributes, pool);
    // On failure the status stays in *status and null is returned; the constructor keeps that
    // status in lastStatus_ so start reports it.
    return *status == APR_SUCCESS ? attributes : nullptr;
}

}  // namespace

// Null restores APR's clock; a function set here must answer APR time in microseconds.
void detail::setProcessClockFunction(ProcessClockFunction fn) noexcept {
    clockOverride.store(fn, std::memory_order_release);
}

// Null restores apr_sleep; a function set here receives the interval in microseconds.
void detail::setProcessSleepFunction(ProcessSleepFunction fn) noexcept {
    sleepOverride.store(fn, std::memory_order_release);
}

AprProcess::AprProcess(Log* log, apr_pool_t* parent)
    : pool_(parent, "AprProcess_mAprPool"),
      log_(log),
      attributes_(nullptr),
      process_(),
      lastStatus_(APR_SUCCESS),
      pidMutex_(pool_.getPool(), "SyncPidMutex"),
      exitCode_(0),
      exitWhy_(APR_PROC_EXIT),
      workingDirectory_(nullptr),
      errorMessage_(""),
      errorDetail_(""),
      stdinPipe_(APR_NO_PIPE),
      stdoutPipe_(APR_NO_PIPE),
      stderrPipe_(APR_NO_PIPE) {
    // A failure is not thrown: it stays in lastStatus_, and start refuses to run while it is
    // there.
    attributes_ = createAttributes(pool_.getPool(), &lastStatus_);
}

AprProcess::~AprProcess() {
    // The working-directory copy is owned here. The parent's ends of any pipes APR made for the
    // child are closed; everything allocated in pool_ goes when pool_ does, after this body.
    freeMemory(workingDirectory_);
    workingDirectory_ = nullptr;
    apr_file_t* ends[] = {process_.in, process_.out, process_.err};
    for (apr_file_t* end : ends) {
        if (end != nullptr) {
            apr_file_close(end);
        }
    }
}

void AprProcess::setWorkingDirectory(const char* path) {
    // The copy is made before the old value is freed, so a path pointing into the current value is
    // still readable while being copied. If the copy throws, the old value stays. A null path
    // becomes an empty one.
    char* copy = strdupOrThrow(path != nullptr ? path : "");
    freeMemory(workingDirectory_);
    workingDirectory_ = copy;
    if (attributes_ != nullptr) {
        // Without attributes the path is only kept; start then fails before using it.
        apr_procattr_dir_set(attributes_, workingDirectory_);
    }
}

const char* AprProcess::getWorkingDirectory() const noexcept {
    return workingDirectory_ != nullptr ? workingDirectory_ : "";
}

bool AprProcess::executableExists(const char* path) {
    struct stat info;
    // Only existence is tested, not whether the file may be executed; a null path counts as
    // missing.
    return path != nullptr && stat(path, &info) == 0;
}

apr_status_t AprProcess::setError(apr_status_t status, const char* message, const char* detail) {
    lastStatus_ = status;
    errorMessage_ = message != nullptr ? message : "";
    if (detail != nullptr) {
        errorDetail_ = detail;
    } else {
        char text[SET_ERROR_TEXT_SIZE];
        apr_strerror(status, text, sizeof(text));
        // Without a detail, APR's text for the status is used, cut to 100 bytes and copied into
        // the pool.
        errorDetail_ = apr_pstrdup(pool_.getPool(), text);
    }
    return status;
}

apr_status_t AprProcess::start(const char* path, const char* const* arguments, const char* const* environment) {
    // A null path becomes empty, which the existence check below rejects with "Executable not
    // found".
    executablePath_ = path != nullptr ? path : "";
    if (lastStatus_ != APR_SUCCESS || attributes_ == nullptr) {
        // A constructor failure is reported with its own status. Only missing attributes with no
        // recorded failure map to APR_EGENERAL.
        return setError(lastStatus_ != APR_SUCCESS ? lastStatus_ : APR_EGENERAL,
                        "Failed to create process attributes", nullptr);
    }
    // The three standard streams follow the stored pipe settings, which the constructor sets to
    // APR_NO_PIPE.
    apr_status_t status = apr_procattr_io_set(attributes_, stdinPipe_, stdoutPipe_, stderrPipe_);
    if (status != APR_SUCCESS) {
        return setError(status, "Failed to set default IO pipes for new process", nullptr);
    }
    // The path is used as given, never searched in PATH. APR's program-with-environment kind
    // hands the child a copy of ours and ignores the one passed in; a child given an
    // environment of its own is started as a plain program, which receives exactly that.
    status = apr_procattr_cmdtype_set(attributes_, environment != nullptr ? APR_PROGRAM : APR_PROGRAM_ENV);
    if (status != APR_SUCCESS) {
        return setError(status, "Failed to set command type", nullptr);
    }
    // Asks APR to report, where it can, a failure to start the child to this caller instead of
    // finding it in the child.
    status = apr_procattr_error_check_set(attributes_, 1);
    if (status != APR_SUCCESS) {
        return setError(status, "Failed to set error check flag", nullptr);
    }
    if (!executableExists(executablePath_.c_str())) {
        return setError(APR_EGENERAL, "Failed to create new process", "Executable not found");
    }

    // The child must not inherit the open log file.
    if (log_ != nullptr) {
        log_->closeFile();
    }
    pid_t pid = 0;
    {
        // Storing the id under the mutex keeps getPid and sendSignal from reading it mid-update.
        // On failure the id is reset to 0, so no stale value remains.
        AutoLock<Mutex> lock(&pidMutex_);
        status = apr_proc_create(&process_, executablePath_.c_str(), arguments, environment, attributes_,
                                 pool_.getPool());
        if (status != APR_SUCCESS) {
            process_.pid = 0;
        }
        pid = process_.pid;
    }
    if (log_ != nullptr) {
        // Reopened whether creation succeeded or not, so a failed start never leaves the log
        // closed.
        log_->reopen();
    }
    if (status != APR_SUCCESS) {
        return setError(status, "Failed to create new process", nullptr);
    }
    lastStatus_ = APR_SUCCESS;
    if (log_ != nullptr) {
        log_->log(Log::INFO, "Process created successfully, pid: %d", static_cast<int>(pid));
    }
    return APR_SUCCESS;
}

// 0 means no child, or one that has already been collected.
pid_t AprProcess::getPid() {
    AutoLock<Mutex> lock(&pidMutex_);
    return process_.pid;
}

void AprProcess::setPid(pid_t pid) {
    AutoLock<Mutex> lock(&pidMutex_);
    process_.pid = pid;
}

void AprProcess::clearPid() {
    setPid(0);
}

apr_status_t AprProcess::sendSignal(int signal) {
    pid_t pid = 0;
    apr_status_t status = APR_SUCCESS;
    {
        // Held while signalling so that the waiting thread cannot collect the child (and its id
        // be reused) between the look-up and the signal.
        AutoLock<Mutex> lock(&pidMutex_);
        pid = process_.pid;
        // No child means nothing to signal, and that counts as success.
        if (pid == 0) {
            return APR_SUCCESS;
        }
        status = sendTo(pid, signal);
    }
    if (status == APR_SUCCESS) {
        if (log_ != nullptr) {
            log_->log(Log::INFO, "Signal %d sent to process %d", signal, static_cast<int>(pid));
        }
        return APR_SUCCESS;
    }
    // ESRCH: the process is already gone, which is treated as success.
    if (status == APR_FROM_OS_ERROR(ESRCH)) {
        if (log_ != nullptr) {
            log_->log(Log::INFO, "Signal %d sent to process %d; it seems that it does not exist anymore", signal,
                      static_cast<int>(pid));
        }
        return APR_SUCCESS;
    }
    if (log_ != nullptr) {
        char text[SIGNAL_ERROR_TEXT_SIZE];
        apr_strerror(status, text, sizeof(text));
        log_->log(Log::WARNING, "Failed to send signal %d to child process: %d. %s", signal, static_cast<int>(pid),
                  text);
    }
    // Other failures go back to the caller; terminate stops escalating on them and returns -1.
    return status;
}

// True only when APR reports the child done. Any other status, such as still running under
// APR_NOWAIT, is left in *status, and the stored id and exit fields are untouched.
bool AprProcess::collect(pid_t pid, apr_wait_how_e how, apr_status_t* status) {
    // APR writes the collected id back into the record; a record of our own keeps that away
    // from the guarded one.
    apr_proc_t target = processRecord(pid);
    int code = 0;
    apr_exit_why_e why = APR_PROC_EXIT;
    {
        // A poll runs under the pid mutex: the id cannot be signalled after its collection.
        // A blocking wait cannot hold it; the id is then cleared right after.
        AutoLock<Mutex> lock(how == APR_NOWAIT ? &pidMutex_ : nullptr);
        *status = apr_proc_wait(&target, &code, &why, how);
        if (*status != APR_CHILD_DONE) {
            return false;
        }
    }
    {
        AutoLock<Mutex> lock(&pidMutex_);
        // A shell reports a child killed by signal n as 128 + n; so do we.
        exitCode_ = APR_PROC_CHECK_SIGNALED(why) ? 128 + code : code;
        exitWhy_ = why;
        // Cleared only when the stored id is still the collected one, so a different id set
        // through setPid meanwhile is kept.
        if (process_.pid == pid) {
            process_.pid = 0;
        }
    }
    // Logged after the lock is released; it reads exitCode_ as just set.
    logTermination(pid);
    return true;
}

void AprProcess::logTermination(pid_t pid) {
    if (log_ == nullptr) {
        return;
    }
    int code = exitCode_;
    // Codes 129 to 255 are read as signal ends, so a child that itself exits with such a code is
    // logged the same way. Example: 143 is logged as signal 15.
    if (code >= 129 && code <= 255) {
        log_->log(Log::INFO, "Process %d terminated, exitcode: %d (signal: %d)", static_cast<int>(pid), code,
                  code - 128);
    } else {
        log_->log(Log::INFO, "Process %d terminated, exitcode: %d", static_cast<int>(pid), code);
    }
}

// Polls without blocking every 100 ms until the deadline. It returns false when there is no child,
// when another thread collected it, or on time-out. Example: 250 ms polls at about 0, 100 and 200
// ms; a timeout of 0 or less never polls.
bool AprProcess::waitFor(int64_t timeoutMillis) {
    if (getPid() == 0) {
        return false;
    }
    const int64_t deadline = nowMillis() + timeoutMillis;
    while (nowMillis() < deadline) {
        pid_t pid = getPid();
        if (pid == 0) {
            // Collected by another thread meanwhile; never poll id 0 (any child of the group).
            return false;
        }
        apr_status_t status = APR_SUCCESS;
        // The status is not inspected: a failed poll is treated like a child still running and
        // retried.
        if (collect(pid, APR_NOWAIT, &status)) {
            return true;
        }
        sleepMicros(POLL_INTERVAL_MICROS);
    }
    return false;
}

// Blocks until the child ends, trying up to three times and sending SIGCONT after each failure. It
// returns the exit code, or -1 when there is no child or every attempt fails.
int AprProcess::wait() {
    pid_t pid = getPid();
    if (pid == 0) {
        return -1;
    }
    for (int attempt = 1; attempt <= WAIT_ATTEMPTS; ++attempt) {
        apr_status_t status = APR_SUCCESS;
        if (collect(pid, APR_WAIT, &status)) {
            return exitCode_;
        }
        if (log_ != nullptr) {
            log_->log(Log::WARNING, "Failed to wait for child process %d: %s", static_cast<int>(pid),
                      aprErrorString(status).c_str());
        }
        // A stopped child cannot end.
        sendTo(pid, SIGCONT);
        if (attempt == WAIT_ATTEMPTS) {
            break;
        }
        sleepMicros(POLL_INTERVAL_MICROS);
    }
    // Whatever the exit code field holds now belongs to no collected end.
    AutoLock<Mutex> lock(&pidMutex_);
    // Gives the id up so later calls see no child; an id replaced meanwhile is left alone.
    if (process_.pid == pid) {
        process_.pid = 0;
    }
    return -1;
}

// Sends SIGTERM and waits firstWaitMillis, sends SIGTERM again and waits secondWaitMillis, then
// sends SIGKILL and blocks in wait. It returns the child's exit code, or -1 when there is no child
// or the first signal fails.
int AprProcess::terminate(int64_t firstWaitMillis, int64_t secondWaitMillis) {
    if (getPid() == 0) {
        return -1;
    }
    apr_status_t status = sendSignal(SIGTERM);
    if (status != APR_SUCCESS) {
        if (log_ != nullptr) {
            log_->log(Log::WARNING, "Failure notifying master agent to terminate: %s", aprErrorString(status).c_str());
        }
        return -1;
    }
    if (log_ != nullptr) {
        log_->log(Log::INFO, "Waiting for master agent to terminate...");
    }
    if (waitFor(firstWaitMillis)) {
        return exitCode_;
    }
    if (log_ != nullptr) {
        log_->log(Log::INFO, "Still waiting after 10s, resending SIGTERM...");
    }
    // This result is not checked; a failure simply leads into the second wait.
    sendSignal(SIGTERM);
    if (waitFor(secondWaitMillis)) {
        return exitCode_;
    }
    if (log_ != nullptr) {
        log_->log(Log::WARNING, "Master did not terminate gracefully, sending SIGKILL");
    }
    sendSignal(SIGKILL);
    // SIGKILL cannot be caught or ignored, so the blocking wait normally collects the child; such
    // an end yields exit code 137.
    return wait();
}

}  // namespace util
