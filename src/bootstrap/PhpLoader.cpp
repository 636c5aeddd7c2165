/*
 * Answers PHP's module entry for this extension. getModule looks up the engine's version text and
 * tsrm_startup in the running process and turns them into a build name. It then sets the bootstrap
 * version in the environment, has the common web-server loader fetch and load that build, and
 * returns the entry from the build's own get_module. Detection lines are collected in a list
 * before any log exists and replayed into the bootstrap's log once loading was tried. Every
 * failure path returns the single static stub entry. The Bootstrap is created on the first call
 * and kept in a file-level pointer for later calls and getBootstrap.
 */
#include "bootstrap/PhpLoader.h"

#include <apr_general.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "bootstrap/Bootstrap.h"
#include "bootstrap/PHPOptionsStringConsumer.h"
#include "technology/webserver/WebserverLoader.h"
#include "util/DsoModule.h"
#include "util/Exceptions.h"
#include "util/Log.h"

// The layout PHP 5 reads; a field out of place would hand PHP garbage.
static_assert(sizeof(PhpLoader::ModuleEntry) == PhpLoader::MODULE_ENTRY_SIZE, "module entry is 168 bytes");
static_assert(offsetof(PhpLoader::ModuleEntry, zendApi) == 4, "API number at 4");
static_assert(offsetof(PhpLoader::ModuleEntry, zts) == 9, "thread safety at 9");
static_assert(offsetof(PhpLoader::ModuleEntry, name) == 32, "name at 32");
static_assert(offsetof(PhpLoader::ModuleEntry, version) == 88, "version at 88");
static_assert(offsetof(PhpLoader::ModuleEntry, postDeactivate) == 128, "post-deactivate at 128");
static_assert(offsetof(PhpLoader::ModuleEntry, moduleStarted) == 136, "module started at 136");
static_assert(offsetof(PhpLoader::ModuleEntry, type) == 140, "type at 140");
static_assert(offsetof(PhpLoader::ModuleEntry, handle) == 144, "handle at 144");
static_assert(offsetof(PhpLoader::ModuleEntry, moduleNumber) == 152, "module number at 152");
static_assert(offsetof(PhpLoader::ModuleEntry, buildId) == 160, "build id at 160");

const char* const PhpLoader::STUB_NAME = "bxphpagent (bootstrap failed, see bxagent log for details)";
const char* const PhpLoader::BUILD_PREFIX = "bxphpagent";
const char* const PhpLoader::VERSION_VARIABLE = "BX_PHP_BOOTSTRAP_VERSION";

namespace {

typedef const char* GetZendVersion();
typedef void* GetModule();

// Initialised in ModuleEntry's field order: the declared size, API number 0, debug and
// thread-safety flags of 0, no callbacks, globals or functions, the stub name and version "0.0".
PhpLoader::ModuleEntry stubEntry = {
    static_cast<unsigned short>(PhpLoader::MODULE_ENTRY_SIZE),
    0,
    0,
    0,
    nullptr,
    nullptr,
    PhpLoader::STUB_NAME,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "0.0",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
    0,
    "",
};

// Kept for the life of the process: the loaded build lives in its pool. Reachable from here, so
// it is no leak.
Bootstrap* phpBootstrap = nullptr;

// Counts with APR's own initialisation count; the bootstrap keeps its own.
class AprUse {
public:
    // Holds one APR initialisation only when apr_initialize succeeded, so apr_terminate is never
    // called unbalanced. release clears the flag, so an explicit release followed by destruction
    // terminates once.
    AprUse() : initialised_(apr_initialize() == APR_SUCCESS) {}
    ~AprUse() { release(); }
    void release() {
        if (initialised_) {
            apr_terminate();
            initialised_ = false;
        }
    }
    AprUse(const AprUse&) = delete;
    AprUse& operator=(const AprUse&) = delete;

private:
    bool initialised_;
};

struct VersionRow {
    const char* prefix;
    const char* part;
    const char* line;
};

// Checked in order by prefix. The 5.2 row matches but yields an empty part, which makes getModule
// answer the stub. Engines 3.3 and later miss every row and fall through to the newer-version
// test.
const VersionRow VERSION_TABLE[] = {
    {"Zend Engine v2.2.", "", "bootstrap: Detected unsupported PHP version 5.2.x: "},
    {"Zend Engine v2.3.", "53", "bootstrap: Detected PHP version 5.3.x: "},
    {"Zend Engine v2.4.", "54", "bootstrap: Detected PHP version 5.4.x: "},
    {"Zend Engine v2.5.", "55", "bootstrap: Detected PHP version 5.5.x: "},
    {"Zend Engine v2.6.", "56", "bootstrap: Detected PHP version 5.6.x: "},
    {"Zend Engine v3.0.", "70", "bootstrap: Detected PHP version 7.0.x: "},
    {"Zend Engine v3.1.", "71", "bootstrap: Detected PHP version 7.1.x: "},
    {"Zend Engine v3.2.", "72", "bootstrap: Detected PHP version 7.2.x: "},
};

const char* const NEWER_PREFIX = "Zend Engine v";

}  // namespace

PhpLoader::ModuleEntry* PhpLoader::getStubEntry() { return &stubEntry; }

