#ifndef BX_AGENT_BUILDINFO_H
#define BX_AGENT_BUILDINFO_H

#include <cstdint>

#include "util/String.h"

namespace agent {

// The build's own stamp, and what an outer bootstrap library handed to this library through
// its exports. The handed-over values are written once at load time, before the module starts,
// and read afterwards.
class BuildInfo {
public:
    // The version every handshake announces: 7.2.0.1697.
    static int getMajorVersion();
    static int getMinorVersion();
    static int getRevision();
    static int getBuildNumber();
    static const char* getVersionString();
    // The target platform: "Linux", "x86", 64.
    static const char* getOsName();
    static const char* getArchitecture();
    static int getBits();
    // When and from what this build was made: "2018.10.04", "Oct  4 2018" (two blanks before
    // the day), "15:09:55", source revision "810176".
    static const char* getBuildDateDotted();
    static const char* getBuildDate();
    static const char* getBuildTime();
    static const char* getSourceRevision();
    // The maker's lines of the start-up banner. Name and address are settings of the build
    // (BX_VENDOR_URL, BX_COPYRIGHT); the name is "Brennoxil".
    static const char* getCopyright();
    static const char* getVendorName();
    static const char* getVendorUrl();

    static void setBootstrapVersion(int major, int minor, int revision, int build);
    static bool isBootstrapped();
    static void getBootstrapVersion(int* major, int* minor, int* revision, int* build);
    // "%d.%d.%d.%d" of the handed-over version.
    static util::String getBootstrapVersionString();

    static void setWaitConsumed(int64_t microseconds);
    static bool hasWaitConsumed();
    static int64_t getWaitConsumed();

    // A null path is stored as the empty text.
    static void setAgentCorePath(const char* path);
    static bool hasAgentCorePath();
    // Meaningful only when hasAgentCorePath() is true.
    static const util::String& getAgentCorePath();
};

}  // namespace agent

#endif
