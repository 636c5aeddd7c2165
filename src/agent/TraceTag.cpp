#include "agent/TraceTag.h"

#include <atomic>

namespace agent {

namespace {

std::atomic<int64_t> gInstances(0);

}  // namespace

TraceTag::TraceTag(BaseAgent* agent, int32_t agentIdOverride) : agent_(agent), agentIdOverride_(agentIdOverride) {
    ++gInstances;
}

TraceTag::~TraceTag() { --gInstances; }

int64_t TraceTag::getInstanceCount() noexcept { return gInstances.load(); }

}  // namespace agent
