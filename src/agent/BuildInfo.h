#ifndef BX_AGENT_BUILDINFO_H
#define BX_AGENT_BUILDINFO_H

#include <cstdint>

#include "util/String.h"

namespace agent {

// What an outer bootstrap library handed to this library through its exports. Written once at
// load time, before the module starts; read afterwards.
class BuildInfo {
public:
    static void setBootstrapVersion(int major, int minor, int revision, int build);
    static bool isBootstrapped();
    static void getBootstrapVersion(int* major, int* minor, int* revision, int* build);
    // "%d.%d.%d.%d" of the handed-over version.
    static util::String getBootstrapVersionString();

    static void setWaitConsumed(int64_t microseconds);
    static bool hasWaitConsumed();
    static int64_t getWaitConsumed();

    static void setAgentCorePath(const char* path);
    static bool hasAgentCorePath();
    // Meaningful only when hasAgentCorePath() is true.
    static const util::String& getAgentCorePath();
};

}  // namespace agent

#endif
