#ifndef BX_AGENT_COMMUNICATION_EVENTBUFFERBRIDGE_H
#define BX_AGENT_COMMUNICATION_EVENTBUFFERBRIDGE_H

#include "agent/communication/WriteBuffer.h"

namespace agent {
namespace communication {

class EventBuffer;

// The byte-buffer write interface on top of an event being written, so that attachments can
// serialise themselves into an event. Every put goes to the event's first buffer; the bridge
// does not own the event. It has no position or room of its own: those all answer 0.
class EventBufferBridge : public WriteBuffer {
public:
    // Texts of putUTF8 and putUTF16 without a limit stop at this many characters or units.
    static constexpr apr_int32_t DEFAULT_TEXT_LIMIT = 32767;

    explicit EventBufferBridge(EventBuffer* event) noexcept : event_(event) {}

    apr_uint32_t position() const override { return 0; }
    apr_uint32_t limit() const override { return 0; }
    apr_uint32_t capacity() const override { return 0; }
    apr_uint32_t remaining() const override { return 0; }

    // The source's bytes written so far (from its start up to its position), as a byte array.
    void put(AbstractByteBuffer& source) override;
    void put(apr_byte_t value) override;
    void put(const apr_byte_t* bytes, apr_uint32_t length) override;
    void putBool(bool value) override;
    void putShort(apr_int16_t value) override;
    void putInt(apr_int32_t value) override;
    void putLong(apr_int64_t value) override;
    void putFloat(float value) override;
    void putDouble(double value) override;
    // maxChars counts characters; 0xFFFFFFFF means the default limit.
    void putUTF8(const char* text, apr_uint32_t maxChars) override;
    void putUTF16(const apr_uint16_t* units, apr_uint32_t maxUnits) override;
    void putString(const TaggedString* record) override;
    void skip(apr_uint32_t length) override;
    // Tagged UTF-8 with every byte >= 0x80 as '?'; null or empty text gives the null form.
    void putASCIILenient(const char* text) override;
    void putASCIILenient(const char* text, apr_uint32_t length) override;

private:
    EventBuffer* event_;
};

}  // namespace communication
}  // namespace agent

#endif
