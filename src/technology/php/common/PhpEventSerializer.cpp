/*
 * Serializes one PHP request's trace records into the byte buffer of a report taken from a pool
 * and held through the AutoReport member for the serializer's lifetime. Each public record method
 * hands its writes as a lambda to guarded(), which notes the buffer position and event count,
 * rolls both back on any throw, and on overflow sends the report through flush() and retries once
 * before dropped() counts and logs the loss. The field helpers either check room before writing or
 * rely on that rollback, so a failed record leaves no bytes behind. tagId_ is shared state: the
 * path starts set it and later records read it. The destructor sends the last report.
 */
#include "technology/php/common/PhpEventSerializer.h"

#include <endian.h>

#include <cstring>
#include <exception>

#include "agent/Attachment.h"
#include "agent/communication/AbstractByteBuffer.h"
#include "technology/ws/ReportPool.h"
#include "technology/ws/ReportProtocol.h"
#include "util/Log.h"

using agent::CapturedArgument;
using agent::communication::AbstractByteBuffer;
using agent::communication::Buffer;
using agent::communication::TaggedString;

namespace {

// The encoding tag of every text field written here; putTagged writes the string's own tag
// instead.
const apr_int16_t UTF8 = Buffer::CCSID_UTF8;
const char* const OVERFLOW_PREFIX = "BufferOverflowException: ";

// The overflow messages name the record; without their exception prefix they also describe
// a record dropped for any other reason.
const char* recordText(const char* overflowMessage) {
    // Example: "BufferOverflowException: Cannot send LogEvent" yields "Cannot send LogEvent"; a
    // message without the prefix comes back unchanged.
    const size_t prefix = std::strlen(OVERFLOW_PREFIX);
    return std::strncmp(overflowMessage, OVERFLOW_PREFIX, prefix) == 0 ? overflowMessage + prefix
                                                                        : overflowMessage;
}

// A run of fields written straight into the report's storage after one room check for all of
// them, with one move of the position at the end: the method records, written for every
// instrumented call, are mostly such runs. The caller states the run's exact size.
class Run {
public:
    // The room check throws before any byte is written, so a failed run leaves the buffer as it
    // was. The writers below do not check bounds, so the chained writes must total exactly size,
    // since done() moves to end_ whatever at_ has reached.
    Run(AbstractByteBuffer& buffer, apr_uint32_t size) : buffer_(buffer) {
        if (size > buffer.remaining()) {
            throw Buffer::BufferOverflowException("buffer overflow: PHP record fields");
        }
        end_ = buffer.position() + size;
        at_ = buffer.array() + buffer.position();
    }
    // at_ walks the buffer's storage directly; the buffer's own position stays put until done().
    Run& i8(apr_byte_t value) {
        *at_++ = value;
        return *this;
    }
    Run& i16(apr_int16_t value) {
        // memcpy because at_ may be unaligned. Example: i16(1) writes the bytes 00 01.
        const uint16_t wire = htobe16(static_cast<uint16_t>(value));
        std::memcpy(at_, &wire, sizeof wire);
        at_ += sizeof wire;
        return *this;
    }
    Run& i32(apr_int32_t value) {
        // Example: i32(1) writes 00 00 00 01 and moves at_ by four.
        const uint32_t wire = htobe32(static_cast<uint32_t>(value));
        std::memcpy(at_, &wire, sizeof wire);
        at_ += sizeof wire;
        return *this;
    }
    Run& i64(apr_int64_t value) {
        // The same big-endian form in eight bytes; putValue passes a double's bits through here.
        const uint64_t wire = htobe64(static_cast<uint64_t>(value));
        std::memcpy(at_, &wire, sizeof wire);
        at_ += sizeof wire;
        return *this;
    }
    Run& bytes(const char* data, size_t n) {
        // With n 0 the copy is skipped, so data may be null then, as when putMethodName writes a
        // null function after a class.
        if (n > 0) {
            std::memcpy(at_, data, n);
            at_ += n;
        }
        return *this;
    }
    // Until this runs the bytes lie past the position, and the next write would overwrite them.
    void done() { buffer_.setPosition(end_); }

private:
    AbstractByteBuffer& buffer_;
    apr_byte_t* at_;
    // An absolute buffer position, computed once at construction.
    apr_uint32_t end_;
};

// int16 encoding tag plus int32 length, before the text bytes.
const apr_uint32_t STRING_HEADER = 6;

}  // namespace

