#ifndef BX_TECHNOLOGY_PHP_COMMON_PHPEVENTSENDER_H
#define BX_TECHNOLOGY_PHP_COMMON_PHPEVENTSENDER_H

#include <apr.h>

#include <cstdint>

#include "agent/CapturedArgument.h"
#include "agent/communication/TaggedString.h"
#include "technology/php/common/PhpEventSerializer.h"
#include "technology/ws/config/SnapshotRef.h"
#include "util/String.h"

namespace technology {
namespace ws {
class SubAgentCore;
}
}  // namespace technology

// The per-thread front of the transaction trace: every hook and sensor that reports calls one
// of its operations, and it turns the call into one record on the current path's serializer,
// adding the entry id, the path's tag id, the tick count and the thread's CPU time, and
// deciding when the report goes out. While a unit test runs it writes a path of its own.
//
// Record operations are called only while active (between beginRequest and endRequest).
// One sender per request thread; no locking.
class PhpEventSender {
public:
    typedef PhpEventSerializer::AttachmentList AttachmentList;
    typedef PhpEventSerializer::ArgumentList ArgumentList;

    PhpEventSender();
    virtual ~PhpEventSender();

    PhpEventSender(const PhpEventSender&) = delete;
    PhpEventSender& operator=(const PhpEventSender&) = delete;

    // Request and path.
    void beginRequest(technology::ws::SubAgentCore* core);
    void endRequest();
    bool isActive() const noexcept { return static_cast<bool>(configuration_); }
    // The unit test's own path and tag; the request's path waits meanwhile. Not nested.
    void beginTestPath(const char* function, const char* className);
    void endTestPath();

    // Records. A tick of 0 means now. Entries answer their entry id, -1 when the record was
    // dropped; an exit or exception of a negative entry id writes nothing.
    apr_int32_t addMethodEntry(const char* file, const char* className, const char* function, apr_int32_t line,
                               const AttachmentList* attachments, const ArgumentList* arguments,
                               const char* ruleLabel, const char* apiName, apr_int64_t tick);
    apr_int32_t addRequestEntry(const AttachmentList* attachments, const ArgumentList* arguments);
    apr_int32_t addIncludeEntry(const AttachmentList* attachments, const ArgumentList* arguments);
    apr_int32_t addIncludeOnceEntry(const AttachmentList* attachments, const ArgumentList* arguments);
    apr_int32_t addRequireEntry(const AttachmentList* attachments, const ArgumentList* arguments);
    apr_int32_t addRequireOnceEntry(const AttachmentList* attachments, const ArgumentList* arguments);
    apr_int32_t addMethodEntryById(apr_int32_t methodId, const AttachmentList* attachments,
                                   const ArgumentList* arguments);
    void addMethodExit(apr_int32_t entryId, const AttachmentList* attachments,
                       const agent::CapturedArgument* returnValue);
    void addMethodException(apr_int32_t entryId, const AttachmentList* attachments, const char* text,
                            apr_int64_t tick);
    void addException(const char* message, const char* className, apr_int32_t frameCount,
                      const agent::communication::TaggedString* frameClasses,
                      const agent::communication::TaggedString* frameFiles,
                      const agent::communication::TaggedString* frameFunctions, const apr_int32_t* frameLines,
                      apr_int64_t tick);
    void addExceptionWithErrorType(apr_int32_t errorType, const char* message, const char* className,
                                   const char* frameClass, const char* frameFile, const char* frameFunction,
                                   apr_int32_t line, apr_int64_t tick);
    // Every value goes out as given, the tick included.
    void addLog(apr_int32_t loggerKind, apr_int32_t level, const char* message, const char* loggerName,
                apr_int64_t tick);
    void addInsertLink(apr_byte_t origin);
    void addInsertAsyncLink(apr_byte_t origin);
    void addStartRootPath(apr_int32_t foreignServerId, apr_int32_t callerAgentId, apr_int32_t callerTagId,
                          apr_int32_t callerNode, apr_int32_t value, const char* text1, const char* text2,
                          apr_byte_t origin);
    void addStartLinkedRootPath(apr_int32_t callerAgentId, apr_int32_t callerTagId, apr_int32_t callerNode,
                                apr_int32_t rootAgentId, apr_int32_t rootTagId, apr_byte_t origin,
                                apr_int32_t value, const char* text);
    void addStartPath(apr_int32_t callerAgentId, apr_int32_t callerTagId, apr_int32_t callerNode,
                      apr_int32_t rootAgentId, apr_int32_t rootTagId, apr_byte_t origin, apr_int32_t value,
                      const char* text);
    void addEndPath();
    // The texts go out with their stored length.
    void addConnectionPool(apr_int32_t poolId, const util::String& host, const util::String& databaseName,
                           const util::String& databaseType, const util::String& userName,
                           const util::String& url);
    void addCompilationTime(apr_int64_t startTick, apr_int64_t endTick, apr_int64_t cpuTime,
                            const agent::communication::TaggedString& fileName);

    // Accessors.
    apr_int32_t getTagId() const noexcept { return tagId_; }
    apr_int32_t getRootTagId() const noexcept { return rootTagId_; }
    apr_int32_t getRootAgentId() const noexcept { return rootAgentId_; }
    void setRootTagId(apr_int32_t id) noexcept { rootTagId_ = id; }
    void setRootAgentId(apr_int32_t id) noexcept { rootAgentId_ = id; }
    // The core's agent id, asked at each call; -1 without a core.
    apr_int32_t getAgentId() const;
    // Only valid while active.
    apr_int32_t getServerId() const;
    // Taken at each call; the CPU time does not look at the capture switch.
    apr_int64_t getTickCount() const;
    apr_int64_t getCpuTime() const;
    apr_int32_t getEventCount() const;
    apr_int32_t getEntryCount() const noexcept { return entryCount_; }
    apr_int32_t getExitCount() const noexcept { return exitCount_; }
    // The current path's serializer; null outside a request.
    PhpEventSerializer* getSerializer() const noexcept { return serializer_; }
    const technology::ws::config::SnapshotRef& getConfiguration() const noexcept { return configuration_; }

private:
    apr_int32_t nextTagId() const;
    apr_int32_t nextSerialNumber() const;
    // The CPU time under the capture switch: 0 when capture is off.
    apr_int64_t capturedCpuTime() const;
    PhpEventSerializer* newSerializer() const;

    apr_int32_t entryCount_;
    apr_int32_t exitCount_;
    apr_int32_t savedTagId_;
    apr_int32_t tagId_;
    apr_int32_t rootTagId_;
    apr_int32_t rootAgentId_;
    technology::ws::SubAgentCore* core_;
    technology::ws::config::SnapshotRef configuration_;
    PhpEventSerializer* serializer_;
    PhpEventSerializer* savedSerializer_;
};

#endif
