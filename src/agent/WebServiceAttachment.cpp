/*
 * Serializes a web-service call record. Both write overloads go through one template that puts the
 * three texts as UTF-8 wire strings, then the request and response sizes as int32 and the single
 * byte, always in that order.
 */
#include "agent/WebServiceAttachment.h"

#include "agent/communication/AbstractByteBuffer.h"

namespace agent {

WebServiceAttachment::WebServiceAttachment() : requestSize_(-1), responseSize_(-1), byte_(0) {
    // reset leaves byte_ alone, so the byte_(0) initializer is the only thing that gives it a
    // value.
    WebServiceAttachment::reset();
}

void WebServiceAttachment::reset() {
    location_ = util::String();
    function_ = util::String();
    third_ = util::String();
    requestSize_ = -1;
    responseSize_ = -1;
}

template <typename Buffer>
void WebServiceAttachment::writeTo(Buffer& buffer) const {
    buffer.putUTF8(location_.c_str(), 0xffffffffu);
    buffer.putUTF8(function_.c_str(), 0xffffffffu);
    buffer.putUTF8(third_.c_str(), 0xffffffffu);
    buffer.putInt(requestSize_);
    buffer.putInt(responseSize_);
    buffer.put(byte_);
}

void WebServiceAttachment::write(communication::AbstractByteBuffer& buffer) const { writeTo(buffer); }

void WebServiceAttachment::write(communication::WriteBuffer& buffer) const { writeTo(buffer); }

}  // namespace agent
