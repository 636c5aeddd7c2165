// Entry points that only the bootstrap library exports. Every one is a boundary a host calls:
// nothing may escape from them. A failure that reaches one is logged as "Caught exception at
// <source>:<line> - <text>" (to standard error without a bootstrap log) and the host gets the
// neutral answer: null, 0, nothing, or for getpid the real process id.
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "bootstrap/AgentHost.h"
#include "bootstrap/Bootstrap.h"
#include "bootstrap/PhpLoader.h"
#include "bootstrap/ServiceRecord.h"
#include "exports/Export.h"
#include "technology/host/HostAgentBootstrap.h"
#include "technology/java/JavaAgentBootstrap.h"
#include "technology/sdk/SDKAgentBootstrap.h"
#include "technology/webserver/ApacheLoader.h"
#include "technology/webserver/NginxLoader.h"
#include "technology/webserver/WebserverAgentService.h"
#include "technology/webserver/WebserverLoader.h"
#include "technology/ws/WebserverAgentPathsImpl.h"
#include "technology/zagent/ZAgentService.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/WebserverDirectives.h"
#include "technology/wsmb/MBAgentBootstrap.h"
#include "util/Log.h"

using technology::webserver::ApacheLoader;
using technology::webserver::NginxLoader;

namespace {

// A failure that reached an entry point: to the bootstrap log, else to standard error.
void reportCaught(Bootstrap* bootstrap, const char* file, int line, const char* text) noexcept {
    try {
        util::Log* log = bootstrap != nullptr ? bootstrap->getLog() : nullptr;
        if (log != nullptr) {
            log->log(util::Log::SEVERE, "Caught exception at %s:%i - %s", file, line, text);
            return;
        }
    } catch (...) {
        // Standard error below is all that is left.
    }
    std::fprintf(stderr, "Caught exception at %s:%i - %s\n", file, line, text);
}

// Runs body; whatever it throws is reported against the bootstrap the entry keeps, and the
// neutral answer goes back to the host.
template <typename Result, typename Body>
Result guarded(Bootstrap* (*bootstrapOf)(), const char* file, int line, Result neutral, Body body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        reportCaught(bootstrapOf != nullptr ? bootstrapOf() : nullptr, file, line, e.what());
    } catch (...) {
        reportCaught(bootstrapOf != nullptr ? bootstrapOf() : nullptr, file, line, "unknown exception");
    }
    return neutral;
}

template <typename Body>
void guardedVoid(Bootstrap* (*bootstrapOf)(), const char* file, int line, Body body) noexcept {
    (void)guarded(bootstrapOf, file, line, 0, [&body]() {
        body();
        return 0;
    });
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

const char* const APACHE_SOURCE = "src/technology/webserver/apache/ApacheLoader";
const char* const NGINX_SOURCE = "src/technology/webserver/nginx/NginxLoader";
const char* const WEBSERVER_SOURCE = "src/technology/webserver/WebserverAgentBootstrap";
const char* const HOST_SOURCE = "src/technology/host/HostAgentBootstrap";
const char* const SDK_SOURCE = "src/technology/sdk/SDKAgentBootstrap";
const char* const BROKER_SOURCE = "src/technology/wsmb/MBAgentBootstrap";
const char* const JVMTI_SOURCE = "src/technology/java/jvmti/JvmtiAgentBootstrap";
const char* const JVMPI_SOURCE = "src/technology/java/jvmpi/JvmpiAgentBootstrap";

}  // namespace

// ---- PHP ----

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

// ---- Apache ----

// The record Apache loads: all zero until the static initialiser below fills it for the
// running server.
extern "C" {
BX_EXPORT_DATA ApacheLoader::ModuleRecord bxagent_module = {};
BX_EXPORT_DATA ApacheLoader::ModuleRecord bxagent_module_20 = ApacheLoader::RECORD_20;
BX_EXPORT_DATA ApacheLoader::ModuleRecord bxagent_module_22 = ApacheLoader::RECORD_22;
BX_EXPORT_DATA ApacheLoader::ModuleRecord bxagent_module_24 = ApacheLoader::RECORD_24;
// Written into the loaded agent module's variable of the same name.
BX_EXPORT_DATA ApacheLoader::ModuleRecord* moduleToUse = &bxagent_module;
}

