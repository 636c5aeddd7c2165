#include "technology/zagent/ZAgentService.h"

#include <cstdio>

namespace technology {
namespace zagent {

// The relay bootstrap is being built: until it lands the service is not available.
void* getZAgentService(int, char**) noexcept {
    std::fprintf(stderr, "getZAgentService: the relay service is not available in this build\n");
    return nullptr;
}

void releaseZAgentService(void*) noexcept {}

Bootstrap* getZAgentBootstrap() { return nullptr; }

}  // namespace zagent
}  // namespace technology