// The slave agent id is read once from the pool and goes into every record header.
PhpEventSerializer::PhpEventSerializer(util::Log* log, technology::ws::ReportPool* reportPool)
    : eventCount_(0),
      tagId_(0),
      buffer_(nullptr),
      log_(log),
      report_(reportPool),
      slaveAgentId_(static_cast<apr_int64_t>(reportPool->getSlaveAgentId())),
      droppedCount_(0) {
    // Should this throw, the report member gives the report back on the way out.
    buffer_ = report_->beginLiadk();
}

PhpEventSerializer::~PhpEventSerializer() {
    // Destructors are implicitly noexcept, so a throw escaping here would terminate the process;
    // every failure is logged instead.
    try {
        report_->endReport();
    } catch (const std::exception& e) {
        if (log_ != nullptr) {
            log_->log(util::Log::WARNING, "Cannot send the last report of a path: %s", e.what());
        }
    } catch (...) {
        if (log_ != nullptr) {
            log_->log(util::Log::WARNING, "Cannot send the last report of a path");
        }
    }
}

// After a report is ended, buffer_ must be taken from beginLiadk again; guarded reads buffer_
// afresh for that reason.
void PhpEventSerializer::flush(bool now) {
    try {
        if (now) {
            report_->endReport();
            buffer_ = report_->beginLiadk();
        } else {
            report_->flushLiadkIfFull();
        }
    } catch (...) {
        // A send that failed half-way must not leave later records without an open report.
        if (!report_->isOpen()) {
            buffer_ = report_->beginLiadk();
        }
        throw;
    }
}

// Restoring the count undoes the ++eventCount_ the record lambdas make before writing.
void PhpEventSerializer::rollBack(apr_uint32_t position, apr_int32_t eventCount) {
    buffer_->setPosition(position);
    eventCount_ = eventCount;
}

// Trace: the first pass overflows, is rolled back, flush(true) sends the earlier records, and the
// second pass writes into the empty report and returns true. A second overflow drops the record
// with the full overflow message. Any other exception drops it at once with no retry, since a new
// report would not help.
template <typename Write>
bool PhpEventSerializer::guarded(const char* overflowMessage, Write write) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Read inside the loop because flush(true) replaces buffer_.
        const apr_uint32_t position = buffer_->position();
        const apr_int32_t eventCount = eventCount_;
        try {
            write();
            return true;
        } catch (const Buffer::BufferOverflowException&) {
            rollBack(position, eventCount);
            if (attempt == 1) {
                dropped(overflowMessage, nullptr);
                return false;
            }
        } catch (const std::exception& e) {
            // Whatever failed (an attachment, a text), nothing of the record may stay; the
            // message is logged here, while the exception still lives.
            rollBack(position, eventCount);
            dropped(overflowMessage, e.what());
            return false;
        } catch (...) {
            rollBack(position, eventCount);
            dropped(overflowMessage, "unknown exception");
            return false;
        }
        // Send what the report holds and try again in an empty one.
        try {
            // The record is already rolled back here; a failed send drops it without a second try.
            flush(true);
        } catch (const std::exception& e) {
            dropped(overflowMessage, e.what());
            return false;
        } catch (...) {
            dropped(overflowMessage, "unknown exception");
            return false;
        }
    }
    return false;
}

void PhpEventSerializer::dropped(const char* overflowMessage, const char* failure) {
    // Counted even when warnings are off; isEnabled is checked first so no message is formatted
    // for a disabled log.
    ++droppedCount_;
    if (log_ == nullptr || !log_->isEnabled(util::Log::WARNING)) {
        return;
    }
    if (failure == nullptr) {
        log_->log(util::Log::WARNING, "%s", overflowMessage);
    } else {
        // Example: "Cannot send LogEvent: bad text" when the failure is "bad text"; an overflow
        // keeps the prefixed message whole.
        log_->log(util::Log::WARNING, "%s: %s", recordText(overflowMessage), failure);
    }
}