namespace {

void apachePass(int versionCode, void* pool) {
    guardedVoid(&ApacheLoader::getBootstrap, APACHE_SOURCE, __LINE__, [versionCode, pool]() {
        ApacheLoader::commonPass(versionCode, pool, &bxagent_module, &moduleToUse, webserverHooks());
    });
}

void apachePass20(void* pool) { apachePass(20, pool); }
void apachePass22(void* pool) { apachePass(22, pool); }
void apachePass24(void* pool) { apachePass(24, pool); }

void apacheExit() { guardedVoid(&ApacheLoader::getBootstrap, APACHE_SOURCE, __LINE__, []() { ApacheLoader::atExit(); }); }

// The library's static initialiser: chooses the record for the server that loads it (in any
// other host it finds no server and changes nothing), and ties the clean-up to this library.
struct ApacheModuleChoice {
    ApacheModuleChoice() noexcept {
        // Until here a preloaded library's getpid leaves the nginx bootstrap to a later call:
        // the libraries this one depends on start up before it and may call getpid.
        guardedVoid(nullptr, APACHE_SOURCE, __LINE__, []() {
            void (*passes[3])(void*) = {&apachePass20, &apachePass22, &apachePass24};
            ApacheLoader::chooseModule(&bxagent_module, passes);
        });
        (void)std::atexit(&apacheExit);
        NginxLoader::holdBootstrap(false);
    }
} apacheModuleChoice;

}  // namespace

// ---- nginx ----

// Preloaded into nginx, this is the process's getpid: the first call runs the bootstrap once;
// every call answers the real process id.
BX_EXPORT pid_t getpid(void) noexcept {
    try {
        return NginxLoader::getpid(&webserverHooks);
    } catch (const std::exception& e) {
        reportCaught(NginxLoader::getBootstrap(), NGINX_SOURCE, __LINE__, e.what());
    } catch (...) {
        reportCaught(NginxLoader::getBootstrap(), NGINX_SOURCE, __LINE__, "unknown exception");
    }
    return NginxLoader::getRealGetpid()();
}

BX_EXPORT int getnginxpreload(pid_t (*realGetpid)()) {
    return guarded(&NginxLoader::getBootstrap, NGINX_SOURCE, __LINE__, 0, [realGetpid]() {
        return NginxLoader::getnginxpreload(realGetpid, &getpid, &webserverHooks);
    });
}

// ---- the web-server, host-agent, SDK and message-broker services ----

BX_EXPORT void* getWebserverAgentService(int argc, char** argv) {
    return guarded(&technology::webserver::WebserverAgentService::getBootstrap, WEBSERVER_SOURCE, __LINE__,
                   static_cast<void*>(nullptr), [argc, argv]() {
                       return technology::webserver::WebserverAgentService::get(argc, argv, webserverHooks());
                   });
}

BX_EXPORT int releaseWebserverAgentService(void* service) {
    return guarded(&technology::webserver::WebserverAgentService::getBootstrap, WEBSERVER_SOURCE, __LINE__, 0,
                   [service]() { return technology::webserver::WebserverAgentService::release(service); });
}

BX_EXPORT void* getHostAgentService(int argc, char** argv) {
    return guarded(&technology::host::HostAgentBootstrap::getBootstrap, HOST_SOURCE, __LINE__,
                   static_cast<void*>(nullptr), [argc, argv]() -> void* {
                       return technology::host::HostAgentBootstrap::getHostAgentService(argc, argv);
                   });
}

BX_EXPORT void releaseHostAgentService(void* service) {
    guardedVoid(&technology::host::HostAgentBootstrap::getBootstrap, HOST_SOURCE, __LINE__, [service]() {
        technology::host::HostAgentBootstrap::releaseHostAgentService(static_cast<ServiceRecord*>(service));
    });
}

