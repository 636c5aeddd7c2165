#ifndef BX_BOOTSTRAP_PHPLOADER_H
#define BX_BOOTSTRAP_PHPLOADER_H

#include <cstddef>

#include "util/ArrayList.h"
#include "util/String.h"

class Bootstrap;

namespace technology {
namespace webserver {
struct WebserverLoaderHooks;
}
}  // namespace technology

// The PHP road of the bootstrap library: PHP loads it as an extension and calls its module
// entry point, which finds out the engine version and thread safety, has the matching agent
// build negotiated, fetched and loaded, and answers that build's own module entry. Whatever
// fails, PHP gets the stub entry, which it refuses by name and which tells the administrator to
// read the bootstrap log.
//
// Global by design, like the other loader classes.
class PhpLoader {
public:
    // The engine's module entry as PHP 5 lays it out on 64-bit Linux (168 bytes); only the
    // stub is built from it here, so no engine declaration is needed.
    struct ModuleEntry {
        unsigned short size;
        unsigned int zendApi;
        unsigned char zendDebug;
        unsigned char zts;
        const void* iniEntry;
        const void* dependencies;
        const char* name;
        const void* functions;
        void (*moduleStartup)();
        void (*moduleShutdown)();
        void (*requestStartup)();
        void (*requestShutdown)();
        void (*info)();
        const char* version;
        size_t globalsSize;
        void* globals;
        void (*globalsConstructor)();
        void (*globalsDestructor)();
        void (*postDeactivate)();
        int moduleStarted;
        unsigned char type;
        void* handle;
        int moduleNumber;
        const char* buildId;
    };

    static constexpr size_t MODULE_ENTRY_SIZE = 168;
    static const char* const STUB_NAME;
    static const char* const BUILD_PREFIX;
    static const char* const VERSION_VARIABLE;

    // The entry PHP refuses: API number 0 matches no engine.
    static ModuleEntry* getStubEntry();

    // The version part of the build name for the engine's version text ("53" .. "56", "70",
    // "71", "72", "7plus"; empty when unsupported or unknown) and the line that says so.
    static util::String versionPartOf(const char* text, util::String& line);
    // Looks the engine's get_zend_version up in the process and matches its text; the line goes
    // to messages.
    static util::String detectZendVersion(util::ArrayList<util::String>& messages);
    // The engine's tsrm_startup is in the process; the line goes to messages.
    static bool detectThreadSafety(util::ArrayList<util::String>& messages);
    // "bxphpagent" + ("7plus" for every version part starting with "7", else the part) +
    // ("_ts" when thread-safe).
    static util::String buildName(const util::String& versionPart, bool threadSafe);
    // "PHP 5.3" .. "PHP 7.2", "PHP 7.X" for "7plus", "PHP " otherwise.
    static util::String environmentName(const util::String& versionPart);

    // The module entry point's steps: the loaded build's entry, or the stub. hooks: what the
    // exports add to the common web-server loader. Exceptions of the steps propagate.
    static void* getModule(const technology::webserver::WebserverLoaderHooks& hooks);
    // The process's PHP bootstrap, once one was created (the tests and the main job look at it).
    static Bootstrap* getBootstrap();
};

#endif
