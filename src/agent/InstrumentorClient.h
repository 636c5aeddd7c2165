#ifndef BX_AGENT_INSTRUMENTORCLIENT_H
#define BX_AGENT_INSTRUMENTORCLIENT_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "agent/Client.h"
#include "agent/communication/TaggedString.h"
#include "util/AprPool.h"
#include "util/ArrayList.h"

class Bitset;

namespace agent {

class Configuration;

// The agent's main collector channel (client type 101): its handshake registers the agent,
// and every other channel waits for it. It carries the agent's requests and the recovery
// exchange, and is kept alive by pings.
//
// So far it answers pings, frames its plain requests and exchanges the recovery information;
// its own handshake steps, the monitor thread, the connect loop and the log-off request come
// with the rest of the instrumentation channel. Until then the handshake is the base one.
//
// The requests of slots 16 to 19 neither lock nor check the connection: the caller holds the
// client mutex.
class InstrumentorClient : public Client {
public:
    // Request ids, agent to collector.
    static constexpr int32_t REQUEST_LOGOFF = 5;
    static constexpr int32_t REQUEST_RECOVERY_INFO = 9;
    static constexpr int32_t REQUEST_PING = 10;
    static constexpr int32_t REQUEST_BITSET = 12;
    static constexpr int32_t REQUEST_BITSET_AFTER_HANDSHAKE = 13;
    static constexpr int32_t REQUEST_TAGGED_STRING_LIST = 24;
    static constexpr int32_t REQUEST_BYTE_LIST = 29;
    static constexpr int32_t REQUEST_INT_BYTE = 30;
    static constexpr int32_t REQUEST_TAGGED_STRING = 40;

    // Ping results besides 0 and a connection error's code.
    static constexpr int32_t PING_NOT_CONNECTED = 103;
    static constexpr int32_t PING_NO_REPLY = 22;

    typedef util::ArrayList<communication::TaggedString> TaggedStringList;
    typedef util::ArrayList<int32_t> IntList;

    InstrumentorClient(BaseAgent* agent, Configuration* configuration);

    // 1 to 3: the base handshake for now.
    void sendHandshakeProperties(int32_t mode) override;
    int32_t finishHandshake(int32_t mode) override;
    void handleHandshakeResponse(int32_t code) override;
    // 4, 5.
    ~InstrumentorClient() override;
    // 7.
    int32_t getClientType() override { return TYPE_INSTRUMENTATION; }
    // 9.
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

    bool isRecoveryEnabled() const noexcept { return recoveryEnabled_.load(); }
    void setRecoveryEnabled(bool enabled) noexcept { recoveryEnabled_.store(enabled); }
    int32_t getCollectorSwitchCount() const noexcept { return collectorSwitchCount_.load(); }
    // The new count.
    int32_t incrementCollectorSwitchCount() noexcept { return ++collectorSwitchCount_; }
    int32_t getRetryCount() const noexcept { return retryCount_.load(); }
    bool isRecoveryRequired() const noexcept { return recoveryRequired_.load(); }

private:
    std::unique_ptr<util::AprPool> threadPool_;
    std::atomic<bool> recoveryEnabled_;
    std::atomic<int32_t> retryCount_;
    std::atomic<int32_t> collectorSwitchCount_;
    std::atomic<bool> recoveryRequired_;
    // The monitor thread's rounds, stop flag, handle and wake-up come with the monitor thread.
};

}  // namespace agent

#endif
