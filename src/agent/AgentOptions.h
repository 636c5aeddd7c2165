#ifndef BX_AGENT_AGENTOPTIONS_H
#define BX_AGENT_AGENTOPTIONS_H

#include "agent/BaseAgentOptions.h"

// The agent-option group: every option whose name begins with "option" is kept as text, for
// the agent core to hand on (the instrumentation handshake sends the pending set).
// Global by design, like the other option groups.
class AgentOptions : public BaseAgentOptions {
public:
    explicit AgentOptions(util::Log* log);
    ~AgentOptions() override;

    // Every name is accepted; the group keeps the text and applies nothing itself.
    bool acceptOption(const util::String& name, const util::String& value, void* target) override;
};

#endif
