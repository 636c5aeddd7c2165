#include "technology/shared/event/MethodEntryEventProvider.h"

#include "agent/communication/EventBuffer.h"
#include "technology/shared/event/ProviderAgent.h"
#include "util/Log.h"

namespace technology {
namespace shared {
namespace event {

namespace {

unsigned bitCount(apr_uint32_t bits) noexcept {
    unsigned n = 0;
    for (; bits != 0; bits &= bits - 1) {
        ++n;
    }
    return n;
}

}  // namespace

bool MethodEntryEventProvider::write(agent::communication::EventBuffer& event, apr_int32_t subAgentId,
                                     const Arguments& arguments) const {
    event.putLong(arguments.methodId);
    event.putInt(arguments.serialNo);
    event.putLongs(arguments.tickCount, arguments.cpuTime);

    // The bit set says which parameters were captured; it is only sent with exactly one value
    // per bit, so a reader never takes a value for the wrong parameter.
    const ArgumentValueList* values = arguments.arguments;
    const apr_uint32_t bitSet = static_cast<apr_uint32_t>(arguments.argumentsBitSet);
    if (values != nullptr && !values->isEmpty() && values->size() == bitCount(bitSet)) {
        event.putVarint32(bitSet);
        for (const agent::communication::event::ArgumentValue& value : *values) {
            writeArgumentValue(event, value);
        }
    } else {
        event.putVarint32(0);
    }

    event.putInts(arguments.tagId, arguments.tagHopCount);
    writeAttachments(event, nullptr, arguments.attachments);

    if (util::Log* log = eventLog(agent_)) {
        log->log(util::Log::DEBUG,
                 "add MethodEntry event: subAgentId = 0x%08x, serialNo = %d, tagId =%d, tagHopCount = %d, "
                 "tickCount = %ld, cpuTime = %ld, argumentsBitSet = 0x%08x",
                 subAgentId, arguments.serialNo, arguments.tagId, arguments.tagHopCount, arguments.tickCount,
                 arguments.cpuTime, arguments.argumentsBitSet);
    }
    return true;
}

}  // namespace event
}  // namespace shared
}  // namespace technology
