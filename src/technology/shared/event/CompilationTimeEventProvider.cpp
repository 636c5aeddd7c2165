/*
 * Writes the compilation-time fields in declaration order, one int, three longs, then the tagged
 * text; the sub-agent id is ignored and the write always succeeds.
 */
#include "technology/shared/event/CompilationTimeEventProvider.h"

#include "agent/communication/EventBuffer.h"

namespace technology {
namespace shared {
namespace event {

bool CompilationTimeEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t,
                                         const Arguments& arguments) const {
    event.putInt(arguments.value);
    event.putLong(arguments.first);
    event.putLong(arguments.second);
    event.putLong(arguments.third);
    event.putTaggedString(arguments.text);
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
