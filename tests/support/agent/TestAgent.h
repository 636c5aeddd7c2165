#ifndef BX_TESTS_SUPPORT_AGENT_TESTAGENT_H
#define BX_TESTS_SUPPORT_AGENT_TESTAGENT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/BaseAgent.h"
#include "agent/InstrumentorClient.h"
#include "agent/Configuration.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace bxtest {

// The files of a test agent, made before the agent itself so that its log has a directory.
class TestAgentFiles {
public:
    TestAgentFiles();
    const TempDir& directory() const { return dir_; }

protected:
    // A log of every level to a file in the directory, nothing on the console; the agent
    // takes it over.
    util::Log* makeLog();

private:
    TempDir dir_;
};

// An agent for tests: its configuration is aimed at a collector stand-in on 127.0.0.1, its
// collector list and storage live in a temporary directory, its log is captured, its socket
// and connect time-outs are short and its retry waits are milliseconds.
class TestAgent : private TestAgentFiles, public agent::BaseAgent {
public:
    static constexpr int32_t DEFAULT_TYPE = 10;

    // arguments: further "name=value" options, applied after the defaults (so they win).
    explicit TestAgent(uint16_t collectorPort, const std::vector<std::string>& arguments = {},
                       int32_t type = DEFAULT_TYPE);
    ~TestAgent() override;

    agent::Configuration& configuration() { return *configuration_; }
    LogReader& logged() { return reader_; }
    using TestAgentFiles::directory;

    // The agent's main channel, made and stored on first use; the test agent owns it.
    agent::InstrumentorClient& mainChannel();

private:
    std::unique_ptr<agent::Configuration> configuration_;
    LogReader reader_;
    std::unique_ptr<agent::InstrumentorClient> main_;
};

}  // namespace bxtest

#endif