// ---- fields ----

void PhpEventSerializer::header(apr_int32_t code) { Run(*buffer_, 12).i32(code).i64(slaveAgentId_).done(); }

// Writes the count the record lambda has already raised, so each counted record carries its own
// sequence number: the first after construction carries 1.
void PhpEventSerializer::counter() { buffer_->putInt(eventCount_); }

void PhpEventSerializer::putText(const char* text) {
    if (text == nullptr) {
        // Length -1 marks a null text with no bytes, distinct from an empty text of length 0.
        Run(*buffer_, STRING_HEADER).i16(UTF8).i32(-1).done();
        return;
    }
    putBytes(text, std::strlen(text));
}

// A negative length scans to the terminator. Example: "abc\0de" with length 6 gives 3 bytes;
// "abcdef" with length 2 gives 2.
void PhpEventSerializer::putText(const char* text, apr_int32_t length) {
    if (text == nullptr) {
        putText(nullptr);
        return;
    }
    // Bounded scan: a text with a length need not be terminated.
    putBytes(text, length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length)));
}

void PhpEventSerializer::putBytes(const char* text, size_t n) {
    // Keeps STRING_HEADER + n within int32, so neither the run size nor the length field wraps;
    // raised as an overflow, so guarded retries the record once and then drops it.
    if (n > static_cast<size_t>(INT32_MAX) - STRING_HEADER) {
        throw Buffer::BufferOverflowException("buffer overflow: putUTF8");
    }
    Run(*buffer_, static_cast<apr_uint32_t>(STRING_HEADER + n))
        .i16(UTF8)
        .i32(static_cast<apr_int32_t>(n))
        .bytes(text, n)
        .done();
}

void PhpEventSerializer::putTagged(const TaggedString& text) {
    // Exactly the stored bytes; a record without data goes out as the tag with length -1.
    const bool null = text.data == nullptr;
    // Example: non-null data with length -5 goes out as length 0, a six-byte field with no text.
    const apr_int32_t length = null ? -1 : (text.length < 0 ? 0 : text.length);
    const apr_uint64_t need = 6 + static_cast<apr_uint64_t>(length < 0 ? 0 : length);
    // The whole field is checked before the three puts, so none of them fails part-way.
    if (need > buffer_->remaining()) {
        throw Buffer::BufferOverflowException("buffer overflow: putString");
    }
    buffer_->putShort(static_cast<apr_int16_t>(text.ccsid));
    buffer_->putInt(length);
    if (length > 0) {
        buffer_->put(reinterpret_cast<const apr_byte_t*>(text.data), static_cast<apr_uint32_t>(length));
    }
}

// Writes "Class::function" as one text field. Example: "Foo" and "bar" give the 8 bytes "Foo::bar"
// in a 14-byte field.
void PhpEventSerializer::putMethodName(const char* className, const char* function) {
    const size_t classLength = className == nullptr ? 0 : std::strlen(className);
    const size_t functionLength = function == nullptr ? 0 : std::strlen(function);
    // The whole need is checked before a byte is written.
    if (static_cast<apr_uint64_t>(classLength) + functionLength + 8 > buffer_->remaining()) {
        throw Buffer::BufferOverflowException("buffer overflow: custom PHP putUTF8");
    }
    // An empty class name is treated as a null one: the function alone, or a null field when the
    // function is also null.
    if (classLength == 0) {
        if (function == nullptr) {
            putText(nullptr);
        } else {
            putBytes(function, functionLength);
        }
        return;
    }
    const size_t n = classLength + 2 + functionLength;
    Run(*buffer_, static_cast<apr_uint32_t>(STRING_HEADER + n))
        .i16(UTF8)
        .i32(static_cast<apr_int32_t>(n))
        .bytes(className, classLength)
        .bytes("::", 2)
        .bytes(function, functionLength)
        .done();
}

