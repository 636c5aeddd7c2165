/*
 * Encodes and decodes the agent's binary reports in one reusable byte buffer. To write, a report
 * is opened with a version, a placeholder size and an id. Fields or attribute items are then
 * appended, the size is patched in, and the finished bytes go to the sink. An overflow inside an
 * attribute closes the report, so it is never sent half-written. To receive, the buffer's storage
 * is lent out for a datagram and its length set; parse then decodes one report at the buffer
 * position through bounds-checked cursors. It calls the matching visitor method and moves past the
 * report.
 */
#include "technology/ws/ReportProtocol.h"

#include <cstring>

#include "technology/ws/ReportSink.h"
#include "technology/ws/SubAgentProperties.h"
#include "util/Blob.h"
#include "util/Exceptions.h"
#include "util/Log.h"

namespace technology {
namespace ws {

using agent::communication::AbstractByteBuffer;
using agent::communication::Buffer;

namespace {

// Every wire string starts with this tag; the reader rejects any other.
constexpr int16_t STRING_TAG = Buffer::CCSID_UTF8;
// Tag and int32 length in front of every wire string.
constexpr uint32_t STRING_HEADER = 6;
// Used as the length limit of NUL-terminated writes, so only the buffer's room bounds them.
constexpr apr_uint32_t NO_LIMIT = 0xFFFFFFFFu;

const char* const INCOMPLETE = "Buffer does not contain complete message";
const char* const FIELD_UNDERFLOW = "Report ends inside a field";

// Reads big-endian values between two offsets of a block and never past the second: every
// read checks its whole width first.
class Cursor {
public:
    // Position and end are offsets into data; callers pass end no smaller than position, so left()
    // cannot wrap.
    Cursor(const apr_byte_t* data, uint32_t position, uint32_t end) : data_(data), position_(position), end_(end) {}

    uint32_t position() const { return position_; }
    uint32_t left() const { return end_ - position_; }

    // The check runs before any byte is read, so a failing read leaves the position unchanged.
    void need(uint64_t n) const {
        if (n > left()) {
            throw Buffer::BufferUnderflowException(FIELD_UNDERFLOW, position_, end_);
        }
    }

    uint8_t getByte() {
        need(1);
        return data_[position_++];
    }

    int16_t getShort() {
        need(2);
        const apr_byte_t* p = data_ + position_;
        position_ += 2;
        // Worked example: bytes 0xFF 0xFE give 0xFFFE, which the casts turn into -2.
        return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
    }

