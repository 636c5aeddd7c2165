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

void ClientWebRequestAttachment::putText(communication::AbstractByteBuffer& buffer, const util::String& text) const {
    if (lenient_) {
        buffer.putASCIILenient(text.c_str());
    } else {
        buffer.putUTF8(text.c_str(), 0xffffffffu);
    }
}

void ClientWebRequestAttachment::write(communication::AbstractByteBuffer& buffer) const {
    buffer.putInt(0);
    putText(buffer, url_);
    putText(buffer, query_);
    buffer.putInt(0);
    putText(buffer, method_);
    buffer.putInt(statusCode_);
}

}  // namespace agent
