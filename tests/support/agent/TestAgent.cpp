/*
 * Builds an agent for tests whose log, collector list and storage sit in a temporary directory and
 * whose options point at a collector port on the local host. TestAgentFiles is the first base, so
 * its directory exists before BaseAgent's constructor calls makeLog. The constructor then parses
 * the default options followed by the caller's, installs the configuration and sets the wait
 * settings. mainChannel makes the instrumentor client on its first call and registers it with the
 * agent. The destructor unregisters the client and the configuration before the owning pointers
 * free them.
 */
#include "support/agent/TestAgent.h"

#include "util/Log.h"

namespace bxtest {

TestAgentFiles::TestAgentFiles() {}

// The log made here is passed straight into BaseAgent's constructor, which takes it over.
util::Log* TestAgentFiles::makeLog() {
    util::Log* log = new util::Log(nullptr);
    log->setConsoleLevel(util::Log::NONE);
    log->setLevel(util::Log::FINEST);
    log->setTechnology(util::Log::TECHNOLOGY_NATIVE);
    log->setLogFile(false, dir_.file("agent.log").c_str(), 10485760, false, true);
    return log;
}

TestAgent::TestAgent(uint16_t collectorPort, const std::vector<std::string>& arguments, int32_t type)
    : TestAgentFiles(), agent::BaseAgent(type, makeLog()), reader_(getLog()) {
    configuration_.reset(new agent::Configuration(getLog(), "bxtestagent"));
    std::vector<std::string> all = {
        "agentname=testagent",
        "server=127.0.0.1:" + std::to_string(collectorPort),
        "collectorlist=" + directory().file("collectorlist.testagent"),
        "storage=" + directory().file("storage"),
        "sotimeout=2",
        "ctimeout=2",
        "wait=2",
        "loglevelfile=finest",
        "loglevelcon=none",
    };
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The pointers point into the strings of all, which stays alive for the whole parseArguments
    // call.
    std::vector<const char*> texts;
    for (const std::string& argument : all) {
        texts.push_back(argument.c_str());
    }
    configuration_->parseArguments(static_cast<int>(texts.size()), texts.data(), false);
    setConfiguration(configuration_.get());

    agent::WaitSettings waits;
    waits.connectRetryAfterRefusal = 20000;
    waits.connectRetry = 5000;
    waits.eventSenderDisconnect = 20000;
    waits.metricLock = 20000;
    waits.eventSendInterval = 2000;
    waits.eventWaitSlice = 1000;
    waits.eventSendIntervalIncreased = 4000;
    waits.eventWaitSliceIncreased = 2000;
    waits.eventTimerPeriod = 5000;
    waits.eventReconnectWait = 2000;
    waits.eventDisconnectPoll = 1000;
    waits.controllerRetry = 20000;
    waits.controllerPoll = 1000;
    waits.remoteLogFileWait = 200000;
    setWaitSettings(waits);
}

TestAgent::~TestAgent() {
    // Channels go before the agent whose services they use.
    setMainClient(nullptr);
    main_.reset();
    // The agent's pointer is cleared here because configuration_ is destroyed with the members
    // after this body runs.
    setConfiguration(nullptr);
}

// Later calls return the same client.
agent::InstrumentorClient& TestAgent::mainChannel() {
    if (!main_) {
        main_.reset(createInstrumentorClient());
        setMainClient(main_.get());
    }
    return *main_;
}

}  // namespace bxtest