// Layout: int32 count, then per attachment an int32 type, an int32 length and the body the
// attachment writes.
void PhpEventSerializer::putAttachments(const AttachmentList* attachments) {
    if (attachments == nullptr) {
        buffer_->putInt(0);
        return;
    }
    // Only non-null entries are counted, matching the blocks the second loop writes, so the reader
    // sees as many blocks as the count says.
    apr_int32_t count = 0;
    for (const agent::Attachment* attachment : *attachments) {
        count += attachment != nullptr ? 1 : 0;
    }
    buffer_->putInt(count);
    for (const agent::Attachment* attachment : *attachments) {
        if (attachment == nullptr) {
            continue;
        }
        buffer_->putInt(attachment->getType());
        // The block's length is known only after the block: a placeholder, patched after.
        const apr_uint32_t lengthAt = buffer_->position();
        buffer_->skip(4);
        const apr_uint32_t start = buffer_->position();
        attachment->write(*buffer_);
        buffer_->putInt(lengthAt, static_cast<apr_int32_t>(buffer_->position() - start));
    }
}

// Each value is a one-byte type tag and its payload; a null value is the tag 0 alone.
void PhpEventSerializer::putValue(const CapturedArgument* value) {
    if (value == nullptr) {
        buffer_->put(static_cast<apr_byte_t>(0));
        return;
    }
    switch (value->type) {
        case CapturedArgument::TYPE_BOOL:
            buffer_->put(static_cast<apr_byte_t>(CapturedArgument::TYPE_BOOL));
            buffer_->put(static_cast<apr_byte_t>(value->value.boolValue ? 1 : 0));
            break;
        case CapturedArgument::TYPE_DOUBLE: {
            apr_int64_t bits;
            // memcpy copies the double's bit pattern into an integer without a type-punning cast;
            // the field is tag plus 8 bytes.
            std::memcpy(&bits, &value->value.doubleValue, sizeof bits);
            Run(*buffer_, 9).i8(static_cast<apr_byte_t>(CapturedArgument::TYPE_DOUBLE)).i64(bits).done();
            break;
        }
        case CapturedArgument::TYPE_LONG:
            Run(*buffer_, 9)
                .i8(static_cast<apr_byte_t>(CapturedArgument::TYPE_LONG))
                .i64(value->value.longValue)
                .done();
            break;
        case CapturedArgument::TYPE_TEXT:
            // The tag goes out before the text; should the text overflow, guarded's rollback
            // removes the tag too.
            buffer_->put(static_cast<apr_byte_t>(CapturedArgument::TYPE_TEXT));
            putText(value->value.text.data, value->value.text.length);
            break;
        default:
            // No value, or a type the reader would not know how to skip: the missing value.
            buffer_->put(static_cast<apr_byte_t>(0));
            break;
    }
}

void PhpEventSerializer::putValues(const ArgumentList* values) {
    if (values == nullptr) {
        buffer_->putInt(0);
        return;
    }
    // Every element writes at least its tag byte, unknown types included, so the reader finds as
    // many values as the count says.
    buffer_->putInt(static_cast<apr_int32_t>(values->size()));
    for (const CapturedArgument& value : *values) {
        putValue(&value);
    }
}

// ---- path records ----

void PhpEventSerializer::startRootPath(apr_int32_t foreignServerId, apr_int32_t callerAgentId,
                                       apr_int32_t callerTagId, apr_int32_t callerNode, apr_int32_t tagId,
                                       apr_int32_t value, const char* text1, const char* text2, apr_byte_t origin,
                                       apr_int64_t tick) {
    // Set before the write, so it becomes the current tag even when the record is dropped.
    tagId_ = tagId;
    guarded("BufferOverflowException: Cannot send StartRootPath Event", [&] {
        header(START_ROOT_PATH);
        buffer_->putInt(tagId);
        buffer_->putInt(value);
        putText(text1);
        putText(text2);
        buffer_->put(origin);
        buffer_->putLong(tick);
        buffer_->putInt(foreignServerId);
        // The three caller fields exist only when foreignServerId is not -1; the reader must test
        // the same value to know the record's length.
        if (foreignServerId != -1) {
            buffer_->putInt(callerAgentId);
            buffer_->putInt(callerTagId);
            buffer_->putInt(callerNode);
        }
    });
}

