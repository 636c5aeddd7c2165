#include "technology/ws/SubAgentLog.h"

#include "agent/config/ConfigFile.h"
#include "agent/config/Directive.h"
#include "util/Log.h"

namespace technology {
namespace ws {

namespace {

const agent::config::Directive* find(const agent::config::ConfigFile& ini, const char* name) {
    return ini.getRoot()->findDirective(util::String(name));
}

// The directory that holds path; for a bare name that is the working directory, given as the
// empty text.
util::String parentOf(const util::String& path) {
    int slash = path.lastIndexOf('/');
    return slash >= 0 ? path.substring(0, slash) : util::String();
}

util::String logDirectoryFor(const util::String& agentPath) {
    util::String directory = parentOf(parentOf(agentPath));
    // An absolute path stays absolute ("/agent" gives "/log"); a relative one stays relative
    // instead of turning into a directory below the agent's ("lib64" gives "log").
    if (directory.isEmpty() && !agentPath.startsWith("/")) {
        return util::String("log");
    }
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
        name.append(agentName->getValue());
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

    level = util::Log::INFO;
    if (const agent::config::Directive* directive = find(ini, "loglevel")) {
        level = directive->getLogLevel(util::Log::INFO);
    }

    if (const agent::config::Directive* directive = find(ini, "logfilepath")) {
        logDirectory = directive->getValue();
    } else if (!agentPath.isEmpty()) {
        logDirectory = logDirectoryFor(agentPath);
    }

    consoleLevel = util::Log::NONE;
    if (const agent::config::Directive* directive = find(ini, "consoleloglevel")) {
        consoleLevel = directive->getLogLevel(util::Log::NONE);
    }
}

void openSubAgentLog(util::Log& log, const util::String& logDirectory, const util::String& baseName, int64_t size,
                     int level, int consoleLevel) {
    if (!logDirectory.isEmpty()) {
        util::String path(logDirectory);
        path.append('/');
        path.append(baseName);
        path.append(".log");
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
