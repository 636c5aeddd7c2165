/*
 * Writes an outgoing web request's URL, query, method and status into either kind of output buffer
 * through one template body. The lenient flag, fixed at construction and kept across reset, picks
 * how every text field is encoded.
 */
#include "agent/ClientWebRequestAttachment.h"

#include "agent/communication/AbstractByteBuffer.h"

namespace agent {

ClientWebRequestAttachment::ClientWebRequestAttachment(bool lenient) : statusCode_(0), lenient_(false) {
    ClientWebRequestAttachment::reset();
    lenient_ = lenient;
}

void ClientWebRequestAttachment::reset() {
    url_ = util::String();
    query_ = util::String();
    method_ = util::String();
    statusCode_ = 0;
}

template <typename Buffer>
void ClientWebRequestAttachment::putText(Buffer& buffer, const util::String& text) const {
    // Lenient mode writes text through putASCIILenient; otherwise it goes out as UTF-8 with
    // putUTF8.
    if (lenient_) {
        buffer.putASCIILenient(text.c_str());
    } else {
        buffer.putUTF8(text.c_str(), 0xffffffffu);
    }
}

template <typename Buffer>
void ClientWebRequestAttachment::writeTo(Buffer& buffer) const {
    buffer.putInt(0);
    putText(buffer, url_);
    putText(buffer, query_);
    buffer.putInt(0);
    putText(buffer, method_);
    buffer.putInt(statusCode_);
}

void ClientWebRequestAttachment::write(communication::AbstractByteBuffer& buffer) const { writeTo(buffer); }

void ClientWebRequestAttachment::write(communication::WriteBuffer& buffer) const { writeTo(buffer); }

}  // namespace agent
