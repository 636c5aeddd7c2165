/*
 * Resets and writes the outgoing side of a web request. reset returns both lists and the header
 * pairs to the pool and restores the initial numbers. writeTo, shared by both write overloads,
 * puts the block the class comment describes.
 */
#include "agent/WebRequestExitAttachment.h"

#include "agent/communication/AbstractByteBuffer.h"

namespace agent {

WebRequestExitAttachment::WebRequestExitAttachment(bool lenient)
    : WebRequestAttachment(lenient), firstList_(16), secondList_(16), longs_{-1, -1, -1}, ints_{-1, -1, 0, -1, -1},
      lastLong_(-1) {
    WebRequestExitAttachment::reset();
    setLenient(lenient);
}

WebRequestExitAttachment::~WebRequestExitAttachment() {
    releasePairs(firstList_);
    releasePairs(secondList_);
}

void WebRequestExitAttachment::reset() {
    resetHeaders();
    releasePairs(firstList_);
    releasePairs(secondList_);
    for (apr_int64_t& value : longs_) {
        value = -1;
    }
    // These are the constructor's initial values: only e3 starts at 0, and the others start at -1.
    const apr_int32_t initial[INT_FIELDS] = {-1, -1, 0, -1, -1};
    for (int i = 0; i < INT_FIELDS; ++i) {
        ints_[i] = initial[i];
    }
    lastLong_ = -1;
}

template <typename Buffer>
void WebRequestExitAttachment::writeTo(Buffer& buffer) const {
    // The order is e3, e1, e2; e4, e5 and the longs are kept but never written.
    buffer.putInt(ints_[2]);
    buffer.putInt(ints_[0]);
    buffer.putInt(ints_[1]);
    // The first list follows the lenient flag, while the second is always UTF-8.
    putParameterPairs(buffer, firstList_, true);
    putParameterPairs(buffer, secondList_, false);
    buffer.putUTF8(nullptr, 0xffffffffu);
    buffer.putUTF8(nullptr, 0xffffffffu);
    putHeaderPairs(buffer, getHeaders());
}

void WebRequestExitAttachment::write(communication::AbstractByteBuffer& buffer) const { writeTo(buffer); }

void WebRequestExitAttachment::write(communication::WriteBuffer& buffer) const { writeTo(buffer); }

}  // namespace agent
