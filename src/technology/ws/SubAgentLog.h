#ifndef BX_TECHNOLOGY_WS_SUBAGENTLOG_H
#define BX_TECHNOLOGY_WS_SUBAGENTLOG_H

#include <cstdint>

#include "agent/config/LogDefaults.h"
#include "util/String.h"

namespace agent {
namespace config {
class ConfigFile;
}
}  // namespace agent

namespace util {
class Log;
}

namespace technology {
namespace ws {

// The sub-agent names and configures its log from the master agent's ini file ("name",
// "logfilesize", "loglevel", "logfilepath", "consoleloglevel") and the agent location.

// The shared log defaults; a size below the minimum is raised to it (LogDefaults says why).
const int64_t SUB_AGENT_DEFAULT_LOG_FILE_SIZE = agent::config::LogDefaults::FILE_SIZE;
const int64_t SUB_AGENT_MIN_LOG_FILE_SIZE = agent::config::LogDefaults::MIN_FILE_SIZE;

// "bx_" + module name + "_" + the ini's "name" (empty when absent), then "_" + second name
// when there is one: bx_bxphpagent56_php1.
util::String buildLogFileName(const agent::config::ConfigFile& ini, const util::String& moduleName,
                              const util::String& secondName);

// "logfilesize" with its unit; 10 MiB when absent or unreadable, never below 64 KiB.
int64_t readLogFileSize(const agent::config::ConfigFile& ini);

// Size, file level (default info), console level (default none) and the log directory:
// "logfilepath" as it is, else the "log" directory two levels above the agent directory
// (/opt/app/agent/lib64 gives /opt/app/log), else empty.
void readLogSettings(const agent::config::ConfigFile& ini, const util::String& agentPath, util::String& logDirectory,
                     int64_t& size, int& level, int& consoleLevel);

// Sets the file <directory>/<base name>_<pid>.log (none when the directory is empty: the log
// then writes to the console only), the thresholds, and logs the file name and size.
void openSubAgentLog(util::Log& log, const util::String& logDirectory, const util::String& baseName, int64_t size,
                     int level, int consoleLevel);

// readLogSettings, then openSubAgentLog; the log directory is handed back.
void configureLog(util::Log& log, const agent::config::ConfigFile& ini, const util::String& baseName,
                  const util::String& agentPath, util::String& logDirectory);

}  // namespace ws
}  // namespace technology

#endif
