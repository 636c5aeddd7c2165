#include "technology/php/PhpModule.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "agent/BuildInfo.h"
#include "technology/php/EngineHooks.h"
#include "technology/php/InternalHandlers.h"
#include "technology/php/PhpCustomCrashHandler.h"
#include "technology/php/PhpFunctions.h"
#include "technology/php/PhpRequest.h"
#include "technology/php/Sensors.h"
#include "technology/php/common/autosensor/Factory.h"
#include "technology/php/common/ConnectionPoolContainer.h"
#include "technology/php/common/FuncNameCache.h"
#include "technology/php/common/PhpEventSender.h"
#include "technology/php/common/RetValAndArgsWrapper.h"
#include "technology/php/common/Whitelist.h"
#include "technology/php/common/ForkGuard.h"
#include "technology/php/common/HostBoundary.h"
#include "technology/php/common/PhpIniSettings.h"
#include "technology/php/common/PhpModuleGlobals.h"
#include "technology/php/common/PhpTag.h"
#include "technology/php/common/ServerApi.h"
#include "technology/php/common/SessionAttributeNames.h"
#include "technology/php/common/SubAgentCoreFactory.h"
#include "technology/php/common/Whitelist.h"
#include "technology/ws/SubAgentCore.h"
#include "util/AprPool.h"
#include "util/ForkableLog.h"
#include "util/Memory.h"
#include "util/Mutex.h"

// Resolved when the engine loads the module (see the engine door).
#pragma weak sapi_module

extern "C" const zend_function_entry bxphpagent_functions[];

#define BX_STRINGIFY2(x) #x
#define BX_STRINGIFY(x) BX_STRINGIFY2(x)

