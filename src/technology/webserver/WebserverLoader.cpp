/*
 * Builds a bootstrap configuration for a web-server entry and loads the agent through the given
 * Bootstrap. Presets come first, then the BX_ variables, then the ini file from the configuration
 * directory, read with the caller's directive sets. The console log level and the collector list
 * are settled before the load. The consumer sees the ini file only while loadAgent runs. A
 * classic, non-Unisentry agent is then handed the bootstrap agent path through its
 * setBootstrapAgentPath export.
 */
#include "technology/webserver/WebserverLoader.h"

#include <apr_errno.h>

#include "agent/config/ConfigException.h"
#include "agent/config/ConfigFile.h"
#include "bootstrap/Bootstrap.h"
#include "bootstrap/BootstrapConfiguration.h"
#include "bootstrap/OptionsStringConsumer.h"
#include "bootstrap/UnisentryOptions.h"
#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/Properties.h"

namespace technology {
namespace webserver {

namespace {

const int TECHNOLOGY_WEBSERVER = 16;
const char* const INI_FILE = "/bxwsagent.ini";

typedef void SetBootstrapAgentPath(const char* path);

// Reads the ini file into file and applies its host settings; never throws for the file.
void readIniFile(agent::config::ConfigFile& file, agent::Configuration& configuration, const util::String& path,
                 util::Log* log) {
    // A config error is logged as a warning; an APR error is logged unless it is file-not-found.
    // Any settings applied before the throw stay applied.
    try {
        file.read(path, log);
        configuration.applyHostConfiguration(*file.getRoot());
    } catch (const agent::config::ConfigException& e) {
        util::Log::logTo(log, util::Log::WARNING, "bootstrap: Error in configuration file '%s': %s", path.c_str(),
                         e.what());
    } catch (const util::AprException& e) {
        if (!APR_STATUS_IS_ENOENT(e.getStatus())) {
            util::Log::logTo(log, util::Log::WARNING,
                             "bootstrap: Input/output error while reading configuration file '%s': %s", path.c_str(),
                             e.what());
        }
    }
}

}  // namespace

bool loadWebserverAgent(const util::String& configurationName, Bootstrap& bootstrap, const util::String& libraryName,
                        const util::String& addInfo, OptionsStringConsumer* consumer,
                        const WebserverLoaderHooks& hooks) {
    util::Log* log = bootstrap.getLog();
    BootstrapConfiguration configuration(log, configurationName);
    {
        util::Properties presets(nullptr, "WebserverLoader_presets");
        presets.setProperty(util::String("loglevelcon"), util::String("none"));
        presets.setProperty(util::String("wait"), util::String("5"));
        // The BX_ variables still apply: they are how a host without option text configures us.
        configuration.applyProperties(presets, true);
    }

    agent::config::ConfigFile iniFile;
    // Directive sets are added before the file is read, so their directives are known when the ini
    // file is parsed.
    for (WebserverLoaderHooks::DirectiveSet add : hooks.directiveSets) {
        add(iniFile);
    }
    util::AprPool pool(nullptr, util::String("WebserverLoader_pool"));
    const util::String confDirectory = configuration.getConfDirectory(pool.getPool());
    // With no configuration directory, no ini file is read and only the presets and variables
    // apply.
    if (!confDirectory.isEmpty()) {
        readIniFile(iniFile, configuration, confDirectory + INI_FILE, log);
    }
    // Set after the ini file is applied, so host settings from the file decide the console level.
    if (log != nullptr) {
        log->setConsoleLevel(configuration.getConsoleLogLevel());
    }
    // The collector list is loaded only when no collector list file is configured.
    if (configuration.getCollectorListFile().isEmpty()) {
        configuration.loadCollectorList();
    }
    if (consumer != nullptr) {
        // The consumer reads the ini file during loadAgent, and only then.
        consumer->setConfigFile(&iniFile);
    }

    const int status = bootstrap.loadAgent(TECHNOLOGY_WEBSERVER, configuration, libraryName, addInfo,
                                           &prepareWebserverUnisentryOptionString, consumer);
    if (consumer != nullptr) {
        // The file dies with this call.
        consumer->setConfigFile(nullptr);
    }
    if (status != 0) {
        util::Log::logTo(log, util::Log::SEVERE, "bootstrap: Failed to load agent: %s",
                         bootstrap.describeLoadError(status).c_str());
        return false;
    }
    if (!bootstrap.isUnisentry()) {
        // A path set by the caller wins over the library's own directory.
        util::String path = hooks.bootstrapAgentPath;
        if (path.isEmpty()) {
            const util::String& library = bootstrap.getAgentLibraryPath();
            const int slash = library.lastIndexOf('/');
            // For "/opt/a/lib/libx.so" the last slash is at 10, giving "/opt/a/lib". A slash at
            // index 0, or no slash (-1), gives the empty path.
            path = slash > 0 ? library.substring(0, slash) : util::String();
        }
        SetBootstrapAgentPath* setBootstrapAgentPath = nullptr;
        const int found = bootstrap.getSymbol(&setBootstrapAgentPath, "setBootstrapAgentPath");
        if (found == 0 && setBootstrapAgentPath != nullptr) {
            setBootstrapAgentPath(path.c_str());
        } else {
            util::Log::logTo(log, util::Log::WARNING, "bootstrap: DSO error: setBootstrapAgentPath: %s -- ignoring",
                             bootstrap.describeLoadError(found).c_str());
        }
    }
    return true;
}

}  // namespace webserver
}  // namespace technology