void PhpEventSerializer::startLinkedRootPath(apr_int32_t callerAgentId, apr_int32_t callerTagId,
                                             apr_int32_t callerNode, apr_int32_t rootAgentId, apr_int32_t rootTagId,
                                             apr_byte_t origin, apr_int32_t value, const char* text,
                                             apr_int64_t tick, apr_int32_t tagId) {
    linkedStart(START_LINKED_ROOT_PATH, "BufferOverflowException: Cannot send StartLinkedRootPathEvent", tagId,
                callerAgentId, callerTagId, callerNode, rootAgentId, rootTagId, origin, value, text, tick);
}

void PhpEventSerializer::startPath(apr_int32_t tagId, apr_int32_t callerAgentId, apr_int32_t callerTagId,
                                   apr_int32_t callerNode, apr_int32_t rootAgentId, apr_int32_t rootTagId,
                                   apr_byte_t origin, apr_int32_t value, const char* text, apr_int64_t tick) {
    linkedStart(START_PATH, "BufferOverflowException: Cannot send StartPathEvent", tagId, callerAgentId,
                callerTagId, callerNode, rootAgentId, rootTagId, origin, value, text, tick);
}

void PhpEventSerializer::linkedStart(apr_int32_t code, const char* overflowMessage, apr_int32_t tagId,
                                     apr_int32_t callerAgentId, apr_int32_t callerTagId, apr_int32_t callerNode,
                                     apr_int32_t rootAgentId, apr_int32_t rootTagId, apr_byte_t origin,
                                     apr_int32_t value, const char* text, apr_int64_t tick) {
    // As in startRootPath, the tag becomes current whether or not the record is written.
    tagId_ = tagId;
    guarded(overflowMessage, [&] {
        header(code);
        buffer_->putInt(tagId);
        buffer_->putInt(callerAgentId);
        buffer_->putInt(callerTagId);
        buffer_->putInt(callerNode);
        buffer_->putInt(rootAgentId);
        buffer_->putInt(rootTagId);
        buffer_->put(origin);
        buffer_->putInt(value);
        putText(text);
        buffer_->putLong(tick);
    });
}

void PhpEventSerializer::endPath() {
    guarded("BufferOverflowException: Cannot send EndPathEvent", [&] {
        header(END_PATH);
        // The tag of the last start or compilation record; 0 if none came since construction.
        buffer_->putInt(tagId_);
    });
}

void PhpEventSerializer::compilationTime(apr_int32_t tagId, apr_int64_t startTick, apr_int64_t endTick,
                                         apr_int64_t cpuTime, const TaggedString& fileName) {
    // Later records take this tag even though this record is not counted.
    tagId_ = tagId;
    guarded("BufferOverflowException: Cannot send MethodEnterEvent", [&] {
        header(COMPILATION_TIME);
        buffer_->putInt(tagId);
        buffer_->putLong(startTick);
        buffer_->putLong(endTick);
        buffer_->putLong(cpuTime);
        putTagged(fileName);
    });
}

// ---- method records ----

apr_int32_t PhpEventSerializer::methodEnter(const char* apiName, const char* file, const char* className,
                                            const char* function, apr_int32_t line, apr_int32_t entryId,
                                            const AttachmentList* attachments, const ArgumentList* arguments,
                                            apr_int64_t tick, apr_int64_t cpuTime, const char* ruleLabel) {
    // A negative id comes back unchanged and writes nothing, so the caller's later exit and
    // exception for it are skipped too.
    if (entryId < 0) {
        return entryId;
    }
    const bool written = guarded("BufferOverflowException: Cannot send MethodEnterEvent", [&] {
        // Raised inside the lambda so rollBack undoes it: at count 7 the record carries 8, and a
        // drop puts the count back to 7.
        ++eventCount_;
        header(METHOD_ENTER);
        putText(file);
        putMethodName(className, function);
        putText(apiName);
        // One room check for the three fixed int32 fields: 12 bytes.
        Run(*buffer_, 12).i32(line).i32(entryId).i32(tagId_).done();
        putAttachments(attachments);
        putValues(arguments);
        Run(*buffer_, 20).i64(tick).i64(cpuTime).i32(eventCount_).done();
        putText(ruleLabel);
    });
    // -1 on a drop, so the matching exit and exception records are never written without their
    // entry.
    return written ? entryId : -1;
}

