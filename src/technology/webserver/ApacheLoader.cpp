/*
 * Detects which Apache module interface the hosting server speaks and loads the matching agent
 * library in place of the bootstrap library. chooseModule runs first, at library load: it reads
 * the server's revision or version text, copies the prefilled record for code 20, 22 or 24 into
 * the exported record, and leaves its choice in file-scope globals. commonPass runs at each
 * registration pass: it creates a Bootstrap, probes the server's APR for the build variant, loads
 * the agent, points the agent's moduleToUse at the record Apache knows, and lets the agent's hooks
 * register. nodeNameHandler and handOverOptionString pass configuration on afterwards; atExit and
 * reset release the bootstrap.
 */
#include "technology/webserver/ApacheLoader.h"

#include <apr_general.h>
#include <apr_pools.h>
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "bootstrap/ApacheOptionsStringConsumer.h"
#include "bootstrap/Bootstrap.h"
#include "bootstrap/EndpointUrl.h"
#include "technology/webserver/WebserverLoader.h"
#include "util/AprPool.h"
#include "util/DsoModule.h"
#include "util/Log.h"

namespace technology {
namespace webserver {

// The layouts Apache reads; a field out of place would hand the server garbage.
static_assert(sizeof(ApacheLoader::ModuleRecord) == ApacheLoader::MODULE_RECORD_SIZE, "module record is 104 bytes");
static_assert(offsetof(ApacheLoader::ModuleRecord, name) == 16, "name at 16");
static_assert(offsetof(ApacheLoader::ModuleRecord, magic) == 40, "magic at 40");
static_assert(offsetof(ApacheLoader::ModuleRecord, cmds) == 88, "cmds at 88");
static_assert(offsetof(ApacheLoader::ModuleRecord, registerHooks) == 96, "register_hooks at 96");
static_assert(sizeof(ApacheLoader::CommandRecord) == ApacheLoader::COMMAND_RECORD_SIZE, "command record is 40 bytes");
static_assert(offsetof(ApacheLoader::CommandRecord, cmdData) == 16, "cmd_data at 16");
static_assert(offsetof(ApacheLoader::CommandRecord, reqOverride) == 24, "req_override at 24");
static_assert(offsetof(ApacheLoader::CommandRecord, argsHow) == 28, "args_how at 28");
static_assert(offsetof(ApacheLoader::CommandRecord, errmsg) == 32, "errmsg at 32");

// Same text as the name field of the three prefilled records in the header.
const char* const ApacheLoader::MODULE_NAME = "src/technology/webserver/apache/ApacheAgent";
const char* const ApacheLoader::NODE_NAME_DIRECTIVE = "ApacheNodeName";
const char* const ApacheLoader::OPTIONS_DIRECTIVE = "UnisentryConfig";
const char* const ApacheLoader::BOOTSTRAPPED_VARIABLE = "BX_ISBOOTSTRAPPED";
const char* const ApacheLoader::NODE_NAME_VARIABLE = "BX_APACHE_NODE_NAME";

namespace {

typedef ApacheLoader::ModuleRecord ModuleRecord;
typedef ApacheLoader::CommandRecord CommandRecord;

// The server's revision record.
struct ServerRevision {
    int major;
    int minor;
    int patch;
    const char* add;
};
typedef void GetServerRevision(ServerRevision* revision);
typedef const char* GetServerVersion();
typedef apr_status_t PoolCreate(apr_pool_t** pool, apr_pool_t* parent, int (*abort)(int), void* allocator);
typedef void PoolDestroy(apr_pool_t* pool);
typedef char* OffsetToText(apr_pool_t* pool, apr_off_t number);

// The library's directive table, ended by the all-null entry. chooseModule installs it as the
// record's cmds; commonPass may later overwrite entry 0's fields with the loaded module's first
// directive, or detach the table from the record.
CommandRecord ownTable[] = {
    {ApacheLoader::NODE_NAME_DIRECTIVE, &ApacheLoader::nodeNameHandler, nullptr, ApacheLoader::OR_ALL,
     ApacheLoader::TAKE1, "node name of this sub agent"},
    {nullptr, nullptr, nullptr, 0, 0, nullptr},
};

// Process-wide state: Apache's start-up thread is the only one that touches it.
Bootstrap* apacheBootstrap = nullptr;
// Filled by chooseModule and read by commonPass's log lines; add and versionText hold the pointers
// the server returned.
ApacheLoader::ServerInfo serverInfo;
const char* chosenVersion = nullptr;
// Set only at the very end of a successful commonPass; nodeNameHandler forwards options only while
// it is non-null.
const ModuleRecord* loadedRecord = nullptr;
int loadedVersionCode = 0;

// Counts with APR's own initialisation count.
class AprUse {
public:
    // initialised_ records whether apr_initialize succeeded, so apr_terminate is paired only with
    // a successful call; chooseModule holds one instance just for its own duration.
    AprUse() : initialised_(apr_initialize() == APR_SUCCESS) {}
    ~AprUse() {
        if (initialised_) {
            apr_terminate();
        }
    }
    bool isInitialised() const { return initialised_; }
    AprUse(const AprUse&) = delete;
    AprUse& operator=(const AprUse&) = delete;

private:
    bool initialised_;
};

// A pool of the server's own APR, released through the server's own destroy when it has one.
class ServerPool {
public:
    ServerPool() : pool_(nullptr), destroy_(nullptr) {}
    ~ServerPool() {
        // Without a resolved apr_pool_destroy the pool is left to the server.
        if (pool_ != nullptr && destroy_ != nullptr) {
            destroy_(pool_);
        }
    }
    apr_pool_t** out() { return &pool_; }
    apr_pool_t* get() const { return pool_; }
    void setDestroy(PoolDestroy* destroy) { destroy_ = destroy; }
    ServerPool(const ServerPool&) = delete;
    ServerPool& operator=(const ServerPool&) = delete;

private:
    apr_pool_t* pool_;
    PoolDestroy* destroy_;
};

// Maps the version codes back to text, for example 24 to "2.4"; any other code gives null.
const char* versionTextOf(int code) {
    switch (code) {
        case 20:
            return "2.0";
        case 22:
            return "2.2";
        case 24:
            return "2.4";
        default:
            return nullptr;
    }
}

// Keeps the library that holds address mapped for the rest of the process: the server may
// still call into a module it registered at its own exit clean-ups, after ours ran.
void keepMapped(const void* address) {
    Dl_info info;
    // dladdr fails for an address outside any loaded object, and then nothing is pinned; with
    // RTLD_NOLOAD the dlopen below only adds a reference to a library already loaded and never
    // loads a new one.
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return;
    }
    // One more reference, never given back.
    (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
}

// Ends a pass: the log file is closed, the bootstrap stays for the process.
void closeLog(Bootstrap& bootstrap) {
    if (util::Log* log = bootstrap.getLog()) {
        log->closeFile();
    }
}

}  // namespace

// Returns the addresses of the header's constexpr records; chooseModule only copies from them.
const ModuleRecord* ApacheLoader::prefilledRecord(int versionCode) {
    switch (versionCode) {
        case 20:
            return &ApacheLoader::RECORD_20;
        case 22:
            return &ApacheLoader::RECORD_22;
        case 24:
            return &ApacheLoader::RECORD_24;
        default:
            return nullptr;
    }
}

CommandRecord* ApacheLoader::ownCommands() { return ownTable; }

// The "Apache/" token is checked first, comparing just the three characters after it, so
// "Apache/2.4.58" gives 24. A token with another number falls through to two further server
// banners that map to 22 and two that map to 20; no match gives 0.
int ApacheLoader::versionOfText(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    if (const char* apache = std::strstr(text, "Apache/")) {
        const char* number = apache + std::strlen("Apache/");
        if (std::strncmp(number, "2.0", 3) == 0) {
            return 20;
        }
        if (std::strncmp(number, "2.2", 3) == 0) {
            return 22;
        }
        if (std::strncmp(number, "2.4", 3) == 0) {
            return 24;
        }
    }
    if (std::strstr(text, "IBM_HTTP_Server/7") != nullptr || std::strstr(text, "Oracle-Application-Server-11") != nullptr) {
        return 22;
    }
    if (std::strstr(text, "Oracle-Application-Server-10") != nullptr || std::strstr(text, "IBM_HTTP_Server/6") != nullptr) {
        return 20;
    }
    return 0;
}

int ApacheLoader::chooseVersion(const ServerInfo& info) {
    // Example: revision 2.2.34 gives 20 + 2 = 22. A minor of 3, or a revision never read, defers
    // to the text, which is still null on chooseModule's first call and so yields 0.
    if (info.revisionRead && info.major == 2 && (info.minor == 0 || info.minor == 2 || info.minor == 4)) {
        return 20 + info.minor;
    }
    return versionOfText(info.versionText);
}

void ApacheLoader::chooseModule(ModuleRecord* record, void (*passes[3])(void* pool)) {
    apacheBootstrap = nullptr;
    AprUse apr;
    if (!apr.isInitialised()) {
        return;
    }
    ServerInfo info;
    GetServerRevision* getRevision = nullptr;
    // The server's function is looked up in the running process; when it is absent, revisionRead
    // stays false and only the text can decide.
    if (util::lookupProcessSymbol("ap_get_server_revision", &getRevision) && getRevision != nullptr) {
        ServerRevision revision = {0, 0, 0, nullptr};
        getRevision(&revision);
        info.revisionRead = true;
        info.major = revision.major;
        info.minor = revision.minor;
        info.patch = revision.patch;
        info.add = revision.add;
    }
    int code = chooseVersion(info);
    if (code == 0) {
        // The text names the server where the revision did not.
        GetServerVersion* getVersion = nullptr;
        // ap_get_server_version is tried first, and ap_get_server_description only when it is
        // missing; both share the GetServerVersion signature.
        if ((util::lookupProcessSymbol("ap_get_server_version", &getVersion) && getVersion != nullptr) ||
            (util::lookupProcessSymbol("ap_get_server_description", &getVersion) && getVersion != nullptr)) {
            info.versionText = getVersion();
        }
        code = chooseVersion(info);
    }
    // Stored even when no version fits, so commonPass can still log what was read.
    serverInfo = info;
    const ModuleRecord* prefilled = prefilledRecord(code);
    // With code 0 or a null record, the exported record stays as it was and chosenVersion stays
    // null.
    if (prefilled != nullptr && record != nullptr) {
        std::memcpy(record, prefilled, sizeof(ModuleRecord));
        // passes holds the pass functions for codes 20, 22 and 24 in that order, so code 22 picks
        // passes[1]; cmds is set to ownTable here and may be nulled by commonPass.
        record->registerHooks = passes[code == 20 ? 0 : code == 22 ? 1 : 2];
        record->cmds = ownTable;
        chosenVersion = versionTextOf(code);
    }
}

void ApacheLoader::commonPass(int versionCode, void* pool, ModuleRecord* record, ModuleRecord* const* moduleToUse,
                              const WebserverLoaderHooks& hooks) {
    if (std::getenv(BOOTSTRAPPED_VARIABLE) == nullptr) {
        // Apache runs the registration once to test the configuration and again for real; the
        // first only marks the process. The mark reaching Apache's children is intended: their
        // passes go on. Not synchronised with other threads, as Apache starts up on one.
        (void)::setenv(BOOTSTRAPPED_VARIABLE, "1", 1);
        return;
    }
    if (apacheBootstrap != nullptr) {
        // A further pass replaces the bootstrap; the module loaded before may still hold
        // registrations of the server, so it stays mapped.
        keepMapped(loadedRecord);
        // The globals are cleared before the delete, so the getters return null from here on.
        Bootstrap* previous = apacheBootstrap;
        apacheBootstrap = nullptr;
        loadedRecord = nullptr;
        delete previous;
    }
    apacheBootstrap = new Bootstrap;
    Bootstrap& bootstrap = *apacheBootstrap;
    // Its destructor runs on every return below, including each failure exit, so no path leaves
    // the log file open.
    struct CloseLog {
        Bootstrap& bootstrap;
        ~CloseLog() { closeLog(bootstrap); }
    } closeAtEnd{bootstrap};
    util::Log* log = bootstrap.getLog();

    PoolCreate* createPool = nullptr;
    // The probe has to reflect the server's apr_off_t, so the pool is made with the server's own
    // pool functions found in the process.
    if (!util::lookupProcessSymbol("apr_pool_create_ex", &createPool) || createPool == nullptr) {
        util::Log::logTo(log, util::Log::SEVERE, "No variant given and could not resolve apr_pool_create_ex");
        return;
    }
    ServerPool serverPool;
    PoolDestroy* destroyPool = nullptr;
    // The pool is created with no parent, abort callback or allocator. The destroy function is
    // attached even when creation failed, and ServerPool releases only a non-null pool.
    const apr_status_t created = createPool(serverPool.out(), nullptr, nullptr, nullptr);
    if (util::lookupProcessSymbol("apr_pool_destroy", &destroyPool)) {
        serverPool.setDestroy(destroyPool);
    }
    if (created != APR_SUCCESS || serverPool.get() == nullptr) {
        util::Log::logTo(log, util::Log::SEVERE, "No variant given and could not create Apache compatible pool: %s",
                         util::aprErrorString(created).c_str());
        return;
    }
    OffsetToText* offsetToText = nullptr;
    if (!util::lookupProcessSymbol("apr_off_t_toa", &offsetToText) || offsetToText == nullptr) {
        util::Log::logTo(log, util::Log::SEVERE, "No variant given and could not resolve apr_off_t_toa: %s",
                         util::aprErrorString(0).c_str());
        return;
    }
    // A server with 32-bit file offsets prints only the low word of 2^32 + 1.
    const char* formatted = offsetToText(serverPool.get(), static_cast<apr_off_t>(0x100000001LL));
    // Example: code 22 on a server with 32-bit offsets formats "1", which gives variant "lo" and
    // library bxapacheagent22lo; any other text, or null, gives "bo".
    const char* variant = formatted != nullptr && std::strcmp(formatted, "1") == 0 ? "lo" : "bo";

    util::String libraryName;
    libraryName.format("bxapacheagent%d%s", versionCode, variant);
    ApacheOptionsStringConsumer consumer(versionCode);
    if (!loadWebserverAgent("bxagent", bootstrap, libraryName, libraryName, &consumer, hooks)) {
        return;
    }
    log = bootstrap.getLog();
    // The consumer gathers an option string while the agent loads. An empty string leads to the
    // classic agent's directive handling below; a non-empty one leads to the option-directive
    // hand-over.
    const util::String options = util::String::copyOf(consumer.getOptionString());

    const char* chosen = versionTextOf(versionCode);
    util::Log::logTo(log, util::Log::INFO, "Apache reports revision %d.%d.%d(%s)", serverInfo.major, serverInfo.minor,
                     serverInfo.patch, serverInfo.add);
    util::Log::logTo(log, util::Log::INFO, "Apache reports version string %s", serverInfo.versionText);
    util::Log::logTo(log, util::Log::INFO, "=> Detected Apache version %s (%s variant)", chosen, variant);

    ModuleRecord** loadedModuleToUse = nullptr;
    // getSymbol returns 0 on success; any other status is turned into log text by
    // describeLoadError.
    int status = bootstrap.getSymbol(&loadedModuleToUse, "moduleToUse");
    if (status != 0 || loadedModuleToUse == nullptr) {
        util::Log::logTo(log, util::Log::SEVERE, "bootstrap: DSO error: %s", bootstrap.describeLoadError(status).c_str());
        return;
    }
    // The loaded module works with the record Apache knows.
    *loadedModuleToUse = moduleToUse != nullptr ? *moduleToUse : record;

    ModuleRecord* loaded = nullptr;
    status = bootstrap.getSymbol(&loaded, "bxagent_module");
    if (status != 0 || loaded == nullptr) {
        util::Log::logTo(log, util::Log::SEVERE, "bootstrap: DSO error: %s", bootstrap.describeLoadError(status).c_str());
        return;
    }
    if (options.isEmpty() && record != nullptr) {
        // The classic agent answers the node-name directive itself. An empty table, or an entry
        // without a handler, counts as none: Apache would call the handler without looking.
        if (loaded->cmds != nullptr && loaded->cmds[0].name != nullptr && loaded->cmds[0].handler != nullptr) {
            // Entry 0 keeps its own name and takes every other field from the loaded module's
            // first directive, so Apache calls the module's handler for this library's node-name
            // directive.
            ownTable[0].handler = loaded->cmds[0].handler;
            ownTable[0].cmdData = loaded->cmds[0].cmdData;
            ownTable[0].reqOverride = loaded->cmds[0].reqOverride;
            ownTable[0].argsHow = loaded->cmds[0].argsHow;
            ownTable[0].errmsg = loaded->cmds[0].errmsg;
        } else {
            // With cmds null, Apache sees no directives from this library's record at all.
            record->cmds = nullptr;
        }
    }
    // The option string is handed over both before and after the hooks register; with empty
    // options both calls return at once.
    handOverOptionString(loaded, options, log);
    if (loaded->registerHooks != nullptr) {
        loaded->registerHooks(pool);
    }
    handOverOptionString(loaded, options, log);
    // Set only once registration has run, which arms nodeNameHandler's forwarding to this module.
    loadedRecord = loaded;
    loadedVersionCode = versionCode;
}

void ApacheLoader::handOverOptionString(const ModuleRecord* loaded, const util::String& options, util::Log* log) {
    if (options.isEmpty() || loaded == nullptr) {
        return;
    }
    if (loaded->cmds == nullptr) {
        util::Log::logTo(log, util::Log::WARNING, "Unisentry doesn't provide cmds -- cannot set config");
        return;
    }
    // Walks the table to its null-named end and uses the first entry that has the option
    // directive's name, takes one argument and has a handler; the text the handler returns is
    // discarded.
    for (const CommandRecord* entry = loaded->cmds; entry->name != nullptr; ++entry) {
        if (std::strcmp(entry->name, OPTIONS_DIRECTIVE) == 0 && entry->argsHow == TAKE1 && entry->handler != nullptr) {
            util::Log::logTo(log, util::Log::INFO, "Using option string %s", EndpointUrl::maskForLog(options).c_str());
            (void)entry->handler(nullptr, nullptr, options.c_str());
            return;
        }
    }
    util::Log::logTo(log, util::Log::WARNING, "Unisentry doesn't provide a UnisentryConfig directive -- cannot set config");
}

const char* ApacheLoader::nodeNameHandler(void* /*parameters*/, void* /*directiveConfig*/, const char* value) {
    // Example: value "web1" under code 24 sets the variable to web1 and forwards
    // environmentname=Apache 2.4-web1; a null value is treated as the empty name.
    const char* name = value != nullptr ? value : "";
    // Not synchronised with other threads: Apache reads its configuration on one.
    (void)::setenv(NODE_NAME_VARIABLE, name, 1);
    if (loadedRecord != nullptr) {
        util::String options;
        options.format("environmentname=Apache %d.%d-%s", loadedVersionCode / 10, loadedVersionCode % 10, name);
        handOverOptionString(loadedRecord, options, nullptr);
    }
    // Null tells Apache that the directive was accepted.
    return nullptr;
}

void ApacheLoader::atExit() {
    if (apacheBootstrap == nullptr) {
        return;
    }
    // keepMapped runs before the delete, while loadedRecord still names an address inside the
    // loaded module.
    keepMapped(loadedRecord);
    Bootstrap* bootstrap = apacheBootstrap;
    apacheBootstrap = nullptr;
    delete bootstrap;
}

Bootstrap* ApacheLoader::getBootstrap() { return apacheBootstrap; }

const ModuleRecord* ApacheLoader::getLoadedRecord() { return loadedRecord; }

int ApacheLoader::getLoadedVersionCode() { return loadedVersionCode; }

const ApacheLoader::ServerInfo& ApacheLoader::getServerInfo() { return serverInfo; }

const char* ApacheLoader::getChosenVersion() { return chosenVersion; }

void ApacheLoader::reset() {
    // atExit releases the bootstrap but leaves loadedRecord and the other globals set, so they are
    // cleared here.
    atExit();
    serverInfo = ServerInfo();
    chosenVersion = nullptr;
    loadedRecord = nullptr;
    loadedVersionCode = 0;
}

}  // namespace webserver
}  // namespace technology
