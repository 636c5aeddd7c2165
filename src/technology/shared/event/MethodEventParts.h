#ifndef BX_TECHNOLOGY_SHARED_EVENT_METHODEVENTPARTS_H
#define BX_TECHNOLOGY_SHARED_EVENT_METHODEVENTPARTS_H

#include <apr.h>

#include "agent/communication/event/ArgumentValue.h"
#include "util/ArrayList.h"

namespace agent {
class Attachment;
namespace communication {
class EventBuffer;
}  // namespace communication
}  // namespace agent

namespace technology {
namespace shared {
namespace event {

// The parts that method entry, exit and exception events share: argument values and the
// attachments with their bit set.
typedef util::ArrayList<agent::communication::event::ArgumentValue> ArgumentValueList;
typedef util::ArrayList<agent::Attachment*> AttachmentList;

// One byte, the type with its top bit cleared, then the value as the type says.
void writeArgumentValue(agent::communication::EventBuffer& event,
                        const agent::communication::event::ArgumentValue& value);

// The OR of 1 << (type AND 63) over the attachments; 0 for none. Null entries count for nothing.
apr_uint64_t attachmentBitSet(const AttachmentList* attachments) noexcept;

// The words of a bit set: one int32 while it fits in 31 bits, else the low half with bit 31
// set and then the high half. Answers the number of words (1 or 2).
int attachmentBitSetWords(apr_uint64_t bits, apr_int32_t words[2]) noexcept;

// Every attachment's own block, in list order, written through a bridge on the event.
void writeAttachmentBlocks(agent::communication::EventBuffer& event, const AttachmentList* attachments);

// The bit set's words in one run (after the leading int32, when there is one, in the same
// run), then every attachment's block.
void writeAttachments(agent::communication::EventBuffer& event, const apr_int32_t* leading,
                      const AttachmentList* attachments);

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
