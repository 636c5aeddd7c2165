#ifndef BX_TECHNOLOGY_SHARED_EVENT_COMPILATIONTIMEEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_COMPILATIONTIMEEVENTPROVIDER_H

#include "agent/communication/TaggedString.h"
#include "agent/communication/event/EventProvider.h"

namespace technology {
namespace shared {
namespace event {

// Type 83: time spent compiling. int32 value; int64 first, second, third; a text (a missing
// record goes out as CCSID 0 and length -1).
class CompilationTimeEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 83;

    struct Arguments {
        apr_int32_t value;
        apr_int64_t first;
        apr_int64_t second;
        apr_int64_t third;
        const agent::communication::TaggedString* text;
    };

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
