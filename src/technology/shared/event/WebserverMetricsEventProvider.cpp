/*
 * Writes the type 80 payload by walking the four fixed-size arrays of Arguments in declaration
 * order, so each group's count is its array bound; the sub-agent id is unused and success is
 * always reported.
 */
#include "technology/shared/event/WebserverMetricsEventProvider.h"

#include "agent/communication/EventBuffer.h"

namespace technology {
namespace shared {
namespace event {

bool WebserverMetricsEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t,
                                          const Arguments& arguments) const {
    for (apr_int64_t value : arguments.longs1) {
        event.putLong(value);
    }
    for (apr_int32_t value : arguments.ints1) {
        event.putInt(value);
    }
    for (apr_int64_t value : arguments.longs2) {
        event.putLong(value);
    }
    for (apr_int32_t value : arguments.ints2) {
        event.putInt(value);
    }
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
