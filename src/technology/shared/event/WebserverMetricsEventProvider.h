#ifndef BX_TECHNOLOGY_SHARED_EVENT_WEBSERVERMETRICSEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_WEBSERVERMETRICSEVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"

namespace technology {
namespace shared {
namespace event {

// Type 80: the web server's metrics. Four int64; five int32; two int64; seven int32.
class WebserverMetricsEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 80;

    struct Arguments {
        apr_int64_t longs1[4];
        apr_int32_t ints1[5];
        apr_int64_t longs2[2];
        apr_int32_t ints2[7];
    };

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