    int32_t getInt() {
        need(4);
        const apr_byte_t* p = data_ + position_;
        position_ += 4;
        return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                                    (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
    }

    int64_t getLong() {
        // Two big-endian halves; casting each through uint32_t keeps a negative low half from
        // sign-extending into the high bits. Bytes 00 00 00 01 00 00 00 02 give 0x100000002.
        uint64_t high = static_cast<uint32_t>(getInt());
        uint64_t low = static_cast<uint32_t>(getInt());
        return static_cast<int64_t>((high << 32) | low);
    }

    // n bytes in place; n has been checked against what is left.
    const char* take(uint32_t n) {
        need(n);
        const char* bytes = reinterpret_cast<const char*>(data_ + position_);
        position_ += n;
        return bytes;
    }

    // Tag and length of a UTF-8 string; the length is checked against what is left.
    int32_t getStringHeader() {
        // getShort has already consumed the tag, so a mismatch throws with the cursor two bytes
        // further on.
        if (getShort() != STRING_TAG) {
            throw Buffer::UTFDataFormatException("CCSID_UTF8 mismatch");
        }
        int32_t n = getInt();
        // Zero and negative lengths (the empty and null forms) need no bytes. A positive one must
        // fit in what is left, or an underflow is thrown before take.
        if (n > 0) {
            need(static_cast<uint32_t>(n));
        }
        return n;
    }

    // A string of its exact length; the null and empty forms give the empty text.
    util::String getString() {
        int32_t n = getStringHeader();
        if (n <= 0) {
            return util::String();
        }
        // Copies exactly n bytes, so any embedded zero bytes stay in the text.
        return util::String(take(static_cast<uint32_t>(n)), n);
    }

    // The NUL-terminated form of attribute items, handed on as a pointer into the block: its
    // zero byte must lie inside the report.
    const char* getTerminatedString() {
        int32_t n = getStringHeader();
        if (n <= 0) {
            // An empty or null string cannot hold the required zero byte.
            throw util::ConnectionError(ReportProtocol::PARSE_ERROR, "Unterminated string in attribute item");
        }
        const char* text = take(static_cast<uint32_t>(n));
        // The zero byte must be the last counted byte, so the text ends inside the report and the
        // visitor can read it as a C string.
        if (text[n - 1] != '\0') {
            throw util::ConnectionError(ReportProtocol::PARSE_ERROR, "Unterminated string in attribute item");
        }
        return text;
    }

private:
    const apr_byte_t* data_;
    uint32_t position_;
    uint32_t end_;
};

void replaceHighBytes(char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            text[i] = '?';
        }
    }
}

// Both proxy-exit texts that must be UTF-8: a failing one is logged with its bytes and made
// ASCII.
void checkProxyText(util::Log* log, util::String& text, const char* what) {
    if (ReportProtocol::isValidUTF8(text.c_str(), text.length())) {
        return;
    }
    if (log != nullptr && log->isEnabled(util::Log::WARNING)) {
        // Builds a dump with two hex digits and a space per byte; bytes 41 FF give "41 ff ".
        util::String dump;
        for (int i = 0; i < text.length(); ++i) {
            util::String one;
            one.format("%02x ", static_cast<unsigned>(static_cast<unsigned char>(text.c_str()[i])));
            dump.append(one.c_str());
        }
        // The what argument is the log format; its single %s receives the dump.
        log->log(util::Log::WARNING, what, dump.c_str());
    }
    // Repaired only after logging, so the dump shows the original bytes.
    replaceHighBytes(text.getBuffer(), static_cast<size_t>(text.length()));
}

}  // namespace

ReportProtocol::ReportProtocol(util::Log* log, ReportSink* sink)
    : buffer_(BUFFER_SIZE), log_(log), sink_(sink), open_(false), finishedSize_(0) {
    // A limit of 0 leaves the buffer empty for reading until receiveBuffer or setReceivedLength
    // sets a length.
    buffer_.setLimit(0);
}

ReportProtocol::~ReportProtocol() = default;

// ---- writing ----

void ReportProtocol::beginReport(int16_t reportId) {
    // The state is cleared before anything is written, so a report whose header write throws stays
    // closed and cannot be sent.
    finishedSize_ = 0;
    open_ = false;
    buffer_.clear();
    buffer_.putInt(PROTOCOL_VERSION);
    // The mark points at the size slot, so finishReport can return to it with reset.
    buffer_.mark();
    // Placeholder size, patched by finishReport; it counts every byte from the version on.
    buffer_.putInt(0);
    buffer_.putShort(reportId);
    open_ = true;
}

void ReportProtocol::finishReport() {
    // The position is the whole report length. A type-0 report with no attributes is 4 + 4 + 2 + 8
    // = 18 bytes.
    finishedSize_ = buffer_.position();
    // After reset and the size write, the position sits just past the size field rather than at
    // the end, so the send relies on finishedSize_.
    buffer_.reset();
    buffer_.putInt(static_cast<apr_int32_t>(finishedSize_));
    open_ = false;
}

void ReportProtocol::sendReport() {
    // A report that is not open (never begun, already sent, or closed by an overflow) is not sent,
    // so a second end call sends nothing.
    if (!open_) {
        return;
    }
    finishReport();
    if (sink_ != nullptr) {
        // The sink gets the bytes from the start of the array, version included.
        sink_->send(buffer_.array(), static_cast<size_t>(finishedSize_));
    }
}

// Each of report types 0 to 3 opens with one long; attribute items follow until the matching end
// call sends the report.
void ReportProtocol::beginReportType0(int64_t value) {
    beginReport(REPORT_TYPE0);
    buffer_.putLong(value);
}

void ReportProtocol::endReportType0() { sendReport(); }

void ReportProtocol::beginReportType1(int64_t value) {
    beginReport(REPORT_TYPE1);
    buffer_.putLong(value);
}

void ReportProtocol::endReportType1() { sendReport(); }

void ReportProtocol::beginReportType2(int64_t value) {
    beginReport(REPORT_TYPE2);
    buffer_.putLong(value);
}

void ReportProtocol::endReportType2() { sendReport(); }

void ReportProtocol::beginReportType3(int64_t value) {
    beginReport(REPORT_TYPE3);
    buffer_.putLong(value);
}

void ReportProtocol::endReportType3() { sendReport(); }

// Tag, exact byte count (embedded zero bytes included) and the bytes.
void ReportProtocol::putExactUTF8(const util::String& text) {
    const uint32_t n = static_cast<uint32_t>(text.length());
    // Checked first in 64 bits so a long text cannot wrap the sum; nothing is written when the
    // string does not fit.
    if (static_cast<uint64_t>(n) + STRING_HEADER > buffer_.remaining()) {
        throw Buffer::BufferOverflowException("buffer overflow: putUTF8");
    }
    buffer_.putShort(STRING_TAG);
    buffer_.putInt(static_cast<apr_int32_t>(n));
    // The exact count is written, so embedded zero bytes go through; getString on the reading side
    // takes the same count.
    buffer_.put(reinterpret_cast<const apr_byte_t*>(text.c_str()), n);
}

void ReportProtocol::writeReportType9(const ReportType9Record& record) {
    beginReport(REPORT_TYPE9);
    // The field order here must match the parse case for this id.
    for (int64_t value : record.longs) buffer_.putLong(value);
    for (int32_t value : record.ints) buffer_.putInt(value);
    sendReport();
}

void ReportProtocol::writeProxyExit(const ProxyExitRecord& record) {
    beginReport(REPORT_PROXY_EXIT);
    try {
        for (int64_t value : record.longs) buffer_.putLong(value);
        for (int32_t value : record.ints) buffer_.putInt(value);
        // The order uri, query, text is the order parse reads them in.
        putExactUTF8(record.uri);
        putExactUTF8(record.query);
        putExactUTF8(record.text);
        buffer_.putInt(record.last);
    } catch (...) {
        // A later end operation must not send the half-written report.
        open_ = false;
        // The exception still reaches the caller, with the report already closed.
        throw;
    }
    sendReport();
}

void ReportProtocol::writeSubAgentProperties(const SubAgentProperties& properties) {
    beginReport(REPORT_SUBAGENT_PROPERTIES);
    try {
        // The count is taken once, so the logged count and the written count agree with the pairs
        // that follow.
        const int32_t count = static_cast<int32_t>(properties.properties.size());
        const bool finer = log_ != nullptr && log_->isEnabled(util::Log::FINER);
        if (finer) {
            log_->log(util::Log::FINER, "sending sub agent properties: property count = %d", count);
        }
        buffer_.putLong(properties.slaveAgentId);
        putExactUTF8(properties.name);
        buffer_.putInt(count);
        for (const auto& entry : properties.properties) {
            if (finer) {
                log_->log(util::Log::FINER, "new property: %s - %s", entry.first.c_str(), entry.second.c_str());
            }
            putExactUTF8(entry.first);
            putExactUTF8(entry.second);
        }
        // The values come after the pairs, which is where parse reads them.
        for (int64_t value : properties.values) buffer_.putLong(value);
    } catch (...) {
        open_ = false;
        throw;
    }
    sendReport();
}

void ReportProtocol::writeReportType5(const ReportType5Record& record) {
    beginReport(REPORT_TYPE5);
    // Four groups in this order; the REPORT_TYPE5 case in parse reads them the same way.
    for (int64_t value : record.longs1) buffer_.putLong(value);
    for (int32_t value : record.ints1) buffer_.putInt(value);
    for (int64_t value : record.longs2) buffer_.putLong(value);
    for (int32_t value : record.ints2) buffer_.putInt(value);
    sendReport();
}

void ReportProtocol::writeSubAgentState(int64_t slaveAgentId, const int32_t* state) {
    beginReport(REPORT_SUBAGENT_STATE);
    buffer_.putLong(slaveAgentId);
    // A null state is written as 0.
    buffer_.putInt(state != nullptr ? *state : 0);
    sendReport();
}

void ReportProtocol::logOverflow(uint64_t itemSize) {
    if (log_ != nullptr && log_->isEnabled(util::Log::SEVERE)) {
        // itemSize is the estimated size of the item that did not fit; position and limit are the
        // buffer's at the moment of failure.
        log_->log(util::Log::SEVERE, "ReportProtocol: BufferOverflowException. Position: %d, Limit: %d, Tried to write %d bytes",
                  static_cast<int>(buffer_.position()), static_cast<int>(buffer_.limit()), static_cast<int>(itemSize));
    }
}

// Each attribute item is a type byte, a key short and a value. Items are written only to an open
// report. An overflow anywhere in the item logs the estimate and closes the report, so its end
// call sends nothing. Other exceptions propagate.
template <typename Write>
void ReportProtocol::addAttribute(uint8_t type, int16_t key, uint64_t itemSize, Write write) {
    if (!open_) {
        return;
    }
    try {
        buffer_.put(static_cast<apr_byte_t>(type));
        buffer_.putShort(key);
        write();
    } catch (const Buffer::BufferOverflowException&) {
        logOverflow(itemSize);
        open_ = false;
    }
}

// The NUL-terminated form, made ASCII in place: no copy of the text.
void ReportProtocol::putLenientString(const char* text) {
    // The string's bytes begin after its 6-byte tag and length, so a write at position 40 puts the
    // bytes at 46.
    const apr_uint32_t start = buffer_.position() + STRING_HEADER;
    buffer_.putNullTerminatedUTF8(text, NO_LIMIT);
    if (text != nullptr) {
        // Only the copy in the buffer is made ASCII; the caller's text is left unchanged.
        replaceHighBytes(reinterpret_cast<char*>(buffer_.array() + start), buffer_.position() - start);
    }
}

void ReportProtocol::addStringAttribute(int16_t key, const char* text) {
    // Estimate for the overflow log: the text length plus 3 for the type byte and key.
    const uint64_t size = (text != nullptr ? std::strlen(text) : 0) + 3;
    addAttribute(ITEM_STRING, key, size, [&] { putLenientString(text); });
}

void ReportProtocol::addCheckedStringAttribute(int16_t key, const char* text) {
    if (!open_) {
        return;
    }
    // A valid or null text is written unchanged. An invalid one is logged and then written through
    // the lenient path, which strips high bytes.
    if (isValidUTF8(text)) {
        const uint64_t size = (text != nullptr ? std::strlen(text) : 0) + 3;
        addAttribute(ITEM_STRING, key, size, [&] { buffer_.putNullTerminatedUTF8(text, NO_LIMIT); });
        return;
    }
    if (log_ != nullptr && log_->isEnabled(util::Log::WARNING)) {
        log_->log(util::Log::WARNING, "Unexpected invalid UTF-8 '%s' => discarding non-ASCII chars", text);
    }
    // addAttribute checks that the report is open again on this path.
    addStringAttribute(key, text);
}

void ReportProtocol::addStringPairAttribute(int16_t key, const char* first, const char* second) {
    const uint64_t size =
        (first != nullptr ? std::strlen(first) : 0) + (second != nullptr ? std::strlen(second) : 0) + 3;
    // Both strings are one item, so an overflow in the second still closes the whole report.
    addAttribute(ITEM_STRING_PAIR, key, size, [&] {
        putLenientString(first);
        putLenientString(second);
    });
}

void ReportProtocol::addLongAttribute(int16_t key, int64_t value) {
    // 11 = type byte, key and 8 value bytes.
    addAttribute(ITEM_LONG, key, 11, [&] { buffer_.putLong(value); });
}

void ReportProtocol::addIntAttribute(int16_t key, int32_t value) {
    // 7 = type byte, key and 4 value bytes.
    addAttribute(ITEM_INT, key, 7, [&] { buffer_.putInt(value); });
}

void ReportProtocol::addBlobAttribute(int16_t key, const util::Blob& blob) {
    const uint64_t length = static_cast<uint64_t>(blob.getLength());
    addAttribute(ITEM_BLOB, key, length + 5, [&] {
        // A length beyond int32 cannot go in the length field. It is thrown as an overflow so
        // addAttribute closes the report as for any other item.
        if (length > 0x7FFFFFFFu) {
            throw Buffer::BufferOverflowException("blob too big");
        }
        buffer_.putInt(static_cast<apr_int32_t>(length));
        buffer_.put(blob.getData(), static_cast<apr_uint32_t>(length));
    });
}

AbstractByteBuffer* ReportProtocol::beginLiadk() {
    beginReport(REPORT_LIADK);
    // The caller writes raw bytes straight into the buffer after the header, and endReport sends
    // them.
    return &buffer_;
}

void ReportProtocol::flushLiadkIfFull() {
    // Below the reserve, the current report is sent and a fresh one begun, so the caller keeps
    // writing into the same buffer.
    if (buffer_.remaining() < LIADK_RESERVE) {
        endReport();
        beginLiadk();
    }
}

void ReportProtocol::endReport() { sendReport(); }

// ---- UTF-8 check ----

bool ReportProtocol::isValidUTF8(const char* text) {
    // A null text counts as valid.
    return text == nullptr || isValidUTF8(text, std::strlen(text));
}

bool ReportProtocol::isValidUTF8(const char* text, size_t length) {
    if (text == nullptr) {
        return true;
    }
    // pending counts the continuation bytes still owed to the current lead byte.
    int pending = 0;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (pending > 0) {
            // Worked example: E2 82 AC starts a three-byte form with pending 2, and the two
            // 10xxxxxx bytes bring it back to 0.
            if ((c & 0xC0) != 0x80) {
                return false;
            }
            --pending;
            continue;
        }
        if (c < 0x80) {
            continue;
        }
        // C0 and C1 can only start overlong two-byte forms, and bytes from F5 up would lead past
        // U+10FFFF, so they fail at once.
        if (c == 0xC0 || c == 0xC1 || c >= 0xF5) {
            return false;
        }
        if ((c & 0xE0) == 0xC0) {
            pending = 1;
        } else if ((c & 0xF0) == 0xE0) {
            pending = 2;
        } else if ((c & 0xF8) == 0xF0) {
            pending = 3;
        } else {
            // A continuation byte where none is expected.
            return false;
        }
    }
    // A sequence cut off at the end leaves pending above 0 and fails.
    return pending == 0;
}

