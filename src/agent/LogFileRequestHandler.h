#ifndef BX_AGENT_LOGFILEREQUESTHANDLER_H
#define BX_AGENT_LOGFILEREQUESTHANDLER_H

#include <apr_file_info.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "util/AprPool.h"
#include "util/String.h"
#include "util/TypedLinkedList.h"

namespace util {
class Bin;
class Connection;
class Log;
}  // namespace util

namespace agent {

namespace communication {
class AbstractByteBuffer;
}  // namespace communication

// What the channel that asks for a listing may decide: which directory entries are agent log
// files, and further entries of its own. The controller's client implements it.
class LogFileListClient {
public:
    typedef util::TypedLinkedList<apr_finfo_t*> FileList;

    virtual ~LogFileListClient() {}
    virtual bool isAgentLogFile(const apr_finfo_t& file, const util::String& baseName, bool allProcesses) = 0;
    // Entries appended to list must come from LogFileRequestHandler::createFileEntry; count is
    // the number of entries in the list and grows with them.
    virtual void addLogFiles(FileList& list, int32_t& count) = 0;
};

// Lists the agent's log files and streams one of them to the collector over the control
// channel (commands 80 and 81).
//
// Files are found in the directory of the agent's log. A file is the agent's when its name is
// the log's base name, "_", then (before an optional ".log") a text whose part after its first
// "_" is a process id: bx_agent_4711.log, bx_agent_x_4711.log.
//
// A requested file is served only when it is one of the agent's log files lying directly in
// that directory (by its real path, so "..", symbolic links and other directories lead nowhere)
// or one of the extra entries another part of the agent supplied. It is opened without
// following a last symbolic link and without blocking, and must be a regular file. Anything
// else is answered with the byte 0 and a warning naming the request (non-printable bytes
// escaped).
//
// File contents go out as int32 length, int32 length XOR 0xAAAAAAAA and the bytes, in chunks
// of at most 15360 bytes through one stack buffer; a file cut short while it is sent is padded
// with zero bytes to the length promised.
//
// Runs on the controller thread; the connection is set by the client before each request.
class LogFileRequestHandler {
public:
    typedef LogFileListClient::FileList FileList;

    static constexpr int32_t CHUNK_SIZE = 15360;
    static constexpr int64_t MAX_FILE_SIZE = 0x7FFFFFFF;
    static constexpr uint32_t PARITY_MASK = 0xAAAAAAAAu;
    // How much of a delivered mainframe log is examined for its header.
    static constexpr uint32_t NEARLANE_HEADER_WINDOW = 1000;

    // log: not owned; its directory and file name are where the files are looked for.
    explicit LogFileRequestHandler(util::Log* log);
    virtual ~LogFileRequestHandler();

    LogFileRequestHandler(const LogFileRequestHandler&) = delete;
    LogFileRequestHandler& operator=(const LogFileRequestHandler&) = delete;

    // Called for every local file of a list answer, before its entry is written.
    virtual void onFileListed(const util::String& path);
    // Entries besides the local files; none here.
    virtual int32_t getExtraFileCount();
    // The most bytes of one file sent.
    virtual int64_t getMaxFileSize();
    // Writes the extra entries (full path, two times, size); none here.
    virtual void writeExtraFiles(util::Connection& connection);
    // True for a name whose contents come from elsewhere (the controller waits for them).
    virtual bool isRemoteFileName(const util::String& name);
    // True for a full path that is one of the extra entries; they may be served.
    virtual bool isExtraFile(const util::String& path);
    // Held while the count of a list answer and the extra entries go out, so that the count
    // and the entries written agree.
    virtual void lockExtraFiles();
    virtual void unlockExtraFiles();

    void setConnection(util::Connection* connection) noexcept { connection_ = connection; }
    util::Connection* getConnection() const noexcept { return connection_; }
    // Cleared, the directory scan and a list answer stop early.
    void setActive(bool active) noexcept { active_.store(active); }
    bool isActive() const noexcept { return active_.load(); }

    // The naming rule above, for this process.
    static bool isAgentLogFile(const apr_finfo_t& file, const util::String& baseName, bool allProcesses);
    // The naming rule for the process id pid.
    static bool isAgentLogFile(const char* fileName, const util::String& baseName, bool allProcesses, int pid);
    // The log's base name: its configured file name without directory and extension.
    util::String getBaseName() const;
    // The log's directory with "\" turned into "/".
    util::String getDirectory() const;

    // Answers command 80: the count, the extra entries, then the local files (full path,
    // creation and modification time in milliseconds, size). client (may be null) decides
    // which files are the agent's and may add entries. An unreadable directory is answered
    // with the extra entries alone. When the handler is deactivated after the count went out,
    // the connection is closed rather than the answer cut short.
    void listLogFiles(bool allProcesses, LogFileListClient* client);
    // Answers command 81 with the file the payload names; false, without answering, for a
    // remote name (the caller waits for its contents). client decides the naming rule when
    // given.
    bool sendLogFile(communication::AbstractByteBuffer& payload, LogFileListClient* client = nullptr);
    // The framed contents of an open file descriptor, at most getMaxFileSize bytes.
    void sendFileContents(int fd, int64_t size);
    // Rewrites a delivered mainframe log (header, then EBCDIC text) as the header and the
    // ASCII text. False, leaving the file alone, when its header is corrupt.
    bool convertNearlaneLogFile(util::Bin& file);

    // An entry of a file list: one block holding the record and copies of the path and of its
    // last component; times in microseconds as APR keeps them. Free with freeFileEntry.
    static apr_finfo_t* createFileEntry(const char* path, int64_t size, apr_time_t creationTime,
                                        apr_time_t modificationTime);
    static void freeFileEntry(apr_finfo_t* entry) noexcept;
    static void freeFileEntries(FileList& list) noexcept;

    // The text with bytes outside printable ASCII as \xNN and a backslash doubled, cut after
    // 512 bytes; for log lines that name what a peer sent.
    static util::String escapeForLog(const util::String& text);

protected:
    util::Log* getLog() const noexcept { return log_; }
    apr_pool_t* getPool() const noexcept { return pool_->getPool(); }

private:
    // The answer to a request that is refused or cannot be read.
    void sendNoFile();
    // The real path of the file the name asks for when it may be served; empty otherwise
    // (with a warning).
    util::String resolveRequest(const util::String& name, LogFileListClient* client);

    util::Log* log_;
    std::unique_ptr<util::AprPool> pool_;
    util::Connection* connection_;
    std::atomic<bool> active_;
};

}  // namespace agent

#endif
