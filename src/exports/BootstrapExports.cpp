// Entry points that every agent library and the bootstrap library export alike: an outer
// bootstrap hands over its version, the wait it already spent and the paths it chose. Each is a
// boundary a host calls, so nothing may escape from them. The deliverables force these into
// their link (see bx_export_map).
#include <cstdint>

#include "agent/BuildInfo.h"
#include "exports/Export.h"
#include "technology/ws/WebserverAgentPathsImpl.h"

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