// ---- reading ----

int32_t ReportProtocol::parse(RequestVisitor* visitor, uint32_t* remaining) {
    // Zeroed first, so every path that throws leaves *remaining at 0.
    if (remaining != nullptr) {
        *remaining = 0;
    }
    const uint32_t start = buffer_.position();
    const uint32_t limit = buffer_.limit();
    const apr_byte_t* data = buffer_.array();
    // The header cursor may read up to the received limit, because the report's own end is not yet
    // known.
    Cursor header(data, start, limit);

    const int32_t version = header.getInt();
    if (version != PROTOCOL_VERSION) {
        throw util::ConnectionError(PARSE_ERROR, "Wrong protocol version number: %d received (%d expected)", version,
                                    PROTOCOL_VERSION);
    }
    // The size counts from the version on, as finishReport wrote it.
    const int32_t size = header.getInt();
    // The id follows the size: a smaller report cannot even hold its header.
    if (size < static_cast<int32_t>(HEADER_SIZE)) {
        throw util::ConnectionError(PARSE_ERROR, "Invalid package size: %d", size);
    }
    // Without a visitor, the size is returned after only the header checks; the buffer position is
    // not moved.
    if (visitor == nullptr) {
        if (log_ != nullptr && log_->isEnabled(util::Log::FINE)) {
            log_->log(util::Log::FINE, "Skipping event for inactive sink");
        }
        return size;
    }
    // Summed in 64 bits so a large size cannot wrap past the check. With start 0, size 30 and
    // limit 20 this throws the incomplete message.
    if (static_cast<uint64_t>(start) + static_cast<uint32_t>(size) > limit) {
        throw Buffer::BufferUnderflowException(INCOMPLETE, start, limit);
    }
    const uint32_t end = start + static_cast<uint32_t>(size);
    // From here reads stop at the report's own end, so no field can reach into the next report of
    // the datagram.
    Cursor in(data, header.position(), end);
    const int16_t id = in.getShort();

    switch (id) {
        case REPORT_TYPE0:
        case REPORT_TYPE1:
        case REPORT_TYPE2:
        case REPORT_TYPE3: {
            const int64_t value = in.getLong();
            switch (id) {
                case REPORT_TYPE0: visitor->beginReportType0(value); break;
                case REPORT_TYPE1: visitor->beginReportType1(value); break;
                case REPORT_TYPE2: visitor->beginReportType2(value); break;
                default: visitor->beginReportType3(value); break;
            }
            // Attribute items fill the rest of the report, and the loop ends exactly at its end.
            while (in.left() > 0) {
                // Kept so the error can name the item's offset from the report start.
                const uint32_t itemStart = in.position();
                try {
                    const uint8_t type = in.getByte();
                    const int16_t key = in.getShort();
                    switch (type) {
                        case ITEM_INT: {
                            const int32_t v = in.getInt();
                            visitor->addIntAttribute(key, v);
                            break;
                        }
                        case ITEM_LONG: {
                            const int64_t v = in.getLong();
                            visitor->addLongAttribute(key, v);
                            break;
                        }
                        case ITEM_STRING: {
                            const char* text = in.getTerminatedString();
                            visitor->addCheckedStringAttribute(key, text);
                            break;
                        }
                        case ITEM_STRING_PAIR: {
                            const char* first = in.getTerminatedString();
                            const char* second = in.getTerminatedString();
                            visitor->addStringPairAttribute(key, first, second);
                            break;
                        }
                        case ITEM_BLOB: {
                            const int32_t n = in.getInt();
                            if (n < 0 || static_cast<uint32_t>(n) > in.left()) {
                                throw util::ConnectionError(PARSE_ERROR, "Inconsistent blob");
                            }
                            util::Blob blob(in.take(static_cast<uint32_t>(n)), static_cast<size_t>(n));
                            visitor->addBlobAttribute(key, blob);
                            break;
                        }
                        default:
                            throw util::ConnectionError(PARSE_ERROR, "Invalid data type: %d", static_cast<int>(type));
                    }
                } catch (const Buffer::BufferUnderflowException&) {
                    throw util::ConnectionError(PARSE_ERROR, "Attribute item at offset %u crosses the end of the report",
                                                itemStart - start);
                }
            }
            switch (id) {
                case REPORT_TYPE0: visitor->endReportType0(); break;
                case REPORT_TYPE1: visitor->endReportType1(); break;
                case REPORT_TYPE2: visitor->endReportType2(); break;
                default: visitor->endReportType3(); break;
            }
            break;
        }
        case REPORT_LIADK: {
            AbstractByteBuffer* target = visitor->beginLiadk();
            // The raw bytes end where the report ends, whatever follows in the datagram.
            const uint32_t n = in.left();
            if (target == nullptr || n > target->capacity()) {
                throw util::ConnectionError("Oversize REPORT_LIADK, not enough buffer space to process it");
            }
            const char* bytes = in.take(n);
            // Limit n and position 0 leave the target holding exactly the raw bytes; memmove also
            // copes with overlapping storage.
            target->setLimit(n);
            target->setPosition(0);
            if (n > 0) {
                std::memmove(target->array(), bytes, n);
            }
            // endReport then hands the copied bytes on through the visitor.
            visitor->endReport();
            break;
        }
        case REPORT_TYPE5: {
            ReportType5Record record;
            for (int64_t& value : record.longs1) value = in.getLong();
            for (int32_t& value : record.ints1) value = in.getInt();
            for (int64_t& value : record.longs2) value = in.getLong();
            for (int32_t& value : record.ints2) value = in.getInt();
            visitor->writeReportType5(record);
            break;
        }
        case REPORT_SUBAGENT_PROPERTIES: {
            SubAgentProperties record;
            record.slaveAgentId = in.getLong();
            record.name = in.getString();
            const int32_t count = in.getInt();
            // Every pair takes two string headers at least: a count beyond that is a lie.
            if (count < 0 || static_cast<uint64_t>(count) * 2 * STRING_HEADER > in.left()) {
                throw util::ConnectionError(PARSE_ERROR, "Invalid property count: %d", count);
            }
            const bool finer = log_ != nullptr && log_->isEnabled(util::Log::FINER);
            if (finer) {
                log_->log(util::Log::FINER, "receiving sub agent properties: : slaveAgentId = %lx, property count = %d",
                          static_cast<unsigned long>(record.slaveAgentId), count);
            }
            for (int32_t i = 0; i < count; ++i) {
                util::String key = in.getString();
                util::String value = in.getString();
                if (finer) {
                    log_->log(util::Log::FINER, "received new property: %s - %s", key.c_str(), value.c_str());
                }
                record.properties.put(key, value);
            }
            for (int64_t& value : record.values) value = in.getLong();
            visitor->writeSubAgentProperties(record);
            break;
        }
        case REPORT_SUBAGENT_STATE: {
            const int64_t slaveAgentId = in.getLong();
            const int32_t state = in.getInt();
            // The state is passed as the address of a local, valid only during the call.
            visitor->writeSubAgentState(slaveAgentId, &state);
            break;
        }
        case REPORT_TYPE9: {
            ReportType9Record record;
            for (int64_t& value : record.longs) value = in.getLong();
            for (int32_t& value : record.ints) value = in.getInt();
            visitor->writeReportType9(record);
            break;
        }
        case REPORT_PROXY_EXIT: {
            ProxyExitRecord record;
            for (int64_t& value : record.longs) value = in.getLong();
            for (int32_t& value : record.ints) value = in.getInt();
            record.uri = in.getString();
            record.query = in.getString();
            record.text = in.getString();
            record.last = in.getInt();
            // Only uri and query are checked and repaired; text is passed on as read.
            checkProxyText(log_, record.uri,
                           "ReportProtocol::parse: URI in proxy exit contains invalid UTF-8 => discarding non-ASCII chars: %s");
            checkProxyText(log_, record.query,
                           "ReportProtocol::parse: Query string in proxy exit contains invalid UTF-8 => discarding "
                           "non-ASCII chars: %s");
            visitor->writeProxyExit(record);
            break;
        }
        default:
            throw util::ConnectionError(PARSE_ERROR, "Received package with invalid header report id %d and size %d",
                                        static_cast<int>(id), size);
    }
    // The position moves past the report only on success; after a throw it stays at the report
    // start.
    buffer_.setPosition(end);
    // Worked example: limit 100 and end 60 leave 40 bytes for the next call to parse.
    if (remaining != nullptr) {
        *remaining = limit - end;
    }
    return size;
}

// ---- receiving ----

apr_byte_t* ReportProtocol::receiveBuffer(uint32_t* capacity) {
    // Hands out the whole storage for one datagram; the caller fills it and then gives the
    // received length to setReceivedLength.
    buffer_.resetStorageLength();
    buffer_.setLimit(buffer_.capacity());
    buffer_.reset();
    if (capacity != nullptr) {
        *capacity = buffer_.capacity();
    }
    return buffer_.array();
}

void ReportProtocol::setReceivedLength(uint32_t n) {
    // Limit n bounds what parse may read, and position 0 makes it start at the first report.
    buffer_.setLimit(n);
    buffer_.setPosition(0);
}

void ReportProtocol::trimReceiveBuffer() { buffer_.trimToLimit(); }

void ReportProtocol::clearReceiveBuffer() {
    // Position and limit 0 leave an empty buffer, as after construction.
    buffer_.setPosition(0);
    buffer_.setLimit(0);
}

// Back to the first report for another parse; the limit keeps the received length.
void ReportProtocol::rewind() { buffer_.setPosition(0); }

}  // namespace ws
}  // namespace technology
