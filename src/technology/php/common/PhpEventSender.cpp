/*
 * Holds one thread's request state. The configuration snapshot taken in beginRequest makes the
 * sender active, and the serializer created there receives every record until endRequest releases
 * both. A unit-test path swaps in a fresh serializer and tag id, parking the request's serializer
 * and tag in the saved fields until endTestPath restores them. Entries draw their ids from the
 * snapshot's serial counter, and records are stamped with the current tick unless a tick is given.
 * Entries and exits are counted for the debug line at request end; log, link and path-start
 * records call flush(true), method and exception records flush(false).
 */
#include "technology/php/common/PhpEventSender.h"

#include "technology/ws/SubAgentCore.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/ForkableLog.h"

using agent::communication::TaggedString;

namespace {

// Converts using the string's stored length rather than scanning for a terminator.
TaggedString tagged(const util::String& text) {
    TaggedString record;
    record.setUtf8(text.c_str(), static_cast<apr_int32_t>(text.length()));
    return record;
}

}  // namespace

// Starts inactive, with no core, an empty snapshot and no serializer; record operations need
// beginRequest first.
PhpEventSender::PhpEventSender()
    : entryCount_(0),
      exitCount_(0),
      savedTagId_(0),
      tagId_(0),
      rootTagId_(0),
      rootAgentId_(0),
      core_(nullptr),
      configuration_(),
      serializer_(nullptr),
      savedSerializer_(nullptr) {}

PhpEventSender::~PhpEventSender() {
    // A request left open (the thread ends inside it) still sends what it wrote.
    delete serializer_;
    delete savedSerializer_;
}

PhpEventSerializer* PhpEventSender::newSerializer() const {
    // Each serializer writes to the core's log and report pool, so core_ must be set first;
    // beginRequest sets it before calling this.
    return new PhpEventSerializer(core_->getLog(), core_->getReportPool());
}

apr_int32_t PhpEventSender::nextTagId() const {
    // Without a snapshot the tag and serial ids fall back to 0, so an id of 0 comes from an
    // inactive sender.
    return configuration_ ? static_cast<apr_int32_t>(configuration_->nextTagId()) : 0;
}

apr_int32_t PhpEventSender::nextSerialNumber() const {
    return configuration_ ? static_cast<apr_int32_t>(configuration_->nextSerialNumber()) : 0;
}

apr_int64_t PhpEventSender::capturedCpuTime() const {
    // The capture switch is read from the current snapshot at every call, not cached.
    if (!configuration_ || !configuration_->defaultSensorConfig.captureCpuTimes.value) {
        return 0;
    }
    return configuration_->getThreadCpuTime();
}

void PhpEventSender::beginRequest(technology::ws::SubAgentCore* core) {
    core_ = core;
    // This snapshot is what isActive tests; it stays held until endRequest releases it.
    configuration_ = core->getConfiguration();
    // A request that never ended still sends what it wrote before this one starts.
    delete savedSerializer_;
    savedSerializer_ = nullptr;
    delete serializer_;
    serializer_ = nullptr;
    serializer_ = newSerializer();
    tagId_ = nextTagId();
    // Root ids set before the request, through setRootTagId or setRootAgentId, survive here. Only
    // a root still at 0 makes this path its own root; for example, tag 17 gives root tag 17.
    if (rootTagId_ == 0) {
        rootTagId_ = tagId_;
    }
    if (rootAgentId_ == 0) {
        // core_ is already set, so getAgentId answers this agent's id rather than -1.
        rootAgentId_ = getAgentId();
    }
}

