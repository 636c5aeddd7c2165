#ifndef BX_TECHNOLOGY_PHP_COMMON_PHPEVENTSERIALIZER_H
#define BX_TECHNOLOGY_PHP_COMMON_PHPEVENTSERIALIZER_H

#include <apr.h>

#include <cstddef>
#include <cstdint>

#include "agent/CapturedArgument.h"
#include "agent/communication/TaggedString.h"
#include "technology/ws/AutoReport.h"
#include "util/ArrayList.h"

namespace agent {
class Attachment;
namespace communication {
class AbstractByteBuffer;
}
}  // namespace agent

namespace util {
class Log;
}

namespace technology {
namespace ws {
class ReportPool;
}
}  // namespace technology

// The PHP core's classes carry no namespace, as the sensors built on them.

// Writes the trace records of one path, one after the other, into the raw-event report (4) of a
// report taken from the pool for the serializer's lifetime. Every record starts with int32 code
// and int64 slave agent id; numbers are big-endian.
//
// A record is written whole or not at all: when it does not fit, the report is cut back to the
// record's start, sent, and the record written again into the fresh report; when it does not
// fit there either, or anything else fails while it is written, it is cut back again, logged
// and dropped. So a datagram never carries part of a record, and the records before it are
// kept. Entry records answer -1 when dropped, and exits and exceptions of a negative entry id
// are not written.
//
// One request thread owns a serializer; it is never shared.
class PhpEventSerializer {
public:
    typedef util::ArrayList<agent::Attachment*> AttachmentList;
    typedef util::ArrayList<agent::CapturedArgument> ArgumentList;

    // Record codes.
    static constexpr apr_int32_t METHOD_ENTER = 1;
    static constexpr apr_int32_t METHOD_EXIT = 2;
    static constexpr apr_int32_t METHOD_EXCEPTION = 3;
    static constexpr apr_int32_t METHOD_ENTRY_BY_ID = 4;
    static constexpr apr_int32_t LOG = 20;
    static constexpr apr_int32_t EXCEPTION = 27;
    static constexpr apr_int32_t EXCEPTION_WITH_ERROR_TYPE = 28;
    static constexpr apr_int32_t INSERT_LINK = 36;
    static constexpr apr_int32_t INSERT_ASYNC_LINK = 37;
    static constexpr apr_int32_t START_ROOT_PATH = 38;
    static constexpr apr_int32_t START_PATH = 39;
    static constexpr apr_int32_t END_PATH = 40;
    static constexpr apr_int32_t START_LINKED_ROOT_PATH = 42;
    static constexpr apr_int32_t AUTOSENSOR_SNAPSHOT = 65;
    static constexpr apr_int32_t CONNECTION_POOL = 68;
    static constexpr apr_int32_t COMPILATION_TIME = 83;

    // Pseudo-method ids of code 4.
    static constexpr apr_int32_t REQUEST_METHOD_ID = 2;
    static constexpr apr_int32_t INCLUDE_METHOD_ID = 4;
    static constexpr apr_int32_t INCLUDE_ONCE_METHOD_ID = 5;
    static constexpr apr_int32_t REQUIRE_METHOD_ID = 6;
    static constexpr apr_int32_t REQUIRE_ONCE_METHOD_ID = 7;

    // Every caller marks the paths and links it starts with this origin.
    static constexpr apr_byte_t PHP_ORIGIN = 0x50;
    // The source field of codes 27 and 28.
    static constexpr apr_int32_t EXCEPTION_SOURCE = 3;
    // The fixed int32 after the user name of code 68.
    static constexpr apr_int32_t CONNECTION_POOL_KIND = 18;

    // Takes a report from the pool and begins report 4 on it; an exception there gives the
    // report back and propagates. The log may be null; neither is owned.
    PhpEventSerializer(util::Log* log, technology::ws::ReportPool* reportPool);
    // Sends the report, even when it holds no record, and gives it back to the pool.
    ~PhpEventSerializer();

    PhpEventSerializer(const PhpEventSerializer&) = delete;
    PhpEventSerializer& operator=(const PhpEventSerializer&) = delete;

    // now: the report goes out and a new one begins; otherwise only when fewer than 1000 bytes
    // remain.
    void flush(bool now);

    // Path records (not counted). The three starts and the compilation record make their tag
    // id the current one.
    void startRootPath(apr_int32_t foreignServerId, apr_int32_t callerAgentId, apr_int32_t callerTagId,
                       apr_int32_t callerNode, apr_int32_t tagId, apr_int32_t value, const char* text1,
                       const char* text2, apr_byte_t origin, apr_int64_t tick);
    void startLinkedRootPath(apr_int32_t callerAgentId, apr_int32_t callerTagId, apr_int32_t callerNode,
                             apr_int32_t rootAgentId, apr_int32_t rootTagId, apr_byte_t origin, apr_int32_t value,
                             const char* text, apr_int64_t tick, apr_int32_t tagId);
    void startPath(apr_int32_t tagId, apr_int32_t callerAgentId, apr_int32_t callerTagId, apr_int32_t callerNode,
                   apr_int32_t rootAgentId, apr_int32_t rootTagId, apr_byte_t origin, apr_int32_t value,
                   const char* text, apr_int64_t tick);
    void endPath();
    // cpuTime -1: unknown. The file name goes out as it is, zero bytes included.
    void compilationTime(apr_int32_t tagId, apr_int64_t startTick, apr_int64_t endTick, apr_int64_t cpuTime,
                         const agent::communication::TaggedString& fileName);