BX_EXPORT void* getADK(int value, int count, const char** options) {
    return guarded(&technology::sdk::SDKAgentBootstrap::getBootstrap, SDK_SOURCE, __LINE__,
                   static_cast<void*>(nullptr), [value, count, options]() {
                       return technology::sdk::SDKAgentBootstrap::getADK(value, count, options);
                   });
}

BX_EXPORT int reinitializeADK(void* handle) {
    return guarded(&technology::sdk::SDKAgentBootstrap::getBootstrap, SDK_SOURCE, __LINE__, 0,
                   [handle]() { return technology::sdk::SDKAgentBootstrap::reinitializeADK(handle); });
}

BX_EXPORT void releaseADK(void* handle) {
    guardedVoid(&technology::sdk::SDKAgentBootstrap::getBootstrap, SDK_SOURCE, __LINE__,
                [handle]() { technology::sdk::SDKAgentBootstrap::releaseADK(handle); });
}

BX_EXPORT void bipInitializeUserExits() {
    guardedVoid(&technology::wsmb::MBAgentBootstrap::getBootstrap, BROKER_SOURCE, __LINE__,
                []() { technology::wsmb::MBAgentBootstrap::bipInitializeUserExits(); });
}

BX_EXPORT void bipTerminateUserExits() {
    guardedVoid(&technology::wsmb::MBAgentBootstrap::getBootstrap, BROKER_SOURCE, __LINE__,
                []() { technology::wsmb::MBAgentBootstrap::bipTerminateUserExits(); });
}

// ---- the JVM ----

BX_EXPORT int Agent_OnLoad(void* vm, char* options, void* reserved) {
    return guarded(&technology::java::JavaAgentBootstrap::getBootstrap, JVMTI_SOURCE, __LINE__, 0,
                   [vm, options, reserved]() {
                       return technology::java::JavaAgentBootstrap::agentOnLoad(vm, options, reserved);
                   });
}

BX_EXPORT int Agent_OnAttach(void* vm, char* options, void* reserved) {
    return guarded(&technology::java::JavaAgentBootstrap::getBootstrap, JVMTI_SOURCE, __LINE__, 0,
                   [vm, options, reserved]() {
                       return technology::java::JavaAgentBootstrap::agentOnAttach(vm, options, reserved);
                   });
}

BX_EXPORT void Agent_OnUnload(void* vm) {
    guardedVoid(&technology::java::JavaAgentBootstrap::getBootstrap, JVMTI_SOURCE, __LINE__,
                [vm]() { technology::java::JavaAgentBootstrap::agentOnUnload(vm); });
}

BX_EXPORT int JVM_OnLoad(void* vm, char* options, void* reserved) {
    return guarded(&technology::java::JavaAgentBootstrap::getProfilingBootstrap, JVMPI_SOURCE, __LINE__, 0,
                   [vm, options, reserved]() {
                       return technology::java::JavaAgentBootstrap::jvmOnLoad(vm, options, reserved);
                   });
}

// ---- the launcher ----

namespace {

void releaseHostService(void* service) { releaseHostAgentService(service); }
void releaseWebserverService(void* service) { (void)releaseWebserverAgentService(service); }
void* getRelayService(int argc, char** argv) { return technology::zagent::getZAgentService(argc, argv); }
void releaseRelayService(void* service) { technology::zagent::releaseZAgentService(service); }

}  // namespace

BX_EXPORT int agentMain(int argc, char** argv) {
    try {
        const std::vector<AgentHost::Launcher> launchers = {
            {"bxhostagent", &getHostAgentService, &releaseHostService, "Brennoxil Host Agent"},
            {"bxwsagent", &getWebserverAgentService, &releaseWebserverService, "Brennoxil Web Server Agent"},
            {"bxzagent", &getRelayService, &releaseRelayService, "Brennoxil Farlane Agent"},
        };
        return runAgentHost(launchers, argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error while running agent: %s", e.what());
    } catch (...) {
        std::fprintf(stderr, "Error while running agent: unknown exception");
    }
    return 1;
}
