#include "technology/ws/SubAgentLog.h"

#include "agent/config/ConfigFile.h"
#include "agent/Configuration.h"
#include "agent/config/Directive.h"
#include "util/Log.h"

namespace technology {
namespace ws {

namespace {

const agent::config::Directive* find(const agent::config::ConfigFile& ini, const char* name) {
    return ini.getRoot()->findDirective(util::String(name));
}

// The text before the last "/", or the text unchanged when it has none.
util::String cutBeforeLastSlash(const util::String& path) {
    int slash = path.lastIndexOf('/');
    return slash >= 0 ? path.substring(0, slash) : path;
}

// The "log" directory two levels above the agent directory (/opt/app/agent/lib64 gives
// /opt/app/log). A bare name without any "/" lies in the working directory, so its logs go to
// "log" there rather than to a directory below the agent's own ("lib64/log").
util::String logDirectoryFor(const util::String& agentPath) {
    if (agentPath.indexOf('/') < 0) {
        return util::String("log");
    }
    util::String directory = cutBeforeLastSlash(cutBeforeLastSlash(agentPath));
    directory.append("/log");
    return directory;
}

}  // namespace

util::String buildLogFileName(const agent::config::ConfigFile& ini, const util::String& moduleName,
                              const util::String& secondName) {
    util::String name("bx_");
    name.append(moduleName);
    name.append('_');
    if (const agent::config::Directive* agentName = find(ini, "name")) {
        // The name comes from a file and becomes part of a path: cleaned like the option table's
        // agent name, so that no "/" can lead the log out of its directory.
        util::String cleaned = util::String::copyOf(agentName->getValue());
        agent::sanitizeName(cleaned);
        name.append(cleaned);
    }
    if (!secondName.isEmpty()) {
        name.append('_');
        name.append(secondName);
    }
    return name;
}

int64_t readLogFileSize(const agent::config::ConfigFile& ini) {
    const agent::config::Directive* directive = find(ini, "logfilesize");
    if (directive == nullptr) {
        return SUB_AGENT_DEFAULT_LOG_FILE_SIZE;
    }
    int64_t size = directive->getSize(SUB_AGENT_DEFAULT_LOG_FILE_SIZE);
    return size < SUB_AGENT_MIN_LOG_FILE_SIZE ? SUB_AGENT_MIN_LOG_FILE_SIZE : size;
}

void readLogSettings(const agent::config::ConfigFile& ini, const util::String& agentPath, util::String& logDirectory,
                     int64_t& size, int& level, int& consoleLevel) {
    logDirectory.clear();
    size = readLogFileSize(ini);

    level = agent::config::LogDefaults::FILE_LEVEL;
    if (const agent::config::Directive* directive = find(ini, "loglevel")) {
        level = directive->getLogLevel(agent::config::LogDefaults::FILE_LEVEL);
    }

    if (const agent::config::Directive* directive = find(ini, "logfilepath")) {
        logDirectory = directive->getValue();
    } else if (!agentPath.isEmpty()) {
        logDirectory = logDirectoryFor(agentPath);
    }

    consoleLevel = agent::config::LogDefaults::SUB_AGENT_CONSOLE_LEVEL;
    if (const agent::config::Directive* directive = find(ini, "consoleloglevel")) {
        consoleLevel = directive->getLogLevel(agent::config::LogDefaults::SUB_AGENT_CONSOLE_LEVEL);
    }
}

void openSubAgentLog(util::Log& log, const util::String& logDirectory, const util::String& baseName, int64_t size,
                     int level, int consoleLevel) {
    if (!logDirectory.isEmpty()) {
        const util::String path = agent::config::LogDefaults::fileIn(logDirectory, baseName);
        // A directory that cannot be made is reported by the log itself; it then stays without
        // a file and the lines below still reach the console.
        log.setLogFile(false, path, static_cast<uint64_t>(size), true, true);
    }
    log.setLevel(level);
    log.setConsoleLevel(consoleLevel);
    log.log(util::Log::INFO, "Initialized logfile: %s", log.getFileName().c_str());
    log.log(util::Log::INFO, "Max. logfile size: %lu bytes", static_cast<unsigned long>(size));
}

void configureLog(util::Log& log, const agent::config::ConfigFile& ini, const util::String& baseName,
                  const util::String& agentPath, util::String& logDirectory) {
    int64_t size = 0;
    int level = util::Log::INFO;
    int consoleLevel = util::Log::NONE;
    readLogSettings(ini, agentPath, logDirectory, size, level, consoleLevel);
    openSubAgentLog(log, logDirectory, baseName, size, level, consoleLevel);
}

}  // namespace ws
}  // namespace technology
