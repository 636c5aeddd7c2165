#ifndef BX_TECHNOLOGY_SHARED_EVENT_METRICSEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_METRICSEVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"
#include "util/HashMap.h"
#include "util/String.h"

namespace technology {
namespace shared {
namespace event {

// Type 94: a set of metric values.
//   byte kind; int32 entry count (0 and nothing more without a map); per entry its int32 and
//   int64, or int32 -1 and int64 -1 for an entry without a record.
// The map is read under its lock, since other threads may change it.
class MetricsEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 94;

    struct Record {
        apr_int32_t id;
        apr_int64_t value;
    };
    // Records are not owned by the map.
    typedef util::HashMap<util::String, const Record*> MetricMap;

    struct Arguments {
        apr_byte_t kind;
        const MetricMap* metrics;  // may be null
    };

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
