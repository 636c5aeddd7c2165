/*
 * Writes the type-20 log record in one fixed order with no branches: two int64 values, each text
 * with an int32 0 before it, then three int32 values. The sub-agent id is ignored and the write
 * always returns true.
 */
#include "technology/shared/event/LogEventProvider.h"

#include "agent/communication/EventBuffer.h"

namespace technology {
namespace shared {
namespace event {

bool LogEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t, const Arguments& arguments) const {
    event.putLong(arguments.first);
    event.putLong(arguments.second);
    event.putInt(0);
    event.putTaggedString(arguments.text1.data, arguments.text1.length, static_cast<apr_int16_t>(arguments.text1.ccsid));
    event.putInt(0);
    event.putTaggedString(arguments.text2.data, arguments.text2.length, static_cast<apr_int16_t>(arguments.text2.ccsid));
    event.putInt(arguments.third);
    event.putInts(arguments.fourth, arguments.fifth);
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
