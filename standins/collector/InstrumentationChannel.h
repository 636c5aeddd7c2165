#ifndef BX_STANDINS_COLLECTOR_INSTRUMENTATIONCHANNEL_H
#define BX_STANDINS_COLLECTOR_INSTRUMENTATIONCHANNEL_H

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CollectorServer.h"

namespace collector {

// How the collector finishes the instrumentation channel's handshake and answers its requests.
struct InstrumentationScript {
    // Sent to a first connection (mode 2) after the agent's properties: the tick source.
    int32_t timerKind = 0;
    int32_t timerCounter = 0;
    // The collector's property set, sent after the last reply.
    std::vector<std::pair<std::string, std::string>> properties;
    // What follows a reply 403: four int32 values and eight blobs, ready-made.
    std::string recoveryData;
    // Request 27: the reply, then (on 200) the count and the ids as given; rawPseudoMethods,
    // when set, is sent instead of count and ids (for broken or hostile counts).
    Reply pseudoMethodsReply;
    std::vector<int32_t> pseudoMethods;
    std::string rawPseudoMethods;
    // Requests 34 and 39.
    Reply subAgentReply;
    Reply subAgentStatusReply;
    // Request 28, query form: the four answer bytes.
    std::string collectorDataAnswer = std::string("\x01\x00\x01\x00", 4);
};

// The instrumentation channel (client type 101) of the collector stand-in: the last part of its
// handshake (the agent's properties, the timer choice on a first connection, the agent's
// frequency and ticks, the final reply with the recovery exchange it may start, the collector's
// properties) and a request handler for each of its requests that parses the whole body:
// 9 recovery information, 13 bit set, 27 pseudo methods, 28 collector data, 31 property update,
// 34 sub-agent registration, 39 sub-agent status. The final reply is the handshake script's
// (setHandshakeScript with type 101); a refusing one ends the conversation.
//
// Recorded fields: "frequency", "ticks", "update.count" with "update.key"/"update.value" per
// pair, "bitset.kind" and "bitset" (bit count; the bytes as text), "pseudo.a", "collector.form"
// and its values, "subagent.id", "subagent.count" with "subagent.key"/"subagent.value",
// "status.a"/"status.b", "recovery.values" and "recovery.blob" (length per blob).
//
// Every CollectorServer has one (CollectorServer::instrumentation).
class InstrumentationChannel {
public:
    static constexpr int32_t CLIENT_TYPE = 101;

    explicit InstrumentationChannel(CollectorServer& server);

    void setScript(const InstrumentationScript& script);
    InstrumentationScript script() const;

    // The pairs of the n-th property update (request 31) over all connections, in order.
    static std::vector<std::pair<std::string, std::string>> updates(const CollectorServer& server, size_t n = 0);
    // The value under key in the n-th property update; empty when absent.
    static std::string updateValue(const CollectorServer& server, const std::string& key, size_t n = 0);

    // Four int32 values and eight blobs in the form a reply 403 carries.
    static std::string encodeRecovery(const int32_t (&values)[4], const std::vector<std::string>& blobs);

private:
    void finishHandshake(Session& session);

    CollectorServer& server_;
    mutable std::mutex mutex_;
    InstrumentationScript script_;
};

}  // namespace collector

#endif
