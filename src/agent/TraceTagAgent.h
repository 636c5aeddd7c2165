#ifndef BX_AGENT_TRACETAGAGENT_H
#define BX_AGENT_TRACETAGAGENT_H

#include <apr.h>

namespace util {
class Log;
}

namespace agent {

// What a trace tag needs of the agent that owns it: the ids it stamps into tags, the source of
// tag ids and the log its refusals go to. The agent that talks to the collector itself
// (BaseAgent) provides it; tests provide their own.
class TraceTagAgent {
public:
    virtual ~TraceTagAgent() = default;

    // The agent id; in tags its bits are an int32.
    virtual apr_uint32_t getAgentId() = 0;
    // The id of the server the agent is connected to; -1 when it has none.
    virtual apr_int32_t getServerId() = 0;
    // The agent's tag-id counter: an atomic increment that answers the value before it.
    virtual apr_int32_t nextTagId() = 0;
    // May be null.
    virtual util::Log* getLog() const = 0;

protected:
    TraceTagAgent() = default;
    TraceTagAgent(const TraceTagAgent&) = default;
    TraceTagAgent& operator=(const TraceTagAgent&) = default;
};

}  // namespace agent

#endif
