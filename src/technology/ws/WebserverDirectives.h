#ifndef BX_TECHNOLOGY_WS_WEBSERVERDIRECTIVES_H
#define BX_TECHNOLOGY_WS_WEBSERVERDIRECTIVES_H

#include <cstdint>

#include "util/String.h"

namespace util {
class Log;
}

namespace agent {
namespace config {
class ConfigFile;
}
}  // namespace agent

namespace technology {
namespace ws {

// The web-server agent's settings from the master agent's ini file: where to send reports,
// which shared-memory file to attach and how large and accessible it is, and a few switches.
// Filled once at sub-agent start-up, read afterwards.
class WebserverDirectives {
public:
    static constexpr int32_t DEFAULT_HEAP_SIZE = 4194304;         // 4 MiB
    static constexpr int32_t MIN_HEAP_SIZE = 1048576;             // 1 MiB
    static constexpr int32_t HEAP_SIZE_LIMIT = 134217728;         // 128 MiB, itself refused
    static constexpr int32_t DEFAULT_PERMISSIONS = 0666;
    static constexpr int32_t MAX_PERMISSIONS = 0777;
    static constexpr uint16_t DEFAULT_PORT = 8001;

    WebserverDirectives();

    // Registers the web-server directives on the file, each below the root.
    static void registerKnownDirectives(agent::config::ConfigFile& iniFile);

    // Takes the settings from a read file; bad values are logged (the log may be null) and
    // replaced by their defaults. Raises agent::config::ConfigException when "name" is
    // missing; the shared-memory and port settings are set by then.
    void read(util::Log* log, const agent::config::ConfigFile& iniFile);

    util::String name;
    util::String server;
    util::String sharedMemoryFileName;
    int32_t sharedMemoryHeapSize;
    int32_t sharedMemoryPermissions;  // Unix mode bits
    uint16_t port;
    bool removeTag;
    bool compressInjectedResponse;
    bool handleInternalRedirects;
    util::String iisIncomingHeader;
    bool enableWebserverMetrics;
    util::String iisInjectionSpeedup;
    int64_t udpQueueLowWatermark;
    int64_t udpQueueHighWatermark;
};

}  // namespace ws
}  // namespace technology

#endif
