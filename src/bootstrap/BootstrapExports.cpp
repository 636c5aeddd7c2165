// Entry points of the bootstrap library. Every one is a boundary a host calls: nothing may
// escape from them.
#include <cstdint>

#include "agent/BuildInfo.h"

#define BX_EXPORT extern "C" __attribute__((visibility("default")))

// Until the PHP entry can choose and load an agent build, PHP gets no module and refuses it.
BX_EXPORT void* get_module() { return nullptr; }

BX_EXPORT void setBootstrapped(int32_t major, int32_t minor, int32_t revision, int32_t build) {
    try {
        agent::BuildInfo::setBootstrapVersion(major, minor, revision, build);
    } catch (...) {
    }
}

BX_EXPORT void setWaitConsumed(int64_t microseconds) {
    try {
        agent::BuildInfo::setWaitConsumed(microseconds);
    } catch (...) {
    }
}

BX_EXPORT void setAgentCorePath(const char* path) {
    try {
        agent::BuildInfo::setAgentCorePath(path);
    } catch (...) {
    }
}
