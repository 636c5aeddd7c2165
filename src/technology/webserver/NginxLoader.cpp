#include "technology/webserver/NginxLoader.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bootstrap/Bootstrap.h"
#include "bootstrap/NginxOptionsStringConsumer.h"
#include "technology/webserver/WebserverLoader.h"
#include "util/Log.h"

namespace technology {
namespace webserver {

const char* const NginxLoader::VERSION_VARIABLE = "BX_NGINX_BOOTSTRAP_VERSION";
const char* const NginxLoader::LIBRARY_NAME = "bxnginxagent";

namespace {

typedef int GetNginxPreload(NginxLoader::GetPid* real);

std::atomic<NginxLoader::GetPid*> realGetpid{nullptr};
// Taken by the one call that runs the bootstrap, or set when the process is no nginx.
std::atomic<bool> claimed{false};
// Held from the start: preloaded, the library may see calls from the constructors of the
// libraries it depends on, which run before its own start-up; that releases it.
std::atomic<bool> held{true};
// Kept for the life of the process: the loaded library lives in its pool.
std::atomic<Bootstrap*> nginxBootstrap{nullptr};

NginxLoader::GetPid* resolveNext() {
    void* next = ::dlsym(RTLD_NEXT, "getpid");
    return next != nullptr ? reinterpret_cast<NginxLoader::GetPid*>(next) : &NginxLoader::systemGetpid;
}

}  // namespace

pid_t NginxLoader::systemGetpid() { return static_cast<pid_t>(::syscall(SYS_getpid)); }

NginxLoader::GetPid* NginxLoader::getRealGetpid() {
    GetPid* real = realGetpid.load(std::memory_order_acquire);
    return real != nullptr ? real : &systemGetpid;
}

void NginxLoader::holdBootstrap(bool hold) { held.store(hold, std::memory_order_release); }

Bootstrap* NginxLoader::getBootstrap() { return nginxBootstrap.load(std::memory_order_acquire); }

pid_t NginxLoader::getpid(HooksFactory hooks) {
    GetPid* real = realGetpid.load(std::memory_order_acquire);
    if (real == nullptr) {
        // Known before the bootstrap claims its guard: every call made meanwhile, on any
        // thread, goes straight to it.
        GetPid* expected = nullptr;
        GetPid* next = resolveNext();
        real = realGetpid.compare_exchange_strong(expected, next, std::memory_order_acq_rel) ? next : expected;
    }
    if (!claimed.load(std::memory_order_acquire)) {
        (void)bootstrap(hooks);
    }
    return real();
}

int NginxLoader::getnginxpreload(GetPid* real, GetPid* own, HooksFactory hooks) {
    if (real != nullptr && real != own) {
        realGetpid.store(real, std::memory_order_release);
    } else if (realGetpid.load(std::memory_order_acquire) == nullptr) {
        GetPid* expected = nullptr;
        realGetpid.compare_exchange_strong(expected, resolveNext(), std::memory_order_acq_rel);
    }
    return bootstrap(hooks);
}

int NginxLoader::bootstrap(HooksFactory hooks) {
    const char* name = program_invocation_short_name;
    if (held.load(std::memory_order_acquire)) {
        return 0;
    }
    if (name == nullptr || std::strncmp(name, "nginx", 5) != 0) {
        // Decided for good: no later call looks again.
        claimed.store(true, std::memory_order_release);
        return 0;
    }
    bool expected = false;
    if (!claimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
        return 0;
    }
    Bootstrap* created = new Bootstrap;
    nginxBootstrap.store(created, std::memory_order_release);
    Bootstrap& bootstrap = *created;

    // Not synchronised with other threads of the host: setenv never is. nginx's workers inherit
    // the variable, which is what it is for.
    (void)::setenv(VERSION_VARIABLE, bootstrap.getBootstrapVersion().toString().c_str(), 1);

    NginxOptionsStringConsumer consumer;
    if (!loadWebserverAgent("bxagent", bootstrap, LIBRARY_NAME, LIBRARY_NAME, &consumer,
                            hooks != nullptr ? hooks() : WebserverLoaderHooks())) {
        return 0;
    }
    if (bootstrap.isUnisentry()) {
        // The newer agent reads its options from BX_NGINX_OPTIONS.
        return 0;
    }
    GetNginxPreload* preload = nullptr;
    const int status = bootstrap.getSymbol(&preload, "getnginxpreload");
    if (status != 0 || preload == nullptr) {
        util::Log::logTo(bootstrap.getLog(), util::Log::SEVERE, "bootstrap: cannot resolve getnginxpreload from %s: %s",
                         LIBRARY_NAME, bootstrap.describeLoadError(status).c_str());
        return 0;
    }
    return preload(getRealGetpid());
}

}  // namespace webserver
}  // namespace technology
