#ifndef BX_AGENT_CONTROLLER_H
#define BX_AGENT_CONTROLLER_H

#include <apr_file_info.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/AgentParameters.h"
#include "agent/ControllerClient.h"
#include "util/AprPool.h"
#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/Runnable.h"
#include "metrics/VirtualizationDetectorCommon.h"
#include "util/String.h"

namespace util {
class AprThread;
class Condition;
class Properties;
}  // namespace util

namespace agent {

class BaseAgent;
class Configuration;

// The agent's control channel to the collector: one thread ("controller") keeps a client of
// type 103 connected while the main channel is up, reads the collector's commands one after
// the other, lets the client parse each payload, updates the agent parameters or calls a
// hook, and answers. Most reactions are hooks that are empty here, for a deriving agent.
//
// A command record is int32 id, int32 value, int32 payload size and the payload. A payload
// larger than the maximum payload size (64 MiB unless set), or negative, ends the session
// before anything is allocated for it; so does any other malformed payload. Ids outside
// 0..119 are answered 400 and the session goes on.
//
// Threads: start, shutdown, setClientActive, logOff and deliverRemoteLogFile come from other
// threads; everything else runs on the control thread.
class Controller : public util::Runnable {
public:
    static constexpr int32_t COMMAND_COUNT = 120;
    static constexpr int32_t DEFAULT_MAX_PAYLOAD_SIZE = 64 * 1024 * 1024;
    static constexpr int32_t STATUS_OK = 200;
    static constexpr int32_t STATUS_UNKNOWN = 400;
    static constexpr int32_t STATUS_FAILED = 500;
    static constexpr int32_t STATUS_STOPPING = 103;

    Controller(BaseAgent* agent, Configuration* configuration);
    ~Controller() override;

    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // The status dump of command 51.
    virtual void dumpStatus();
    // Starts the control thread; returns once the first session is set up, after the
    // connect time-out, or at once while the main channel is down. The thread's start status.
    virtual int32_t start();
    virtual bool isConnected();
    virtual void onThreadStarted();
    virtual void onThreadStopping();
    virtual ControllerClient* createClient();
    virtual int32_t init_internal();
    // Consulted before every command: 200 and 400 let it through, anything else is the answer.
    virtual int32_t checkCommand(int32_t id, int32_t value, ControllerClient::Payload& payload);
    virtual void onWeakReferenceHeapDump(bool flag);
    virtual void sendStatistics();
    virtual int32_t redefineClasses(ControllerClient::Payload& payload, int32_t value);
    virtual void startTransactionSampling(int32_t a, int64_t b);
    virtual void stopTransactionSampling();
    virtual void startAmbientSampling(int32_t a);
    virtual void stopAmbientSampling();
    virtual void clearTransactionSamplingCache();
    // The hooks own the arrays.
    virtual void clearStringCache(int32_t count, int32_t* ids);
    virtual void clearPoolCache(int32_t count, int32_t* ids);
    virtual void onControlChannelConnected(bool reconnected);
    virtual void onControlChannelLost();
    virtual void onServerConnected(bool connected);
    virtual void onMethodEntryPointsChanged();
    virtual void onSensorEntryPointsChanged();
    virtual void onSensorEnablingChanged();
    virtual void onMethodCaptureChanged();
    virtual void onSensorCaptureChanged();
    virtual void onCaptureChanged();
    virtual void onControllerExit(int32_t id);
    virtual void applyAgentOptions(util::Properties* properties);
    virtual void onServerIdChanged();
    virtual void overrideLogLevels(bool override, int32_t consoleLevel, int32_t fileLevel);
    virtual void handleNoop();
    virtual void onListLogFiles();
    virtual void requestRemoteLogFile(const util::String& name);
    virtual void onStringCaptureLengthChanged();
    virtual void onDatabaseInfoChanged();
    virtual void onMessagingInfoChanged();
    virtual void onExecPathPercentageChanged();
    virtual void onInitialSetupCompleted();
    virtual void onCaptureCpuTimesChanged();
    virtual void applyCaptureEventStatistics();
    virtual void onLoggingInfoChanged();
    virtual void onExceptionInfoChanged();
    virtual void onServletInfoChanged();
    virtual void onWebServiceInfoChanged();
    virtual void onClientSideSettingsChanged();
    virtual void onWebRequestPropertiesChanged();
    virtual void onHeapInfoChanged();
    virtual void onSessionRecordingChanged();
    virtual void removeAllSubscriptions();
    virtual void onEndUserTaggingInfoChanged();
    virtual void applyInjectionMode(const util::String& name, bool flag1, bool flag2,
                                    const ControllerClient::InjectionSettingList& settings);
    virtual void onHeadersListChanged();
    virtual void onSessionRecordingStateChanged();
    virtual bool applyGenericProperties(util::Properties& properties);
    virtual bool applyProcessConfigProperties(util::Properties& properties);
    virtual void applyPhpConfig(ControllerClient::Payload& payload);
    virtual void restartAgent();
    virtual int64_t getCurrentTime();
    // After a memory dump the agent made (commands 11 and 22): its simple and extended dumps.
    virtual void onSimpleMemoryDump(bool flag);
    virtual void onExtendedMemoryDump(bool flag, bool a, bool b);