void PhpEventSender::endRequest() {
    // Releasing the snapshot first makes isActive false from here on. core_ stays set, so the log
    // can still be reached.
    configuration_.release();
    util::Log* log = core_ != nullptr ? core_->getLog() : nullptr;
    if ((technology::ws::getDebugFlags() & technology::ws::DEBUG_FLAG_METHOD_ENTER_PLUS_EXIT_EVENTS) != 0 &&
        log != nullptr && log->isEnabled(util::Log::DEBUG)) {
        log->log(util::Log::DEBUG, "tagId %d nrOfMethodEntry %d nrOfMethodExit\t%d", tagId_, entryCount_,
                 exitCount_);
    }
    // The ids are reset so that the next beginRequest starts a fresh root unless a root is set
    // before it.
    entryCount_ = 0;
    exitCount_ = 0;
    tagId_ = 0;
    rootTagId_ = 0;
    rootAgentId_ = 0;
    // A test path still open ends with the request: its report goes out, then the request's.
    PhpEventSerializer* serializer = serializer_;
    PhpEventSerializer* saved = savedSerializer_;
    serializer_ = nullptr;
    savedSerializer_ = nullptr;
    if (saved != nullptr) {
        delete serializer;
        serializer = saved;
    }
    delete serializer;
}

void PhpEventSender::beginTestPath(const char* function, const char* className) {
    (void)function;
    (void)className;
    // Outside a request there is nothing to park, so no test path starts; a later endTestPath then
    // finds nothing saved and returns.
    if (serializer_ == nullptr) {
        return;
    }
    // A second test path before the first ended would lose the request's serializer.
    if (savedSerializer_ != nullptr) {
        endTestPath();
    }
    PhpEventSerializer* testSerializer = newSerializer();
    savedTagId_ = tagId_;
    tagId_ = nextTagId();
    // The swap must come before addStartRootPath, so that the root record lands in the test
    // serializer and carries the new test tag.
    savedSerializer_ = serializer_;
    serializer_ = testSerializer;
    addStartRootPath(-1, 0, 0, 0, 0, nullptr, nullptr, PhpEventSerializer::PHP_ORIGIN);
}

void PhpEventSender::endTestPath() {
    if (savedSerializer_ == nullptr) {
        return;
    }
    PhpEventSerializer* testSerializer = serializer_;
    serializer_ = savedSerializer_;
    savedSerializer_ = nullptr;
    // endPath closes the test path only. Records after this go to the request's serializer again,
    // under the tag restored below.
    testSerializer->endPath();
    delete testSerializer;
    tagId_ = savedTagId_;
}

// ---- records ----

apr_int32_t PhpEventSender::addMethodEntry(const char* file, const char* className, const char* function,
                                           apr_int32_t line, const AttachmentList* attachments,
                                           const ArgumentList* arguments, const char* ruleLabel,
                                           const char* apiName, apr_int64_t tick) {
    // The entry is counted before the serializer decides, so a dropped record that answers -1
    // still counts. The serial number is drawn for every entry.
    ++entryCount_;
    const apr_int32_t entryId = nextSerialNumber();
    const apr_int64_t at = tick == 0 ? getTickCount() : tick;
    return serializer_->methodEnter(apiName, file, className, function, line, entryId, attachments, arguments, at,
                                    capturedCpuTime(), ruleLabel);
}

apr_int32_t PhpEventSender::addMethodEntryById(apr_int32_t methodId, const AttachmentList* attachments,
                                               const ArgumentList* arguments) {
    ++entryCount_;
    const apr_int32_t entryId = nextSerialNumber();
    const apr_int64_t cpuTime = capturedCpuTime();
    // Unlike addMethodEntry, the tick is always now, and the method id is sent instead of file,
    // class, function and rule label.
    return serializer_->methodEntryById(methodId, entryId, attachments, arguments, getTickCount(), cpuTime);
}

apr_int32_t PhpEventSender::addRequestEntry(const AttachmentList* attachments, const ArgumentList* arguments) {
    // The request and the four include kinds are entries under fixed serializer method ids, so
    // each takes the same route as addMethodEntryById.
    return addMethodEntryById(PhpEventSerializer::REQUEST_METHOD_ID, attachments, arguments);
}

