#ifndef BX_UTIL_LOG_H
#define BX_UTIL_LOG_H

#include <apr_errno.h>
#include <apr_pools.h>
#include <apr_time.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "util/AprPool.h"
#include "util/Mutex.h"
#include "util/String.h"

namespace util {

// The log every subsystem writes to: leveled lines to standard error and to a file, with a UTC
// timestamp, process and thread id, level name and technology tag. Identical consecutive
// messages collapse into one repeat notice; lines written before a file is open wait in memory
// (the most recent ~10 KiB); full files rotate through indexes 0, 1, 2, 3, 4, 1, 2, ...; old
// agent logs in the directory are aged out when the file is first set.
//
// Line: "<timestamp><process tag><level> [<technology>] <text>\n", for example
// "2024-05-01 10:00:00 UTC.123456 [4711/0a1b2c3d] info    [native] Started".
//
// All writes run under one nested mutex (a write writes its repeat notice through itself).
// Threshold, flag and technology setters take no lock: they are set during start-up.
//
// A fork waits until no thread of the process is inside a write of any log, and the child
// starts with a fresh mutex: a worker forked while another thread of its parent was writing
// gets a consistent log it can write to, instead of one locked for good by a thread that does
// not exist in the child.
class Log {
public:
    // Levels. DEBUG ranks above SEVERE: it passes every threshold but NONE. NONE as a
    // threshold switches an output off.
    static constexpr int FINEST = 0;
    static constexpr int FINER = 1;
    static constexpr int FINE = 2;
    static constexpr int CONFIG = 3;
    static constexpr int INFO = 4;
    static constexpr int WARNING = 5;
    static constexpr int SEVERE = 6;
    static constexpr int DEBUG = 7;
    static constexpr int NONE = 8;

    // Technology tags; 0 in a message means the log's default technology.
    static constexpr int TECHNOLOGY_NONE = 0;
    static constexpr int TECHNOLOGY_NATIVE = 1;
    static constexpr int TECHNOLOGY_JAVA = 2;
    static constexpr int TECHNOLOGY_DOTNET = 3;

    // Line flags.
    static constexpr uint64_t FLAG_MILLISECONDS = 1;
    static constexpr uint64_t FLAG_MICROSECONDS = 2;  // wins over milliseconds
    static constexpr uint64_t FLAG_PROCESS_ID = 4;
    static constexpr uint64_t FLAG_THREAD_ID = 8;

    static constexpr uint64_t DEFAULT_MAX_FILE_SIZE = 10485760;   // 10 MiB
    static constexpr uint64_t MAX_FILE_SIZE_CAP = 1073741824;     // 1 GiB
    static constexpr int PENDING_TEXT_LIMIT = 10240;
    static constexpr int MESSAGE_BUFFER_SIZE = 16384;
    static constexpr int FILE_COUNT = 5;                          // indexes 0..4
    static constexpr apr_status_t FILE_ERROR = 20014;

    // Owns a child pool of parent (a root pool when null) and a nested mutex in a root pool of
    // its own. A mutex that cannot be made is reported on standard error; the log then works
    // without mutual exclusion.
    explicit Log(apr_pool_t* parent);
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    virtual void addBytesWritten(uint32_t n);
    // Opens the file on first use and rotates a full one.
    virtual void checkFile();
    virtual ~Log();

    // Sets the file once: path (the process id inserted before the extension when
    // appendProcessId), a maximum size capped at 1 GiB (always 1 GiB when !limitSize), the
    // directory created with permissions derived from its nearest existing ancestor, then old
    // logs in it aged. 0, or the status of the failed directory creation (the file then stays
    // unset and a later call may try again). After a successful call it changes nothing.
    apr_status_t setLogFile(bool verboseAgeing, const String& path, uint64_t maxSize, bool appendProcessId,
                            bool limitSize);

    void setLevel(int level) noexcept { fileThreshold_.store(level, std::memory_order_relaxed); }
    int getLevel() const noexcept { return fileThreshold_.load(std::memory_order_relaxed); }
    void setConsoleLevel(int level) noexcept { consoleThreshold_.store(level, std::memory_order_relaxed); }
    int getConsoleLevel() const noexcept { return consoleThreshold_.load(std::memory_order_relaxed); }
    void setTechnology(int technology) noexcept { defaultTechnology_.store(technology, std::memory_order_relaxed); }
    int getTechnology() const noexcept { return defaultTechnology_.load(std::memory_order_relaxed); }
    void setFlags(uint64_t flags) noexcept { flags_.store(flags, std::memory_order_relaxed); }
    uint64_t getFlags() const noexcept { return flags_.load(std::memory_order_relaxed); }

