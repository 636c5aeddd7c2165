/*
 * Forwards each put of the write-buffer interface to the wrapped event, adding only the mapping of
 * text limits and a lenient text form. All room and length bookkeeping stays in the event.
 */
#include "agent/communication/EventBufferBridge.h"

#include <cstring>

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/EventBuffer.h"

namespace agent {
namespace communication {

namespace {

apr_int32_t textLimit(apr_uint32_t requested) noexcept {
    // 0xFFFFFFFF and anything above the int32 range fall back to 32767. A smaller request passes
    // as it is, so 40 stays 40, and 0 gives length 0 for any non-null text.
    if (requested == 0xFFFFFFFFu || requested > static_cast<apr_uint32_t>(INT32_MAX)) {
        return EventBufferBridge::DEFAULT_TEXT_LIMIT;
    }
    return static_cast<apr_int32_t>(requested);
}

}  // namespace

// Only the bytes from the start of the source's array up to its position are taken, whatever its
// limit.
void EventBufferBridge::put(AbstractByteBuffer& source) { event_->putBytes(source.array(), source.position()); }

void EventBufferBridge::put(apr_byte_t value) { event_->put(value); }

void EventBufferBridge::put(const apr_byte_t* bytes, apr_uint32_t length) { event_->putBytes(bytes, length); }

void EventBufferBridge::putBool(bool value) { event_->put(static_cast<apr_byte_t>(value ? 1 : 0)); }

void EventBufferBridge::putShort(apr_int16_t value) { event_->putShort(value); }

void EventBufferBridge::putInt(apr_int32_t value) { event_->putInt(value); }

void EventBufferBridge::putLong(apr_int64_t value) { event_->putLong(value); }

void EventBufferBridge::putFloat(float value) { event_->putFloat(value); }

void EventBufferBridge::putDouble(double value) { event_->putDouble(value); }

void EventBufferBridge::putUTF8(const char* text, apr_uint32_t maxChars) {
    event_->putUTF8(text, textLimit(maxChars));
}

void EventBufferBridge::putUTF16(const apr_uint16_t* units, apr_uint32_t maxUnits) {
    event_->putUTF16(units, textLimit(maxUnits));
}

void EventBufferBridge::putString(const TaggedString* record) { event_->putTaggedString(record); }

void EventBufferBridge::skip(apr_uint32_t length) { event_->skip(length); }

void EventBufferBridge::putASCIILenient(const char* text) {
    putASCIILenient(text, text == nullptr ? 0 : static_cast<apr_uint32_t>(std::strlen(text)));
}

void EventBufferBridge::putASCIILenient(const char* text, apr_uint32_t length) {
    event_->putShort(Buffer::CCSID_UTF8);
    // Unlike putUTF8, empty text here gives the null form -1 rather than length 0.
    if (text == nullptr || length == 0) {
        event_->putInt(-1);
        return;
    }
    // Checked before the length, so an oversized text leaves only the CCSID short behind when the
    // exception leaves.
    if (length > EventBuffer::MAX_EVENT_LENGTH) {
        throw Buffer::BufferOverflowException("text longer than an event");
    }
    event_->putInt(static_cast<apr_int32_t>(length));
    // Each byte is its own put, so the text may cross buffer boundaries.
    for (apr_uint32_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        event_->put(c >= 0x80 ? static_cast<apr_byte_t>('?') : c);
    }
}

}  // namespace communication
}  // namespace agent