apr_int32_t PhpEventSender::addIncludeEntry(const AttachmentList* attachments, const ArgumentList* arguments) {
    return addMethodEntryById(PhpEventSerializer::INCLUDE_METHOD_ID, attachments, arguments);
}

apr_int32_t PhpEventSender::addIncludeOnceEntry(const AttachmentList* attachments, const ArgumentList* arguments) {
    return addMethodEntryById(PhpEventSerializer::INCLUDE_ONCE_METHOD_ID, attachments, arguments);
}

apr_int32_t PhpEventSender::addRequireEntry(const AttachmentList* attachments, const ArgumentList* arguments) {
    return addMethodEntryById(PhpEventSerializer::REQUIRE_METHOD_ID, attachments, arguments);
}

apr_int32_t PhpEventSender::addRequireOnceEntry(const AttachmentList* attachments, const ArgumentList* arguments) {
    return addMethodEntryById(PhpEventSerializer::REQUIRE_ONCE_METHOD_ID, attachments, arguments);
}

void PhpEventSender::addMethodExit(apr_int32_t entryId, const AttachmentList* attachments,
                                   const agent::CapturedArgument* returnValue) {
    const apr_int64_t cpuTime = capturedCpuTime();
    // Entries are counted before their write but exits after theirs, so a write that throws leaves
    // the exit uncounted in the debug line.
    serializer_->methodExit(entryId, attachments, returnValue, getTickCount(), cpuTime);
    serializer_->flush(false);
    ++exitCount_;
}

void PhpEventSender::addMethodException(apr_int32_t entryId, const AttachmentList* attachments, const char* text,
                                        apr_int64_t tick) {
    const apr_int64_t at = tick == 0 ? getTickCount() : tick;
    // The single tick is passed twice, so both time arguments of the record carry the same value.
    serializer_->methodException(entryId, attachments, text, at, at);
    serializer_->flush(false);
    ++exitCount_;
}

void PhpEventSender::addException(const char* message, const char* className, apr_int32_t frameCount,
                                  const TaggedString* frameClasses, const TaggedString* frameFiles,
                                  const TaggedString* frameFunctions, const apr_int32_t* frameLines,
                                  apr_int64_t tick) {
    const apr_int64_t at = tick == 0 ? getTickCount() : tick;
    // The source is always EXCEPTION_SOURCE; frameCount is passed alongside the four frame arrays
    // and the line array.
    serializer_->exception(PhpEventSerializer::EXCEPTION_SOURCE, message, className, frameCount, frameClasses,
                           frameFiles, frameFunctions, frameLines, at);
    serializer_->flush(false);
}

void PhpEventSender::addExceptionWithErrorType(apr_int32_t errorType, const char* message, const char* className,
                                               const char* frameClass, const char* frameFile,
                                               const char* frameFunction, apr_int32_t line, apr_int64_t tick) {
    const apr_int64_t at = tick == 0 ? getTickCount() : tick;
    serializer_->exceptionWithErrorType(PhpEventSerializer::EXCEPTION_SOURCE, errorType, message, className,
                                        frameClass, frameFile, frameFunction, line, at);
    // core_ is used here without a null test, so this record needs an active sender.
    util::Log* log = core_->getLog();
    if ((technology::ws::getDebugFlags() & technology::ws::DEBUG_FLAG_REQUESTS) != 0 && log != nullptr &&
        log->isEnabled(util::Log::DEBUG)) {
        log->log(util::Log::DEBUG, "php exception");
    }
    serializer_->flush(false);
}

void PhpEventSender::addLog(apr_int32_t loggerKind, apr_int32_t level, const char* message, const char* loggerName,
                            apr_int64_t tick) {
    serializer_->log(loggerKind, level, message, loggerName, tick);
    serializer_->flush(true);
}