namespace {

// The module type code is also the sub-agent's technology code: 9 for PHP 5.3 ... 12 for 5.6.
constexpr int32_t MODULE_TYPE_CODE = BX_PHP_MINOR + 6;
constexpr const char* AGENT_NAME = "bxphpagent5" BX_STRINGIFY(BX_PHP_MINOR);
constexpr bool THREAD_SAFE = BX_PHP_ZTS != 0;

// State of the process, written by module start before any request and read afterwards.
struct ProcessState {
    ForkGuard forkGuard;
    std::atomic<technology::ws::SubAgentCore*> core{nullptr};
    util::AprPool* pool = nullptr;
    util::Mutex* replaceInternalMethodsMutex = nullptr;
    std::atomic<util::Log*> log{nullptr};
    // What module start decided, copied into the globals of threads that start later.
    std::atomic<bool> started{false};
    std::atomic<bool> disabled{false};  // command line without the ini switch
    std::atomic<bool> inert{false};     // the sub-agent core could not be made
    bool cmdLineAllowed = false;
    bool isFpm = false;
    bool isCgi = false;
    int32_t apacheVersion = APACHE_VERSION_UNKNOWN;
    int32_t opcacheIndex = PhpIniSettings::DEFAULT_OPCACHE_INDEX;
    // The crash report the core's crash handler calls. It reads the crashing thread's state and
    // holds none of its own, so one serves every thread; it lives as long as the process, not
    // as long as the globals of the thread that happened to start the module.
    PhpCustomCrashHandler crashHandler;
};

ProcessState& process() {
    static ProcessState state;
    return state;
}

#if BX_PHP_ZTS
ts_rsrc_id globalsId;
#else
PhpModuleGlobals globalsBlock;
#endif

// ---- ini entries: modifiable everywhere, no change handler, no displayer ----
#define BX_INI_ENTRY(name, value)                                                                         \
    {0, ZEND_INI_ALL, const_cast<char*>(name), sizeof(name), nullptr, nullptr, nullptr, nullptr, value, \
     sizeof(value) - 1, nullptr, 0, 0, 0, nullptr}
#define BX_INI_ENTRY_UNSET(name) \
    {0, ZEND_INI_ALL, const_cast<char*>(name), sizeof(name), nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr}

char emptyText[] = "";
char oneText[] = "1";
char threeText[] = "3";

const zend_ini_entry iniEntries[] = {
    BX_INI_ENTRY_UNSET("bxphpagent.startMasterAgent"),
    BX_INI_ENTRY_UNSET("bxphpagent.autosensor.rate"),
    BX_INI_ENTRY_UNSET("bxphpagent.useAgentForCmdLine"),
    BX_INI_ENTRY("bxphpagent.TAUUID", emptyText),
    BX_INI_ENTRY("bxphpagent.enableUserFunctions", oneText),
    BX_INI_ENTRY("bxphpagent.apacheVersion", emptyText),
    BX_INI_ENTRY("bxphpagent.opcacheIndex", threeText),
    {0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr},
};

long iniLong(const char* name) {
    return zend_ini_long(const_cast<char*>(name), static_cast<zend_uint>(std::strlen(name) + 1), 0);
}

const char* iniString(const char* name) {
    return zend_ini_string(const_cast<char*>(name), static_cast<zend_uint>(std::strlen(name) + 1), 0);
}

char* copyText(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(util::allocateMemory(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length + 1);
    }
    return copy;
}

util::Log* processLog() { return process().log.load(); }

// ---- globals ----
void constructGlobals(void* block TSRMLS_DC) {
    BX_BOUNDARY([&] {
        // The first touch of the private allocator happens here, on the engine's thread.
        util::freeMemory(util::allocateMemory(1));
        PhpModuleGlobals& g = *static_cast<PhpModuleGlobals*>(block);
        initialisePhpModuleGlobals(g);
        g.sensors = new Sensors();
        g.whitelist = new Whitelist();
        g.connectionRegistry = new ConnectionPoolContainer();
        g.wrapperFactory = new RetValAndArgsWrapperFactory(RetValAndArgsWrapperFactory::DEFAULT_MAX_VALUE_LENGTH);
        g.wrapperPool = new RetValAndArgsWrapperPool(g.wrapperFactory);
        g.lastExceptionMessage = new util::String();
        g.eventSender = new PhpEventSender();
        g.funcNameCache = new FuncNameCache();
        g.internalHandlers = new InternalHandlerMap();
        g.sessionAttributeNames = new SessionAttributeNames();
        g.crashHandler = new PhpCustomCrashHandler();
        g.testWhitelist = new Whitelist();
        g.tag = new PhpTag();
        ProcessState& p = process();
        g.core = p.core.load();
        // A thread that starts after module start gets what module start decided for the
        // process, not the fresh values: the switches hold for every thread.
        if (p.started.load()) {
            g.disabled = p.disabled.load();
            g.cmdLineAllowed = p.cmdLineAllowed;
            g.isFpm = p.isFpm;
            g.isCgi = p.isCgi;
            g.apacheVersion = p.apacheVersion;
        }
    });
}

void destroyGlobals(void* block TSRMLS_DC) {
    BX_BOUNDARY([&] {
        PhpModuleGlobals& g = *static_cast<PhpModuleGlobals*>(block);
        delete g.sensors;
        g.sensors = nullptr;
        delete g.whitelist;
        g.whitelist = nullptr;
        delete g.connectionRegistry;
        g.connectionRegistry = nullptr;
        delete g.lastExceptionMessage;
        g.lastExceptionMessage = nullptr;
        util::freeMemory(g.documentRoot);
        g.documentRoot = nullptr;
        delete g.wrapperPool;
        g.wrapperPool = nullptr;
        delete g.wrapperFactory;
        g.wrapperFactory = nullptr;
        delete g.eventSender;
        g.eventSender = nullptr;
        delete g.sessionAttributeNames;
        g.sessionAttributeNames = nullptr;
        delete g.crashHandler;
        g.crashHandler = nullptr;
        util::freeMemory(g.taUuid);
        g.taUuid = nullptr;
        delete g.testWhitelist;
        g.testWhitelist = nullptr;
        delete g.funcNameCache;
        g.funcNameCache = nullptr;
        delete g.internalHandlers;
        g.internalHandlers = nullptr;
        delete g.tag;
        g.tag = nullptr;
    });
}

// ---- fork ----
class CoreReinitialiser : public ForkGuard::Reinitialiser {
public:
    void reinitialiseAfterFork() override {
        technology::ws::SubAgentCore* core = process().core.load();
        if (core != nullptr) {
            core->afterFork(true);
        }
        // The sampler and worker of the parent do not exist here.
        if (autosensor::Factory* factory = autosensor::Factory::getExisting()) {
            factory->restartAfterFork();
        }
    }
};

bool skipped() {
    const ProcessState& p = process();
    return p.disabled.load() || p.inert.load();
}

// ---- module start ----
// A new start of the module in this process (a host may start its engine more than once)
// begins from nothing.
void resetProcessState(ProcessState& p) {
    p.core = nullptr;
    p.log = nullptr;
    p.started = false;
    p.disabled = false;
    p.inert = false;
    p.cmdLineAllowed = false;
    p.isFpm = false;
    p.isCgi = false;
    p.apacheVersion = APACHE_VERSION_UNKNOWN;
    p.opcacheIndex = PhpIniSettings::DEFAULT_OPCACHE_INDEX;
}

int startModule(int, int moduleNumber TSRMLS_DC) {
    ProcessState& p = process();
    resetProcessState(p);
    internalhandlers::forgetSavedHandlers();
    PhpModuleGlobals* g = PhpModule::globals(TSRMLS_C);
    p.forkGuard.markStarted(::getpid());
    const int kind = getServerApiKind(sapi_module.name);
    zend_register_ini_entries(iniEntries, moduleNumber TSRMLS_CC);
    g->cmdLineAllowed = PhpIniSettings::isSwitchOn(iniLong(PhpIniSettings::USE_AGENT_FOR_CMD_LINE));
    p.cmdLineAllowed = g->cmdLineAllowed;
    registerBxExtClass(TSRMLS_C);
    if (kind == SERVER_API_CLI && !g->cmdLineAllowed) {
        g->disabled = true;
        p.disabled = true;
        p.started = true;
        return SUCCESS;
    }
    g->apacheVersion = PhpIniSettings::apacheVersionOf(iniString(PhpIniSettings::APACHE_VERSION));
    p.apacheVersion = g->apacheVersion;
    const long opcacheIndex = iniLong(PhpIniSettings::OPCACHE_INDEX);
    const bool opcacheIndexValid = PhpIniSettings::opcacheIndexOf(opcacheIndex, &p.opcacheIndex);
    g->taUuid = copyText(iniString(PhpIniSettings::TA_UUID));
    const bool userFunctions = PhpIniSettings::isSwitchOn(iniLong(PhpIniSettings::ENABLE_USER_FUNCTIONS));
    enginehooks::install(userFunctions);

    util::aprInitialize();
    p.pool = new util::AprPool(static_cast<apr_pool_t*>(nullptr), util::String(""));
    p.replaceInternalMethodsMutex = new util::Mutex(p.pool->getPool(), "ReplaceInternalMethodsMutex");

    PhpCoreSettings settings;
    settings.moduleName = util::String(AGENT_NAME);
    settings.technologyCode = MODULE_TYPE_CODE;
    settings.startMasterAgent = PhpIniSettings::isSwitchOn(iniLong(PhpIniSettings::START_MASTER_AGENT));
    settings.crashHandler = &p.crashHandler;
    if (kind == SERVER_API_FPM) {
        g->isFpm = true;
    } else if (kind == SERVER_API_CGI) {
        g->isCgi = true;
        settings.slaveAgentId = makeCgiSlaveAgentId(MODULE_TYPE_CODE, getGrandparentPid(::getppid()));
    }
    p.isFpm = g->isFpm;
    p.isCgi = g->isCgi;
    // Without thread safety (and not under CGI) the workers are forked processes: the keepalive
    // thread starts in the first child, and the registration goes out once from here.
    const bool delayedThreads = !THREAD_SAFE && kind != SERVER_API_CGI;
    if (delayedThreads) {
        settings.communicationMode = 2;
    }
    technology::ws::SubAgentCore* core = BX_BOUNDARY(static_cast<technology::ws::SubAgentCore*>(nullptr),
                                                     [&] { return SubAgentCoreFactory::create(settings); });
    if (core == nullptr) {
        // PHP goes on unmonitored: the module stays loaded, takes its hooks out again and
        // leaves every request alone (the failure is in the log, or on standard error).
        enginehooks::restore();
        p.inert = true;
        p.started = true;
        return SUCCESS;
    }
    p.core = core;
    g->core = core;
    p.log = core->getLog();
    hostboundary::setLog(p.log.load());
    if (delayedThreads) {
        BX_BOUNDARY([&] { core->sendRegistration(); });
    }
    if (!opcacheIndexValid) {
        PhpIniSettings::warnOpcacheIndex(opcacheIndex, processLog());
    }
    util::Log* log = processLog();
    if (log != nullptr) {
        log->logAligned(util::Log::INFO, 30, "PHP User Functions", "%s", userFunctions ? "enabled" : "disabled");
    }
    p.started = true;
    return SUCCESS;
}

int moduleStartup(int type, int moduleNumber TSRMLS_DC) {
    return BX_BOUNDARY(SUCCESS, [&] { return startModule(type, moduleNumber TSRMLS_CC); });
}

// The module's pool and lock go, and APR is released as often as module start took it: the
// engine unloads the module (and with it APR) after shutdown.
void releaseProcessState() {
    ProcessState& p = process();
    delete p.replaceInternalMethodsMutex;
    p.replaceInternalMethodsMutex = nullptr;
    delete p.pool;
    p.pool = nullptr;
    util::aprTerminate();
}

int moduleShutdown(int, int moduleNumber TSRMLS_DC) {
    return BX_BOUNDARY(SUCCESS, [&] {
        ProcessState& p = process();
        if (p.disabled.load()) {
            resetProcessState(p);
            return SUCCESS;
        }
        if (p.inert.load()) {
            zend_unregister_ini_entries(moduleNumber TSRMLS_CC);
            releaseProcessState();
            resetProcessState(p);
            return SUCCESS;
        }
        PhpModule::checkForFork();
        zend_unregister_ini_entries(moduleNumber TSRMLS_CC);
        util::Log::logTo(processLog(), util::Log::FINE, "Brennoxil PHP Agent module shutdown");
        // Its worker sends through the core: it stops first.
        autosensor::Factory::shutdown(autosensor::Factory::getExisting());
        PhpModule::globals(TSRMLS_C)->core = nullptr;
        technology::ws::SubAgentCore* core = p.core.exchange(nullptr);
        // The core owns the log: nothing may write to it once the core is gone.
        hostboundary::setLog(nullptr);
        p.log = nullptr;
        delete core;
        releaseProcessState();
        resetProcessState(p);
        return SUCCESS;
    });
}

int requestStartup(int, int TSRMLS_DC) {
    return BX_BOUNDARY(SUCCESS, [&] {
        if (skipped()) {
            return SUCCESS;
        }
        PhpModuleGlobals* g = PhpModule::globals(TSRMLS_C);
        g->memoryAtStart = static_cast<int32_t>(zend_memory_usage(0 TSRMLS_CC));
        g->memoryLimitHit = false;
        PhpModule::checkForFork();
        return phprequest::initRequest(TSRMLS_C);
    });
}

// The request end runs after the engine has finished the request (post-deactivate).
int requestShutdown(int, int TSRMLS_DC) { return SUCCESS; }

int postDeactivate() {
    return BX_BOUNDARY(SUCCESS, [&] {
        if (skipped()) {
            return SUCCESS;
        }
        return phprequest::postDeactivate();
    });
}

void moduleInfo(zend_module_entry* TSRMLS_DC) {
    BX_BOUNDARY([&] {
        php_info_print_table_start();
        php_info_print_table_row(2, "Agent support", "enabled");
        php_info_print_table_row(2, "Version", agent::BuildInfo::getVersionString());
        technology::ws::SubAgentCore* core = process().core.load();
        util::Log* log = core != nullptr ? core->getLog() : nullptr;
        if (log != nullptr) {
            const util::String fileName = log->getFileName();
            php_info_print_table_row(2, "Log file", fileName.c_str());
        }
        php_info_print_table_end();
    });
}

zend_module_entry moduleEntry = {
    sizeof(zend_module_entry),
    ZEND_MODULE_API_NO,
    0,
    BX_PHP_ZTS,
    nullptr,
    nullptr,
    "bxphpagent",
    bxphpagent_functions,
    moduleStartup,
    moduleShutdown,
    requestStartup,
    requestShutdown,
    moduleInfo,
    "0.1",
    sizeof(PhpModuleGlobals),
#if BX_PHP_ZTS
    &globalsId,
#else
    &globalsBlock,
#endif
    constructGlobals,
    destroyGlobals,
    postDeactivate,
    0,
    0,
    nullptr,
    0,
    ZEND_MODULE_BUILD_ID,
};

}  // namespace

zend_module_entry* PhpModule::getModuleEntry() { return &moduleEntry; }

PhpModuleGlobals* PhpModule::globals(TSRMLS_D) {
#if BX_PHP_ZTS
    return static_cast<PhpModuleGlobals*>(BX_TSRMG_BASE(tsrm_ls, globalsId));
#else
    return &globalsBlock;
#endif
}

int PhpModule::getReservedSlotIndex() { return process().opcacheIndex; }

util::Mutex* PhpModule::getReplaceInternalMethodsMutex() { return process().replaceInternalMethodsMutex; }

void PhpModule::checkForFork() {
    CoreReinitialiser reinitialiser;
    process().forkGuard.check(::getpid(), reinitialiser);
}
