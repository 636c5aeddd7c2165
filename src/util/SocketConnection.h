#ifndef BX_UTIL_SOCKETCONNECTION_H
#define BX_UTIL_SOCKETCONNECTION_H

#include <apr_network_io.h>
#include <apr_pools.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "util/AprPool.h"
#include "util/AtomicReadWriteLock.h"
#include "util/Connection.h"

namespace util {

class Socket;

// The framed connection over one owned Socket of a chosen kind. Resolves the peer once,
// connects with time-outs and guards the socket pointer with a reader/writer lock: sends,
// receives, option calls and connects hold the read side (several threads may use one socket
// at a time); creating the socket and deleting it in close hold the write side.
class SocketConnection : public Connection {
public:
    // Socket kinds of createSocket.
    static constexpr int32_t KIND_PLAIN = 0;
    static constexpr int32_t KIND_TLS = 1;
    static constexpr int32_t KIND_HTTP_TUNNEL = 2;
    // Types: also the APR socket type of a plain socket.
    static constexpr int32_t TYPE_TCP = 1;
    static constexpr int32_t TYPE_UDP = 2;
    static constexpr size_t HOST_SIZE = 256;

    // No socket yet, type TCP; the host is cut to 255 characters. Time-outs in microseconds.
    SocketConnection(Log* log, const char* host, uint16_t port, int64_t socketTimeout, int64_t connectTimeout,
                     int32_t bufferSize);
    // Adopts a connected socket and the pool its APR memory lives in; both go with the
    // connection. Host and port become the socket's remote address, resolved at once as TCP.
    SocketConnection(Log* log, Socket* socket, apr_pool_t* pool, int64_t socketTimeout, int64_t connectTimeout,
                     int32_t bufferSize);
    ~SocketConnection() override;

    apr_status_t sendTo(const void* data, size_t* length) override;
    apr_status_t receiveFrom(void* buffer, size_t* length) override;
    bool isConnected() override;
    apr_status_t sendExactOnce(const void* data, size_t* length) override;
    void receiveExact(void* buffer, size_t length, bool keepOpenOnError) override;
    // Receives at most *length bytes in one call and answers the count in *length: the read
    // of a peer that sends one short reply. 88 without a socket, the socket's status (for
    // example a time-out or the end of the stream) otherwise; never raises.
    apr_status_t receiveOnce(void* buffer, size_t* length);
    // Closes and deletes the socket and drops unsent output; without a socket nothing at all.
    // Threads that close at once close and delete the socket once.
    void close() override;
    // Makes the socket of the kind when there is none (context: the SSL_CTX* of a TLS socket).
    virtual apr_status_t createSocket(int32_t kind, void* context);

    // Resolves the peer (first time only), creates the socket and connects it (a UDP socket
    // is not connected). 0, or raises ConnectionError. Nothing when a socket exists.
    apr_status_t connect(int32_t kind, void* context, int32_t type);

    // 0 means blocking without a time-out (stored as -1). 88 without a socket.
    apr_status_t setSoTimeout(int64_t microseconds);
    apr_status_t applySoTimeout(int64_t microseconds);
    apr_status_t setOption(int32_t option, int32_t on);
    apr_status_t getOption(int32_t option, int32_t* on);
    apr_status_t getLocalAddress(String& out);
    apr_status_t getOsSocketFD();
    // Both directions shut, then close.
    void shutdown();
    // Shuts the socket down for both directions without closing it: a read blocked in another
    // thread returns, and that thread stays the one that closes.
    void interrupt();
    // In a forked child: lets go of the parent's socket without a word on it (no TLS close)
    // and without a lock (a parent thread may have held one at the fork). The socket object
    // is left behind; its descriptor closes with the pool or at exec.
    void abandonSocket() noexcept;

    // Forget the resolved peer.
    void setHost(const char* host);
    void setPort(uint16_t port);
    void setSocketTimeout(int64_t microseconds) noexcept { socketTimeout_ = microseconds; }
    void setConnectTimeout(int64_t microseconds) noexcept { connectTimeout_ = microseconds; }

    // The negotiated cipher of a TLS socket; null for any other socket or none.
    const char* getSslCipherName();
    bool isAprSocket(apr_socket_t* socket);

    // The first port of first..last that binds on "localhost"; 0 when none does or when first
    // is 0 or above last.
    static uint16_t findPort(uint16_t first, uint16_t last);

    const char* getHost() const noexcept { return host_; }
    uint16_t getPort() const noexcept { return port_; }
    int32_t getType() const noexcept { return type_; }
    int64_t getSocketTimeout() const noexcept { return socketTimeout_; }
    int64_t getConnectTimeout() const noexcept { return connectTimeout_; }
    int getOsSocketDescriptor() const noexcept { return osSocket_; }
    bool isPeerResolved() const noexcept { return peer_ != nullptr; }

private:
    apr_status_t resolvePeer();
    apr_status_t applyTimeout(int64_t microseconds, bool store);
    // A positive time-out applied after creation or connect: logged, or raised as the
    // "connect()/setSoTimeout()" failure with failureText logged first.
    void applyTimeoutOrRaise(int64_t microseconds, bool store, const char* failureText);
    void postCreateSocket();

    char host_[HOST_SIZE];
    AprPool addressPool_;
    int64_t socketTimeout_;
    int64_t connectTimeout_;
    apr_pool_t* adoptedPool_;
    AprPool memorySubPool_;
    uint16_t port_;
    apr_sockaddr_t* peer_;
    int32_t type_;
    int osSocket_;
    std::atomic<Socket*> socket_;
    AtomicReadWriteLock lock_;
    // Serialises whole closes, so concurrent closers close and delete the socket once.
    std::mutex closeMutex_;
};

}  // namespace util

#endif