void PhpEventSender::addInsertLink(apr_byte_t origin) {
    // Link records always take the current tick and are flushed at once.
    serializer_->insertLink(origin, getTickCount());
    serializer_->flush(true);
}

void PhpEventSender::addInsertAsyncLink(apr_byte_t origin) {
    serializer_->insertAsyncLink(origin, getTickCount());
    serializer_->flush(true);
}

void PhpEventSender::addStartRootPath(apr_int32_t foreignServerId, apr_int32_t callerAgentId,
                                      apr_int32_t callerTagId, apr_int32_t callerNode, apr_int32_t value,
                                      const char* text1, const char* text2, apr_byte_t origin) {
    // tagId_ is the current path's tag, so under a test path this root record carries the test
    // tag.
    serializer_->startRootPath(foreignServerId, callerAgentId, callerTagId, callerNode, tagId_, value, text1, text2,
                               origin, getTickCount());
    serializer_->flush(true);
}

void PhpEventSender::addStartLinkedRootPath(apr_int32_t callerAgentId, apr_int32_t callerTagId,
                                            apr_int32_t callerNode, apr_int32_t rootAgentId, apr_int32_t rootTagId,
                                            apr_byte_t origin, apr_int32_t value, const char* text) {
    serializer_->startLinkedRootPath(callerAgentId, callerTagId, callerNode, rootAgentId, rootTagId, origin, value,
                                     text, getTickCount(), tagId_);
    serializer_->flush(true);
}

void PhpEventSender::addStartPath(apr_int32_t callerAgentId, apr_int32_t callerTagId, apr_int32_t callerNode,
                                  apr_int32_t rootAgentId, apr_int32_t rootTagId, apr_byte_t origin,
                                  apr_int32_t value, const char* text) {
    // The serializer takes the own tag first here, while startLinkedRootPath takes it last; the
    // two calls differ in argument order.
    serializer_->startPath(tagId_, callerAgentId, callerTagId, callerNode, rootAgentId, rootTagId, origin, value,
                           text, getTickCount());
    serializer_->flush(true);
}

// Unlike the path-start records, ending a path is not followed by a flush here.
void PhpEventSender::addEndPath() { serializer_->endPath(); }

void PhpEventSender::addConnectionPool(apr_int32_t poolId, const util::String& host,
                                       const util::String& databaseName, const util::String& databaseType,
                                       const util::String& userName, const util::String& url) {
    // Each TaggedString is a temporary that lives until the call returns; the record is written
    // under the current path's tag.
    serializer_->connectionPool(tagId_, poolId, tagged(host), tagged(databaseName), tagged(databaseType),
                                tagged(userName), tagged(url));
    serializer_->flush(true);
}

void PhpEventSender::addCompilationTime(apr_int64_t startTick, apr_int64_t endTick, apr_int64_t cpuTime,
                                        const TaggedString& fileName) {
    // No flush follows, as with addEndPath.
    serializer_->compilationTime(tagId_, startTick, endTick, cpuTime, fileName);
}

// ---- accessors ----

apr_int32_t PhpEventSender::getAgentId() const { return core_ != nullptr ? core_->getSubAgentConfiguration() : -1; }

// The server id is read from the snapshot at each call; it is 0 when inactive.
apr_int32_t PhpEventSender::getServerId() const { return configuration_ ? configuration_->serverId.value : 0; }

// Tick and CPU time answer -1 when inactive, while the ids fall back to 0.
apr_int64_t PhpEventSender::getTickCount() const { return configuration_ ? configuration_->getTickCount() : -1; }

apr_int64_t PhpEventSender::getCpuTime() const { return configuration_ ? configuration_->getThreadCpuTime() : -1; }

apr_int32_t PhpEventSender::getEventCount() const {
    // The count belongs to the current serializer, so during a test path it is that path's count;
    // buildTraceTag adds its offset to this value.
    return serializer_ != nullptr ? serializer_->getEventCount() : 0;
}
