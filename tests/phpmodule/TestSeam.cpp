// Built into the test builds of the module only: lets a test put a sub-agent core of its own in
// place of the real one and reach the state a host cannot see.
#include "php5/Api.h"
#include "technology/php/PhpCustomCrashHandler.h"
#include "technology/php/PhpModule.h"
#include "technology/php/common/PhpModuleGlobals.h"
#include "technology/php/common/SubAgentCoreFactory.h"
#include "technology/php/common/autosensor/Factory.h"
#include "technology/ws/KeepaliveThread.h"
#include "technology/ws/SubAgentCoreImpl.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/WebserverAgentPathsImpl.h"
#include "util/ForkableLog.h"
#include "util/Log.h"

#define BX_TEST_EXPORT extern "C" __attribute__((visibility("default")))

BX_TEST_EXPORT void bxtest_replaceCoreFactory(SubAgentCoreFactory::Function factory) {
    SubAgentCoreFactory::replace(factory);
}

// The calling engine thread's globals.
BX_TEST_EXPORT PhpModuleGlobals* bxtest_globals() {
    TSRMLS_FETCH();
    return PhpModule::globals(TSRMLS_C);
}

// The agent's directory, as the bootstrap library hands it over (null forgets it).
BX_TEST_EXPORT void bxtest_setAgentPath(const char* path) {
    technology::ws::WebserverAgentPathsImpl::setBootstrapAgentPath(path);
}

// The sub-agent's own core: its keepalive's next start registers in its first round instead of
// seconds later. False when the core is not the sub-agent's own or has no keepalive yet.
BX_TEST_EXPORT bool bxtest_keepaliveRegistersAtOnce() {
    TSRMLS_FETCH();
    auto* core = dynamic_cast<technology::ws::SubAgentCoreImpl*>(PhpModule::globals(TSRMLS_C)->core);
    if (core == nullptr || core->getKeepalive() == nullptr) {
        return false;
    }
    core->getKeepalive()->setFirstDelaySeconds(0);
    return true;
}

BX_TEST_EXPORT int bxtest_reservedSlotIndex() { return PhpModule::getReservedSlotIndex(); }

// What the crash handler would add to the report of a crash on the calling thread, written to
// a log file of its own.
BX_TEST_EXPORT void bxtest_crashReport(const char* logPath) {
    util::Log log(nullptr);
    log.setConsoleLevel(util::Log::NONE);
    log.setLogFile(false, util::String(logPath), util::Log::DEFAULT_MAX_FILE_SIZE, false, true);
    log.log(util::Log::INFO, "report follows");  // opens the file the report's lines go to
    TSRMLS_FETCH();
    PhpModuleGlobals* g = PhpModule::globals(TSRMLS_C);
    g->crashHandler->handleCrash(&log);
    log.flush();
}

// A log made and deleted by the module's own code, for a test's core to hand out: the test
// program carries its own copy of the foundation library, whose objects the module must not
// take apart.
BX_TEST_EXPORT util::ForkableLog* bxtest_makeLog(const char* path) {
    auto* log = new util::ForkableLog();
    log->setConsoleLevel(util::Log::NONE);
    log->setLevel(util::Log::FINEST);
    log->setLogFile(false, util::String(path), util::Log::DEFAULT_MAX_FILE_SIZE, false, true);
    return log;
}

BX_TEST_EXPORT void bxtest_deleteLog(util::ForkableLog* log) { delete log; }

// The process-wide autosensor factory: its registered stacks, its sampling interval and the
// process its threads run in; -1 each before it exists.
BX_TEST_EXPORT long bxtest_autosensorStacks() {
    autosensor::Factory* factory = autosensor::Factory::getExisting();
    return factory != nullptr ? static_cast<long>(factory->getStackCount()) : -1;
}
BX_TEST_EXPORT long bxtest_autosensorInterval() {
    autosensor::Factory* factory = autosensor::Factory::getExisting();
    return factory != nullptr ? static_cast<long>(factory->getSamplingInterval()) : -1;
}
BX_TEST_EXPORT long bxtest_autosensorThreadsPid() {
    autosensor::Factory* factory = autosensor::Factory::getExisting();
    if (factory == nullptr || !factory->isSamplerStarted() || !factory->isWorkerStarted()) {
        return -1;
    }
    return static_cast<long>(factory->getPid());
}
// The module's own debug-flag word (each build of the module holds one).
BX_TEST_EXPORT uint64_t bxtest_debugFlags() { return technology::ws::getDebugFlags(); }
BX_TEST_EXPORT void bxtest_setDebugFlagBits(uint64_t mask, bool on) { technology::ws::setDebugFlagBits(mask, on); }