    // Method records (counted). Lists may be null. A text of a captured value goes out up to
    // its first zero byte and never longer than its length.
    apr_int32_t methodEnter(const char* apiName, const char* file, const char* className, const char* function,
                            apr_int32_t line, apr_int32_t entryId, const AttachmentList* attachments,
                            const ArgumentList* arguments, apr_int64_t tick, apr_int64_t cpuTime,
                            const char* ruleLabel);
    apr_int32_t methodEntryById(apr_int32_t methodId, apr_int32_t entryId, const AttachmentList* attachments,
                                const ArgumentList* arguments, apr_int64_t tick, apr_int64_t cpuTime);
    // A null or type-0 return value is the single byte 0.
    void methodExit(apr_int32_t entryId, const AttachmentList* attachments,
                    const agent::CapturedArgument* returnValue, apr_int64_t tick, apr_int64_t cpuTime);
    void methodException(apr_int32_t entryId, const AttachmentList* attachments, const char* text,
                         apr_int64_t tick, apr_int64_t tick2);

    // Counted records. The frames are four parallel arrays of frameCount entries; a text of a
    // frame goes out as a string field (cut at a zero byte and at its length).
    void exception(apr_int32_t source, const char* message, const char* className, apr_int32_t frameCount,
                   const agent::communication::TaggedString* frameClasses,
                   const agent::communication::TaggedString* frameFiles,
                   const agent::communication::TaggedString* frameFunctions, const apr_int32_t* frameLines,
                   apr_int64_t tick);
    void exceptionWithErrorType(apr_int32_t source, apr_int32_t errorType, const char* message,
                                const char* className, const char* frameClass, const char* frameFile,
                                const char* frameFunction, apr_int32_t line, apr_int64_t tick);
    void log(apr_int32_t loggerKind, apr_int32_t level, const char* message, const char* loggerName,
             apr_int64_t tick);
    void insertLink(apr_byte_t origin, apr_int64_t tick);
    void insertAsyncLink(apr_byte_t origin, apr_int64_t tick);

    // Not counted; the tag id goes out with the record but does not become the current one.
    // The texts go out with their stored length, zero bytes included.
    void connectionPool(apr_int32_t tagId, apr_int32_t poolId, const agent::communication::TaggedString& host,
                        const agent::communication::TaggedString& databaseName,
                        const agent::communication::TaggedString& databaseType,
                        const agent::communication::TaggedString& userName,
                        const agent::communication::TaggedString& url);

    apr_int32_t getEventCount() const noexcept { return eventCount_; }
    apr_int32_t getTagId() const noexcept { return tagId_; }
    // Records given up since construction (too large, or their writing failed).
    apr_uint32_t getDroppedCount() const noexcept { return droppedCount_; }
    // The report's buffer, for callers that look at how much it holds.
    const agent::communication::AbstractByteBuffer* getBuffer() const noexcept { return buffer_; }

private:
    // Writes one record through write(), cut back and retried once in a fresh report on
    // overflow; false when the record was dropped.
    template <typename Write>
    bool guarded(const char* overflowMessage, Write write);
    void rollBack(apr_uint32_t position, apr_int32_t eventCount);
    // Counts and logs a record given up; failure is null for an overflow.
    void dropped(const char* overflowMessage, const char* failure);
    void header(apr_int32_t code);
    // The two starts that continue a caller's path differ only in their record code.
    void linkedStart(apr_int32_t code, const char* overflowMessage, apr_int32_t tagId, apr_int32_t callerAgentId,
                     apr_int32_t callerTagId, apr_int32_t callerNode, apr_int32_t rootAgentId, apr_int32_t rootTagId,
                     apr_byte_t origin, apr_int32_t value, const char* text, apr_int64_t tick);
    void counter();
    void putText(const char* text);
    void putText(const char* text, apr_int32_t length);
    // The string form of n bytes of text.
    void putBytes(const char* text, size_t n);
    void putTagged(const agent::communication::TaggedString& text);
    void putMethodName(const char* className, const char* function);
    void putAttachments(const AttachmentList* attachments);
    void putValue(const agent::CapturedArgument* value);
    void putValues(const ArgumentList* values);

    apr_int32_t eventCount_;
    apr_int32_t tagId_;
    agent::communication::AbstractByteBuffer* buffer_;
    util::Log* log_;
    technology::ws::AutoReport report_;
    apr_int64_t slaveAgentId_;
    apr_uint32_t droppedCount_;
};

// The autosensor's snapshot (code 65) in a report of its own: int32 revision, then the snapshot
// bytes from the buffer's start up to its position. The report is sent at once. Not guarded: an
// overflow reaches the caller, and the report is not sent.
void writeAutosensorSnapshot(util::Log* log, technology::ws::ReportPool* reportPool, apr_int32_t revision,
                             const agent::communication::AbstractByteBuffer& snapshot);

#endif
