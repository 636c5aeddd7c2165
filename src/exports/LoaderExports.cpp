// Entry points that only the bootstrap library exports. Every one is a boundary a host calls:
// nothing may escape from them.
#include <cstdio>
#include <exception>

#include "bootstrap/Bootstrap.h"
#include "bootstrap/PhpLoader.h"
#include "exports/Export.h"
#include "technology/webserver/WebserverLoader.h"
#include "technology/ws/WebserverAgentPathsImpl.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/WebserverDirectives.h"
#include "util/Log.h"

namespace {

// A failure that reached an entry point: to the bootstrap log, else to standard error.
void reportCaught(Bootstrap* bootstrap, const char* file, int line, const char* text) {
    util::Log* log = bootstrap != nullptr ? bootstrap->getLog() : nullptr;
    if (log != nullptr) {
        log->log(util::Log::SEVERE, "Caught exception at %s:%i - %s", file, line, text);
    } else {
        std::fprintf(stderr, "Caught exception at %s:%i - %s\n", file, line, text);
    }
}

technology::webserver::WebserverLoaderHooks webserverHooks() {
    technology::webserver::WebserverLoaderHooks hooks;
    hooks.directiveSets.push_back(&technology::ws::WebserverDirectives::registerKnownDirectives);
    hooks.directiveSets.push_back(&technology::ws::registerDebugFlagDirectives);
    technology::ws::WebserverAgentPathsImpl handedOver;
    if (handedOver.hasAgentPath()) {
        hooks.bootstrapAgentPath = handedOver.getAgentPath();
    }
    return hooks;
}

}  // namespace

// PHP's module entry point: the matching agent build's entry, or the stub PHP refuses.
BX_EXPORT void* get_module() {
    try {
        return PhpLoader::getModule(webserverHooks());
    } catch (const std::exception& e) {
        reportCaught(PhpLoader::getBootstrap(), "src/bootstrap/PhpLoader", __LINE__, e.what());
    } catch (...) {
        reportCaught(PhpLoader::getBootstrap(), "src/bootstrap/PhpLoader", __LINE__, "unknown exception");
    }
    return PhpLoader::getStubEntry();
}
