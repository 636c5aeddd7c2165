#ifndef BX_TECHNOLOGY_SHARED_EVENT_STARTROOTPATHEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_STARTROOTPATHEVENTPROVIDER_H

#include "agent/communication/TaggedString.h"
#include "agent/communication/event/EventProvider.h"

namespace agent {
class BaseAgent;
}  // namespace agent

namespace technology {
namespace shared {
namespace event {

// Type 38: a new root path.
//   byte flag; int32 tagId, int32 value (together); the tag info text; the second text; int64
//   tickCount (0 means now); int32 cross[0] and, when it is not -1, cross[1..3] (together);
//   the custom tag: byte 0 when its length is 0, byte 1 and the text when its CCSID is not 0,
//   else byte 2, int32 length and the raw bytes.
class StartRootPathEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 38;

    struct Arguments {
        apr_int32_t tagId;
        agent::communication::TaggedString tagInfo;
        apr_byte_t flag;
        apr_int32_t value;
        agent::communication::TaggedString text;
        apr_int64_t tickCount;
        apr_int32_t cross[4];
        // A text (CCSID set) or raw bytes (CCSID 0); length 0: none.
        agent::communication::TaggedString customTag;
    };

    // agent: the clock for "now" and the debug line; may be null (now is then 0).
    explicit StartRootPathEventProvider(agent::BaseAgent* agent) noexcept : agent_(agent) {}

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;

private:
    agent::BaseAgent* agent_;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