    // Stops the thread and closes the channel; idempotent and prompt even while the channel's
    // handshake waits on a silent collector.
    void shutdown();
    bool isStopping() const noexcept { return stopping_.load(); }
    bool isInitialSetupCompleted() const noexcept { return initialSetupCompleted_.load(); }
    void setClientActive(bool active);
    bool isClientActive();
    void logOff(bool forkedChild);
    void logOffClient();
    void disableCapture();
    void setAgentProperty(const util::String& key, const util::String& value);
    void deliverRemoteLogFile(const util::Bin& file);
    void sendLogFileList(const util::TypedLinkedList<apr_finfo_t*>& files);
    void sleepInterruptibly(int32_t seconds);
    static const char* getCommandName(int32_t id);
    AgentParameters& getParameters() noexcept { return parameters_; }

    // In a forked child: forget the thread and the socket without traffic, clear the flags and
    // make the client's mutex anew (a parent thread may have held it at the fork).
    void forgetAfterFork();

    // Payloads above this size end the session unread.
    void setMaxPayloadSize(int32_t bytes) noexcept { maxPayloadSize_ = bytes; }
    int32_t getMaxPayloadSize() const noexcept { return maxPayloadSize_; }
    ControllerClient* getClient() const noexcept { return client_.get(); }
    // What the detection of command 102 reads (the agent's system calls and paths unless set).
    void setVirtualizationSettings(const util::VirtualizationSettings& settings) {
        virtualizationSettings_.reset(new util::VirtualizationSettings(settings));
    }
    bool hasSeenCommand(int32_t id) const;
    int32_t getSamplingState() const noexcept { return samplingState_; }
    util::VirtualizationDetectorCommon* getDetector() const noexcept { return detector_.get(); }

    void* run(apr_thread_t* thread, void* argument) override;
    // True on the control thread.
    static bool onControlThread() noexcept;
    // The control thread was started and has not ended.
    bool isThreadRunning();

protected:
    BaseAgent* getAgent() const noexcept { return agent_; }
    Configuration* getConfiguration() const noexcept { return configuration_; }
    util::Log* getLog() const;

private:
    void runControllerThread(apr_thread_t* thread);
    int32_t connectStep();
    void commandLoop();
    // false when the loop ends with this command.
    bool dispatch(int32_t id, int32_t value, ControllerClient::Payload& payload);
    void remoteLogFileRequest(ControllerClient::Payload& payload);
    void shutdownRequest(uint8_t reason);
    void idListCommand(int32_t id, ControllerClient::Payload& payload);
    // The shape of most settings commands: read the payload, run the hooks, answer 200. A
    // reader that returns bool tells whether anything changed; the hooks then run only when it
    // did.
    template <typename Read, typename... Hooks>
    void readAndAnswer(Read read, Hooks... hooks);
    bool isDebugController() const;
    void debugLine(const char* format, ...);
    void changedMessage(int32_t id, const char* format, ...);
    bool isMainClientConnected();
    int64_t waitMicros(int which) const;

    std::unique_ptr<util::AprPool> pool_;
    std::unique_ptr<util::AprThread> thread_;
    std::atomic<bool> connected_;
    std::atomic<bool> stopping_;
    std::atomic<bool> threadDone_;
    // Held while start makes the client and thread and while shutdown stops them.
    std::mutex lifecycle_;
    std::atomic<bool> remoteLogFileArrived_;
    std::atomic<bool> waitingForRemoteLogFile_;
    std::unique_ptr<util::Condition> logFileSignal_;
    util::Bin remoteLogFile_;
    std::unique_ptr<util::VirtualizationDetectorCommon> detector_;
    int32_t samplingState_;
    Bitset seenCommands_;
    std::atomic<bool> initialSetupCompleted_;
    BaseAgent* agent_;
    Configuration* configuration_;
    std::unique_ptr<ControllerClient> client_;
    int32_t currentCommand_;
    AgentParameters parameters_;
    int32_t maxPayloadSize_;
    std::atomic<bool> shutDown_;
    std::unique_ptr<util::VirtualizationSettings> virtualizationSettings_;
};

}  // namespace agent

#endif
