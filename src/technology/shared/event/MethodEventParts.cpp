/*
 * Shared encoders for method events. writeArgumentValue writes one value as a type byte followed
 * by that type's payload. writeAttachments builds the attachment bit set with attachmentBitSet,
 * splits it into one or two int32 words with attachmentBitSetWords, writes the words and then each
 * attachment's own block. Null lists and null list entries are skipped both when building the set
 * and when writing blocks.
 */
#include "technology/shared/event/MethodEventParts.h"

#include "agent/Attachment.h"
#include "agent/communication/EventBuffer.h"
#include "agent/communication/EventBufferBridge.h"

namespace technology {
namespace shared {
namespace event {

using agent::communication::EventBuffer;
using agent::communication::event::ArgumentValue;

void writeArgumentValue(EventBuffer& event, const ArgumentValue& value) {
    event.put(static_cast<apr_byte_t>(value.type & 0x7F));
    switch (value.type) {
        case 1:
        case 2:
        case 19:
            event.put(value.value.byteValue);
            break;
        case 3:
        case 8:
            event.putShort(value.value.shortValue);
            break;
        case 4:
            event.putDouble(value.value.doubleValue);
            break;
        case 5:
            event.putFloat(value.value.floatValue);
            break;
        case 6:
            event.putInt(value.value.intValue);
            break;
        case 7:
            event.putLong(value.value.longValue);
            break;
        case 17:
            // Type 17 is a string, written with its own length and CCSID.
            event.putTaggedString(value.value.data, value.length, value.ccsid);
            break;
        // Types not listed above write only the type byte, with no value after it.
        default:
            break;
    }
}

apr_uint64_t attachmentBitSet(const AttachmentList* attachments) noexcept {
    apr_uint64_t bits = 0;
    if (attachments == nullptr) {
        return bits;
    }
    for (const agent::Attachment* attachment : *attachments) {
        if (attachment != nullptr) {
            // The type is masked to 0..63 so the shift stays inside the 64-bit set; type 65 sets
            // bit 1, the same bit as type 1.
            bits |= static_cast<apr_uint64_t>(1) << (attachment->getType() & 63);
        }
    }
    return bits;
}

int attachmentBitSetWords(apr_uint64_t bits, apr_int32_t words[2]) noexcept {
    // Example: bits 0x5 go out as the single word 5, but 0x80000000 needs two words, 0x80000000
    // and 0, even though the high half is zero.
    if (bits <= 0x7FFFFFFF) {
        words[0] = static_cast<apr_int32_t>(bits);
        return 1;
    }
    // Bit 31 of the first word says that a second word follows.
    words[0] = static_cast<apr_int32_t>(static_cast<apr_uint32_t>(bits) | 0x80000000u);
    words[1] = static_cast<apr_int32_t>(static_cast<apr_uint32_t>(bits >> 32));
    return 2;
}

void writeAttachmentBlocks(EventBuffer& event, const AttachmentList* attachments) {
    if (attachments == nullptr) {
        return;
    }
    // One bridge wraps this event, and every attachment writes its block through it in list order.
    agent::communication::EventBufferBridge bridge(&event);
    for (const agent::Attachment* attachment : *attachments) {
        if (attachment != nullptr) {
            attachment->write(bridge);
        }
    }
}

void writeAttachments(EventBuffer& event, const apr_int32_t* leading, const AttachmentList* attachments) {
    apr_int32_t words[2];
    // The words are worked out before anything is written so the leading int32 and the words can
    // go out in a single putInts call.
    const bool oneWord = attachmentBitSetWords(attachmentBitSet(attachments), words) == 1;
    if (leading == nullptr) {
        if (oneWord) {
            event.putInt(words[0]);
        } else {
            event.putInts(words[0], words[1]);
        }
    } else if (oneWord) {
        // MethodExit passes its tag hop count as the leading value, giving two or three int32 in
        // one run.
        event.putInts(*leading, words[0]);
    } else {
        event.putInts(*leading, words[0], words[1]);
    }
    writeAttachmentBlocks(event, attachments);
}

}  // namespace event
}  // namespace shared
}  // namespace technology
