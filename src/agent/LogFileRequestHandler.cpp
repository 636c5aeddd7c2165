/*
 * Answers the collector's log file requests on the connection held in connection_. It can send a
 * listing of the agent's log files in the log directory, plus any extra files a subclass adds, or
 * the contents of one requested file. A requested name is resolved to its real path and sent only
 * when that path lies directly in the log directory and matches the agent log name pattern, or
 * when the subclass names it as an extra file. Listings hold entries made by createFileEntry, each
 * a single malloc block released by freeFileEntries. The virtual hooks default to no extra files
 * and the MAX_FILE_SIZE limit, and isActive is checked while listing.
 */
#include "agent/LogFileRequestHandler.h"

#include <apr_file_io.h>
#include <apr_strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "agent/communication/AbstractByteBuffer.h"
#include "util/Bin.h"
#include "util/Connection.h"
#include "util/Log.h"

namespace agent {

namespace {

// Bytes of a requested name shown in log messages; longer names are cut and end in three dots.
const uint32_t ESCAPE_LIMIT = 512;

util::String aprError(apr_status_t status) {
    char text[1024];
    apr_strerror(status, text, sizeof(text));
    return util::String(text);
}

util::String systemError(int error) {
    // apr_strerror also describes plain system error numbers below APR's own range, so errno
    // values go through it as well.
    char text[1024];
    apr_strerror(static_cast<apr_status_t>(error), text, sizeof(text));
    return util::String(text);
}

// An open descriptor, closed on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    // A negative descriptor, as a failed open returns, is not closed.
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

// An open APR directory, closed on every way out.
class Directory {
public:
    Directory() noexcept : dir_(nullptr) {}
    ~Directory() { close(); }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    apr_status_t open(const char* path, apr_pool_t* pool) { return apr_dir_open(&dir_, path, pool); }
    apr_dir_t* get() const noexcept { return dir_; }
    // Clears the handle, so the destructor does not close it a second time.
    void close() noexcept {
        if (dir_ != nullptr) {
            apr_dir_close(dir_);
            dir_ = nullptr;
        }
    }

private:
    apr_dir_t* dir_;
};

// Frees the entries of a list however the answer ends.
class FileListGuard {
public:
    explicit FileListGuard(LogFileRequestHandler::FileList& list) noexcept : list_(list) {}
    ~FileListGuard() { LogFileRequestHandler::freeFileEntries(list_); }
    FileListGuard(const FileListGuard&) = delete;
    FileListGuard& operator=(const FileListGuard&) = delete;

private:
    LogFileRequestHandler::FileList& list_;
};

// The real path, or empty when there is none (errno tells why).
util::String realPath(const char* path) {
    // With a null buffer, realpath allocates the result with malloc; it is freed here after being
    // copied.
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) {
        return util::String();
    }
    util::String result(resolved);
    std::free(resolved);
    return result;
}

int64_t millisOf(const struct timespec& time) {
    // Whole seconds plus truncated nanoseconds. Example: 2 s and 345678901 ns give 2345 ms.
    return static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// The big-endian reads of a mainframe log header, bounded by its window. Running past the
// window marks the header corrupt instead of raising.
class HeaderReader {
public:
    HeaderReader(const unsigned char* data, uint32_t length) noexcept : data_(data), length_(length), position_(0),
                                                                       ok_(true) {}
    // position never passes length, so this subtraction does not wrap.
    uint32_t remaining() const noexcept { return length_ - position_; }
    uint32_t position() const noexcept { return position_; }
    bool ok() const noexcept { return ok_; }
    // Reads big-endian: bytes 0x01 0x02 read with width 2 give 258. After one failure every read
    // returns 0 and every skip is ignored, so a series of reads can be checked with ok once at the
    // end.
    uint64_t read(uint32_t width) noexcept {
        if (!ok_ || remaining() < width) {
            ok_ = false;
            return 0;
        }
        uint64_t value = 0;
        for (uint32_t i = 0; i < width; ++i) {
            value = (value << 8) | data_[position_ + i];
        }
        position_ += width;
        return value;
    }
    void skip(uint32_t n) noexcept {
        if (!ok_ || remaining() < n) {
            ok_ = false;
            return;
        }
        position_ += n;
    }

private:
    const unsigned char* data_;
    uint32_t length_;
    uint32_t position_;
    bool ok_;
};

}  // namespace

LogFileRequestHandler::LogFileRequestHandler(util::Log* log)
    : log_(log), pool_(new util::AprPool(nullptr, "LogFileRequestHandler_mp")), connection_(nullptr), active_(true) {}

LogFileRequestHandler::~LogFileRequestHandler() {}

// Default hooks: no extra files, no remote names and no locking. Subclasses override them.
void LogFileRequestHandler::onFileListed(const util::String& /*path*/) {}

int32_t LogFileRequestHandler::getExtraFileCount() { return 0; }

int64_t LogFileRequestHandler::getMaxFileSize() { return MAX_FILE_SIZE; }

void LogFileRequestHandler::writeExtraFiles(util::Connection& /*connection*/) {}

bool LogFileRequestHandler::isRemoteFileName(const util::String& /*name*/) { return false; }

bool LogFileRequestHandler::isExtraFile(const util::String& /*path*/) { return false; }

void LogFileRequestHandler::lockExtraFiles() {}

void LogFileRequestHandler::unlockExtraFiles() {}

bool LogFileRequestHandler::isAgentLogFile(const apr_finfo_t& file, const util::String& baseName, bool allProcesses) {
    // The caller's own process id is the one to match.
    return isAgentLogFile(file.name, baseName, allProcesses, static_cast<int>(::getpid()));
}

bool LogFileRequestHandler::isAgentLogFile(const char* fileName, const util::String& baseName, bool allProcesses,
                                           int pid) {
    if (fileName == nullptr) {
        return false;
    }
    const util::String name(fileName);
    util::String prefix(baseName);
    prefix += "_";
    if (!name.startsWith(prefix)) {
        return false;
    }
    // Takes what follows the prefix, drops a trailing .log, then drops the part up to the first
    // underscore when that underscore is not at the start. Example: with base name agent and pid
    // 1234, agent_1234.log and agent_web_1234.log match, but agent__1234.log (rest _1234) and
    // agent_a_b_1234.log (rest b_1234) do not.
    util::String rest = name.substring(prefix.length());
    if (rest.endsWith(".log")) {
        rest = rest.substring(0, rest.length() - 4);
    }
    const int underscore = rest.indexOf('_');
    if (underscore > 0) {
        rest = rest.substring(underscore + 1);
    }
    // With allProcesses, the prefix alone decides, whatever the extension.
    if (allProcesses) {
        return true;
    }
    util::String own;
    own.format("%i", pid);
    return rest.equals(own);
}

util::String LogFileRequestHandler::getDirectory() const {
    util::String directory = log_ != nullptr ? log_->getDirectory() : util::String();
    // Forward slashes, so the paths built with '/' below also work with a Windows-style setting.
    directory.replace('\\', '/');
    return directory;
}

util::String LogFileRequestHandler::getBaseName() const {
    if (log_ == nullptr) {
        return util::String();
    }
    // The configured name: the file actually written may carry the process id already.
    util::String name = log_->getConfiguredFileName();
    if (name.isEmpty()) {
        name = log_->getFileName();
    }
    // The directory part and the last extension are dropped. Example: logs\agent.log gives agent.
    name.replace('\\', '/');
    const int slash = name.lastIndexOf('/');
    if (slash >= 0) {
        name = name.substring(slash + 1);
    }
    const int dot = name.lastIndexOf('.');
    if (dot >= 0) {
        name = name.substring(0, dot);
    }
    return name;
}

apr_finfo_t* LogFileRequestHandler::createFileEntry(const char* path, int64_t size, apr_time_t creationTime,
                                                    apr_time_t modificationTime) {
    const char* safePath = path != nullptr ? path : "";
    const size_t pathLength = std::strlen(safePath);
    const char* slash = std::strrchr(safePath, '/');
    // name points into the path just after its last slash, or at the whole path when there is no
    // slash.
    const char* name = slash != nullptr ? slash + 1 : safePath;
    const size_t nameLength = std::strlen(name);
    // One block holds the entry, then the path and the name, each with its NUL. Example: for
    // /var/log/agent_1.log that is the entry plus 21 and 12 bytes. A single free releases it all.
    void* block = std::malloc(sizeof(apr_finfo_t) + pathLength + 1 + nameLength + 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    apr_finfo_t* entry = static_cast<apr_finfo_t*>(block);
    std::memset(entry, 0, sizeof(apr_finfo_t));
    char* pathCopy = static_cast<char*>(block) + sizeof(apr_finfo_t);
    std::memcpy(pathCopy, safePath, pathLength + 1);
    char* nameCopy = pathCopy + pathLength + 1;
    std::memcpy(nameCopy, name, nameLength + 1);
    entry->fname = pathCopy;
    entry->name = nameCopy;
    entry->filetype = APR_REG;
    entry->size = size;
    entry->ctime = creationTime;
    entry->mtime = modificationTime;
    // The valid flags name exactly the fields set here; the rest of the entry is zero.
    entry->valid = APR_FINFO_NAME | APR_FINFO_TYPE | APR_FINFO_SIZE | APR_FINFO_CTIME | APR_FINFO_MTIME;
    return entry;
}

void LogFileRequestHandler::freeFileEntry(apr_finfo_t* entry) noexcept { std::free(entry); }

// Frees each entry and empties the list, so a later call on the same list frees nothing.
void LogFileRequestHandler::freeFileEntries(FileList& list) noexcept {
    for (apr_finfo_t* entry : list) {
        freeFileEntry(entry);
    }
    list.clear();
}

util::String LogFileRequestHandler::escapeForLog(const util::String& text) {
    static const char HEX[] = "0123456789abcdef";
    util::String out;
    const uint32_t length = static_cast<uint32_t>(text.length());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
    for (uint32_t i = 0; i < length && i < ESCAPE_LIMIT; ++i) {
        const unsigned char c = bytes[i];
        // A backslash is doubled, so it cannot be mistaken for the start of an escape.
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            const char escaped[] = {'\\', 'x', HEX[c >> 4], HEX[c & 0xF], '\0'};
            out += escaped;
        }
    }
    // Only the first 512 bytes are shown; three dots mark that more followed.
    if (length > ESCAPE_LIMIT) {
        out += "...";
    }
    return out;
}

void LogFileRequestHandler::listLogFiles(bool allProcesses, LogFileListClient* client) {
    // Without a connection there is nobody to answer, so nothing is written.
    if (connection_ == nullptr) {
        return;
    }
    util::Connection& c = *connection_;
    const util::String directory = getDirectory();
    const util::String baseName = getBaseName();
    FileList kept;
    // The guard frees every kept entry however the method ends, exceptions included.
    FileListGuard keptGuard(kept);
    int32_t count = 0;

    {
        // The scan pool is a child of the handler's pool. It is destroyed at the end of this
        // block, after the directory, which is declared later, has closed.
        util::AprPool scanPool(getPool(), "LogFileRequestHandler_scan");
        Directory dir;
        // An empty directory setting is treated like a missing directory.
        const apr_status_t opened = directory.isEmpty() ? APR_ENOENT : dir.open(directory.c_str(), scanPool);
        if (opened != APR_SUCCESS) {
            // The collector waits for an answer: the extra entries go out alone.
            util::Log::logTo(log_, util::Log::WARNING, "Unable to open log directory[%s]: (%i:%s) ", directory.c_str(),
                             static_cast<int>(opened), aprError(opened).c_str());
        }
        while (opened == APR_SUCCESS && isActive()) {
            apr_finfo_t info;
            const apr_status_t status =
                apr_dir_read(&info, APR_FINFO_NAME | APR_FINFO_TYPE | APR_FINFO_CTIME | APR_FINFO_MTIME, dir.get());
            // ENOENT means there are no more entries.
            if (APR_STATUS_IS_ENOENT(status)) {
                break;
            }
            // APR_INCOMPLETE means some requested fields are missing; this entry is skipped and
            // reading goes on.
            if (status == APR_INCOMPLETE) {
                util::Log::logTo(log_, util::Log::WARNING, "Unable to read directory[%s]: (%i:%s) ", directory.c_str(),
                                 static_cast<int>(status), aprError(status).c_str());
                continue;
            }
            if (status != APR_SUCCESS) {
                util::Log::logTo(log_, util::Log::FINE, "Log file fetch terminated, unable to read directory[%s]: (%i:%s) ",
                                 directory.c_str(), static_cast<int>(status), aprError(status).c_str());
                break;
            }
            // Only regular files are listed.
            if (info.filetype != APR_REG || info.name == nullptr) {
                continue;
            }
            util::Log::logTo(log_, util::Log::FINE, "Checking whether to collect %s", info.name);
            const bool agentFile = client != nullptr ? client->isAgentLogFile(info, baseName, allProcesses)
                                                     : isAgentLogFile(info, baseName, allProcesses);
            if (agentFile) {
                util::String path(directory);
                path += "/";
                path += info.name;
                // Size 0 for now: size and times are taken again just before the entry is written.
                kept.add(createFileEntry(path.c_str(), 0, info.ctime, info.mtime));
                ++count;
            }
        }
    }
    // The client may add or drop entries, so the count is taken from the list afterwards.
    if (client != nullptr) {
        client->addLogFiles(kept, count);
        count = static_cast<int32_t>(kept.size());
    }

    // Held across the count and the extra entries, so a subclass can keep the two consistent. It
    // is released before a write failure is rethrown.
    lockExtraFiles();
    try {
        // One count covers both the kept and the extra entries; the extra ones go out first.
        c.writeInt(count + getExtraFileCount());
        writeExtraFiles(c);
    } catch (...) {
        unlockExtraFiles();
        throw;
    }
    unlockExtraFiles();

    for (apr_finfo_t* entry : kept) {
        if (!isActive()) {
            // The count promised these entries: a shorter answer would be read as the next
            // command's bytes, so the collector gets a closed channel instead.
            c.close();
            return;
        }
        const util::String path(entry->fname);
        apr_finfo_t current;
        // Examined without opening: opening a special file could block the channel.
        const apr_status_t status = apr_stat(&current, path.c_str(), APR_FINFO_SIZE | APR_FINFO_CTIME | APR_FINFO_MTIME,
                                             getPool());
        // When stat fails, the times from the scan and size 0 are sent.
        if (status == APR_SUCCESS) {
            entry->size = current.size;
            entry->ctime = current.ctime;
            entry->mtime = current.mtime;
        } else {
            util::Log::logTo(log_, util::Log::WARNING, "Could not get file information for %s: %s", path.c_str(),
                             aprError(status).c_str());
        }
        onFileListed(path);
        util::Log::logTo(log_, util::Log::FINE, "writeOS, fname=%s", path.c_str());
        c.writeString(path.c_str());
        // APR times are in microseconds; the collector receives milliseconds.
        c.writeLong(entry->ctime / 1000);
        c.writeLong(entry->mtime / 1000);
        c.writeLong(entry->size);
    }
    c.flush();
}

void LogFileRequestHandler::sendNoFile() {
    // A single 0 byte is the whole answer for a refused or unreadable file.
    connection_->writeByte(0);
    connection_->flush();
}

util::String LogFileRequestHandler::resolveRequest(const util::String& name, LogFileListClient* client) {
    const util::String shown = escapeForLog(name);
    // A length that differs from strlen means an embedded NUL byte; such a name, like an empty
    // one, is refused.
    if (name.isEmpty() || static_cast<size_t>(name.length()) != std::strlen(name.c_str())) {
        util::Log::logTo(log_, util::Log::WARNING, "Refusing to send log file '%s': not a file name", shown.c_str());
        return util::String();
    }
    // Extra files are accepted as named, before any of the checks below.
    if (isExtraFile(name)) {
        return name;
    }
    // Any occurrence of .. is refused, even inside a plain file name.
    if (name.indexOf("..") >= 0) {
        util::Log::logTo(log_, util::Log::WARNING, "Refusing to send log file '%s': not an agent log file",
                         shown.c_str());
        return util::String();
    }
    const util::String directory = getDirectory();
    // The directory's real path, so a symbolic link in the setting still compares equal to the
    // resolved file's parent.
    const util::String realDirectory = directory.isEmpty() ? util::String() : realPath(directory.c_str());
    if (realDirectory.isEmpty()) {
        util::Log::logTo(log_, util::Log::WARNING, "Refusing to send log file '%s': the log directory is not readable",
                         shown.c_str());
        return util::String();
    }
    util::String candidate;
    // Absolute names are kept; relative ones are joined to the configured directory. Example:
    // agent_1234.log under /var/log/bx gives /var/log/bx/agent_1234.log.
    if (name.startsWith("/")) {
        candidate = name;
    } else {
        candidate = directory;
        candidate += "/";
        candidate += name;
    }
    // realpath follows every link, so the checks below see where the file actually lies.
    const util::String real = realPath(candidate.c_str());
    if (real.isEmpty()) {
        // errno is saved at once, before other calls can change it.
        const int error = errno;
        util::Log::logTo(log_, util::Log::WARNING, "Could not open file %s: %s", shown.c_str(),
                         systemError(error).c_str());
        return util::String();
    }
    const int slash = real.lastIndexOf('/');
    // A file at the root, such as /x, has / as its parent.
    const util::String parent = slash > 0 ? real.substring(0, slash) : util::String("/");
    const util::String fileName = real.substring(slash + 1);
    apr_finfo_t info;
    std::memset(&info, 0, sizeof(info));
    // info borrows the texts of fileName and real, which outlive its use in this method.
    info.name = fileName.c_str();
    info.fname = real.c_str();
    const util::String baseName = getBaseName();
    // allProcesses is true here, so a log of any process under the base name may be sent.
    const bool agentFile =
        client != nullptr ? client->isAgentLogFile(info, baseName, true) : isAgentLogFile(info, baseName, true);
    // Only files directly in the log directory pass; a file in a subdirectory has a different
    // parent.
    if (!parent.equals(realDirectory) || !agentFile) {
        util::Log::logTo(log_, util::Log::WARNING, "Refusing to send log file '%s': not an agent log file",
                         shown.c_str());
        return util::String();
    }
    return real;
}

bool LogFileRequestHandler::sendLogFile(communication::AbstractByteBuffer& payload, LogFileListClient* client) {
    util::String name;
    // The name is read from the payload first, so it is consumed whichever way the request ends.
    payload.getString(name);
    if (isRemoteFileName(name)) {
        util::Log::logTo(log_, util::Log::FINE, "isRemoteFileName=true: %s", name.c_str());
        // false leaves the request to the caller; every other way out returns true, after
        // answering or with no connection to answer on.
        return false;
    }
    if (connection_ == nullptr) {
        return true;
    }
    util::Log::logTo(log_, util::Log::FINE, "retrieving log file: %s", escapeForLog(name).c_str());
    const util::String path = resolveRequest(name, client);
    if (path.isEmpty()) {
        sendNoFile();
        return true;
    }
    // O_NOFOLLOW refuses a symbolic link as the last path component; O_NONBLOCK keeps the open
    // from waiting on a FIFO.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        util::Log::logTo(log_, util::Log::WARNING, "Could not open file %s: %s", escapeForLog(name).c_str(),
                         systemError(error).c_str());
        sendNoFile();
        return true;
    }
    struct stat info;
    // fstat examines the open descriptor, so the type check applies to the file actually opened,
    // not to the path.
    if (::fstat(file.get(), &info) != 0) {
        const int error = errno;
        util::Log::logTo(log_, util::Log::WARNING, "Could not get file information for %s: %s",
                         escapeForLog(name).c_str(), systemError(error).c_str());
        sendNoFile();
        return true;
    }
    if (!S_ISREG(info.st_mode)) {
        util::Log::logTo(log_, util::Log::WARNING, "Refusing to send log file '%s': not a regular file",
                         escapeForLog(name).c_str());
        sendNoFile();
        return true;
    }
    util::Connection& c = *connection_;
    // The answer is 1, the name as requested, the change and modification times in ms, the file
    // size, then the contents as framed by sendFileContents.
    c.writeByte(1);
    c.writeString(name.c_str());
    c.writeLong(millisOf(info.st_ctim));
    c.writeLong(millisOf(info.st_mtim));
    c.writeLong(static_cast<int64_t>(info.st_size));
    sendFileContents(file.get(), static_cast<int64_t>(info.st_size));
    c.flush();
    return true;
}

