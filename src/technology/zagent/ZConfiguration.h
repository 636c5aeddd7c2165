#ifndef BX_TECHNOLOGY_ZAGENT_ZCONFIGURATION_H
#define BX_TECHNOLOGY_ZAGENT_ZCONFIGURATION_H

#include <cstdint>

#include "agent/EndPoint.h"
#include "bootstrap/BootstrapConfiguration.h"

namespace technology {
namespace zagent {

// The relay service's settings: the loader's configuration with the relay's own options
// (registered after the agent options; a name the agent options already have stays theirs).
//
// "farlaneagent" (host[:port], default port 8898) names the remote relay agent the library is
// fetched from; BX_SERVER gives it too, as it gives the collector ("server"), so one variable
// names both, each with its own default port. Without a host the collector is asked instead.
//
// parseArguments checks what it took: a listener port other than 0 outside 1024..65535 becomes
// 0 (and the listener is off while a remote relay agent is named); the buffer size and compression boundary come in KiB and are stored in bytes (the buffer
// 8 KiB..256 KiB, the boundary at most the buffer, else half of it); the heartbeat comes in
// seconds and is stored in microseconds; each pipe's flag letters also become mode bits.
class ZConfiguration : public BootstrapConfiguration {
public:
    static constexpr int64_t DEFAULT_FARLANE_PORT = 8898;
    static constexpr int64_t MAX_BUFFER_SIZE = 0x40000;  // 256 KiB
    static constexpr int64_t MIN_BUFFER_SIZE = 8192;     // 8 KiB
    static constexpr int64_t MIN_LISTENER_PORT = 1024;
    static constexpr int64_t MAX_LISTENER_PORT = 65535;

    // name: the configuration's own name; serviceName: kept for the service.
    ZConfiguration(util::Log* log, const util::String& name, const util::String& serviceName);
    ~ZConfiguration() override;

    void registerOptions(agent::OptionTable& table) override;
    void parseArguments(int count, const char* const* arguments, bool environmentFirst) override;
    // The agent options' lines, then the relay's (info level, label width 30).
    void dump() override;

    // The mode bits of a pipe's flag letters: 'a' 0x1C (0x1E with '+'), 'r' 0x01 (+0x02 with
    // '+'), 'w' 0x16 (+0x01 with '+'), 'b' 0x20.
    static int32_t pipeMode(const util::String& flags);

    const util::String& getServiceName() const { return serviceName_; }
    const agent::EndPoint& getFarlaneAgent() const { return farlaneAgent_; }
    bool hasFarlaneAgent() const { return !farlaneAgent_.getHost().isEmpty(); }
    int64_t getTransactionTimeout() const { return transactionTimeout_; }
    int64_t getQessaListenerPort() const { return qessaListenerPort_; }
    const util::String& getConfigPipeName() const { return configPipeName_; }
    int64_t getConfigPipeFd() const { return configPipeFd_; }
    const util::String& getConfigPipeFlags() const { return configPipeFlags_; }
    int32_t getConfigPipeMode() const { return configPipeMode_; }
    const util::String& getDataPipeName() const { return dataPipeName_; }
    int64_t getDataPipeFd() const { return dataPipeFd_; }
    const util::String& getDataPipeFlags() const { return dataPipeFlags_; }
    int32_t getDataPipeMode() const { return dataPipeMode_; }
    bool isUseMemObject() const { return useMemObject_; }
    bool isUseTransactionBuffers() const { return useTransactionBuffers_; }
    int64_t getAgentQueueSize() const { return agentQueueSize_; }
    // Bytes.
    int64_t getNearlaneBufferSize() const { return nearlaneBufferSize_; }
    int64_t getNearlaneCompressBoundary() const { return nearlaneCompressBoundary_; }
    int64_t getNearlaneLatencyTimeout() const { return nearlaneLatencyTimeout_; }
    bool isNearlaneReconnImmediate() const { return nearlaneReconnImmediate_; }
    bool isTestMode() const { return testMode_; }
    bool isEnableZiip() const { return enableZiip_; }
    bool isPlaybackMode() const { return playbackMode_; }
    bool isNearlaneSimMode() const { return nearlaneSimMode_; }
    int64_t getTestSimulator() const { return testSimulator_; }
    int64_t getCommandPort() const { return commandPort_; }
    // Microseconds.
    int64_t getQessaHeartbeatInterval() const { return qessaHeartbeatInterval_; }
    bool isZAgentQueuedMessageFactory() const { return zAgentQueuedMessageFactory_; }
    bool isZAgentQueuedPooledMessageFactory() const { return zAgentQueuedPooledMessageFactory_; }
    int64_t getZAgentNumberOfWorkerThreads() const { return zAgentNumberOfWorkerThreads_; }
    int64_t getZAgentPlaybackLoops() const { return zAgentPlaybackLoops_; }
    bool isTestDb2Agg() const { return testDb2Agg_; }
    bool isTestDliAgg() const { return testDliAgg_; }
    bool isAutoImsDisable() const { return autoImsDisable_; }

private:
    void checkRelayOptions();

    util::String serviceName_;
    int64_t transactionTimeout_;
    int64_t qessaListenerPort_;
    util::String configPipeName_;
    int64_t configPipeFd_;
    util::String configPipeFlags_;
    int32_t configPipeMode_;
    util::String dataPipeName_;
    int64_t dataPipeFd_;
    util::String dataPipeFlags_;
    int32_t dataPipeMode_;
    bool useMemObject_;
    bool useTransactionBuffers_;
    int64_t agentQueueSize_;
    // As given (KiB, seconds); the checked values in bytes and microseconds beside them, so
    // that applying options again starts from what was given.
    int64_t givenBufferSize_;
    int64_t givenCompressBoundary_;
    int64_t givenHeartbeatInterval_;
    int64_t nearlaneBufferSize_;
    int64_t nearlaneCompressBoundary_;
    bool boundaryAdjusted_;
    int64_t nearlaneLatencyTimeout_;
    bool nearlaneReconnImmediate_;
    bool testMode_;
    bool enableZiip_;
    bool playbackMode_;
    bool nearlaneSimMode_;
    int64_t testSimulator_;
    int64_t commandPort_;
    agent::EndPoint farlaneAgent_;
    int64_t qessaHeartbeatInterval_;
    bool zAgentQueuedMessageFactory_;
    bool zAgentQueuedPooledMessageFactory_;
    int64_t zAgentNumberOfWorkerThreads_;
    int64_t zAgentPlaybackLoops_;
    bool testDb2Agg_;
    bool testDliAgg_;
    bool autoImsDisable_;
};

}  // namespace zagent
}  // namespace technology

#endif