util::String PhpLoader::versionPartOf(const char* text, util::String& line) {
    const char* version = text != nullptr ? text : "";
    for (const VersionRow& row : VERSION_TABLE) {
        if (std::strncmp(version, row.prefix, std::strlen(row.prefix)) == 0) {
            line = util::String(row.line) + version;
            return util::String(row.part);
        }
    }
    const size_t length = std::strlen(version);
    // Index 13 is the first character after "Zend Engine v", the major engine digit; the length
    // check keeps it inside the text. Example: "Zend Engine v3.3.0" has '3' there and gives
    // "7plus", while "Zend Engine v2.7.0" has '2' and ends as unknown.
    if (std::strncmp(version, NEWER_PREFIX, std::strlen(NEWER_PREFIX)) == 0 && length >= 15 && version[13] > '2') {
        line = util::String("bootstrap: Detected PHP version 7.3 or newer: ") + version;
        return util::String("7plus");
    }
    line = util::String("bootstrap: unknown Zend version: ") + version;
    return util::String();
}

util::String PhpLoader::detectZendVersion(util::ArrayList<util::String>& messages) {
    GetZendVersion* getZendVersion = nullptr;
    // The symbol is searched in the running process, so it resolves only when the engine is
    // already loaded. An unresolved or null symbol gives the empty part, and getModule answers the
    // stub.
    if (!util::lookupProcessSymbol("get_zend_version", &getZendVersion) || getZendVersion == nullptr) {
        messages.add(util::String("bootstrap: cannot resolve get_zend_version"));
        return util::String();
    }
    util::String line;
    const util::String part = versionPartOf(getZendVersion(), line);
    messages.add(line);
    return part;
}

bool PhpLoader::detectThreadSafety(util::ArrayList<util::String>& messages) {
    apr_dso_handle_sym_t tsrmStartup = nullptr;
    // The presence of tsrm_startup alone decides thread safety; the pointer is only tested, never
    // called.
    if (util::lookupProcessSymbol("tsrm_startup", &tsrmStartup) && tsrmStartup != nullptr) {
        messages.add(util::String("bootstrap: Detected ts PHP (tsrm_startup present)"));
        return true;
    }
    messages.add(util::String("bootstrap: Detected non-ts PHP (tsrm_startup absent)"));
    return false;
}

util::String PhpLoader::buildName(const util::String& versionPart, bool threadSafe) {
    util::String name(BUILD_PREFIX);
    // Every 7.x part collapses to one build. Thread-safe "70" or "72" gives "bxphpagent7plus_ts";
    // non-thread-safe "56" gives "bxphpagent56".
    name.append(versionPart.startsWith(util::String("7")) ? util::String("7plus") : versionPart);
    if (threadSafe) {
        name.append("_ts");
    }
    return name;
}

util::String PhpLoader::environmentName(const util::String& versionPart) {
    static const char* const names[][2] = {{"53", "PHP 5.3"}, {"54", "PHP 5.4"}, {"55", "PHP 5.5"},
                                           {"56", "PHP 5.6"}, {"70", "PHP 7.0"}, {"71", "PHP 7.1"},
                                           {"72", "PHP 7.2"}, {"7plus", "PHP 7.X"}};
    for (const auto& entry : names) {
        if (versionPart.equals(entry[0])) {
            return util::String(entry[1]);
        }
    }
    // An unmatched part, the empty one included, gives "PHP " with its trailing space.
    return util::String("PHP ");
}

Bootstrap* PhpLoader::getBootstrap() { return phpBootstrap; }

void* PhpLoader::getModule(const technology::webserver::WebserverLoaderHooks& hooks) {
    util::ArrayList<util::String> messages;
    // APR is held only for the detection lookups and released before the Bootstrap exists. The
    // early stub return releases it through the destructor.
    AprUse apr;
    const util::String versionPart = detectZendVersion(messages);
    if (versionPart.isEmpty()) {
        return getStubEntry();
    }
    const bool threadSafe = detectThreadSafety(messages);
    const util::String name = buildName(versionPart, threadSafe);
    apr.release();

    // Created once per process and never freed, so a repeated call reuses the same bootstrap.
    if (phpBootstrap == nullptr) {
        phpBootstrap = new Bootstrap;
    }
    Bootstrap& bootstrap = *phpBootstrap;
    // Overwrites any inherited value (third argument 1) before the load, so the variable is set
    // while the build is fetched and loaded. A failing setenv throws with errno.
    if (::setenv(VERSION_VARIABLE, bootstrap.getBootstrapVersion().toString().c_str(), 1) != 0) {
        throw util::AprException(errno);
    }

    PHPOptionsStringConsumer consumer;
    const bool loaded =
        technology::webserver::loadWebserverAgent("bxagent", bootstrap, name, name, &consumer, hooks);
    util::Log* log = bootstrap.getLog();
    // Written only now because the bootstrap's log exists from here on. The lines are logged
    // whether or not the load succeeded.
    for (const util::String& line : messages) {
        util::Log::logTo(log, util::Log::INFO, "%s", line.c_str());
    }
    if (!loaded) {
        return getStubEntry();
    }

    GetModule* getModuleOfBuild = nullptr;
    // get_module is resolved in the build the bootstrap just loaded. A nonzero status is explained
    // with the bootstrap's load-error text.
    const int status = bootstrap.getSymbol(&getModuleOfBuild, "get_module");
    if (status != 0 || getModuleOfBuild == nullptr) {
        util::Log::logTo(log, util::Log::SEVERE, "bootstrap: cannot resolve get_module from %s: %s", name.c_str(),
                         bootstrap.describeLoadError(status).c_str());
        return getStubEntry();
    }
    void* entry = getModuleOfBuild();
    if (entry == nullptr) {
        // PHP reads the entry without looking: no entry at all would crash the host.
        util::Log::logTo(log, util::Log::SEVERE, "bootstrap: %s returned no module entry", name.c_str());
        return getStubEntry();
    }
    return entry;
}
