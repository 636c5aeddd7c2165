#ifndef BX_UTIL_SSLSOCKET_H
#define BX_UTIL_SSLSOCKET_H

#include <apr_network_io.h>
#include <apr_poll.h>
#include <apr_pools.h>
#include <openssl/types.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "util/AprPollset.h"
#include "util/AprSocket.h"
#include "util/Socket.h"
#include "util/String.h"

namespace util {

// A TLS client connection over a plain TCP AprSocket. OpenSSL's want-read and want-write
// answers become waits on a one-entry poll set, so the socket behaves like a blocking socket
// with the time-out given to setTimeout, and a close from another thread wakes a waiter.
//
// The descriptor is switched to non-blocking once connected: the waits, not the descriptor,
// give the blocking behaviour, and only they can be woken.
//
// Statuses of connect, send and receive: 0; 20014 a TLS error or a TLS connection the peer
// closed; 88 the socket was closed before a wait; 4 it was closed during a wait; 70007 the
// time-out expired while waiting; 11 it would block (time-out 0); 22 an unexpected OpenSSL
// answer; any other status of a failed poll.
class SSLSocket : public Socket {
public:
    // peerName is the host the caller means to reach (a DNS name or an IP address in text
    // form): the server's certificate must name it, and a DNS name goes out as the server name
    // indication. Null or empty checks the certificate chain only; callers that know the peer
    // pass it. The chain is always verified against the context's trusted authorities.
    //
    // Failures: util::AprException for the inner socket or the poll set; util::ConnectionError
    // "failed to create SSL" (70022), "failed to get socket fd" (that status), "failed to set
    // socket fd" (70022), "failed to set peer name" (70022).
    SSLSocket(SSL_CTX* context, apr_int32_t family, apr_pool_t* pool, const char* peerName);
    ~SSLSocket() override;

    apr_status_t bind(apr_sockaddr_t* address) override;
    // Marks the socket closed and wakes a waiter first. Only when no other thread is inside a
    // TLS call is the TLS connection shut down (close_notify), and always before the descriptor
    // is closed; a thread that may be inside the TLS object is never raced. While such a thread
    // is inside, the TCP connection is shut down at once and its descriptor is closed by the
    // last thread that leaves, so that thread never reads or writes a descriptor number the
    // process has meanwhile given to another file. Returns the status of closing (or, when
    // deferred, of shutting down) the TCP socket.
    apr_status_t close() override;
    // connect, send and receive never raise SIGPIPE: a peer that has gone is a failed call.
    //
    // Connects the TCP socket (its status returned unchanged), then runs the handshake. A failed
    // handshake raises util::ConnectionError 20014 "SSL_connect failed: <OpenSSL text> (<n>)";
    // a wait that ends without a handshake returns the wait's status.
    apr_status_t connect(apr_sockaddr_t* address) override;
    apr_status_t getAddress(apr_sockaddr_t** out, apr_int32_t which) override;
    apr_status_t getOption(apr_int32_t option, apr_int32_t* on) override;
    bool isAprSocket(apr_socket_t* socket) override;
    apr_status_t receive(void* buffer, apr_size_t* length) override;
    // A TLS socket carries no datagrams: 70023 (not implemented).
    apr_status_t receiveFrom(apr_sockaddr_t* from, apr_int32_t flags, void* buffer,
                             apr_size_t* length) override;
    apr_status_t send(const void* data, apr_size_t* length) override;
    apr_status_t sendTo(apr_sockaddr_t* to, apr_int32_t flags, const void* data,
                        apr_size_t* length) override;
    apr_status_t setOption(apr_int32_t option, apr_int32_t on) override;
    // Applies to the TCP connect and bounds every later wait for readiness.
    apr_status_t setTimeout(apr_interval_time_t microseconds) override;
    apr_status_t shutdown(apr_int32_t how) override;
    apr_status_t getOsSocket(int* descriptor) override;

    // The negotiated cipher, "(NONE)" before a handshake.
    const char* getCipherName();

private:
    struct SslDeleter {
        void operator()(SSL* ssl) const noexcept;
    };
    // Counts the calling thread as inside the TLS object for as long as it lives.
    class Busy;

    // Waits until the descriptor is readable (OpenSSL error code 2) or writable (3).
    apr_status_t waitForReadiness(int sslError);
    // Keeps the descriptor non-blocking while the TLS object uses it.
    void keepNonBlocking();
    void enter();
    // The last thread to leave after a close closes the descriptor.
    void leave() noexcept;
    template <typename Call>
    apr_status_t transfer(apr_size_t* length, Call call);

    std::unique_ptr<AprSocket> socket_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    apr_pollfd_t pollDescriptor_;
    std::unique_ptr<AprPollset> pollset_;
    std::atomic<bool> closed_;
    // Guards the three fields below and the closing of the TCP socket.
    std::mutex stateMutex_;
    // Threads inside connect, send or receive: close leaves the TLS object alone unless 0.
    int busy_;
    // A close came while a thread was inside: the last to leave closes the descriptor.
    bool closePending_;
    bool tlsShutDown_;
    std::atomic<apr_interval_time_t> timeout_;
};

// Process-wide TLS set-up. Every initSSLContext counts one user, whether or not it produced a
// context, and is matched by one freeSSLContext. The library's global clean-up is never called:
// other users in the host process may still need the library.

// Sets *out to a new client context (highest protocol version both sides support, the
// library's default cipher list, the server's certificate verified against the system's
// trusted authorities plus caPath, a PEM file or a hashed directory, when given). Leaves *out
// null when no context can be made or caPath cannot be loaded.
void initSSLContext(SSL_CTX** out, const char* caPath = nullptr);
// Frees the context (when not null), sets *context to null and releases one use.
void freeSSLContext(SSL_CTX** context);
// The cipher names a TLS object of the context would offer, in the library's order, joined by
// ", "; empty when there is no context or no TLS object can be made.
void getSSLCipherList(String& out, SSL_CTX** context);
// Contexts handed out and not yet freed.
int getSSLUserCount();

}  // namespace util

#endif
