#ifndef BX_AGENT_INSTRUMENTORCLIENT_H
#define BX_AGENT_INSTRUMENTORCLIENT_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "agent/Client.h"
#include "agent/communication/TaggedString.h"
#include "util/AprPool.h"
#include "util/ArrayList.h"
#include "util/AprThread.h"
#include "util/Condition.h"
#include "util/Runnable.h"

class Bitset;

namespace agent {

class Configuration;

// The agent's main collector channel (client type 101): its handshake registers the agent,
// settles the tick source and the clock, exchanges both property sets and the recovery state,
// and every other channel waits for it. It carries the agent's requests and sub-agent
// registrations, and its monitor thread "instrumentor" pings the collector and reconnects,
// moving within the collector group and, after more than 5 failures or a collector's
// low-memory or agent-limit answer, to the next group.
//
// What the collector sends is checked before it is used: buffer settings are taken only within
// the configuration's limits, and counts are bounded before anything is allocated for them (a
// count beyond the bound is a protocol error that closes the channel).
//
// The requests of slots 16 to 19 neither lock nor check the connection: the caller holds the
// client mutex.
class InstrumentorClient : public Client, private util::Runnable {
public:
    // Whether the agent is shutting down, for connectWithRetry.
    class StopCondition {
    public:
        virtual ~StopCondition() {}
        virtual bool isShuttingDown() = 0;
    };

    // Request ids, agent to collector.
    static constexpr int32_t REQUEST_LOGOFF = 5;
    static constexpr int32_t REQUEST_RECOVERY_INFO = 9;
    static constexpr int32_t REQUEST_PING = 10;
    static constexpr int32_t REQUEST_BITSET = 12;
    static constexpr int32_t REQUEST_BITSET_AFTER_HANDSHAKE = 13;
    static constexpr int32_t REQUEST_TAGGED_STRING_LIST = 24;
    static constexpr int32_t REQUEST_PSEUDO_METHODS = 27;
    static constexpr int32_t REQUEST_COLLECTOR_DATA = 28;
    static constexpr int32_t REQUEST_BYTE_LIST = 29;
    static constexpr int32_t REQUEST_INT_BYTE = 30;
    static constexpr int32_t REQUEST_PROPERTY_UPDATE = 31;
    static constexpr int32_t REQUEST_SUBAGENT_REGISTRATION = 34;
    static constexpr int32_t REQUEST_SUBAGENT_STATUS = 39;
    static constexpr int32_t REQUEST_TAGGED_STRING = 40;

    // Handshake answers of this channel.
    static constexpr int32_t RESPONSE_NEEDRECOVERYINFO = 402;
    static constexpr int32_t RESPONSE_RECOVERY = 403;
    static constexpr int32_t RESPONSE_NORECOVERY = 404;
    static constexpr int32_t RESPONSE_NO_PROFILE_MATCH = 407;

    // Log-off reasons.
    static constexpr uint8_t LOGOFF_SHUTDOWN = 1;
    static constexpr uint8_t LOGOFF_RECONNECT = 2;

    // The most pseudo methods a collector may announce; more is a broken or hostile stream.
    static constexpr int32_t MAX_PSEUDO_METHODS = 1 << 20;
    // Failed reconnects within a group before the monitor moves to the next group.
    static constexpr int32_t MAX_RETRIES_IN_GROUP = 5;

    // Ping results besides 0 and a connection error's code.
    static constexpr int32_t PING_NOT_CONNECTED = 103;
    static constexpr int32_t PING_NO_REPLY = 22;

    typedef util::ArrayList<communication::TaggedString> TaggedStringList;
    typedef util::ArrayList<int32_t> IntList;

    InstrumentorClient(BaseAgent* agent, Configuration* configuration);

    // 1 to 3.
    void sendHandshakeProperties(int32_t mode) override;
    int32_t finishHandshake(int32_t mode) override;
    void handleHandshakeResponse(int32_t code) override;
    // 4, 5.
    ~InstrumentorClient() override;
    // 7.
    int32_t getClientType() override { return TYPE_INSTRUMENTATION; }
    // 9. connect with mode 8; 70025 moves the configuration to its next collector group.
    int32_t reconnect() override;
    // 15. sendPingRequest; a failure also logs that the server did not reply.
    virtual int32_t ping();
    // 16. int32 24, a, x, y, b, the count and the texts; the int32 reply.
    virtual int32_t sendTaggedStringListRequest(int32_t a, const communication::TaggedString& x,
                                                const communication::TaggedString& y, int32_t b,
                                                const TaggedStringList& texts);
    // 17. int32 40, a, x; the int32 reply.
    virtual int32_t sendTaggedStringRequest(int32_t a, const communication::TaggedString& x);
    // 18. int32 29, start, int16 count and the low byte of each element; the int32 reply.
    virtual int32_t sendByteListRequest(int32_t start, const IntList& values);
    // 19. int32 30, a, byte b; the int32 reply.
    virtual int32_t sendIntByteRequest(int32_t a, uint8_t b);
    // 20. A hook for subclasses: extra handshake properties. None here.
    virtual void addHandshakeProperties(int32_t mode, util::Properties* properties);
    // 21. Writes int32 0 and int32 0; 0.
    virtual int32_t writeExtraRecoveryData();
    // 22. Writes int32 -1.
    virtual void writeRecoveryEnd();

