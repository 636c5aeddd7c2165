#ifndef BX_AGENT_CONFIG_LOGDEFAULTS_H
#define BX_AGENT_CONFIG_LOGDEFAULTS_H

#include <cstdint>

#include "util/Log.h"
#include "util/String.h"

namespace agent {
namespace config {

// The log settings every reader of an ini file or option string starts from: the agent's
// option table and host block, the loader's hand-over and the web-server sub-agent.
//
// A "logfilesize" below the minimum is treated apart on purpose: the agent replaces it by the
// default and warns, since its log is already open to say so; the sub-agent reads the size
// before its log exists, where nothing could report a replacement, so it takes the minimum,
// the nearest size it may use.
struct LogDefaults {
    static constexpr int64_t FILE_SIZE = 10485760;  // 10 MiB
    static constexpr int64_t MIN_FILE_SIZE = 65536;  // 64 KiB
    static constexpr int32_t FILE_LEVEL = util::Log::INFO;
    // The sub-agent writes nothing to the console unless asked; the agent's console follows
    // its file level unless asked (that is decided where the options are applied).
    static constexpr int32_t SUB_AGENT_CONSOLE_LEVEL = util::Log::NONE;

    // The file of a log in a "logfilepath" directory: directory + "/" + baseName + ".log".
    static util::String fileIn(const util::String& directory, const util::String& baseName) {
        util::String path = util::String::copyOf(directory);
        path.append('/').append(baseName).append(".log");
        return path;
    }
};

}  // namespace config
}  // namespace agent

#endif
