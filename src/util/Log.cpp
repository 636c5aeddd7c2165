/*
 * Writes timestamped, tagged log lines to standard error and to a numbered series of files,
 * collapsing runs of identical messages and holding file-bound lines in memory until a file is
 * open. setLogFile fixes the base path once, creates its directory and ages old files there. The
 * first file-bound write then opens index 0 under a free name, and later writes rotate through
 * indexes 1 to FILE_COUNT-1 once the size limit is reached. Writes and file operations take the
 * log's mutex. A process-wide registry of live logs lets fork handlers hold every mutex across
 * fork and give the child fresh ones.
 */
#include "util/Log.h"

#include <apr_file_info.h>
#include <apr_file_io.h>
#include <apr_lib.h>
#include <apr_strings.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>
#include <vector>

#include "util/AutoLock.h"
#include "util/Path.h"
#include "util/Platform.h"
#include "util/SortedLinkedList.h"

namespace util {

namespace detail {

namespace {
// Null means the real clock; every timestamp loads this once, so a replacement takes effect on the
// next line.
std::atomic<LogClockFunction> gLogClock{nullptr};
}  // namespace

// Passing nullptr returns the log to apr_time_now.
void setLogClockFunction(LogClockFunction fn) noexcept { gLogClock.store(fn); }

}  // namespace detail

namespace {

// Every message goes out in this one shape; outside text is always an argument.
const char* const LINE_FORMAT = "%s%s%s [%s] %s\n";

// Indexed by level value, with NONE at index 8; each name is padded to seven characters so the
// columns of the output line up, and matchLevelName compares against these padded texts.
const char* const LEVEL_NAMES[] = {"finest ", "finer  ", "fine   ", "config ", "info   ",
                                   "warning", "severe ", "debug  ", "none   "};
// Indexed by technology code 0 to 3; code 0 prints an empty bracket, and "java  " is padded to the
// width of the other names.
const char* const TECHNOLOGY_TEXTS[] = {"", "native", "java  ", "dotnet"};

// An agent log whose modification (or change) time is at least this many seconds before now is
// deleted during ageing.
const int64_t AGE_LIMIT_SECONDS = 1209600;  // 14 days
// The most files one ageing pass deletes, for age and size/count together; the directory scan also
// stops once it is spent.
const int AGEING_BUDGET = 50;
// Total bytes of the kept agent logs above which the oldest are deleted in the second ageing
// phase.
const int64_t KEPT_SIZE_LIMIT = 1073741824;
// Number of kept agent logs above which the oldest are deleted in the second ageing phase.
const uint64_t KEPT_COUNT_LIMIT = 1000;

// The installed clock if any, else the APR clock; both give microseconds.
apr_time_t now() {
    detail::LogClockFunction clock = detail::gLogClock.load();
    return clock != nullptr ? clock() : apr_time_now();
}

// getpid is a system call on every line otherwise; a forked child refreshes the copy.
std::atomic<int> gProcessId{0};
// Makes the fork handler that refreshes the cached id register only once per process.
std::once_flag gProcessIdHandler;

void refreshProcessId() { gProcessId.store(static_cast<int>(getpid()), std::memory_order_relaxed); }

// Zero marks an empty cache: the first caller installs the child-side refresh, then reads getpid.
// Concurrent first callers each store the same id.
int processId() {
    int pid = gProcessId.load(std::memory_order_relaxed);
    if (pid == 0) {
        // Registered before the id is stored, so a fork after this point gives the child its own
        // id rather than the parent's.
        std::call_once(gProcessIdHandler, [] { pthread_atfork(nullptr, nullptr, refreshProcessId); });
        refreshProcessId();
        pid = gProcessId.load(std::memory_order_relaxed);
    }
    return pid;
}

// Every live log, for the fork handlers. Never destroyed: a log may outlive static destruction.
struct LogRegistry {
    // Held from the prepare handler until the parent or child handler, so no log is added or
    // removed while a fork is under way.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    std::vector<Log*> logs;
};

LogRegistry& logRegistry() {
    static LogRegistry* registry = new LogRegistry();
    return *registry;
}

// Guards the one-time pthread_atfork registration done by the first log constructed.
std::once_flag gForkHandlers;

// Codes outside 0 to 3 print the same empty text as code 0.
const char* technologyText(int technology) {
    if (technology < 0 || technology > 3) {
        return "";
    }
    return TECHNOLOGY_TEXTS[technology];
}

// The text between timestamp and level: with process id 1234 and thread id 0xabc both flagged it
// is " [1234/00000abc] "; with neither flag it is a single blank.
void formatProcessTag(char* buffer, size_t size, uint64_t flags) {
    bool pid = (flags & Log::FLAG_PROCESS_ID) != 0;
    bool tid = (flags & Log::FLAG_THREAD_ID) != 0;
    if (pid && tid) {
        apr_snprintf(buffer, size, " [%d/%08x] ", processId(), getCurrentThreadId());
    } else if (pid) {
        apr_snprintf(buffer, size, " [%d] ", processId());
    } else if (tid) {
        apr_snprintf(buffer, size, " [%08x] ", getCurrentThreadId());
    } else {
        apr_cpystrn(buffer, " ", size);
    }
}

// fopen's modes, but never through a symbolic link and never inherited by an exec'd child. With
// exclusive set the file must not exist yet: it is created by this call or the call fails
// (EEXIST), so two processes never end up sharing a new file.
std::FILE* openStream(const char* path, const char* mode, bool exclusive = false) {
    // O_CLOEXEC and O_NOFOLLOW are set for every mode.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    // A '+' anywhere in the mode, as in "w+" or "a+", selects read-write access.
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'w':
            // O_EXCL takes the place of O_TRUNC, so an existing file makes open fail instead of
            // being emptied.
            flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
            break;
        case 'a':
            flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | (exclusive ? O_EXCL : 0);
            break;
        default:
            // Any mode starting with neither 'w' nor 'a', such as "r", only opens an existing
            // file.
            flags |= plus ? O_RDWR : O_RDONLY;
            break;
    }
    // The 0666 permissions are further reduced by the process umask.
    int fd = ::open(path, flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        // errno is kept across close because openFile reports errno after a null return.
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

// The extension keeps its dot and must follow the last slash: "logs/agent.txt" gives "logs/agent"
// and ".txt", "dir.d/agent" has no extension, and ".profile" stays whole unless dotAtStartCounts
// is set.
void splitExtension(const String& path, bool dotAtStartCounts, String& stem, String& extension) {
    int d = path.lastIndexOf('.');
    int s = path.lastIndexOf('/');
    if (d < 0 || d < s || (d == 0 && !dotAtStartCounts)) {
        stem = path;
        extension = String();
    } else {
        stem = path.substring(0, d);
        extension = path.substring(d);
    }
}

}  // namespace

// Defaults: thread id in the tag, console and file thresholds INFO, no file until setLogFile and
// the first file-bound write. The mutex lives in its own pool.
Log::Log(apr_pool_t* parent)
    : defaultTechnology_(0),
      maxFileSize_(DEFAULT_MAX_FILE_SIZE),
      bytesInFile_(0),
      flags_(FLAG_THREAD_ID),
      repeatCount_(0),
      lastLevel_(0),
      lastTechnology_(0),
      file_(nullptr),
      memoryPool_(parent, "Log_mpMemoryPool"),
      mutex_(nullptr),
      mutexPool_(nullptr, "Log_mpMutexMemoryPool"),
      consoleThreshold_(INFO),
      fileThreshold_(INFO),
      fileIndex_(0),
      fileSet_(false),
      firstOpenPending_(true),
      lockedForFork_(false) {
    // A failed mutex creation is reported on stderr and kept in lastError_; the log then runs with
    // a null mutex_, which the fork handlers skip.
    try {
        mutex_ = new Mutex(mutexPool_.getPool(), "LogMutex");
    } catch (const std::exception& e) {
        reportError("Fatal Error in util::Log::Log()! Creation of mutex failed!\nSystem Error Message: %s \n",
                    e.what());
        std::fflush(stderr);
        mutex_ = nullptr;
    }
    // Registration comes last, so fork handlers see either the created mutex or null.
    registerForFork();
}

// Unregistering first keeps a concurrent fork's handlers from locking this log's mutex while it is
// deleted.
Log::~Log() {
    unregisterForFork();
    closeCurrentFile();
    delete mutex_;
    mutex_ = nullptr;
}

void Log::registerForFork() {
    std::call_once(gForkHandlers,
                   [] { pthread_atfork(lockAllBeforeFork, unlockAllInParent, renewAllInChild); });
    LogRegistry& registry = logRegistry();
    pthread_mutex_lock(&registry.mutex);
    // A failed push_back leaves this log unregistered; the registry mutex is still released below.
    try {
        registry.logs.push_back(this);
    } catch (...) {
        // Out of memory: this log still works, only a fork in the middle of a write is unsafe.
    }
    pthread_mutex_unlock(&registry.mutex);
}

// Removes only the first match; a log that never made it into the registry leaves it unchanged.
void Log::unregisterForFork() noexcept {
    LogRegistry& registry = logRegistry();
    pthread_mutex_lock(&registry.mutex);
    for (size_t i = 0; i < registry.logs.size(); ++i) {
        if (registry.logs[i] == this) {
            registry.logs.erase(registry.logs.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    pthread_mutex_unlock(&registry.mutex);
}

// A thread in the middle of a write holds the log's mutex and may have left the pending text,
// the last message or the stream half changed: the fork waits until it is done. Writes take no
// other log's mutex, so taking them one after the other cannot deadlock.
void Log::lockAllBeforeFork() {
    LogRegistry& registry = logRegistry();
    // Not released here: the parent handler unlocks it, and the child re-initialises it, so the
    // log list stays fixed across the fork.
    pthread_mutex_lock(&registry.mutex);
    for (Log* log : registry.logs) {
        // Records which mutexes were really taken, so the parent handler unlocks exactly those.
        log->lockedForFork_ = false;
        if (log->mutex_ != nullptr) {
            try {
                log->mutex_->lock();
                log->lockedForFork_ = true;
            } catch (...) {
            }
        }
    }
}

void Log::unlockAllInParent() {
    LogRegistry& registry = logRegistry();
    // Releases in reverse order of locking, the registry mutex last.
    for (auto it = registry.logs.rbegin(); it != registry.logs.rend(); ++it) {
        Log* log = *it;
        if (log->lockedForFork_) {
            log->lockedForFork_ = false;
            try {
                log->mutex_->unlock();
            } catch (...) {
            }
        }
    }
    pthread_mutex_unlock(&registry.mutex);
}

// The nested mutex belongs to the forking thread's id in the parent, which the child's only
// thread does not carry: it can neither unlock nor take it. A fresh one replaces it.
void Log::renewAllInChild() {
    LogRegistry& registry = logRegistry();
    for (Log* log : registry.logs) {
        log->lockedForFork_ = false;
        if (log->mutex_ != nullptr) {
            try {
                log->mutex_->recreate();
            } catch (...) {
                // The old mutex would block every write; go on without mutual exclusion, as a
                // log whose mutex could not be made does. It is abandoned, not destroyed.
                log->mutex_ = nullptr;
            }
        }
    }
    // The child inherited this mutex locked by the prepare handler; it is re-initialised rather
    // than unlocked.
    pthread_mutex_init(&registry.mutex, nullptr);
}

// Counts toward maxFileSize_, compared in checkFile before each file write.
void Log::addBytesWritten(uint32_t n) { bytesInFile_ += n; }

// Called by write with the mutex held. The first open happens once per setLogFile; if it fails,
// later writes keep lines pending until reopen tries again in append mode.
void Log::checkFile() {
    if (firstOpenPending_ && file_ == nullptr && !basePath_.isEmpty()) {
        firstOpenPending_ = false;
        openFile("w+");
    }
    // The limit is checked before writing, so a file can exceed it by one line: with a limit of
    // 1000 and 990 bytes written, a 50-byte line brings it to 1040 and the next write rotates.
    if (file_ != nullptr && bytesInFile_ >= maxFileSize_) {
        rotate();
    }
}

// Index 0 goes to 1, then up to FILE_COUNT-1, then back to 1; the first file is never reused, and
// "w+" empties each reused index.
void Log::rotate() {
    if (file_ == nullptr) {
        return;
    }
    closeCurrentFile();
    int next = fileIndex_ + 1;
    fileIndex_ = next >= FILE_COUNT ? 1 : next;
    openFile("w+");
}

apr_status_t Log::openFile(const char* mode) {
    String stem;
    String extension;
    splitExtension(basePath_, false, stem, extension);

    // Only the first file of a series, opened for writing, searches a free name: for "agent.log"
    // it tries "agent.0.log", then "agent(1).0.log", "agent(2).0.log" and so on.
    if (std::strchr(mode, 'w') != nullptr && fileIndex_ == 0) {
        // The first file of a log never replaces an existing one: each name is taken by creating
        // it exclusively, so of two processes racing for a name only one gets it.
        unsigned long n = 0;
        for (;;) {
            if (n == 0) {
                currentFileName_.format("%s.%i%s", stem.c_str(), 0, extension.c_str());
            } else {
                currentFileName_.format("%s(%lu).%i%s", stem.c_str(), n, 0, extension.c_str());
            }
            file_ = openStream(currentFileName_.c_str(), mode, true);
            // Any error other than EEXIST ends the search and is reported below with its errno.
            if (file_ != nullptr || errno != EEXIST) {
                break;
            }
            ++n;
        }
        // The numbered stem becomes the base, so rotated files follow it, as "agent(1).1.log".
        if (file_ != nullptr && n > 0) {
            String numbered;
            numbered.format("%s(%lu)", stem.c_str(), n);
            basePath_ = numbered + extension;
        }
    } else {
        // Rotation truncates the fixed name with "w+"; reopen appends to it with "a+", creating it
        // if absent.
        currentFileName_.format("%s.%i%s", stem.c_str(), fileIndex_, extension.c_str());
        file_ = openStream(currentFileName_.c_str(), mode);
    }
    if (file_ == nullptr) {
        int error = errno;
        reportError("Cannot open log file '%s': %s\n", currentFileName_.c_str(), std::strerror(error));
        return FILE_ERROR;
    }
    // The size count starts at the end of the file: 0 for a new or truncated file, its old length
    // for one opened to append.
    long position = std::fseek(file_, 0, SEEK_END) == 0 ? std::ftell(file_) : -1;
    if (position < 0) {
        int error = errno;
        reportError("Cannot get position in file '%s': %s\n", currentFileName_.c_str(), std::strerror(error));
        closeCurrentFile();
        return FILE_ERROR;
    }
    bytesInFile_ = static_cast<uint64_t>(position);
    return APR_SUCCESS;
}

void Log::closeCurrentFile() noexcept {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

// Messages are cut to 2047 characters. A copy goes to lastError_ for getLastError; an allocation
// failure there is swallowed so reporting never throws.
void Log::reportError(const char* format, ...) {
    char buffer[2048];
    va_list args;
    va_start(args, format);
    apr_vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    std::fputs(buffer, stderr);
    try {
        lastError_ = String(buffer);
    } catch (...) {
    }
}

// Only the first successful call takes effect. A call that fails on the directory leaves fileSet_
// false, so a later call can try again.
apr_status_t Log::setLogFile(bool verboseAgeing, const String& path, uint64_t maxSize, bool appendProcessId,
                             bool limitSize) {
    AutoLock<Mutex> guard(mutex_);
    if (fileSet_) {
        return APR_SUCCESS;
    }
    closeCurrentFile();
    configuredFileName_ = path;
    basePath_ = path;
    if (appendProcessId) {
        appendPidToFileName(basePath_);
    }
    currentFileName_ = basePath_;
    // A write after an earlier failed call may have spent the first open on that path.
    firstOpenPending_ = true;
    // A size above the cap, or limitSize false, gives the cap.
    maxFileSize_ = (maxSize > MAX_FILE_SIZE_CAP || !limitSize) ? MAX_FILE_SIZE_CAP : maxSize;
    fileIndex_ = 0;

    // A bare file name lives in the working directory; taking the name itself as the
    // directory would create a directory of that name.
    directory_ = basePath_.indexOf('/') < 0 && !basePath_.isEmpty() ? String(".") : Path::parent(basePath_);
    apr_status_t status =
        Path::makeDirectories(directory_, Path::permissionsForNewEntry(directory_, memoryPool_.getPool(), true),
                              memoryPool_.getPool(), nullptr, false);
    if (status != APR_SUCCESS) {
        reportError("Cannot create directory %s: %s\n", directory_.c_str(), aprErrorString(status).c_str());
        return status;
    }
    // Ageing runs while this call still holds the mutex, which ageLogDirectory and its log calls
    // take again.
    ageLogDirectory(verboseAgeing);
    fileSet_ = true;
    fileWasSet();
    return APR_SUCCESS;
}

void Log::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(level, format, args);
    va_end(args);
}

void Log::logTo(Log* log, int level, const char* format, ...) {
    if (log == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    log->vlog(level, format, args);
    va_end(args);
}

// The level is checked before formatting, so disabled levels cost nothing; text beyond
// MESSAGE_BUFFER_SIZE-1 characters is cut, and technology 0 selects the log's default.
void Log::vlog(int level, const char* format, va_list args) {
    if (!isEnabled(level)) {
        return;
    }
    char buffer[MESSAGE_BUFFER_SIZE];
    apr_vsnprintf(buffer, sizeof(buffer), format, args);
    try {
        write(buffer, level, 0);
    } catch (...) {
        // The log never fails its caller.
    }
}

// A null text is logged as an empty line.
void Log::logMessage(int level, const char* text, int technology) {
    if (!isEnabled(level)) {
        return;
    }
    try {
        write(text != nullptr ? text : "", level, technology);
    } catch (...) {
    }
}

void Log::logMessage(int level, const String& text, int technology) { logMessage(level, text.c_str(), technology); }

// Builds "label ... value" with the value starting after width characters: width 10 and label
// "Port" give "Port .... 8080"; a label of width-3 or more characters is cut to width-3 and
// followed by one dot.
void Log::logAligned(int level, int width, const char* label, const char* format, ...) {
    if (!isEnabled(level)) {
        return;
    }
    try {
        String value;
        va_list args;
        va_start(args, format);
        // The inner handler ends the argument list before the exception reaches the outer one.
        try {
            value.vformat(format, args);
        } catch (...) {
            va_end(args);
            throw;
        }
        va_end(args);
        // At least 3 keeps the label length non-negative.
        if (width < 3) {
            width = 3;
        }
        if (label == nullptr) {
            label = "";
        }
        int labelLength = static_cast<int>(std::strlen(label));
        int p = labelLength < width - 3 ? labelLength : width - 3;
        String line(label, p);
        line.append(' ');
        for (int column = p + 1; column <= width - 2; ++column) {
            line.append('.');
        }
        line.append(' ');
        line.append(value);
        logMessage(level, line.c_str(), 0);
    } catch (...) {
    }
}

// Timestamp, tag and names are formatted before the mutex is taken, so lines from two threads may
// be stored in an order that differs from their timestamps.
void Log::write(const char* text, int level, int technology) {
    uint64_t flags = getFlags();
    char timestamp[64];
    formatTimestamp(timestamp, sizeof(timestamp), 0);
    char tag[32];
    formatProcessTag(tag, sizeof(tag), flags);
    const char* levelText = levelName(level);
    const char* technologyName = technologyText(technology != 0 ? technology : getTechnology());

    AutoLock<Mutex> guard(mutex_);
    int length = static_cast<int>(std::strlen(text));
    // A non-DEBUG line equal to the last reference is counted, not written, up to 100 times: the
    // 102nd identical call finds the count at 100, writes "repeated 100 times", then the line
    // itself again.
    if (level != DEBUG && repeatCount_ <= 99 && length == lastMessage_.length() &&
        (std::memcmp(text, lastMessage_.c_str(), static_cast<size_t>(length)) == 0 || lastMessage_.equals(text))) {
        ++repeatCount_;
        return;
    }
    // A pending count is flushed before any different line, using the level and technology of the
    // repeated message and re-entering write under the same nested mutex.
    if (repeatCount_ != 0) {
        int count = repeatCount_;
        repeatCount_ = 0;
        char notice[208];
        apr_snprintf(notice, sizeof(notice), "... last message repeated %d time%s ...", count,
                     count >= 2 ? "s" : "");
        write(notice, lastLevel_, lastTechnology_);
    }
    // A debug line also ends a run: "A", debug "B", "A" writes both "A" lines.
    if (level == DEBUG) {
        // Debug lines are never collapsed and never serve as the reference.
        lastMessage_.clear();
    } else {
        lastMessage_.setLength(0);
        lastMessage_.append(text, length);
        lastLevel_ = level;
        lastTechnology_ = technology;
    }

    // Console and file thresholds are separate, so a line may go to either, both or neither.
    if (level >= getConsoleLevel()) {
        std::fprintf(stderr, LINE_FORMAT, timestamp, tag, levelText, technologyName, text);
        std::fflush(stderr);
    }
    if (level >= getLevel()) {
        checkFile();
        if (file_ != nullptr) {
            // Held lines go first to keep order; after a short fwrite they stay held for the next
            // write.
            if (!pendingText_.isEmpty()) {
                size_t pending = static_cast<size_t>(pendingText_.length());
                if (std::fwrite(pendingText_.c_str(), 1, pending, file_) == pending) {
                    addBytesWritten(static_cast<uint32_t>(pending));
                    pendingText_.clear();
                }
            }
            int printed = std::fprintf(file_, LINE_FORMAT, timestamp, tag, levelText, technologyName, text);
            if (printed > 0) {
                addBytesWritten(static_cast<uint32_t>(printed));
            }
            // Each line is flushed.
            std::fflush(file_);
        } else {
            // With no file yet, or after a failed open, the line is kept in memory.
            appendPending(timestamp, tag, levelText, technologyName, text);
        }
    }
}

void Log::appendPending(const char* timestamp, const char* tag, const char* level, const char* technology,
                        const char* text) {
    pendingText_.append(timestamp);
    pendingText_.append(tag);
    pendingText_.append(level);
    pendingText_.append(" [");
    pendingText_.append(technology);
    pendingText_.append("] ");
    pendingText_.append(text);
    pendingText_.append('\n');
    int length = pendingText_.length();
    // The search starts length-PENDING_TEXT_LIMIT characters in and always finds a line end, since
    // the text just ended with one. The kept tail is then under the limit; a single new line
    // longer than the limit leaves nothing.
    if (length > PENDING_TEXT_LIMIT) {
        // Keep whole lines: drop through the first line end in the part that must go.
        int cut = pendingText_.indexOf('\n', length - PENDING_TEXT_LIMIT);
        if (cut >= 0) {
            pendingText_ = pendingText_.substring(cut + 1);
        }
    }
}

void Log::flush() {
    AutoLock<Mutex> guard(mutex_);
    if (file_ != nullptr) {
        std::fflush(file_);
    }
}

// After this, writes keep lines in memory until reopen, unless no file was opened yet since
// setLogFile.
void Log::closeFile() {
    AutoLock<Mutex> guard(mutex_);
    closeCurrentFile();
}

// Appends to the file of the current index, stem.<fileIndex_><ext>, creating it if absent.
void Log::reopen() {
    AutoLock<Mutex> guard(mutex_);
    // Before the first open there is nothing to reopen; the first write opens the file (with
    // the free-name search) as usual.
    if (file_ == nullptr && !basePath_.isEmpty() && !firstOpenPending_) {
        openFile("a+");
    }
}

String Log::getFileName() const {
    AutoLock<Mutex> guard(mutex_);
    return currentFileName_;
}

String Log::getConfiguredFileName() const {
    AutoLock<Mutex> guard(mutex_);
    return configuredFileName_;
}

String Log::getDirectory() const {
    AutoLock<Mutex> guard(mutex_);
    return directory_;
}

String Log::getLastError() const {
    AutoLock<Mutex> guard(mutex_);
    return lastError_;
}

// Reads file_ once without the mutex; -1 when no file is open.
int Log::getFileDescriptor() const noexcept {
    std::FILE* file = file_;
    return file != nullptr ? fileno(file) : -1;
}

// Time 0 means now. Formats UTC as "%Y-%m-%d %H:%M:%S UTC", adding six microsecond digits, or else
// three millisecond digits, as the flags ask, with microseconds winning when both are set. Returns
// the length, or 0 with an empty buffer on failure.
int Log::formatTimestamp(char* buffer, size_t size, apr_time_t time) const {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    if (time == 0) {
        time = now();
    }
    std::time_t seconds = static_cast<std::time_t>(apr_time_sec(time));
    int micros = static_cast<int>(apr_time_usec(time));
    struct tm parts;
    if (gmtime_r(&seconds, &parts) == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    size_t length = std::strftime(buffer, size, "%Y-%m-%d %H:%M:%S UTC", &parts);
    if (length == 0) {
        buffer[0] = '\0';
        return 0;
    }
    uint64_t flags = getFlags();
    if ((flags & FLAG_MICROSECONDS) != 0) {
        length += apr_snprintf(buffer + length, size - length, ".%06d", micros);
    } else if ((flags & FLAG_MILLISECONDS) != 0) {
        length += apr_snprintf(buffer + length, size - length, ".%03d", micros / 1000);
    }
    return static_cast<int>(length);
}

String Log::timestampString(apr_time_t time) const {
    char buffer[64];
    formatTimestamp(buffer, sizeof(buffer), time);
    return String(buffer);
}

namespace {

// Steps 2 to 4 of the level name rules: 8 for "off", the level of a matching name, else -1.
int matchLevelName(const String& name) {
    String text(name);
    // Repeated prefixes go too: "LOG_LOG_Warning" becomes "Warning".
    while (text.startsWith("LOG_")) {
        text = text.substring(4);
    }
    text.trim();
    // Padding then cutting gives exactly eight characters: "info" becomes "info    ", and
    // "information" becomes "informat".
    text.append("                       ");  // 23 blanks
    text.setLength(8);
    text.toLowerCase();
    // Matches "off" alone or followed by a blank.
    if (text.startsWith("off ")) {
        return Log::NONE;
    }
    for (int level = 0; level <= Log::NONE; ++level) {
        if (apr_strnatcasecmp(text.c_str(), LEVEL_NAMES[level]) == 0) {
            return level;
        }
    }
    return -1;
}

}  // namespace

// Unknown names fall back to INFO.
int Log::parseLevel(const String& name) {
    int level = matchLevelName(name);
    return level >= 0 ? level : INFO;
}

bool Log::isLevelName(const String& name) { return matchLevelName(name) >= 0; }

// Out-of-range levels give an empty name.
const char* Log::levelName(int level) {
    if (level < 0 || level > NONE) {
        return "";
    }
    return LEVEL_NAMES[level];
}

// "logs/agent.log" with process 4321 becomes "logs/agent_4321.log"; a bare ".log" becomes
// "_4321.log".
void Log::appendPidToFileName(String& path) {
    String stem;
    String extension;
    splitExtension(path, true, stem, extension);
    String result;
    result.format("%s_%d%s", stem.c_str(), static_cast<int>(getpid()), extension.c_str());
    path = result;
}

bool Log::isAgentLog(const String& name, const String& prefix, const String& suffix) const {
    // Only names this log makes from its configured file (stem, an optional "_<process id>", an
    // optional "(<n>)" of the free-name search, "." and the file index, the extension), and the
    // agent's own "bx_*.log". Other programs' files that merely share the stem's first letters
    // (access.log beside a.log) are never touched.
    static const String agentSuffix(".log");
    if (name.startsWith("bx_") && name.endsWith(agentSuffix)) {
        return true;
    }
    // With prefix "agent" and suffix ".log", "agent_4321(2).3.log" passes the checks below, while
    // "agent.log" and "agent.x.log" fail.
    if (name.length() <= prefix.length() + suffix.length() || !name.startsWith(prefix) || !name.endsWith(suffix)) {
        return false;
    }
    const char* p = name.c_str() + prefix.length();
    const char* const end = name.c_str() + name.length() - suffix.length();
    const auto digits = [&p, end]() {
        const char* start = p;
        while (p < end && *p >= '0' && *p <= '9') {
            ++p;
        }
        return p > start;
    };
    // The length check above guarantees at least one character here.
    if (*p == '_') {
        ++p;
        if (!digits()) {
            return false;
        }
    }
    if (p < end && *p == '(') {
        ++p;
        if (!digits() || p >= end || *p != ')') {
            return false;
        }
        ++p;
    }
    if (p >= end || *p != '.') {
        return false;
    }
    ++p;
    return digits() && p == end;
}

void Log::ageLogDirectory(bool verbose) {
    AutoLock<Mutex> guard(mutex_);
    AprPool pool(memoryPool_, "");
    apr_dir_t* dir = nullptr;
    apr_status_t status = apr_dir_open(&dir, directory_.c_str(), pool.getPool());
    if (status != APR_SUCCESS) {
        log(WARNING, "Unable to age log directory %s: %s", directory_.c_str(), aprErrorString(status).c_str());
        return;
    }

    // The configured file name without its directory, split at its extension.
    String prefix;
    String suffix;
    splitExtension(configuredFileName_, true, prefix, suffix);
    // With no slash, lastIndexOf gives -1 and the whole stem is kept.
    prefix = prefix.substring(prefix.lastIndexOf('/') + 1);

    int64_t nowSeconds = apr_time_sec(now());
    int budget = AGEING_BUDGET;
    uint64_t keptCount = 0;
    int64_t keptSize = 0;
    SortedLinkedList<MyFinfo, age_less> oldest;

    const apr_int32_t wanted = APR_FINFO_NAME | APR_FINFO_TYPE | APR_FINFO_SIZE | APR_FINFO_MTIME | APR_FINFO_CTIME;
    apr_finfo_t info;
    while (budget > 0 && apr_dir_read(&info, wanted, dir) == APR_SUCCESS) {
        if (info.filetype != APR_REG || info.name == nullptr) {
            continue;
        }
        String name(info.name);
        String path(directory_);
        path.append('/');
        path.append(name);
        if (!isAgentLog(name, prefix, suffix)) {
            if (verbose) {
                log(DEBUG, "NOT deleting %s as it doesn't look like an agent log", path.c_str());
            }
            continue;
        }
        apr_time_t time;
        if ((info.valid & APR_FINFO_MTIME) != 0) {
            time = info.mtime;
        } else if ((info.valid & APR_FINFO_CTIME) != 0) {
            time = info.ctime;
        } else {
            // Files with no time are skipped, neither deleted nor counted.
            continue;
        }
        long age = static_cast<long>(nowSeconds - apr_time_sec(time));
        if (age >= AGE_LIMIT_SECONDS) {
            if (verbose) {
                log(DEBUG, "deleting %s due to age %lds", path.c_str(), age);
            }
            if (apr_file_remove(path.c_str(), pool.getPool()) == APR_SUCCESS) {
                --budget;
            }
        } else {
            if (verbose) {
                log(DEBUG, "NOT deleting %s due to age %lds", path.c_str(), age);
            }
            // keptCount and keptSize cover every kept file, while the list holds at most the
            // remaining budget of candidates.
            int64_t size = (info.valid & APR_FINFO_SIZE) != 0 ? static_cast<int64_t>(info.size) : 0;
            keptSize += size;
            oldest.add(MyFinfo(name, size, time));
            ++keptCount;
            // Only the oldest candidates matter: no more than deletions remain.
            if (keptCount > static_cast<uint64_t>(budget)) {
                oldest.removeLast();
            }
        }
    }
    if (verbose) {
        log(DEBUG, "%lu agent logs remaining with a total size of %ldb", static_cast<unsigned long>(keptCount),
            static_cast<long>(keptSize));
    }
    // Deletes from the front of the list while size or count is over its limit and budget remains:
    // 1001 kept small files lose one, and the pass stops at 1000.
    for (auto it = oldest.begin(); it != oldest.end() && budget != 0 &&
                                   (keptSize > KEPT_SIZE_LIMIT || keptCount > KEPT_COUNT_LIMIT);
         ++it) {
        String path(directory_);
        path.append('/');
        path.append(it->name);
        if (verbose) {
            log(DEBUG, "deleting %s due to either size and/or count limit", path.c_str());
        }
        if (apr_file_remove(path.c_str(), pool.getPool()) == APR_SUCCESS) {
            --budget;
            --keptCount;
            keptSize -= it->size;
        }
    }
    // Only the opened directory reaches here; the early return covers a failed open.
    apr_dir_close(dir);
}

}  // namespace util
