// A sub-agent core of the test's own, handed to the module through its core factory: it
// records what the module asked of it.
#ifndef BX_TESTS_PHPMODULE_FAKESUBAGENTCORE_H
#define BX_TESTS_PHPMODULE_FAKESUBAGENTCORE_H

#include <atomic>
#include <string>

#include "technology/php/common/SubAgentCoreFactory.h"
#include "technology/ws/SubAgentCore.h"
#include "technology/ws/WebserverDirectives.h"
#include "technology/ws/config/SnapshotRef.h"
#include "util/ForkableLog.h"

namespace bxtest {

class FakeSubAgentCore : public technology::ws::SubAgentCore {
public:
    // What the module handed to the factory.
    struct Settings {
        std::string moduleName;
        int32_t technologyCode = 0;
        bool startMasterAgent = false;
        agent::crashhandler::CustomCrashHandler* crashHandler = nullptr;
        int64_t slaveAgentId = 0;
        int32_t communicationMode = 0;
    };

    // The factory the module calls; the core it makes becomes current(). With a log path the
    // core has a log writing there.
    static technology::ws::SubAgentCore* create(const PhpCoreSettings& settings);
    static technology::ws::SubAgentCore* createThrowing(const PhpCoreSettings& settings);
    static void setLogPath(const std::string& path) { logPath() = path; }
    // The module's own makers of a log (the test program's copy of the foundation library must
    // not make objects the module uses).
    using MakeLog = util::ForkableLog* (*)(const char* path);
    using DeleteLog = void (*)(util::ForkableLog* log);
    static void setLogMaker(MakeLog make, DeleteLog destroy) {
        makeLog_ = make;
        deleteLog_ = destroy;
    }
    static void reset() {
        made = 0;
        deleted = 0;
        afterForks = 0;
        registrations = 0;
        lastSettings = Settings();
    }
    static FakeSubAgentCore* current() { return current_.load(); }
    // Counters of every core made in this process (a deleted core's too).
    static std::atomic<int> made;
    static std::atomic<int> deleted;
    static std::atomic<int> afterForks;
    static std::atomic<int> registrations;
    static Settings lastSettings;

    ~FakeSubAgentCore() override;

    technology::ws::ReportPool* getReportPool() override { return nullptr; }
    technology::ws::config::SnapshotRef getConfiguration() override { return {}; }
    technology::ws::WebserverDirectives getHostSettings() override { return {}; }
    bool checkForUpdate(bool) override { return false; }
    util::ForkableLog* getLog() override { return log_; }
    void afterFork(bool restartThreads) override {
        if (restartThreads) {
            ++afterForks;
        }
    }
    int32_t getSubAgentConfiguration() override { return -1; }
    uint64_t getSlaveAgentId() override { return static_cast<uint64_t>(lastSettings.slaveAgentId); }
    util::String getDomainForHost(const util::String& host) override { return host; }
    bool checkConfigurationRevision(int32_t*, int32_t*) override { return true; }
    technology::ws::WsaTag* createWsaTag() override { return nullptr; }
    util::Random* getRandomGenerator() override { return nullptr; }
    void sendRegistration() override { ++registrations; }
    int32_t getCommunicationMode() override { return lastSettings.communicationMode; }
    int32_t getCrashHandlerMode(int32_t) override { return 0; }
    void customCrashAction() override {}
    bool supportsJsAgent(bool) override { return true; }

private:
    FakeSubAgentCore();
    static std::string& logPath();
    static std::atomic<FakeSubAgentCore*> current_;
    static MakeLog makeLog_;
    static DeleteLog deleteLog_;
    util::ForkableLog* log_ = nullptr;
};

}  // namespace bxtest

#endif
