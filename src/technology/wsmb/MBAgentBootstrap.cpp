/*
 * Entry points the message broker calls to load and unload the agent library, with one
 * process-wide Bootstrap between them. The first bipInitializeUserExits creates it, loads
 * "bxwsmbagent" and calls the loaded library's function of the same name. Later calls only log the
 * entry. prepareOptions runs as loadAgent's preparation hook and sets the environment the loaded
 * agent reads. bipTerminateUserExits forwards the same way, then unloads and deletes the
 * bootstrap, so a later initialisation starts afresh.
 */
#include "technology/wsmb/MBAgentBootstrap.h"

#include <cstdlib>

#include "agent/Configuration.h"
#include "bootstrap/Bootstrap.h"
#include "bootstrap/BootstrapConfiguration.h"
#include "bootstrap/EndpointUrl.h"
#include "bootstrap/EntryDebug.h"
#include "bootstrap/UnisentryPreparation.h"
#include "util/Log.h"

namespace technology {
namespace wsmb {

const char* const MBAgentBootstrap::CONNECTION_POINT_VARIABLE = "BX_CONNECTION_POINT";
const char* const MBAgentBootstrap::AGENT_NAME_VARIABLE = "BX_AGENTNAME";

namespace {

const int TECHNOLOGY_SDK = 4;
const int64_t CONNECT_WINDOW = 5000000;

typedef void UserExits();

// Set from the first initialisation until termination. It stays set when loadAgent fails, so later
// initialisations only log and termination still unloads and deletes it.
Bootstrap* brokerBootstrap = nullptr;
bool brokerVerbose = false;

// Looks up a function of this name in the loaded agent and calls it. A failed lookup or a null
// symbol is logged as severe, and nothing is called.
void forward(Bootstrap& bootstrap, const char* name) {
    UserExits* exits = nullptr;
    const int status = bootstrap.getSymbol(&exits, name);
    if (status != 0 || exits == nullptr) {
        util::Log::logTo(bootstrap.getLog(), util::Log::SEVERE, "%s: %s", name,
                         bootstrap.describeLoadError(status).c_str());
        return;
    }
    exits();
}

}  // namespace

Bootstrap* MBAgentBootstrap::getBootstrap() { return brokerBootstrap; }

void MBAgentBootstrap::bipInitializeUserExits() {
    if (brokerBootstrap != nullptr) {
        entryDebug(brokerBootstrap->getLog(), brokerVerbose, "bipInitializeUserExits");
        return;
    }
    brokerBootstrap = new Bootstrap;
    Bootstrap& bootstrap = *brokerBootstrap;
    BootstrapConfiguration configuration(bootstrap.getLog(), "bxagent");
    configuration.setDefaultAgentName("WebSphere_MB");
    configuration.setDefaultConnectWait(CONNECT_WINDOW);
    configuration.parseArguments(0, nullptr, true);
    // Kept so that each later entry logs with the same debug setting the first one parsed.
    brokerVerbose = configuration.getDebugFlags().debugBootstrapNative;
    entryDebug(bootstrap.getLog(), brokerVerbose, "bipInitializeUserExits");
    // prepareOptions is handed over as the preparation hook. On a non-zero status nothing is
    // forwarded, but the bootstrap stays in place.
    const int status =
        bootstrap.loadAgent(TECHNOLOGY_SDK, configuration, "bxwsmbagent", "wsmb", &MBAgentBootstrap::prepareOptions, nullptr);
    if (status != 0) {
        util::Log::logTo(bootstrap.getLog(), util::Log::SEVERE, "bipInitializeUserExits: %s",
                         bootstrap.describeLoadError(status).c_str());
        return;
    }
    forward(bootstrap, "bipInitializeUserExits");
}

void MBAgentBootstrap::bipTerminateUserExits() {
    if (brokerBootstrap == nullptr) {
        return;
    }
    entryDebug(brokerBootstrap->getLog(), brokerVerbose, "bipTerminateUserExits");
    forward(*brokerBootstrap, "bipTerminateUserExits");
    brokerBootstrap->unloadAgent();
    // The global is cleared before the delete, so it never points at a freed object and a later
    // initialisation builds a new one.
    Bootstrap* bootstrap = brokerBootstrap;
    brokerBootstrap = nullptr;
    delete bootstrap;
}

void MBAgentBootstrap::prepareOptions(UnisentryPreparationContext& context) {
    const util::String urls = util::String::join(';', context.endpointUrls, false);
    // Without a configuration the default agent name is used.
    const util::String name =
        context.configuration != nullptr ? context.configuration->getAgentName() : util::String("WebSphere_MB");
    // The log gets the masked URLs, while the variable gets them with the user information
    // stripped.
    if (context.verbose && context.log != nullptr && context.log->isEnabled(util::Log::DEBUG)) {
        context.log->log(util::Log::DEBUG, "Setting %s to: %s", CONNECTION_POINT_VARIABLE,
                         EndpointUrl::maskForLog(urls).c_str());
        context.log->log(util::Log::DEBUG, "Setting %s to: %s", AGENT_NAME_VARIABLE, name.c_str());
    }
    // Not synchronised with other threads of the broker: setenv never is.
    (void)::setenv(CONNECTION_POINT_VARIABLE, EndpointUrl::stripUserInfo(urls).c_str(), 1);
    (void)::setenv(AGENT_NAME_VARIABLE, name.c_str(), 1);
}

}  // namespace wsmb
}  // namespace technology
