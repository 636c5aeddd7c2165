/*
 * Wraps a TCP AprSocket in an OpenSSL client connection. The constructor binds the TLS object to
 * the socket's descriptor and sets the peer-name checks. connect runs the handshake, and send and
 * receive go through transfer; both loops turn OpenSSL's want-read and want-write answers into
 * polls in waitForReadiness and then retry. Busy counts the threads inside those calls under
 * stateMutex_, so close can shut the TCP connection at once but leave the descriptor close to the
 * last thread out, while the atomic closed_ flag and a poll-set wake-up stop waiters. The free
 * functions make and free process-wide contexts and count their users.
 */
#include "util/SSLSocket.h"

#include <apr_portable.h>
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include "util/Exceptions.h"
#include "util/Signal.h"

namespace util {

namespace {

// Statuses this file returns or throws; the header gives each one's meaning to callers.
const apr_status_t STATUS_TLS_ERROR = 20014;
const apr_status_t STATUS_NOT_A_SOCKET = 88;  // closed, or never connected
const apr_status_t STATUS_CANNOT_CREATE = 70022;

// Counts initSSLContext calls not yet matched by freeSSLContext; freeSSLContext never takes it
// below zero.
std::atomic<int> sslUsers(0);

bool isIpAddress(const char* text) {
    unsigned char address[16];
    return inet_pton(AF_INET, text, address) == 1 || inet_pton(AF_INET6, text, address) == 1;
}

}  // namespace

void SSLSocket::SslDeleter::operator()(SSL* ssl) const noexcept {
    SSL_free(ssl);
}

// Used by connect and transfer: enter on construction and leave on destruction, so an exception or
// early return still lowers busy_.
class SSLSocket::Busy {
public:
    explicit Busy(SSLSocket& socket) : socket_(socket) { socket_.enter(); }
    ~Busy() { socket_.leave(); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    SSLSocket& socket_;
};

void SSLSocket::enter() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    ++busy_;
}

void SSLSocket::leave() noexcept {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // The last thread to leave after a deferred close closes the descriptor under the same mutex
    // close holds, so the two cannot interleave.
    if (--busy_ == 0 && closePending_) {
        closePending_ = false;
        socket_->close();
    }
}

SSLSocket::SSLSocket(SSL_CTX* context, apr_int32_t family, apr_pool_t* pool, const char* peerName)
    : socket_(new AprSocket(family, SOCK_STREAM, APR_PROTO_TCP, pool)),
      ssl_(),
      pollDescriptor_(),
      pollset_(new AprPollset(1, pool)),
      closed_(true),
      stateMutex_(),
      busy_(0),
      closePending_(false),
      tlsShutDown_(false),
      timeout_(-1) {
    // A null context skips SSL_new and lands in the failure below; every failure leaves the
    // constructor as a ConnectionError, and the unique_ptrs release what was already made.
    ssl_.reset(context != nullptr ? SSL_new(context) : nullptr);
    if (!ssl_) {
        throw ConnectionError("failed to create SSL", STATUS_CANNOT_CREATE);
    }
    int descriptor = -1;
    apr_status_t status = socket_->getOsSocket(&descriptor);
    if (status != APR_SUCCESS) {
        throw ConnectionError("failed to get socket fd", status);
    }
    // OpenSSL reads and writes the APR socket's own descriptor, which is why keepNonBlocking sets
    // the flag through APR.
    if (SSL_set_fd(ssl_.get(), descriptor) != 1) {
        throw ConnectionError("failed to set socket fd", STATUS_CANNOT_CREATE);
    }
    // Whatever the context says, this client never talks to a server it has not verified.
    SSL_set_verify(ssl_.get(), SSL_VERIFY_PEER, nullptr);
    // For an IP literal, the certificate must carry that address. For a DNS name, it is both the
    // host the certificate must match (no partial wildcards) and the SNI value. Any setter failing
    // throws.
    if (peerName != nullptr && *peerName != '\0') {
        bool named = false;
        if (isIpAddress(peerName)) {
            named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), peerName) == 1;
        } else {
            X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl_.get()),
                                            X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            named = SSL_set1_host(ssl_.get(), peerName) == 1 &&
                    SSL_set_tlsext_host_name(ssl_.get(), peerName) == 1;
        }
        if (!named) {
            throw ConnectionError("failed to set peer name", STATUS_CANNOT_CREATE);
        }
    }
    // Filled once here; waitForReadiness changes only the requested and returned events.
    pollDescriptor_.p = pool;
    pollDescriptor_.desc_type = APR_POLL_SOCKET;
    pollDescriptor_.reqevents = 0;
    pollDescriptor_.rtnevents = 0;
    pollDescriptor_.desc.s = socket_->getAprSocket();
    pollDescriptor_.client_data = nullptr;
}

