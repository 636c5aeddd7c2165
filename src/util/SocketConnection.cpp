/*
 * Drives one connection over a Socket that it either creates on connect (plain, TLS or HTTP
 * tunnelling, by kind) or adopts from a caller. The socket pointer is atomic and guarded by a
 * read-write lock. Each use of the socket holds the read side, while creating, deleting and the
 * destructor take the write side, so a socket is not deleted under a thread that holds the read
 * side. The peer address is resolved into its own pool and kept across reconnects until the host
 * or port changes. Failures that end an operation go through raiseError, and plain accessors
 * answer an APR status or STATUS_NO_SOCKET.
 */
#include "util/SocketConnection.h"

#include <apr_strings.h>

#include <memory>
#include <new>

#include "util/AprSocket.h"
#include "util/AutoLock.h"
#include "util/Exceptions.h"
#include "util/HttpTunnelingSocket.h"
#include "util/Log.h"
#include "util/SSLSocket.h"

namespace util {

namespace {

using ReadGuard = AutoReadLock<AtomicReadWriteLock>;
using WriteGuard = AutoLock<AtomicReadWriteLock>;

// apr_cpystrn null-terminates and truncates to HOST_SIZE - 1 characters; a null host becomes the
// empty string.
void copyHost(char* target, const char* host) {
    apr_cpystrn(target, host != nullptr ? host : "", SocketConnection::HOST_SIZE);
}

}  // namespace

SocketConnection::SocketConnection(Log* log, const char* host, uint16_t port, int64_t socketTimeout,
                                   int64_t connectTimeout, int32_t bufferSize)
    : Connection(log, bufferSize),
      host_(),
      addressPool_(static_cast<apr_pool_t*>(nullptr), "SocketConnection_sockAddrPool"),
      socketTimeout_(socketTimeout),
      connectTimeout_(connectTimeout),
      adoptedPool_(nullptr),
      memorySubPool_(static_cast<apr_pool_t*>(nullptr), "SocketConnection_mpMemorySubPool"),
      port_(port),
      peer_(nullptr),
      type_(TYPE_TCP),
      osSocket_(-1),
      socket_(nullptr) {
    copyHost(host_, host);
}

// Delegates with no host and port 0, then takes both from the socket's remote end, so the peer is
// resolved the same way as for a created socket.
SocketConnection::SocketConnection(Log* log, Socket* socket, apr_pool_t* pool, int64_t socketTimeout,
                                   int64_t connectTimeout, int32_t bufferSize)
    : SocketConnection(log, static_cast<const char*>(nullptr), 0, socketTimeout, connectTimeout, bufferSize) {
    // The pool is kept even when the socket is null, and the destructor destroys it.
    adoptedPool_ = pool;
    socket_ = socket;
    if (socket == nullptr) {
        return;
    }
    apr_sockaddr_t* remote = nullptr;
    // Without a readable remote address, host and port stay empty and zero and the peer stays
    // unresolved, so sendTo answers STATUS_NO_SOCKET.
    if (socket->getAddress(&remote, APR_REMOTE) == APR_SUCCESS && remote != nullptr) {
        char* ip = nullptr;
        if (apr_sockaddr_ip_get(&ip, remote) == APR_SUCCESS && ip != nullptr) {
            copyHost(host_, ip);
        }
        port_ = remote->port;
        resolvePeer();
    }
    socket->getOsSocket(&osSocket_);
}

SocketConnection::~SocketConnection() {
    // The write side stays taken: nobody may use the socket any more.
    lock_.lock();
    delete socket_.exchange(nullptr);
    if (adoptedPool_ != nullptr) {
        apr_pool_destroy(adoptedPool_);
        adoptedPool_ = nullptr;
    }
}

apr_status_t SocketConnection::resolvePeer() {
    // Cleared first, so a failed lookup leaves no stale peer and the next connect resolves again.
    // With several addresses the whole list is kept, and only the first is used.
    peer_ = nullptr;
    apr_sockaddr_t* resolved = nullptr;
    const apr_status_t status =
        apr_sockaddr_info_get(&resolved, host_, APR_UNSPEC, port_, APR_IPV4_ADDR_OK, addressPool_.getPool());
    if (status == APR_SUCCESS) {
        peer_ = resolved;
    }
    return status;
}

// Reads the pointer without the lock, so the answer can be out of date as soon as it returns.
bool SocketConnection::isConnected() { return socket_.load() != nullptr; }

apr_status_t SocketConnection::sendTo(const void* data, size_t* length) {
    ReadGuard guard(&lock_);
    Socket* socket = socket_.load();
    if (socket == nullptr || peer_ == nullptr) {
        *length = 0;
        return STATUS_NO_SOCKET;
    }
    return socket->sendTo(peer_, 0, data, length);
}

apr_status_t SocketConnection::receiveFrom(void* buffer, size_t* length) {
    ReadGuard guard(&lock_);
    Socket* socket = socket_.load();
    if (socket == nullptr) {
        *length = 0;
        return STATUS_NO_SOCKET;
    }
    // The sender is not needed; the scratch address lives only for this call.
    apr_sockaddr_t from;
    memset(&from, 0, sizeof(from));
    return socket->receiveFrom(&from, 0, buffer, length);
}

apr_status_t SocketConnection::receiveOnce(void* buffer, size_t* length) {
    ReadGuard guard(&lock_);
    Socket* socket = socket_.load();
    if (socket == nullptr) {
        *length = 0;
        return STATUS_NO_SOCKET;
    }
    const size_t wanted = *length;
    apr_size_t got = wanted;
    const apr_status_t status = socket->receive(buffer, &got);
    *length = got > wanted ? wanted : got;
    return status;
}

apr_status_t SocketConnection::sendExactOnce(const void* data, size_t* length) {
    apr_status_t status;
    {
        ReadGuard guard(&lock_);
        Socket* socket = socket_.load();
        if (socket != nullptr) {
            status = socket->send(data, length);
        } else {
            *length = 0;
            status = STATUS_NO_SOCKET;
        }
    }
    // The error is raised only after the guard has released the read side.
    if (status != APR_SUCCESS) {
        raiseError(status, "sendExactOnce()", true);
    }
    return APR_SUCCESS;
}

void SocketConnection::receiveExact(void* buffer, size_t length, bool keepOpenOnError) {
    // Zero bytes succeed at once, even without a socket.
    if (length == 0) {
        return;
    }
    if (!isConnected()) {
        // The last argument is the negation of keepOpenOnError, so by default an error asks
        // raiseError to close.
        raiseError(STATUS_NO_SOCKET, "receiveExact() ... not connected", !keepOpenOnError);
    }
    char* next = static_cast<char*>(buffer);
    size_t remaining = length;
    while (remaining > 0) {
        apr_size_t got = remaining;
        apr_status_t status;
        {
            ReadGuard guard(&lock_);
            Socket* socket = socket_.load();
            if (socket != nullptr) {
                status = socket->receive(next, &got);
            } else {
                got = 0;
                status = STATUS_NO_SOCKET;
            }
        }
        if (got > remaining) {
            got = remaining;
        }
        // Advancing before the status check keeps the bytes that arrived together with a
        // non-success status.
        next += got;
        remaining -= got;
        if (status != APR_SUCCESS) {
            // Try-again returns here and the read is repeated.
            raiseError(status, "receiveExact() ... error reading", !keepOpenOnError);
        }
    }
}

void SocketConnection::close() {
    // One closer at a time. A second caller waits here, then finds the socket gone and returns
    // without calling Connection::close again.
    std::lock_guard<std::mutex> closing(closeMutex_);
    {
        // Under the read side, so that a thread blocked in the socket is woken by the close.
        ReadGuard guard(&lock_);
        Socket* socket = socket_.load();
        if (socket == nullptr) {
            return;
        }
        socket->close();
    }
    {
        // The write side waits until no thread holds the read side. Only then is the socket
        // deleted and the pool it was created from cleared.
        WriteGuard guard(&lock_);
        Socket* socket = socket_.exchange(nullptr);
        delete socket;
        apr_pool_clear(memorySubPool_.getPool());
    }
    Connection::close();
}

apr_status_t SocketConnection::connect(int32_t kind, void* context, int32_t type) {
    {
        ReadGuard guard(&lock_);
        if (socket_.load() != nullptr) {
            return APR_SUCCESS;
        }
    }
    dropOutput();
    Log* log = getLog();
    if (log != nullptr) {
        log->log(Log::FINE, "util::SocketConnection::connect() ... start");
    }
    if (peer_ == nullptr) {
        // The type is taken only with the peer: a reconnect keeps the first type.
        type_ = type;
        const apr_status_t status = resolvePeer();
        if (status != APR_SUCCESS) {
            if (log != nullptr) {
                log->log(Log::FINE, "util::SocketConnection::connect() ... Cannot get socket address for %s:%d",
                         host_, static_cast<int>(port_));
            }
            raiseError(status, "connect()/apr_sockaddr_info_get()", true);
        }
        if (log != nullptr) {
            log->log(Log::FINE, "SockAddr of Peer Service: %pI", peer_);
            // A non-null next means the lookup returned more than one address; only the first is
            // connected to.
            if (peer_->next != nullptr) {
                char* first = nullptr;
                apr_sockaddr_ip_get(&first, peer_);
                log->log(Log::WARNING,
                         "Connection::connect(): Address resolution for '%s' returned multiple addresses. Using "
                         "first returned: %s",
                         host_, first != nullptr ? first : "");
            }
        }
    }

    // createSocket raises on failure and returns early if another thread created a socket
    // meanwhile.
    createSocket(kind, context);

    if (type_ == TYPE_UDP) {
        // Datagrams go to the resolved peer with sendTo; nothing to connect.
        return APR_SUCCESS;
    }
    apr_status_t status;
    unsigned localPort = 0;
    {
        ReadGuard guard(&lock_);
        Socket* socket = socket_.load();
        status = socket != nullptr ? socket->connect(peer_) : STATUS_NO_SOCKET;
        if (status == APR_SUCCESS) {
            apr_sockaddr_t* local = nullptr;
            if (socket->getAddress(&local, APR_LOCAL) == APR_SUCCESS && local != nullptr) {
                localPort = local->port;
            }
        }
    }
    if (status != APR_SUCCESS) {
        raiseError(status, "connect()/apr_socket_connect()", true);
    }
    if (log != nullptr) {
        log->log(Log::FINE, "Successfully connected to %pI (from local port %u)", peer_, localPort);
    }
    // After a successful connect, the socket timeout replaces the connect timeout set in
    // postCreateSocket and is stored.
    if (socketTimeout_ > 0) {
        applyTimeoutOrRaise(socketTimeout_, true, "util::SocketConnection::connect() ... cannot set timeout");
    }
    return APR_SUCCESS;
}

// Only the status of applyTimeout decides the outcome. The texts name connect because both callers
// are on the connect path.
void SocketConnection::applyTimeoutOrRaise(int64_t microseconds, bool store, const char* failureText) {
    Log* log = getLog();
    const apr_status_t status = applyTimeout(microseconds, store);
    if (status != APR_SUCCESS) {
        if (log != nullptr) {
            log->log(Log::FINE, "%s", failureText);
        }
        raiseError(status, "connect()/setSoTimeout()", true);
    }
    if (log != nullptr) {
        log->log(Log::FINE, "util::SocketConnection::connect() ... set socket timeout to %ld microseconds ",
                 static_cast<long>(microseconds));
    }
}

apr_status_t SocketConnection::createSocket(int32_t kind, void* context) {
    apr_status_t failure = APR_SUCCESS;
    String failureText;
    {
        // The write side makes creation exclusive. A thread arriving after another has stored its
        // socket returns at the check below.
        WriteGuard guard(&lock_);
        if (socket_.load() != nullptr) {
            return APR_SUCCESS;
        }
        // Without a resolved peer, or with an unknown kind, nothing is stored and postCreateSocket
        // then raises STATUS_NO_SOCKET.
        if (peer_ != nullptr) {
            const apr_int32_t family = peer_->family;
            apr_pool_t* pool = memorySubPool_.getPool();
            try {
                switch (kind) {
                    case KIND_PLAIN:
                        socket_.store(new AprSocket(family, type_, type_ == TYPE_TCP ? APR_PROTO_TCP : APR_PROTO_UDP,
                                                    pool));
                        break;
                    case KIND_TLS:
                        // Failures of the TLS object itself pass through unchanged.
                        socket_.store(new SSLSocket(static_cast<SSL_CTX*>(context), family, pool, host_));
                        break;
                    case KIND_HTTP_TUNNEL:
                        socket_.store(new HttpTunnelingSocket(family, pool));
                        break;
                    default:
                        break;
                }
            } catch (const AprException& e) {
                failure = e.getStatus();
                failureText = e.what();
            } catch (const std::bad_alloc&) {
                failure = STATUS_NO_MEMORY;
                failureText = "out of memory";
            }
        }
    }
    if (failure != APR_SUCCESS) {
        if (getLog() != nullptr) {
            getLog()->log(Log::FINE, "util::SocketConnection::createSocket() ... cannot create socket, msg=%s",
                          failureText.c_str());
        }
        raiseError(failure, "createSocket()/apr_socket_create()", true);
    }
    postCreateSocket();
    return APR_SUCCESS;
}

void SocketConnection::postCreateSocket() {
    Log* log = getLog();
    bool present;
    {
        ReadGuard guard(&lock_);
        Socket* socket = socket_.load();
        present = socket != nullptr;
        if (present) {
            // The descriptor is cached in osSocket_ for the log below and for later callers.
            socket->getOsSocket(&osSocket_);
        }
    }
    if (!present) {
        raiseError(STATUS_NO_SOCKET, "postCreateSocket()", true);
    }
    if (log != nullptr) {
        log->log(Log::FINE, "util::SocketConnection::postCreateSocket(), socketFD=%i", osSocket_);
    }
    // Nagle's algorithm is turned off only for TCP; a UDP socket skips it.
    if (type_ == TYPE_TCP) {
        const apr_status_t status = setOption(APR_TCP_NODELAY, 1);
        if (status != APR_SUCCESS) {
            if (log != nullptr) {
                log->log(Log::FINE, "util::SocketConnection::postCreateSocket() ... cannot set TCP_NODELAY");
            }
            raiseError(status, "createSocket()/apr_socket_opt_set()", true);
        }
    }
    // Applied with store false, so socketTimeout_ keeps the value that connect sets once the
    // connection is made.
    if (connectTimeout_ > 0) {
        applyTimeoutOrRaise(connectTimeout_, false,
                            "util::SocketConnection::connect() ... cannot set connection timeout");
    }
}

apr_status_t SocketConnection::applyTimeout(int64_t microseconds, bool store) {
    ReadGuard guard(&lock_);
    Socket* socket = socket_.load();
    if (socket == nullptr) {
        return STATUS_NO_SOCKET;
    }
    // A non-zero value turns on non-blocking mode first. 0 is mapped to -1, which by the Socket
    // conventions asks for blocking. Example: setSoTimeout(0) stores -1, while
    // setSoTimeout(5000000) stores 5000000 and sets a five-second time-out.
    if (microseconds != 0) {
        const apr_status_t status = socket->setOption(APR_SO_NONBLOCK, 1);
        if (status != APR_SUCCESS) {
            return status;
        }
    } else {
        microseconds = -1;
    }
    if (store) {
        socketTimeout_ = microseconds;
    }
    return socket->setTimeout(microseconds);
}

// setSoTimeout remembers the value in socketTimeout_; applySoTimeout below only sets it on the
// socket.
apr_status_t SocketConnection::setSoTimeout(int64_t microseconds) { return applyTimeout(microseconds, true); }

apr_status_t SocketConnection::applySoTimeout(int64_t microseconds) { return applyTimeout(microseconds, false); }

apr_status_t SocketConnection::setOption(int32_t option, int32_t on) {
    ReadGuard guard(&lock_);
    Socket* socket = socket_.load();
    return socket != nullptr ? socket->setOption(option, on) : STATUS_NO_SOCKET;
}

apr_status_t SocketConnection::getOption(int32_t option, int32_t* on) {
    ReadGuard guard(&lock_);
    Socket* socket = socket_.load();
    return socket != nullptr ? socket->getOption(option, on) : STATUS_NO_SOCKET;
}

apr_status_t SocketConnection::getLocalAddress(String& out) {
    ReadGuard guard(&lock_);
    Socket* socket = socket_.load();
    if (socket == nullptr) {
        return STATUS_NO_SOCKET;
    }
    apr_sockaddr_t* local = nullptr;
    apr_status_t status = socket->getAddress(&local, APR_LOCAL);
    if (status != APR_SUCCESS) {
        return status;
    }
    char* ip = nullptr;
    status = apr_sockaddr_ip_get(&ip, local);
    if (status == APR_SUCCESS) {
        out = ip;
    }
    return status;
}

// Refreshes osSocket_ as a side effect and answers the socket's status. Without a socket it
// raises, and answers STATUS_NO_SOCKET only if raiseError returns.
apr_status_t SocketConnection::getOsSocketFD() {
    {
        ReadGuard guard(&lock_);
        Socket* socket = socket_.load();
        if (socket != nullptr) {
            return socket->getOsSocket(&osSocket_);
        }
    }
    raiseError(STATUS_NO_SOCKET, "getOsSocketFD()", true);
    return STATUS_NO_SOCKET;
}

// Shutting down both directions wakes threads blocked in the socket before close waits for the
// write side and deletes it.
void SocketConnection::shutdown() {
    interrupt();
    close();
}

void SocketConnection::interrupt() {
    ReadGuard guard(&lock_);
    Socket* socket = socket_.load();
    if (socket != nullptr) {
        socket->shutdown(APR_SHUTDOWN_READWRITE);
    }
}

// Forgets the socket without closing or deleting it and without taking the lock; the socket object
// itself is left as it is.
void SocketConnection::abandonSocket() noexcept {
    socket_.store(nullptr);
    dropOutput();
}

// The peer is nulled before its pool is cleared, so no pointer into cleared memory stays
// reachable. The next connect resolves again.
void SocketConnection::setHost(const char* host) {
    copyHost(host_, host);
    peer_ = nullptr;
    apr_pool_clear(addressPool_.getPool());
}

// Same as setHost, for the port.
void SocketConnection::setPort(uint16_t port) {
    port_ = port;
    peer_ = nullptr;
    apr_pool_clear(addressPool_.getPool());
}

const char* SocketConnection::getSslCipherName() {
    ReadGuard guard(&lock_);
    // dynamic_cast yields null for plain and tunnelling sockets, so only a TLS connection reports
    // a cipher.
    SSLSocket* tls = dynamic_cast<SSLSocket*>(socket_.load());
    return tls != nullptr ? tls->getCipherName() : nullptr;
}

bool SocketConnection::isAprSocket(apr_socket_t* socket) {
    ReadGuard guard(&lock_);
    Socket* own = socket_.load();
    return own != nullptr && own->isAprSocket(socket);
}

// Port 0 or a reversed range answers 0, which is also the answer when no port in the range could
// be bound.
uint16_t SocketConnection::findPort(uint16_t first, uint16_t last) {
    if (first == 0 || first > last) {
        return 0;
    }
    AprPool pool(static_cast<apr_pool_t*>(nullptr), "SocketConnection::findPort_localPool");
    // A 32-bit counter lets a range ending at 65535 finish; a 16-bit one would wrap to 0 after
    // 65535 and never exceed last.
    for (uint32_t port = first; port <= last; ++port) {
        // Clearing the pool each round keeps memory flat over a long range.
        apr_pool_clear(pool.getPool());
        apr_sockaddr_t* address = nullptr;
        if (apr_sockaddr_info_get(&address, "localhost", APR_UNSPEC, static_cast<apr_port_t>(port),
                                  APR_IPV4_ADDR_OK, pool.getPool()) != APR_SUCCESS) {
            continue;
        }
        apr_socket_t* socket = nullptr;
        if (apr_socket_create(&socket, address->family, SOCK_STREAM, APR_PROTO_TCP, pool.getPool()) !=
            APR_SUCCESS) {
            continue;
        }
        // Address reuse is switched off, so the bind fails on a port another socket still holds.
        apr_socket_opt_set(socket, APR_SO_REUSEADDR, 0);
        const apr_status_t status = apr_socket_bind(socket, address);
        // The socket is closed at once, so the port answered was free when it was checked but is
        // not reserved.
        apr_socket_close(socket);
        if (status == APR_SUCCESS) {
            return static_cast<uint16_t>(port);
        }
    }
    return 0;
}

}  // namespace util
