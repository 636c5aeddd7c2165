/*
 * Shared machinery of the web-request attachments. Header and parameter pairs come from a pool
 * owned by each attachment and go back to it on release, so a reset attachment reuses them for the
 * next request. The templated writers put texts and pair lists into either buffer type; the
 * derived writers reach them through the explicit instantiations at the end.
 */
#include "agent/WebRequestAttachment.h"

#include "agent/communication/AbstractByteBuffer.h"

namespace agent {

namespace {
// Passed as the putUTF8 limit so that a UTF-8 text is written at any length.
const apr_uint32_t NO_LIMIT = 0xffffffffu;
}

// pairFactory_ is declared before pairPool_, so the factory exists before the pool is given its
// address.
WebRequestAttachment::WebRequestAttachment(bool lenient)
    : pairFactory_(), pairPool_(&pairFactory_, PAIR_POOL_CAPACITY, PAIR_POOL_LIMIT), headers_(16), lenient_(lenient) {}

// The body runs before the members are destroyed, so the pool is still there to take the header
// pairs back.
WebRequestAttachment::~WebRequestAttachment() { releasePairs(headers_); }

void WebRequestAttachment::addHeader(const char* name, const char* value) { addPair(headers_, name, value); }

void WebRequestAttachment::addPair(NameValueList& list, const char* name, const char* value) {
    NameValue* pair = pairPool_.acquire();
    // If copying a text or growing the list throws, the pair goes back to the pool before the
    // exception moves on, so no acquired pair is lost.
    try {
        pair->key = util::String(name);
        pair->value = util::String(value);
        list.add(pair);
    } catch (...) {
        pairPool_.release(pair);
        throw;
    }
}

void WebRequestAttachment::releasePairs(NameValueList& list) noexcept {
    for (NameValue* pair : list) {
        // A pair kept for reuse must not carry the last request's texts around.
        pair->key = util::String();
        pair->value = util::String();
        pairPool_.release(pair);
    }
    // After the loop the list's pointers belong to the pool, so they are dropped here.
    list.clear();
}

template <typename Buffer>
void WebRequestAttachment::putText(Buffer& buffer, const util::String& text) const {
    if (lenient_) {
        buffer.putASCIILenient(text.c_str());
    } else {
        buffer.putUTF8(text.c_str(), NO_LIMIT);
    }
}

template <typename Buffer>
void WebRequestAttachment::putUtf8(Buffer& buffer, const util::String& text) {
    buffer.putUTF8(text.c_str(), NO_LIMIT);
}

template <typename Buffer>
void WebRequestAttachment::putParameterPairs(Buffer& buffer, const NameValueList& list,
                                             bool lenientTexts) const {
    // Two pairs come out as: int32 2, name1, int32 1, value1, name2, int32 1, value2.
    buffer.putInt(static_cast<apr_int32_t>(list.size()));
    for (const NameValue* pair : list) {
        if (lenientTexts) {
            putText(buffer, pair->key);
        } else {
            putUtf8(buffer, pair->key);
        }
        buffer.putInt(1);
        if (lenientTexts) {
            putText(buffer, pair->value);
        } else {
            putUtf8(buffer, pair->value);
        }
    }
}

template <typename Buffer>
void WebRequestAttachment::putHeaderPairs(Buffer& buffer, const NameValueList& list) {
    // Unlike parameter pairs, there is no int32 1 between name and value.
    buffer.putInt(static_cast<apr_int32_t>(list.size()));
    for (const NameValue* pair : list) {
        putUtf8(buffer, pair->key);
        putUtf8(buffer, pair->value);
    }
}

// The writers of the derived attachments use these for both kinds of buffer.
#define BX_WEB_REQUEST_WRITERS(Buffer)                                                                    \
    template void WebRequestAttachment::putText(Buffer&, const util::String&) const;                       \
    template void WebRequestAttachment::putUtf8(Buffer&, const util::String&);                             \
    template void WebRequestAttachment::putParameterPairs(Buffer&, const NameValueList&, bool) const;      \
    template void WebRequestAttachment::putHeaderPairs(Buffer&, const NameValueList&);
// The templates are defined only in this file, so each buffer type the derived writers use needs
// its own line here, or their calls fail to link.
BX_WEB_REQUEST_WRITERS(communication::AbstractByteBuffer)
BX_WEB_REQUEST_WRITERS(communication::WriteBuffer)
#undef BX_WEB_REQUEST_WRITERS

}  // namespace agent