SSLSocket::~SSLSocket() {
    // A socket never connected still has closed_ true from construction and skips close. The TLS
    // object is released before the socket whose descriptor it used.
    if (!closed_) {
        close();
    }
    ssl_.reset();
    socket_.reset();
    pollset_.reset();
}

apr_status_t SSLSocket::bind(apr_sockaddr_t* address) {
    return socket_->bind(address);
}

apr_status_t SSLSocket::close() {
    // exchange makes only the first close of an open connection wake the poll set; later closes
    // still go through the descriptor handling below.
    bool wasOpen = !closed_.exchange(true);
    // A thread that enters after the mark waits here until this close is done and then sees
    // the mark; one inside now may touch the TLS object and the descriptor until it leaves,
    // which it cannot do before this decision is made.
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (wasOpen) {
        try {
            pollset_->wakeup();
        } catch (...) {
            // The waiter then ends at its time-out or when its next call fails.
        }
    }
    // Example: a thread blocked in receive has busy_ 1 when another calls close. The connection is
    // shut down both ways here, the woken reader's Busy leaves, busy_ reaches 0, and leave closes
    // the descriptor.
    if (busy_ > 0) {
        // Its calls fail at once on a shut connection, and the peer sees the end now.
        closePending_ = true;
        return socket_->isClosed() ? APR_SUCCESS : socket_->shutdown(APR_SHUTDOWN_READWRITE);
    }
    // close_notify only by a caller alone with the object and while the descriptor is open.
    if (!socket_->isClosed() && !tlsShutDown_ && SSL_is_init_finished(ssl_.get())) {
        tlsShutDown_ = true;
        Signal::AutoBlockSigPipe noSigPipe;  // the peer may be gone already
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
        ERR_clear_error();
    }
    // Reached only with busy_ 0, so this direct close replaces any deferral still marked.
    closePending_ = false;
    return socket_->close();
}

apr_status_t SSLSocket::connect(apr_sockaddr_t* address) {
    // Counted as busy for the whole handshake, so a concurrent close defers the descriptor close
    // instead of racing it.
    Busy busy(*this);
    apr_status_t status = socket_->connect(address);
    if (status != APR_SUCCESS) {
        return status;
    }
    // The socket counts as open only after the TCP connect succeeds; a failed connect returns
    // APR's status with closed_ still true.
    closed_ = false;
    keepNonBlocking();
    // OpenSSL writes with write(2): a peer that has gone must fail the call, not end the host.
    Signal::AutoBlockSigPipe noSigPipe;
    for (;;) {
        // Checked on every turn, so a close from another thread ends the handshake with 88 instead
        // of another retry.
        if (closed_) {
            return STATUS_NOT_A_SOCKET;
        }
        ERR_clear_error();
        int result = SSL_connect(ssl_.get());
        if (result > 0) {
            return APR_SUCCESS;
        }
        int code = SSL_get_error(ssl_.get(), result);
        // Waits in the direction OpenSSL asked for and retries; a time-out, a close or a zero
        // time-out returns the wait's status instead.
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            status = waitForReadiness(code);
            if (status == APR_SUCCESS) {
                continue;
            }
            return status;
        }
        // Any other answer is fatal: the earliest queued OpenSSL error is formatted into the
        // exception, with status 20014.
        unsigned long error = ERR_get_error();
        char text[256];
        ERR_error_string_n(error, text, sizeof(text));
        throw ConnectionError(STATUS_TLS_ERROR, "%s: %s (%i)", "SSL_connect failed", text,
                              static_cast<int>(error));
    }
}