void LogFileRequestHandler::sendFileContents(int fd, int64_t size) {
    util::Connection& c = *connection_;
    const int64_t maximum = getMaxFileSize();
    // Files larger than getMaxFileSize are cut to that many bytes; the size sent just before the
    // contents is the cut one.
    if (size > maximum) {
        util::Log::logTo(log_, util::Log::WARNING, "File larger than %i bytes, truncating", static_cast<int>(maximum));
        size = maximum;
    }
    if (size < 0) {
        size = 0;
    }
    c.writeInt(static_cast<int32_t>(size));
    // The size again, XORed with PARITY_MASK, so the reader can check the pair.
    c.writeInt(static_cast<int32_t>(static_cast<uint32_t>(size) ^ PARITY_MASK));
    char buffer[CHUNK_SIZE];
    while (size > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(size, CHUNK_SIZE));
        ssize_t got = ::read(fd, buffer, want);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file or an error before the announced size: the remainder is sent as zero bytes,
        // so the reader gets exactly the announced count. Example: 100 announced and 60 read gives
        // 40 zero bytes.
        if (got <= 0) {
            util::Log::logTo(log_, util::Log::WARNING, "Unable to read file completely, %ld bytes remaining",
                             static_cast<long>(size));
            std::memset(buffer, 0, sizeof(buffer));
            while (size > 0) {
                util::Log::logTo(log_, util::Log::INFO, "writeFully2, size=%i", static_cast<int>(size));
                const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(size, CHUNK_SIZE));
                c.writeBytes(buffer, chunk);
                size -= chunk;
            }
            return;
        }
        c.writeBytes(buffer, static_cast<int32_t>(got));
        size -= got;
    }
}

