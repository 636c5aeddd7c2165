#ifndef BX_TECHNOLOGY_SHARED_EVENT_DBSTATEMENTAGGREGATEEVENTPROVIDER_H
#define BX_TECHNOLOGY_SHARED_EVENT_DBSTATEMENTAGGREGATEEVENTPROVIDER_H

#include "agent/communication/event/EventProvider.h"
#include "util/String.h"

namespace technology {
namespace shared {
namespace event {

// Type 82: a database statement's aggregated figures.
//   int32 first, int32 second, int32 0 (together); the statement as UTF-8 (all of it); int32
//   value; two bytes, the flag and 0; the aggregates: per record int32 kind, then one int64 for
//   kind 1, three int64 (together) for kind 2 and above, nothing for kind 0 or below; the
//   details: per record int32 kind and, for kind above 0, the int64 and the two int32
//   (together). The two record counts are not written; a negative count writes no record.
class DBStatementAggregateEventProvider : public agent::communication::event::EventProvider {
public:
    static constexpr apr_int32_t TYPE = 82;

    struct Aggregate {
        apr_int32_t kind;
        apr_int64_t values[3];
    };
    struct Detail {
        apr_int32_t kind;
        apr_int64_t value;
        apr_int32_t first;
        apr_int32_t second;
    };

    struct Arguments {
        apr_int32_t first;
        apr_int32_t second;
        const util::String* statement;  // null: the null text
        apr_int32_t value;
        apr_byte_t flag;
        const Aggregate* aggregates;
        apr_int16_t aggregateCount;
        const Detail* details;
        apr_int16_t detailCount;
    };

    apr_int32_t getType() const noexcept override { return TYPE; }
    using EventProvider::write;
    bool write(agent::communication::EventBuffer& event, apr_int32_t subAgentId, const Arguments& arguments) const;
};

}  // namespace event
}  // namespace shared
}  // namespace technology

#endif
