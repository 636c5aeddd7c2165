/*
 * Hands the log and the name "option" to the base group, and accepts every option without looking
 * at it.
 */
#include "agent/AgentOptions.h"

AgentOptions::AgentOptions(util::Log* log) : BaseAgentOptions(log, "option") {}

AgentOptions::~AgentOptions() = default;

bool AgentOptions::acceptOption(const util::String& /*name*/, const util::String& /*value*/, void* /*target*/) {
    return true;
}
