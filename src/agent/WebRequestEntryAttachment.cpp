/*
 * Fills, resets and writes the incoming side of a web request. The constructor and reset give
 * every field its initial value and return the parameter and header pairs to the pool. writeTo
 * lays out the block in the order the class comment gives, and both write overloads call it, so
 * one body serves both buffer types.
 */
#include "agent/WebRequestEntryAttachment.h"

#include "agent/communication/AbstractByteBuffer.h"

namespace agent {

WebRequestEntryAttachment::WebRequestEntryAttachment(bool lenient)
    : WebRequestAttachment(lenient),
      flagByte_(1),
      firstInt_(-1),
      secondInt_(-1),
      parameters_(16),
      unwrittenLong_(-1),
      unwrittenInt_(-1),
      incomingTag_(noIncomingTag()),
      trailingInt_(-1),
      trailingLong1_(-1),
      trailingLong2_(-1) {
    // Called qualified so that this class's own reset runs; the lenient flag is stored after it.
    WebRequestEntryAttachment::reset();
    setLenient(lenient);
}

WebRequestEntryAttachment::~WebRequestEntryAttachment() { releasePairs(parameters_); }

void WebRequestEntryAttachment::reset() {
    resetHeaders();
    releasePairs(parameters_);
    requestUri_ = util::String();
    query_ = util::String();
    clientAddress_ = util::String();
    traceTagHeader_ = util::String();
    unwrittenText1_ = util::String();
    requestMethod_ = util::String();
    serverName_ = util::String();
    flagByte_ = 1;
    unwrittenText2_ = util::String();
    firstInt_ = -1;
    secondInt_ = -1;
    // These fields are reset too, although writeTo never puts them.
    unwrittenLong_ = -1;
    unwrittenInt_ = -1;
    incomingTag_ = noIncomingTag();
    trailingInt_ = -1;
    trailingLong1_ = -1;
    trailingLong2_ = -1;
}

template <typename Buffer>
void WebRequestEntryAttachment::writeTo(Buffer& buffer) const {
    buffer.put(static_cast<apr_byte_t>(1));
    putUtf8(buffer, clientAddress_);
    buffer.putInt(0);
    putText(buffer, requestMethod_);
    buffer.putInt(0);
    putText(buffer, requestUri_);
    // An empty query goes out as the null text rather than as an empty text.
    if (query_.isEmpty()) {
        buffer.putUTF8(nullptr, 0xffffffffu);
    } else {
        putText(buffer, query_);
    }
    putText(buffer, traceTagHeader_);
    buffer.put(flagByte_);
    buffer.putInt(firstInt_);
    buffer.putInt(secondInt_);
    // Parameter names and values follow the lenient flag, while the headers below are always
    // UTF-8.
    putParameterPairs(buffer, parameters_, true);
    buffer.putInt(0);
    putHeaderPairs(buffer, getHeaders());
    putText(buffer, serverName_);
}

void WebRequestEntryAttachment::write(communication::AbstractByteBuffer& buffer) const { writeTo(buffer); }

void WebRequestEntryAttachment::write(communication::WriteBuffer& buffer) const { writeTo(buffer); }

}  // namespace agent