apr_status_t SSLSocket::getAddress(apr_sockaddr_t** out, apr_int32_t which) {
    return socket_->getAddress(out, which);
}

apr_status_t SSLSocket::getOption(apr_int32_t option, apr_int32_t* on) {
    return socket_->getOption(option, on);
}

bool SSLSocket::isAprSocket(apr_socket_t* socket) {
    return socket_->isAprSocket(socket);
}

template <typename Call>
apr_status_t SSLSocket::transfer(apr_size_t* length, Call call) {
    // A zero-length request returns at once, without counting as busy or calling OpenSSL.
    if (*length == 0) {
        return APR_SUCCESS;
    }
    Busy busy(*this);
    Signal::AutoBlockSigPipe noSigPipe;  // as in connect
    for (;;) {
        // *length always leaves as the bytes actually moved: OpenSSL's count on success, 0 on
        // every failure.
        if (closed_) {
            *length = 0;
            return STATUS_NOT_A_SOCKET;
        }
        ERR_clear_error();
        size_t moved = 0;
        // call is SSL_read_ex or SSL_write_ex; a result above 0 means success, with the count in
        // moved.
        int result = call(*length, &moved);
        if (result > 0) {
            *length = moved;
            return APR_SUCCESS;
        }
        int code = SSL_get_error(ssl_.get(), result);
        if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
            apr_status_t status = waitForReadiness(code);
            if (status == APR_SUCCESS) {
                continue;
            }
            *length = 0;
            return status;
        }
        *length = 0;
        // Every other answer, including the peer closing the TLS connection, returns 20014 rather
        // than throwing as connect does.
        return STATUS_TLS_ERROR;
    }
}

apr_status_t SSLSocket::receive(void* buffer, apr_size_t* length) {
    return transfer(length, [this, buffer](size_t wanted, size_t* moved) {
        return SSL_read_ex(ssl_.get(), buffer, wanted, moved);
    });
}

apr_status_t SSLSocket::send(const void* data, apr_size_t* length) {
    return transfer(length, [this, data](size_t wanted, size_t* moved) {
        return SSL_write_ex(ssl_.get(), data, wanted, moved);
    });
}

apr_status_t SSLSocket::receiveFrom(apr_sockaddr_t*, apr_int32_t, void*, apr_size_t*) {
    return APR_ENOTIMPL;
}

apr_status_t SSLSocket::sendTo(apr_sockaddr_t*, apr_int32_t, const void*, apr_size_t*) {
    return APR_ENOTIMPL;
}

apr_status_t SSLSocket::setOption(apr_int32_t option, apr_int32_t on) {
    apr_status_t status = socket_->setOption(option, on);
    // On a connected socket, a caller turning APR_SO_NONBLOCK off is overridden at once; the
    // returned status is still that of the caller's own setting.
    if (option == APR_SO_NONBLOCK && !closed_) {
        keepNonBlocking();
    }
    return status;
}

apr_status_t SSLSocket::setTimeout(apr_interval_time_t microseconds) {
    // Stored first so that a wait starting on another thread uses the new bound; the inner socket
    // applies it to the TCP connect.
    timeout_ = microseconds;
    apr_status_t status = socket_->setTimeout(microseconds);
    if (!closed_) {
        keepNonBlocking();
    }
    return status;
}

apr_status_t SSLSocket::shutdown(apr_int32_t how) {
    return socket_->shutdown(how);
}

apr_status_t SSLSocket::getOsSocket(int* descriptor) {
    return socket_->getOsSocket(descriptor);
}

const char* SSLSocket::getCipherName() {
    return SSL_get_cipher_name(ssl_.get());
}

void SSLSocket::keepNonBlocking() {
    // APR tracks the flag itself; a blocking time-out may have switched the descriptor back.
    socket_->setOption(APR_SO_NONBLOCK, 1);
}

