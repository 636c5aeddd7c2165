/*
 * Starts the host agent service. It builds the SDK configuration from defaults, the host ini file
 * and the command line, loads the agent core library through one process-wide Bootstrap, and calls
 * the library's getHostAgentService to produce the service record. hostBootstrap is the state the
 * entry points share: getHostAgentService creates it, and later calls forward to its library while
 * one is loaded. releaseHostAgentService stops the service, hands it to the library's release
 * function and deletes the bootstrap.
 */
#include "technology/host/HostAgentBootstrap.h"

#include <apr_errno.h>

#include "agent/config/ConfigException.h"
#include "agent/config/ConfigFile.h"
#include "bootstrap/Bootstrap.h"
#include "bootstrap/EntryDebug.h"
#include "bootstrap/ServiceRecord.h"
#include "technology/sdk/SDKConfiguration.h"
#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/Log.h"

namespace technology {
namespace host {

// The name is appended to the configuration directory, so it starts with the path separator.
const char* const HostAgentBootstrap::INI_FILE = "/bxhostagent.ini";

namespace {

const int TECHNOLOGY_SDK = 4;
const int64_t CONNECT_WINDOW = 5000000;

// Signatures of the functions looked up by name in the loaded library.
typedef ServiceRecord* GetService(int argc, char** argv);
typedef void ReleaseService(ServiceRecord* service);

// Set by getHostAgentService and cleared by releaseHostAgentService; null between runs.
Bootstrap* hostBootstrap = nullptr;

// Applies the host block of the ini file; a broken or unreadable file is warned about and the
// entry goes on, a missing one says nothing.
void readIniFile(agent::Configuration& configuration, util::Log* log) {
    // The pool lives only for this call, long enough to fetch the directory.
    util::AprPool pool(nullptr, util::String("HostAgentBootstrap_pool"));
    const util::String directory = configuration.getConfDirectory(pool.getPool());
    // With no configuration directory there is no ini file to read and no warning.
    if (directory.isEmpty()) {
        return;
    }
    const util::String path = directory + HostAgentBootstrap::INI_FILE;
    agent::config::ConfigFile file;
    try {
        file.read(path, log);
        configuration.applyHostConfiguration(*file.getRoot());
    } catch (const agent::config::ConfigException& e) {
        util::Log::logTo(log, util::Log::WARNING, "getHostAgentService: Error in configuration: %s", e.what());
        util::Log::logTo(log, util::Log::WARNING, "getHostAgentService: Parsed configuration:");
        if (log != nullptr) {
            file.getRoot()->dump(log, util::Log::SEVERE, 0);
        }
    } catch (const util::AprException& e) {
        // A missing file (ENOENT) stays silent; every other I/O error is warned about with the
        // path.
        if (!APR_STATUS_IS_ENOENT(e.getStatus())) {
            util::Log::logTo(log, util::Log::WARNING,
                             "getHostAgentService: Input/output error while reading configuration file '%s': %s",
                             path.c_str(), e.what());
        }
    }
}

// Looks up the library's own getHostAgentService; a failed lookup is logged and gives null.
ServiceRecord* forward(Bootstrap& bootstrap, int argc, char** argv) {
    GetService* get = nullptr;
    const int status = bootstrap.getSymbol(&get, "getHostAgentService");
    if (status != 0 || get == nullptr) {
        util::Log::logTo(bootstrap.getLog(), util::Log::SEVERE, "getHostAgentService: %s",
                         bootstrap.describeLoadError(status).c_str());
        return nullptr;
    }
    // The options without the program name.
    return argc > 0 && argv != nullptr ? get(argc - 1, argv + 1) : get(0, argv);
}

}  // namespace

Bootstrap* HostAgentBootstrap::getBootstrap() { return hostBootstrap; }

ServiceRecord* HostAgentBootstrap::getHostAgentService(int argc, char** argv) {
    // While a library is loaded it stays in use, so the service keeps the library it came from.
    if (hostBootstrap != nullptr && hostBootstrap->getLoadedLibrary() != nullptr) {
        return forward(*hostBootstrap, argc, argv);
    }
    // A bootstrap left over from a failed load is dropped before a fresh one is built.
    delete hostBootstrap;
    hostBootstrap = nullptr;
    hostBootstrap = new Bootstrap;
    Bootstrap& bootstrap = *hostBootstrap;
    util::Log* log = bootstrap.getLog();

    sdk::SDKConfiguration configuration(log, "bxhostagent");
    configuration.setDefaultAgentName("host");
    configuration.setDefaultConnectWait(CONNECT_WINDOW);
    readIniFile(configuration, log);
    // argv[0] is the program name and is skipped; an argc of 1 or less parses no options.
    if (argc > 1 && argv != nullptr) {
        configuration.parseArguments(argc - 1, argv + 1, false);
    } else {
        // The BX_ variables still apply.
        configuration.parseArguments(0, nullptr, false);
    }
    entryDebug(log, configuration.getDebugFlags().debugBootstrapNative, "getHostAgentService");

    // On failure the bootstrap stays in hostBootstrap without a library, so the next call replaces
    // it.
    const int status = bootstrap.loadAgent(TECHNOLOGY_SDK, configuration, "bxagentcore", "", nullptr, nullptr);
    if (status != 0) {
        util::Log::logTo(bootstrap.getLog(), util::Log::SEVERE, "getHostAgentService: %s",
                         bootstrap.describeLoadError(status).c_str());
        return nullptr;
    }
    return forward(bootstrap, argc, argv);
}

void HostAgentBootstrap::releaseHostAgentService(ServiceRecord* service) {
    // The service is stopped before it is handed back, and only when it has a stop function.
    if (service != nullptr && service->stop != nullptr) {
        service->stop(service->context);
    }
    // Without a bootstrap there is no library to return the service to.
    if (hostBootstrap == nullptr) {
        return;
    }
    ReleaseService* release = nullptr;
    const int status = hostBootstrap->getSymbol(&release, "releaseHostAgentService");
    // A missing release function is logged, and the bootstrap is still deleted.
    if (status != 0 || release == nullptr) {
        util::Log::logTo(hostBootstrap->getLog(), util::Log::SEVERE, "releaseHostAgentService: %s",
                         hostBootstrap->describeLoadError(status).c_str());
    } else {
        release(service);
    }
    // hostBootstrap is null before the delete runs, so the bootstrap cannot be reached through it
    // while it is destroyed.
    Bootstrap* bootstrap = hostBootstrap;
    hostBootstrap = nullptr;
    delete bootstrap;
}

}  // namespace host
}  // namespace technology