apr_int32_t PhpEventSerializer::methodEntryById(apr_int32_t methodId, apr_int32_t entryId,
                                                const AttachmentList* attachments, const ArgumentList* arguments,
                                                apr_int64_t tick, apr_int64_t cpuTime) {
    if (entryId < 0) {
        return entryId;
    }
    const bool written = guarded("BufferOverflowException: Cannot send MethodEnterEvent", [&] {
        ++eventCount_;
        // 24 bytes: code, agent id, method id, entry id and tag; the header is written inline so
        // one room check covers all five.
        Run(*buffer_, 24).i32(METHOD_ENTRY_BY_ID).i64(slaveAgentId_).i32(methodId).i32(entryId).i32(tagId_).done();
        putAttachments(attachments);
        putValues(arguments);
        // 20 bytes: two int64 ticks and the int32 counter.
        Run(*buffer_, 20).i64(tick).i64(cpuTime).i32(eventCount_).done();
    });
    return written ? entryId : -1;
}

void PhpEventSerializer::methodExit(apr_int32_t entryId, const AttachmentList* attachments,
                                    const CapturedArgument* returnValue, apr_int64_t tick, apr_int64_t cpuTime) {
    if (entryId < 0) {
        return;
    }
    guarded("BufferOverflowException: Cannot send MethodExitEvent", [&] {
        ++eventCount_;
        // 20 bytes: code, agent id, entry id and tag.
        Run(*buffer_, 20).i32(METHOD_EXIT).i64(slaveAgentId_).i32(entryId).i32(tagId_).done();
        putAttachments(attachments);
        putValue(returnValue);
        Run(*buffer_, 20).i64(tick).i64(cpuTime).i32(eventCount_).done();
    });
}

void PhpEventSerializer::methodException(apr_int32_t entryId, const AttachmentList* attachments, const char* text,
                                         apr_int64_t tick, apr_int64_t tick2) {
    if (entryId < 0) {
        return;
    }
    guarded("BufferOverflowException: Cannot send MethodExceptionEvent", [&] {
        ++eventCount_;
        header(METHOD_EXCEPTION);
        buffer_->putInt(entryId);
        buffer_->putInt(tagId_);
        putAttachments(attachments);
        putText(text);
        buffer_->putLong(tick);
        buffer_->putLong(tick2);
        counter();
    });
}

// ---- other counted records ----

void PhpEventSerializer::exception(apr_int32_t source, const char* message, const char* className,
                                   apr_int32_t frameCount, const TaggedString* frameClasses,
                                   const TaggedString* frameFiles, const TaggedString* frameFunctions,
                                   const apr_int32_t* frameLines, apr_int64_t tick) {
    // A count the arrays cannot back would make the reader take later fields for frames.
    const bool framesGiven =
        frameClasses != nullptr && frameFiles != nullptr && frameFunctions != nullptr && frameLines != nullptr;
    // Example: frameCount 3 with frameLines null writes 0 frames, and frameCount -2 writes 0 as
    // well.
    const apr_int32_t frames = framesGiven && frameCount > 0 ? frameCount : 0;
    guarded("BufferOverflowException: Cannot send ExceptionEvent", [&] {
        ++eventCount_;
        header(EXCEPTION);
        buffer_->putInt(source);
        buffer_->putInt(tagId_);
        putText(message);
        putText(className);
        buffer_->putInt(frames);
        for (apr_int32_t i = 0; i < frames; ++i) {
            // Each frame text is cut at its first zero byte and at its length.
            putText(frameClasses[i].data, frameClasses[i].length);
            putText(frameFiles[i].data, frameFiles[i].length);
            putText(frameFunctions[i].data, frameFunctions[i].length);
            buffer_->putInt(frameLines[i]);
        }
        buffer_->putLong(tick);
        counter();
    });
}

