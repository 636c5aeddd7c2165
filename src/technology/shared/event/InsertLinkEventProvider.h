#ifndef BX_TECHNOLOGY_SHARED_EVENT_INSERTLINKEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_INSERTLINKEVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"

namespace agent {
class BaseAgent;
}  // namespace agent

namespace technology {
namespace shared {
namespace event {

// Type 36: a link to another path; type 37 (InsertAsyncLinkEventProvider) the same for an
// asynchronous call; type 72 (InsertCustomLinkEventProvider) adds a custom tag.
//   int32 tagId, int32 entryTagHopCount, int32 exitTagHopCount (together); byte
//   taggingSensorId; int64 tickCount (0 means now).
class InsertLinkEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 36;

    struct Arguments {
        apr_int32_t tagId;
        apr_int32_t entryTagHopCount;
        apr_int32_t exitTagHopCount;
        apr_byte_t taggingSensorId;
        apr_int64_t tickCount;
    };

    // agent: the clock for "now" and the debug line; may be null (now is then 0).
    explicit InsertLinkEventProvider(agent::BaseAgent* agent) noexcept : agent_(agent) {}

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;

protected:
    // The link part; answers the tick count written.
    apr_int64_t writeLink(agent::communication::EventBuffer& event, const Arguments& arguments) const;
    agent::BaseAgent* agent_;
};

class InsertAsyncLinkEventProvider : public InsertLinkEventProvider {
public:
    static constexpr apr_int32_t TYPE = 37;

    explicit InsertAsyncLinkEventProvider(agent::BaseAgent* agent) noexcept : InsertLinkEventProvider(agent) {}

    apr_int32_t getType() const noexcept override { return TYPE; }
};

// Type 72: the link, then int32 linkType, int32 tagSize and the tag's raw bytes. A size of 0
// or less, or a missing tag, writes size 0 and no bytes.
class InsertCustomLinkEventProvider : public InsertLinkEventProvider {
public:
    static constexpr apr_int32_t TYPE = 72;

    struct Arguments : InsertLinkEventProvider::Arguments {
        apr_int32_t linkType;
        apr_int32_t tagSize;
        const void* tag;
    };

    explicit InsertCustomLinkEventProvider(agent::BaseAgent* agent) noexcept : InsertLinkEventProvider(agent) {}

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
