/*
 * Makes the fake cores the module's factory hands out and keeps the process-wide record of them.
 * create copies the settings it was given into lastSettings, allocates a core, counts it and makes
 * it current(). The destructor frees the core's log through the deleter that was set, counts the
 * deletion and clears current(). A core gets a log only when both a log path and a log maker have
 * been set before create runs. reset() clears the counters, but it does not clear current().
 */
#include "FakeSubAgentCore.h"

#include <stdexcept>

namespace bxtest {

std::atomic<int> FakeSubAgentCore::made{0};
std::atomic<int> FakeSubAgentCore::deleted{0};
std::atomic<int> FakeSubAgentCore::afterForks{0};
std::atomic<int> FakeSubAgentCore::registrations{0};
FakeSubAgentCore::Settings FakeSubAgentCore::lastSettings;
std::atomic<FakeSubAgentCore*> FakeSubAgentCore::current_{nullptr};
FakeSubAgentCore::MakeLog FakeSubAgentCore::makeLog_ = nullptr;
FakeSubAgentCore::DeleteLog FakeSubAgentCore::deleteLog_ = nullptr;

// Kept as a function-local static so the path exists on first use, whatever the order in which the
// static fields are initialised.
std::string& FakeSubAgentCore::logPath() {
    static std::string path;
    return path;
}

FakeSubAgentCore::FakeSubAgentCore() {
    if (!logPath().empty() && makeLog_ != nullptr) {
        log_ = makeLog_(logPath().c_str());
    }
}

FakeSubAgentCore::~FakeSubAgentCore() {
    if (log_ != nullptr) {
        deleteLog_(log_);
    }
    ++deleted;
    current_.store(nullptr);
}

technology::ws::SubAgentCore* FakeSubAgentCore::create(const PhpCoreSettings& settings) {
    // Assigning from c_str copies the text, so lastSettings stays readable after the module's
    // settings object is gone.
    lastSettings.moduleName = settings.moduleName.c_str();
    lastSettings.technologyCode = settings.technologyCode;
    lastSettings.startMasterAgent = settings.startMasterAgent;
    lastSettings.crashHandler = settings.crashHandler;
    lastSettings.slaveAgentId = settings.slaveAgentId;
    lastSettings.communicationMode = settings.communicationMode;
    auto* core = new FakeSubAgentCore();
    ++made;
    current_.store(core);
    return core;
}

// Counts the attempt before throwing, so a test can see the module called the factory even though
// no core is made or made current.
technology::ws::SubAgentCore* FakeSubAgentCore::createThrowing(const PhpCoreSettings&) {
    ++made;
    throw std::runtime_error("no shared memory for the sub-agent");
}

}  // namespace bxtest