// A negative time-out polls without limit (-1), 0 returns 11 at once, and a positive one bounds
// the poll in microseconds.
apr_status_t SSLSocket::waitForReadiness(int sslError) {
    apr_int16_t events;
    if (sslError == SSL_ERROR_WANT_READ) {
        events = APR_POLLIN;
    } else if (sslError == SSL_ERROR_WANT_WRITE) {
        events = APR_POLLOUT;
    } else {
        return APR_EINVAL;
    }
    if (closed_) {
        return STATUS_NOT_A_SOCKET;
    }
    apr_interval_time_t timeout = timeout_;
    if (timeout == 0) {
        return APR_EAGAIN;  // non-blocking: the caller tries again later
    }
    try {
        // The entry is removed and added back with the new direction, so the one-entry set holds
        // only the current wait.
        pollset_->remove(&pollDescriptor_);
        pollDescriptor_.reqevents = events;
        pollDescriptor_.rtnevents = 0;
        pollset_->add(&pollDescriptor_);
        pollset_->poll(timeout < 0 ? -1 : timeout);
        // The wake-up may come together with the descriptor's own readiness.
        return closed_ ? APR_EINTR : APR_SUCCESS;
    } catch (const InterruptedException&) {
        // close's wake-up may arrive as an interruption: 4 when closed_ is set, otherwise success,
        // and the caller's loop asks OpenSSL again.
        return closed_ ? APR_EINTR : APR_SUCCESS;
    } catch (const AprException& error) {
        return error.getStatus();  // 70007 when the time-out expired
    } catch (...) {
        return STATUS_TLS_ERROR;
    }
}

void initSSLContext(SSL_CTX** out, const char* caPath) {
    *out = nullptr;
    // Counted before any step can fail, so every call, successful or not, is paired with one
    // freeSSLContext.
    ++sslUsers;
    // The library prepares itself once per process and makes later callers wait until that is
    // done; there are no locking callbacks to install any more.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        return;
    }
    if (RAND_status() != 1) {
        RAND_poll();  // seed only from the system's entropy sources
    }
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        return;
    }
    // Nothing older than TLS 1.2, whatever the system's TLS configuration would still allow.
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) {
        SSL_CTX_free(context);
        return;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // The system defaults are tried first. A given caPath then decides trust alone: a directory is
    // loaded as a hashed directory, anything else as a PEM file, and a failed load discards the
    // context even when the defaults loaded.
    bool trusted = SSL_CTX_set_default_verify_paths(context) == 1;
    if (caPath != nullptr && *caPath != '\0') {
        struct stat info;
        bool directory = ::stat(caPath, &info) == 0 && S_ISDIR(info.st_mode);
        trusted = SSL_CTX_load_verify_locations(context, directory ? nullptr : caPath,
                                                directory ? caPath : nullptr) == 1;
    }
    // Clears errors left by loading locations, so a later ERR_get_error cannot report them.
    ERR_clear_error();
    if (!trusted) {
        SSL_CTX_free(context);
        return;
    }
    *out = context;
}

void freeSSLContext(SSL_CTX** context) {
    if (context != nullptr && *context != nullptr) {
        SSL_CTX_free(*context);
        *context = nullptr;
    }
    int users = sslUsers.load();
    // Compare-and-swap loop: it decrements only while the count is positive, so an extra free
    // leaves it at 0. A failed swap reloads users and tests again.
    while (users > 0 && !sslUsers.compare_exchange_weak(users, users - 1)) {
    }
}

void getSSLCipherList(String& out, SSL_CTX** context) {
    out.clear();
    if (context == nullptr || *context == nullptr) {
        return;
    }
    // The cipher list is read from a TLS object, so a temporary one is made and freed before
    // returning.
    SSL* ssl = SSL_new(*context);
    if (ssl == nullptr) {
        ERR_clear_error();
        return;
    }
    STACK_OF(SSL_CIPHER)* ciphers = SSL_get_ciphers(ssl);
    // Example: ciphers A, B and C give "A, B, C"; a missing or empty stack leaves out empty.
    int count = ciphers != nullptr ? sk_SSL_CIPHER_num(ciphers) : 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            out.append(", ");
        }
        out.append(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
    }
    SSL_free(ssl);
}

int getSSLUserCount() {
    return sslUsers.load();
}

}  // namespace util
