/*
 * Holds the relay service's two entry points and the one bootstrap they share between calls.
 * getZAgentService replaces any earlier bootstrap and reads the configuration. It switches to a
 * BxzAgentBootstrap when a remote relay agent is named, loads the library and calls that library's
 * own getZAgentService with the same arguments. releaseZAgentService stops the record, hands it to
 * the library's releaseZAgentService and deletes the bootstrap, so a get must come before its
 * release. Both wrappers turn any exception into a line on the bootstrap's log, or on standard
 * error when there is none.
 */
#include "technology/zagent/ZAgentService.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "bootstrap/Bootstrap.h"
#include "bootstrap/EntryDebug.h"
#include "bootstrap/ServiceRecord.h"
#include "technology/zagent/BxzAgentBootstrap.h"
#include "technology/zagent/ZConfiguration.h"
#include "util/Log.h"

namespace technology {
namespace zagent {

namespace {

const int TECHNOLOGY_RELAY = 4;
const char* const LIBRARY_NAME = "bxzagent";
const char* const SOURCE = "src/technology/zagent/ZAgentService";

typedef void* GetService(int argc, char** argv);
typedef void ReleaseService(void* service);

// Set by getService and cleared on each release path; getZAgentBootstrap answers it, so it is null
// before the first get and after a release.
Bootstrap* relayBootstrap = nullptr;

// Falls back to standard error when there is no bootstrap, no log, or reaching the log itself
// throws, so a report never lets an exception out of the noexcept entries.
void reportCaught(int line, const char* text) noexcept {
    try {
        util::Log* log = relayBootstrap != nullptr ? relayBootstrap->getLog() : nullptr;
        if (log != nullptr) {
            log->log(util::Log::SEVERE, "Caught exception at %s:%i - %s", SOURCE, line, text);
            return;
        }
    } catch (...) {
        // Standard error below is all that is left.
    }
    std::fprintf(stderr, "Caught exception at %s:%i - %s\n", SOURCE, line, text);
}

// The options after the program name, into a configuration that logs to the log.
std::unique_ptr<ZConfiguration> readConfiguration(util::Log* log, int argc, char** argv) {
    std::unique_ptr<ZConfiguration> configuration(new ZConfiguration(log, LIBRARY_NAME, LIBRARY_NAME));
    if (argc > 1 && argv != nullptr) {
        configuration->parseArguments(argc - 1, argv + 1, false);
    } else {
        // The BX_ variables still apply.
        configuration->parseArguments(0, nullptr, false);
    }
    return configuration;
}

void* getService(int argc, char** argv) {
    // A second get without a release must not leak the earlier bootstrap; the pointer is cleared
    // before new so that a throwing allocation leaves null rather than a deleted pointer.
    delete relayBootstrap;
    relayBootstrap = nullptr;
    relayBootstrap = new Bootstrap;

    // The configuration lives only during this call.
    std::unique_ptr<ZConfiguration> configuration = readConfiguration(relayBootstrap->getLog(), argc, argv);
    // The plain bootstrap is created first so that the configuration has a log while the options
    // are read and the choice of bootstrap is made.
    if (configuration->hasFarlaneAgent()) {
        // The configuration logs to its bootstrap's log, which goes with that bootstrap: it is
        // read again for the new one.
        configuration.reset();
        delete relayBootstrap;
        relayBootstrap = nullptr;
        relayBootstrap = new BxzAgentBootstrap;
        configuration = readConfiguration(relayBootstrap->getLog(), argc, argv);
        relayBootstrap->getLog()->log(util::Log::FINE, "Bootstrapping for a NearlaneAgent.");
    }
    Bootstrap& bootstrap = *relayBootstrap;
    entryDebug(bootstrap.getLog(), configuration->getDebugFlags().debugBootstrapNative, "getZAgentService");

    int status = bootstrap.loadAgent(TECHNOLOGY_RELAY, *configuration, LIBRARY_NAME, "zagent", nullptr, nullptr);
    if (status == 0) {
        GetService* get = nullptr;
        // The symbol comes from the library loadAgent just loaded, and that entry gets the
        // launcher's argc and argv unchanged.
        status = bootstrap.getSymbol(&get, "getZAgentService");
        if (status == 0 && get != nullptr) {
            return get(argc, argv);
        }
    }
    util::Log::logTo(bootstrap.getLog(), util::Log::SEVERE, "getZAgentService: %s",
                     bootstrap.describeLoadError(status).c_str());
    return nullptr;
}

void releaseService(void* service) {
    ServiceRecord* record = static_cast<ServiceRecord*>(service);
    // The record is stopped before it goes back to the library that made it.
    if (record != nullptr && record->stop != nullptr) {
        record->stop(record->context);
    }
    if (relayBootstrap == nullptr) {
        return;
    }
    // The release function is looked up through the bootstrap, so this has to happen before the
    // bootstrap is deleted below.
    ReleaseService* release = nullptr;
    const int status = relayBootstrap->getSymbol(&release, "releaseZAgentService");
    if (status != 0 || release == nullptr) {
        util::Log::logTo(relayBootstrap->getLog(), util::Log::SEVERE, "releaseZAgentService: %s",
                         relayBootstrap->describeLoadError(status).c_str());
    } else {
        release(service);
    }
    Bootstrap* bootstrap = relayBootstrap;
    relayBootstrap = nullptr;
    delete bootstrap;
}

}  // namespace

void* getZAgentService(int argc, char** argv) noexcept {
    try {
        return getService(argc, argv);
    } catch (const std::exception& e) {
        reportCaught(__LINE__, e.what());
    } catch (...) {
        reportCaught(__LINE__, "unknown exception");
    }
    return nullptr;
}

void releaseZAgentService(void* service) noexcept {
    try {
        releaseService(service);
        return;
    } catch (const std::exception& e) {
        reportCaught(__LINE__, e.what());
    } catch (...) {
        reportCaught(__LINE__, "unknown exception");
    }
    // Whatever failed, the bootstrap goes: the next get starts afresh.
    Bootstrap* bootstrap = relayBootstrap;
    relayBootstrap = nullptr;
    delete bootstrap;
}

Bootstrap* getZAgentBootstrap() { return relayBootstrap; }

}  // namespace zagent
}  // namespace technology
