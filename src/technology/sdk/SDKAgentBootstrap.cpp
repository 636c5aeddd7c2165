/*
 * Keeps one process-wide Bootstrap for the SDK: the first getADK creates it, loads the agent core
 * and forwards the call to the library's own getADK, while later calls reuse the loaded library.
 * reinitializeADK and releaseADK look up the same-named entry in that library and forward the
 * handle. releaseADK also unloads the library and drops the bootstrap, so the next getADK loads
 * afresh.
 */
#include "technology/sdk/SDKAgentBootstrap.h"

#include "bootstrap/Bootstrap.h"
#include "bootstrap/EntryDebug.h"
#include "technology/sdk/SDKConfiguration.h"
#include "util/Log.h"

namespace technology {
namespace sdk {

namespace {

const int TECHNOLOGY_SDK = 4;

typedef void* GetADK(int value, int count, const char** options);
typedef int ReinitializeADK(void* handle);
typedef void ReleaseADK(void* handle);

// Null until the first getADK and again after releaseADK; sdkVerbose keeps the debug flag parsed
// at that load for the later entries' traces.
Bootstrap* sdkBootstrap = nullptr;
bool sdkVerbose = false;

// Looks up the library's getADK and calls it with the caller's arguments unchanged; a missing
// entry is logged as SEVERE and gives null.
void* forward(Bootstrap& bootstrap, int value, int count, const char** options) {
    GetADK* get = nullptr;
    const int status = bootstrap.getSymbol(&get, "getADK");
    if (status != 0 || get == nullptr) {
        util::Log::logTo(bootstrap.getLog(), util::Log::SEVERE, "getADK: %s", bootstrap.describeLoadError(status).c_str());
        return nullptr;
    }
    return get(value, count, options);
}

}  // namespace

Bootstrap* SDKAgentBootstrap::getBootstrap() { return sdkBootstrap; }

void* SDKAgentBootstrap::getADK(int value, int count, const char** options) {
    if (sdkBootstrap != nullptr && sdkBootstrap->getLoadedLibrary() != nullptr) {
        entryDebug(sdkBootstrap->getLog(), sdkVerbose, "getADK");
        return forward(*sdkBootstrap, value, count, options);
    }
    // An earlier attempt loaded nothing that is in use.
    delete sdkBootstrap;
    // Cleared before the new bootstrap is made, so a failing allocation leaves no pointer to the
    // deleted one.
    sdkBootstrap = nullptr;
    sdkBootstrap = new Bootstrap;
    Bootstrap& bootstrap = *sdkBootstrap;
    SDKConfiguration configuration(bootstrap.getLog(), "bxagent");
    // A count of zero or less, or null options, is parsed as an empty option list.
    configuration.parseArguments(count > 0 && options != nullptr ? count : 0, options, false);
    sdkVerbose = configuration.getDebugFlags().debugBootstrapNative;
    entryDebug(bootstrap.getLog(), sdkVerbose, "getADK");
    const int status = bootstrap.loadAgent(TECHNOLOGY_SDK, configuration, "bxagentcore", "", nullptr, nullptr);
    // A failed load keeps the new bootstrap in sdkBootstrap; the next getADK deletes and replaces
    // it unless that bootstrap reports a loaded library.
    if (status != 0) {
        util::Log::logTo(bootstrap.getLog(), util::Log::SEVERE, "getADK: %s", bootstrap.describeLoadError(status).c_str());
        return nullptr;
    }
    return forward(bootstrap, value, count, options);
}

int SDKAgentBootstrap::reinitializeADK(void* handle) {
    if (sdkBootstrap == nullptr) {
        return 0;
    }
    entryDebug(sdkBootstrap->getLog(), sdkVerbose, "reinitializeADK");
    ReinitializeADK* reinitialize = nullptr;
    const int status = sdkBootstrap->getSymbol(&reinitialize, "reinitializeADK");
    if (status != 0 || reinitialize == nullptr) {
        util::Log::logTo(sdkBootstrap->getLog(), util::Log::SEVERE, "reinitializeADK: %s",
                         sdkBootstrap->describeLoadError(status).c_str());
        return 0;
    }
    return reinitialize(handle);
}

void SDKAgentBootstrap::releaseADK(void* handle) {
    if (sdkBootstrap == nullptr) {
        return;
    }
    entryDebug(sdkBootstrap->getLog(), sdkVerbose, "releaseADK");
    ReleaseADK* release = nullptr;
    const int status = sdkBootstrap->getSymbol(&release, "releaseADK");
    if (status != 0 || release == nullptr) {
        util::Log::logTo(sdkBootstrap->getLog(), util::Log::SEVERE, "releaseADK: %s",
                         sdkBootstrap->describeLoadError(status).c_str());
    } else {
        release(handle);
    }
    // Unloading happens whether or not the library's releaseADK was found.
    sdkBootstrap->unloadAgent();
    Bootstrap* bootstrap = sdkBootstrap;
    sdkBootstrap = nullptr;
    delete bootstrap;
}

}  // namespace sdk
}  // namespace technology