bool LogFileRequestHandler::convertNearlaneLogFile(util::Bin& file) {
    static const char* const CORRUPT = "A NearlaneAgent logFile was retrieved, but the header is corrupt.";
    const uint32_t length = file.getLength();
    // Header reads stop at NEARLANE_HEADER_WINDOW bytes, or at the file's length if that is
    // smaller.
    HeaderReader header(file.getData(), std::min(length, NEARLANE_HEADER_WINDOW));
    // A zero first byte, or an empty file, counts as corrupt.
    if (header.read(1) == 0 || !header.ok()) {
        util::Log::logTo(log_, util::Log::SEVERE, "%s", CORRUPT);
        return false;
    }
    header.skip(2);
    const int32_t skipped = static_cast<int32_t>(header.read(4));
    // The lengths come from the file: a negative one or one beyond the window is corrupt.
    if (!header.ok() || skipped < 0 || static_cast<uint32_t>(skipped) > header.remaining()) {
        util::Log::logTo(log_, util::Log::SEVERE, "%s", CORRUPT);
        return false;
    }
    // Layout after the first byte: 2 bytes, a 4-byte length and that many bytes, 16 bytes, 8
    // bytes, the 4-byte text length, then 4 bytes. Example: with a skipped length of 10, the text
    // starts at 1+2+4+10+16+8+4+4 = 49.
    header.skip(static_cast<uint32_t>(skipped));
    header.skip(16);
    header.read(8);
    int64_t textLength = static_cast<int32_t>(header.read(4));
    header.read(4);
    if (!header.ok() || textLength < 0) {
        util::Log::logTo(log_, util::Log::SEVERE, "%s", CORRUPT);
        return false;
    }
    const uint32_t headerEnd = header.position();
    // The text length is capped at the bytes after the header. Example: with 49 header bytes, a
    // stated length of 100 and a 120-byte file, 71 bytes are kept.
    const int64_t available = static_cast<int64_t>(length) - headerEnd;
    if (textLength > available) {
        util::Log::logTo(log_, util::Log::WARNING, "File is being truncated from %ld to %ld", static_cast<long>(textLength),
                         static_cast<long>(available));
        textLength = available;
    }
    char* text = reinterpret_cast<char*>(file.getData()) + headerEnd;
    // Converted in place; a failure is only logged, and the method still returns true.
    if (!util::ebcdicToAscii(text, static_cast<long>(textLength))) {
        util::Log::logTo(log_, util::Log::SEVERE, "%s",
                         "A NearlaneAgent logFile was retrieved, but contains characters that can't be displayed as "
                         "ASCII.");
    }
    const uint32_t newLength = headerEnd + static_cast<uint32_t>(textLength);
    // Bytes after the text are dropped, while the header stays in the result. Example: a 200-byte
    // file with 49 header bytes and 100 text bytes becomes 149 bytes.
    if (newLength < length) {
        util::Bin cut(file.getData(), newLength);
        file = cut;
    }
    return true;
}

}  // namespace agent