    // The test callers repeat before formatting anything: the level reaches the file or the
    // console threshold.
    bool isEnabled(int level) const noexcept { return level >= getLevel() || level >= getConsoleLevel(); }

    // printf-style message rendered by APR's formatter into 16384 bytes (longer text is cut).
    // Outside text belongs in the arguments ("%s"), never in the format.
    void log(int level, const char* format, ...);
    // The same with the arguments already collected, for callers' own formatting helpers.
    void vlog(int level, const char* format, va_list args);
    // log->log(...) for classes whose log is optional: nothing when log is null.
    static void logTo(Log* log, int level, const char* format, ...);
    // An already formatted text, written as it is.
    void logMessage(int level, const char* text, int technology = 0);
    void logMessage(int level, const String& text, int technology = 0);
    // "<label> ....... <value>" with the value starting at column width (width >= 3; callers
    // use 30). A label longer than width - 3 is cut.
    void logAligned(int level, int width, const char* label, const char* format, ...);

    void flush();
    // Closes the file; it stays set, and reopen (or the next write) opens it again.
    void closeFile();
    // Reopens the current file for appending when a file was opened before and none is open.
    void reopen();

    String getFileName() const;
    String getConfiguredFileName() const;
    String getDirectory() const;
    String getLastError() const;
    bool isFileOpen() const noexcept { return file_ != nullptr; }
    // Descriptor of the open file, -1 when none (read without lock, for the crash handler).
    int getFileDescriptor() const noexcept;
    uint64_t getMaxFileSize() const noexcept { return maxFileSize_; }
    int getFileIndex() const noexcept { return fileIndex_; }

    // The line timestamp for a time in microseconds (0: now) with this log's fraction flag;
    // answers the length written (the text is cut to size - 1).
    int formatTimestamp(char* buffer, size_t size, apr_time_t time) const;
    String timestampString(apr_time_t time) const;

    // "LOG_INFO", " info ", "Info" give 4; "off" and "none" 8; anything unknown 4.
    static int parseLevel(const String& name);
    static bool isLevelName(const String& name);
    // The 7-character padded name of levels 0..8; the empty text for any other number.
    static const char* levelName(int level);

    // /log/bx_a.log becomes /log/bx_a_<pid>.log.
    static void appendPidToFileName(String& path);
    // Deletes agent logs of the directory older than 14 days, then the oldest while more
    // than 1000 or more than 1 GiB remain; at most 50 per run.
    void ageLogDirectory(bool verbose);

protected:
    // Shared with the forked log's rotation.
    apr_status_t openFile(const char* mode);
    void closeCurrentFile() noexcept;
    std::FILE* currentFile() const noexcept { return file_; }
    void setFileIndex(int index) noexcept { fileIndex_ = index; }
    const String& basePath() const noexcept { return basePath_; }
    bool isFirstOpenPending() const noexcept { return firstOpenPending_; }
    void clearFirstOpenPending() noexcept { firstOpenPending_ = false; }
    bool isFileSet() const noexcept { return fileSet_; }
    // Called under the mutex at the end of a successful setLogFile.
    virtual void fileWasSet() {}

private:
    // Fork handlers for every live log: take each mutex before the fork, release it in the
    // parent, and give the child a fresh one.
    static void lockAllBeforeFork();
    static void unlockAllInParent();
    static void renewAllInChild();
    void registerForFork();
    void unregisterForFork() noexcept;

    void write(const char* text, int level, int technology);
    void rotate();
    void reportError(const char* format, ...);
    void appendPending(const char* timestamp, const char* tag, const char* level, const char* technology,
                       const char* text);
    bool isAgentLog(const String& name, const String& prefix, const String& suffix) const;

    std::atomic<int> defaultTechnology_;
    uint64_t maxFileSize_;
    uint64_t bytesInFile_;
    std::atomic<uint64_t> flags_;
    String directory_;
    String configuredFileName_;
    String basePath_;
    String currentFileName_;
    String lastError_;
    String pendingText_;
    String lastMessage_;
    int repeatCount_;
    int lastLevel_;
    int lastTechnology_;
    std::FILE* file_;
    AprPool memoryPool_;
    Mutex* mutex_;  // null when it could not be made: the guards then lock nothing
    AprPool mutexPool_;
    std::atomic<int> consoleThreshold_;
    std::atomic<int> fileThreshold_;
    int fileIndex_;
    bool fileSet_;
    bool firstOpenPending_;
    bool lockedForFork_;  // the mutex was taken by the fork's prepare step
};

namespace detail {
// Seam for tests: the clock of line timestamps and of directory ageing (apr_time_now by
// default). Null restores the default.
using LogClockFunction = apr_time_t (*)();
void setLogClockFunction(LogClockFunction fn) noexcept;
}  // namespace detail

}  // namespace util

#endif