    // 103 when not connected; 0 when the collector answered 200, 22 for another answer, or the
    // code of a connection error (then also the last error).
    int32_t sendPingRequest();

    // The recovery exchange of a collector that asked for the agent's state (reply 402): the
    // request, the store, the channel's extra data and end marker, then the collector's reply;
    // a reply other than 200 is only logged.
    void sendRecoveryInfo();
    // The state a collector hands back (reply 403) into the agent's store.
    void receiveRecoveryInfo();

    // Bit sets: kind byte and set, with the request id 12 in front when asked; flushed.
    void sendBitset(uint8_t kind, const Bitset& bits, bool withRequestId);
    // Under the client mutex: int32 13, kind byte, set; flushed.
    void sendBitsetRequest(uint8_t kind, const Bitset& bits);
    // A set from the channel; the caller owns it.
    Bitset* readBitset();

    // Connects within the configuration's wait budget (less what a bootstrap already spent),
    // retrying; on failure the agent starts without instrumentation. Always 1.
    int32_t connectWithRetry(StopCondition* stop);
    // The monitor thread: 0, or the status of a failed start.
    apr_status_t startMonitor();
    // 20012 when no monitor runs.
    apr_status_t stopMonitor();
    // Request 5 with the reason (unless forkedChild), then the base log-off; signalMonitor
    // makes the monitor reconnect at once, starting with the next collector group.
    int32_t logOffFromServer(uint8_t reason, bool forkedChild, bool stopMonitorThread, bool signalMonitor);
    // Request 27: the collector's pseudo method ids; empty when not connected or refused.
    util::ArrayList<int32_t> requestPseudoMethods(int32_t a);
    // Request 31 with the set; no lock, no answer.
    void sendPropertyUpdate(util::Properties* properties);
    // Under the client mutex: the entries into the agent properties, then request 31.
    void updateProperties(util::Properties* properties);
    // Request 39; a reply other than 200 is logged.
    void updateSubAgentStatus(int32_t a, int32_t b);
    // Request 34 with "agent.type" = "sub" first unless the set names a type; the reply, or the
    // code of a connection error.
    int32_t registerSubAgent(int32_t subAgentId, util::Properties* properties);
    // The two forms of request 28.
    void sendCollectorData(int64_t a, int64_t b, int64_t c);
    void queryCollectorData(int32_t a, const char* text, int32_t b, int32_t c, bool& out1, bool& out2, bool& out3,
                            bool& out4);

    bool isMonitorRunning() const noexcept { return monitor_ != nullptr; }

    bool isRecoveryEnabled() const noexcept { return recoveryEnabled_.load(); }
    void setRecoveryEnabled(bool enabled) noexcept { recoveryEnabled_.store(enabled); }
    int32_t getCollectorSwitchCount() const noexcept { return collectorSwitchCount_.load(); }
    // The new count.
    int32_t incrementCollectorSwitchCount() noexcept { return ++collectorSwitchCount_; }
    int32_t getRetryCount() const noexcept { return retryCount_.load(); }
    bool isRecoveryRequired() const noexcept { return recoveryRequired_.load(); }
    void setRecoveryRequired(bool required) noexcept { recoveryRequired_.store(required); }

protected:
    // What the monitor does when it finds the channel down, before it reconnects: the event
    // sender stops and disconnects.
    virtual void disconnectDependants();

private:
    void* run(apr_thread_t* thread, void* argument) override;
    void runMonitor();
    // Step 6 of the handshake: the collector's buffer values where the configuration still has
    // its defaults, each only within the configuration's limits.
    void applyBufferSettings(const util::Properties& properties);
    // 70025 with the message when another collector group is left to try; false otherwise.
    bool switchCollector(const char* format);
    void logDebug(const char* format, ...);

    std::unique_ptr<util::AprPool> threadPool_;
    std::atomic<bool> recoveryEnabled_;
    std::atomic<int32_t> retryCount_;
    std::atomic<int32_t> collectorSwitchCount_;
    std::atomic<bool> recoveryRequired_;
    int32_t pingRound_;
    int32_t cpuReportRound_;
    std::atomic<bool> stop_;
    std::unique_ptr<util::AprThread> monitor_;
    std::unique_ptr<util::Condition> wakeUp_;
};

}  // namespace agent

#endif
