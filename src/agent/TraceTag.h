#ifndef BX_AGENT_TRACETAG_H
#define BX_AGENT_TRACETAG_H

#include <cstdint>

namespace agent {

class BaseAgent;

// The trace tag of an agent that reports to the collector itself: one per thread of the
// agent, kept under the agent's thread-local key (BaseAgent::getOrCreateThreadTraceTag) and
// deleted when its thread ends. It takes its ids from the agent.
//
// So far it carries only what ties it to its agent; the path, numbering and conversion
// operations come with the trace-tag format.
class TraceTag {
public:
    // agentIdOverride: -1 takes the agent's own id.
    TraceTag(BaseAgent* agent, int32_t agentIdOverride);
    virtual ~TraceTag();

    TraceTag(const TraceTag&) = delete;
    TraceTag& operator=(const TraceTag&) = delete;

    BaseAgent* getAgent() const noexcept { return agent_; }
    // Tags alive in the process; for diagnostics.
    static int64_t getInstanceCount() noexcept;
    int32_t getAgentIdOverride() const noexcept { return agentIdOverride_; }

private:
    BaseAgent* agent_;
    int32_t agentIdOverride_;
};

}  // namespace agent

#endif