void PhpEventSerializer::exceptionWithErrorType(apr_int32_t source, apr_int32_t errorType, const char* message,
                                                const char* className, const char* frameClass,
                                                const char* frameFile, const char* frameFunction, apr_int32_t line,
                                                apr_int64_t tick) {
    guarded("BufferOverflowException: Cannot send ExceptionEvent", [&] {
        ++eventCount_;
        header(EXCEPTION_WITH_ERROR_TYPE);
        buffer_->putInt(source);
        buffer_->putInt(tagId_);
        putText(message);
        putText(className);
        // Always exactly one frame, written from the single frame arguments.
        buffer_->putInt(1);
        putText(frameClass);
        putText(frameFile);
        putText(frameFunction);
        buffer_->putInt(line);
        buffer_->putLong(tick);
        counter();
        // The error type is the record's last field, after the counter.
        buffer_->putInt(errorType);
    });
}

void PhpEventSerializer::log(apr_int32_t loggerKind, apr_int32_t level, const char* message,
                             const char* loggerName, apr_int64_t tick) {
    guarded("BufferOverflowException: Cannot send LogEvent", [&] {
        ++eventCount_;
        header(LOG);
        buffer_->putInt(loggerKind);
        buffer_->putInt(tagId_);
        buffer_->putInt(level);
        putText(message);
        putText(loggerName);
        buffer_->putLong(tick);
        counter();
    });
}

void PhpEventSerializer::insertLink(apr_byte_t origin, apr_int64_t tick) {
    guarded("BufferOverflowException: Cannot send InsertLinkEvent", [&] {
        ++eventCount_;
        // Same layout as insertAsyncLink; only the record code differs.
        header(INSERT_LINK);
        buffer_->putInt(tagId_);
        buffer_->put(origin);
        buffer_->putLong(tick);
        counter();
    });
}

void PhpEventSerializer::insertAsyncLink(apr_byte_t origin, apr_int64_t tick) {
    guarded("BufferOverflowException: Cannot send InsertLinkEvent", [&] {
        ++eventCount_;
        // Same layout as insertLink; only the record code differs.
        header(INSERT_ASYNC_LINK);
        buffer_->putInt(tagId_);
        buffer_->put(origin);
        buffer_->putLong(tick);
        counter();
    });
}

void PhpEventSerializer::connectionPool(apr_int32_t tagId, apr_int32_t poolId, const TaggedString& host,
                                        const TaggedString& databaseName, const TaggedString& databaseType,
                                        const TaggedString& userName, const TaggedString& url) {
    // Non-null data of length 0: two fixed slots go out as empty texts of length 0, not as nulls
    // (-1).
    static const TaggedString empty = {"", 0, static_cast<apr_uint16_t>(UTF8)};
    guarded("BufferOverflowException: Cannot send ConnectionPoolEvent", [&] {
        header(CONNECTION_POOL);
        buffer_->putInt(tagId);
        // The fixed zero int32 fields around the pool id.
        buffer_->putInt(0);
        buffer_->putInt(poolId);
        buffer_->putInt(0);
        putTagged(host);
        putTagged(databaseName);
        putTagged(databaseType);
        putTagged(empty);
        // The url is written before the user name, unlike the parameter order; the reader expects
        // this order.
        putTagged(url);
        putTagged(userName);
        buffer_->putInt(CONNECTION_POOL_KIND);
        putTagged(empty);
    });
}

// ---- the autosensor's report ----

void writeAutosensorSnapshot(util::Log* log, technology::ws::ReportPool* reportPool, apr_int32_t revision,
                             const AbstractByteBuffer& snapshot) {
    (void)log;  // nothing is guarded here: the caller hears of an overflow
    // The report is given back when this scope ends, also when a put throws, so an overflow leaves
    // no report held.
    technology::ws::AutoReport report(reportPool);
    AbstractByteBuffer* buffer = report->beginLiadk();
    buffer->putInt(PhpEventSerializer::AUTOSENSOR_SNAPSHOT);
    buffer->putLong(static_cast<apr_int64_t>(reportPool->getSlaveAgentId()));
    buffer->putInt(revision);
    // Copies the snapshot from the start of its storage up to its position, so bytes past the
    // position are not sent.
    buffer->put(snapshot.array(), snapshot.position());
    report->endReport();
}
