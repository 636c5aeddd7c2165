#ifndef BX_AGENT_LOADBALANCINGCLIENT_H
#define BX_AGENT_LOADBALANCINGCLIENT_H

#include <cstdint>

#include "agent/Client.h"

namespace agent {

// The short-lived channel that asks a collector for the current collector groups before the
// instrumentation channel starts connecting. It has a shorter handshake of its own, hands the
// groups to the configuration (which stores them in the collector peer list file) and closes
// again. One object per question, used by one thread.
class LoadBalancingClient : public Client {
public:
    static constexpr int32_t REQUEST_LOAD_BALANCING = 38;
    static constexpr int32_t STATUS_NO_COLLECTOR = 11;

    explicit LoadBalancingClient(BaseAgent* agent);
    ~LoadBalancingClient() override;

    int32_t getClientType() override { return TYPE_LOAD_BALANCING; }

    // Tries each configured end point once, moving on after each failure (across groups): 0
    // once a collector answered (with or without groups), 11 without any collector, otherwise
    // the code of the last failure.
    int32_t readLoadBalancing(bool storeToFile);
    // After a reply 200: the groups, handed to the configuration, then the acknowledgement.
    // A failure is logged and the groups are dropped; the configuration keeps its list.
    void readCollectorGroups(bool storeToFile);
};

}  // namespace agent

#endif
