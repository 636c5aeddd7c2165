/*
 * Writes a database statement's aggregate event, whose records have layouts that depend on their
 * kind; the record counts themselves are not written, and the sub-agent id is ignored.
 */
#include "technology/shared/event/DBStatementAggregateEventProvider.h"

#include "agent/communication/EventBuffer.h"

namespace technology {
namespace shared {
namespace event {

bool DBStatementAggregateEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t,
                                              const Arguments& arguments) const {
    event.putInts(arguments.first, arguments.second, 0);
    // The whole statement: its byte length bounds its character count.
    if (arguments.statement == nullptr) {
        event.putUTF8(nullptr, 0);
    } else {
        event.putUTF8(arguments.statement->c_str(), arguments.statement->length());
    }
    event.putInt(arguments.value);
    event.put2Bytes(arguments.flag, 0);
    // A null array or a count of 0 or less writes nothing; kind 1 adds its kind and values[0],
    // kind 3 adds its kind and all three values, and kind 0 adds only the kind.
    for (apr_int16_t i = 0; arguments.aggregates != nullptr && i < arguments.aggregateCount; ++i) {
        const Aggregate& record = arguments.aggregates[i];
        event.putInt(record.kind);
        if (record.kind == 1) {
            event.putLong(record.values[0]);
        } else if (record.kind >= 2) {
            event.putLongs(record.values[0], record.values[1], record.values[2]);
        }
    }
    // Detail records add their int64 and two int32 only for a kind above 0; for example, kind 0
    // writes just the int32 kind.
    for (apr_int16_t i = 0; arguments.details != nullptr && i < arguments.detailCount; ++i) {
        const Detail& record = arguments.details[i];
        event.putInt(record.kind);
        if (record.kind > 0) {
            event.putLongAndInts(record.value, record.first, record.second);
        }
    }
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
