#ifndef BX_AGENT_CLIENT_H
#define BX_AGENT_CLIENT_H

#include <apr_pools.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/Mutex.h"
#include "util/SocketConnection.h"

namespace util {
class Properties;
}  // namespace util

namespace agent {

class BaseAgent;
class Configuration;

// The base of every channel an agent opens to the collector: one framed connection (plain
// TCP, TLS or HTTP-tunnelled) to the configuration's current collector, all traffic on it
// serialised by one re-entrant client mutex, the two-part collector handshake, property sets
// in both directions, the last connection error and the log-off.
//
// Each channel is a separate connection and names itself in the handshake by its client type.
// Every channel but the agent's main one refuses to connect while the main one is down.
//
// Over TLS the collector's certificate chain is verified against the system's authorities and
// the configured CA file, and must name the host the agent connects to.
//
// Threads: connect, requests and log-off run under the client mutex; isConnected and isActive
// read their flags without it.
class Client {
public:
    // Client types: sent in the handshake.
    static constexpr int32_t TYPE_INSTRUMENTATION = 101;
    static constexpr int32_t TYPE_EVENT_SENDER = 102;
    static constexpr int32_t TYPE_CONTROLLER = 103;
    static constexpr int32_t TYPE_HEAP_DUMP = 104;
    static constexpr int32_t TYPE_THREAD_DUMP = 105;
    static constexpr int32_t TYPE_OVERHEAD = 106;
    static constexpr int32_t TYPE_SPOT_FINDER = 107;
    static constexpr int32_t TYPE_METRIC_BROWSER = 108;
    static constexpr int32_t TYPE_BOOTSTRAP = 109;
    static constexpr int32_t TYPE_LOAD_BALANCING = 110;

    // Connect modes this layer uses.
    static constexpr int32_t MODE_FIRST_CONNECT = 2;
    static constexpr int32_t MODE_RECONNECT = 8;

    // Collector reply codes.
    static constexpr int32_t RESPONSE_OK = 200;
    static constexpr int32_t RESPONSE_INVALIDREQUEST = 400;
    static constexpr int32_t RESPONSE_VERSIONMISMATCH = 401;
    static constexpr int32_t RESPONSE_LOWMEMORY = 406;
    static constexpr int32_t RESPONSE_AGENT_LIMIT_REACHED = 408;
    static constexpr int32_t RESPONSE_ERR = 500;

    // Statuses of connect besides those of the socket layer.
    static constexpr int32_t STATUS_MAIN_CLIENT_DOWN = 111;  // ECONNREFUSED
    static constexpr int32_t STATUS_OUT_OF_MEMORY = 12;
    static constexpr int32_t STATUS_NEXT_COLLECTOR = 70025;  // APR_EBUSY
    static constexpr int32_t STATUS_DECLINED = 70022;        // APR_EINIT
    static constexpr int32_t STATUS_REFUSED = 70024;         // APR_EMISMATCH
    static constexpr int32_t STATUS_PROTOCOL = 22;

    // Property sets larger than this are a broken or foreign stream.
    static constexpr int32_t MAX_PROPERTIES = 999;
    static constexpr int32_t OUTPUT_BUFFER_SIZE = 0x10000;

    // The connection points at the configuration's current collector with its time-outs; a
    // null configuration gives the built-in defaults.
    Client(BaseAgent* agent, Configuration* configuration);

    // 1. The handshake's property set: none here.
    virtual void sendHandshakeProperties(int32_t mode);
    // 2. Reads the last reply of the handshake and handles it; 0.
    virtual int32_t finishHandshake(int32_t mode);
    // 3. 200, 406 and 408 pass; 400, 401, 500 and any other code raise util::ConnectionError
    // (500 also clears the active flag for good).
    virtual void handleHandshakeResponse(int32_t code);
    // 4, 5.
    virtual ~Client();
    // 6. The agent's type number.
    virtual int32_t getAgentType();
    // 7.
    virtual int32_t getClientType() = 0;
    // 8. 0 once connected; 111 at once for a secondary channel while the main one is down;
    // otherwise the code of the error that ended the attempt (also kept as the last error).
    virtual int32_t connect(int32_t mode);
    // 9. connect with mode 8.
    virtual int32_t reconnect();
    // 10, 11. The client mutex.
    virtual void lock();
    virtual void unlock();
    // 12. Closes the connection unless keepSocket (a forked child keeps its parent's socket).
    // flush is for channels that buffer output of their own; this one has none. 0, or the
    // code of a failed close.
    virtual int32_t logOff(bool keepSocket, bool flush);
    // 13. A socket and a completed handshake; no lock.
    virtual bool isConnected();
    // 14. isConnected under the client mutex.
    virtual bool isConnectedLocked();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool isActive() const noexcept { return active_.load(); }
    void setActive(bool active) noexcept { active_.store(active); }

    const util::ConnectionError& getLastError() const noexcept { return *lastError_; }
    void setLastError(const util::ConnectionError& error) { *lastError_ = error; }

    // Sets the socket time-out for the handshake: 0, or the status (88 without a socket).
    int32_t setHandshakeTimeout(int64_t microseconds);

    // Key and value as strings in the connection's character set; a null value goes out as
    // the empty string.
    void sendProperty(const char* key, const char* value);
    // Every entry in the map's order (the count is the caller's); nothing for null.
    void sendProperties(util::Properties* properties);
    // A count and that many pairs into the map; a count above 999 (or negative) raises
    // util::ConnectionError 22. 0.
    int32_t readProperties(util::Properties* properties);

    // Shuts the connection down both ways and closes it.
    void disconnect();
    // Wakes a thread blocked on the channel without closing it under that thread.
    void interrupt();
    // In a forked child, before anything locks: a new client mutex, and the parent's socket
    // let go of without traffic.
    void recreateMutex() { mutex_->recreate(); }
    void forgetSocket() noexcept {
        connected_.store(false);
        connection_->abandonSocket();
    }
    uint16_t getCcsid() const noexcept;
    void flush();

    // The log name of a client type ("Instrumentation", ...); "unknown" for others.
    static const char* getClientTypeName(int32_t type);

    BaseAgent* getAgent() const noexcept { return agent_; }
    util::SocketConnection& getConnection() noexcept { return *connection_; }
    int64_t getHandshakeTimeout() const noexcept { return handshakeTimeout_; }

protected:
    // Both parts of the handshake; connect calls it under the client mutex.
    void performHandshake(int32_t mode);
    // The socket kind the configuration asks for: TLS, HTTP tunnel or plain.
    int32_t getSocketKind() const;
    // Points the connection at the configuration's current collector.
    void aimAtCurrentCollector();
    bool isDebugHandshake() const;
    bool isDebugSsl() const;
    // The socket time-out of later handshakes (applied at the next connect).
    void setHandshakeTimeoutValue(int64_t microseconds) noexcept { handshakeTimeout_ = microseconds; }
    Configuration* getConfiguration() const;
    util::Log* getLog() const;
    apr_pool_t* getPool() const noexcept { return pool_->getPool(); }

private:
    void logDebug(const char* format, ...);

    std::unique_ptr<util::Mutex> mutex_;
    std::atomic<bool> active_;
    std::atomic<bool> connected_;
    std::unique_ptr<util::SocketConnection> connection_;
    std::unique_ptr<util::AprPool> pool_;
    int64_t handshakeTimeout_;
    std::unique_ptr<util::ConnectionError> lastError_;
    BaseAgent* agent_;
};

}  // namespace agent

#endif
