/*
 * Gives a launcher the web-server agent service from a loaded "bxwsagent" library, keeping one
 * bootstrap and the two resolved entry points in file-level variables. The first get creates the
 * bootstrap, loads the library through loadWebserverAgent and caches the resolved
 * getWebserverAgentService. Later gets call that cached entry directly. Release resolves and
 * caches the release entry, forwards to it, then drops everything, so the next get starts from
 * scratch.
 */
#include "technology/webserver/WebserverAgentService.h"

#include "bootstrap/Bootstrap.h"
#include "technology/webserver/WebserverLoader.h"
#include "util/Log.h"

namespace technology {
namespace webserver {

namespace {

typedef void* GetService(int argc, char** argv);
typedef int ReleaseService(void* service);

Bootstrap* serviceBootstrap = nullptr;
GetService* cachedGet = nullptr;
ReleaseService* cachedRelease = nullptr;

// Clears the shared pointers before deleting, so nothing still refers to the bootstrap once it is
// gone.
void dropBootstrap() {
    Bootstrap* bootstrap = serviceBootstrap;
    serviceBootstrap = nullptr;
    cachedGet = nullptr;
    cachedRelease = nullptr;
    delete bootstrap;
}

}  // namespace

Bootstrap* WebserverAgentService::getBootstrap() { return serviceBootstrap; }

void* WebserverAgentService::get(int argc, char** argv, const WebserverLoaderHooks& hooks) {
    if (cachedGet != nullptr) {
        return cachedGet(argc, argv);
    }
    // Nothing of an earlier, failed attempt is in use.
    dropBootstrap();
    // Stays set even if the load below fails; release then finds it and tries its symbol.
    serviceBootstrap = new Bootstrap;
    Bootstrap& bootstrap = *serviceBootstrap;
    if (!loadWebserverAgent("bxwsagent", bootstrap, "bxwsagent", "bxwsagent", nullptr, hooks)) {
        return nullptr;
    }
    GetService* get = nullptr;
    const int status = bootstrap.getSymbol(&get, "getWebserverAgentService");
    if (status != 0 || get == nullptr) {
        util::Log::logTo(bootstrap.getLog(), util::Log::SEVERE, "bootstrap: DSO error: getWebserverAgentService: %s",
                         bootstrap.describeLoadError(status).c_str());
        return nullptr;
    }
    // Cached only after a successful resolve, so a failed attempt is retried in full on the next
    // get.
    cachedGet = get;
    return get(argc, argv);
}

int WebserverAgentService::release(void* service) {
    if (serviceBootstrap == nullptr) {
        return 0;
    }
    Bootstrap& bootstrap = *serviceBootstrap;
    ReleaseService* release = cachedRelease;
    if (release == nullptr) {
        const int status = bootstrap.getSymbol(&release, "releaseWebserverAgentService");
        if (status != 0 || release == nullptr) {
            util::Log::logTo(bootstrap.getLog(), util::Log::SEVERE,
                             "bootstrap: DSO error: releaseWebserverAgentService: %s",
                             bootstrap.describeLoadError(status).c_str());
            // The bootstrap is kept here, unlike the success path below.
            return 0;
        }
        cachedRelease = release;
    }
    const int result = release(service);
    // After the library's release has run, so the library is still loaded while it is called.
    dropBootstrap();
    return result;
}

}  // namespace webserver
}  // namespace technology
