// Entry points of the PHP agent builds. Every one is a boundary the host (PHP or the bootstrap
// library) calls: nothing may escape from them.
#include <cstdint>

#include "agent/BuildInfo.h"
#include "technology/ws/WebserverAgentPathsImpl.h"

#define BX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Until the extension core is in place, the module entry is absent and PHP refuses the module.
void* moduleEntry() { return nullptr; }

}  // namespace

BX_EXPORT void* get_module() {
    try {
        return moduleEntry();
    } catch (...) {
        return nullptr;
    }
}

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

BX_EXPORT void setBootstrapAgentPath(const char* path) {
    try {
        technology::ws::WebserverAgentPathsImpl::setBootstrapAgentPath(path);
    } catch (...) {
    }
}

// The engine's executor saved when the hook is installed; the bootstrap library reads it.
extern "C" {
#if BX_PHP_API >= 55
__attribute__((visibility("default"))) void (*original_zend_execute_ex)(void*) = nullptr;
#else
__attribute__((visibility("default"))) void (*original_zend_execute)(void*) = nullptr;
#endif
}
