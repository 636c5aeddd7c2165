#include "technology/shared/event/MetricsEventProvider.h"

#include "agent/communication/EventBuffer.h"
#include "util/AutoLock.h"
#include "util/Lock.h"

namespace technology {
namespace shared {
namespace event {

bool MetricsEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t,
                                 const Arguments& arguments) const {
    event.put(arguments.kind);
    const MetricMap* metrics = arguments.metrics;
    if (metrics == nullptr) {
        event.putInt(0);
        return true;
    }
    // Count and walk under one hold of the lock, so the count matches the entries.
    util::AutoLock<util::Lock> guard(metrics->getLock());
    event.putInt(static_cast<apr_int32_t>(metrics->size()));
    for (const MetricMap::Entry& entry : *metrics) {
        if (entry.value == nullptr) {
            event.putInt(-1);
            event.putLong(-1);
        } else {
            event.putInt(entry.value->id);
            event.putLong(entry.value->value);
        }
    }
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
