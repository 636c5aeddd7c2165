#ifndef BX_TECHNOLOGY_SHARED_EVENT_LOGEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_LOGEVENTPROVIDER_H

#include "agent/communication/TaggedString.h"
#include "agent/communication/event/EventProvider.h"

namespace technology {
namespace shared {
namespace event {

// Type 20: a log record.
//   int64 first, int64 second; int32 0 and the first text; int32 0 and the second text;
//   int32 third; int32 fourth, int32 fifth (together).
// A text with null data goes out as the null text (length -1).
class LogEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 20;

    struct Arguments {
        apr_int64_t first;
        apr_int64_t second;
        agent::communication::TaggedString text1;
        agent::communication::TaggedString text2;
        apr_int32_t third;
        apr_int32_t fourth;
        apr_int32_t fifth;
    };

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
