/*
 * Stream's readExact loops over waitReadable and the subclass's readSome until n bytes arrive;
 * PlainStream and TlsStream supply readSome, write and closeWrite over a socket descriptor. Every
 * end of reading, whether end of file, reset, time-out or transport error, is raised as StreamEnd
 * with a reason string. TlsStream's data can already sit decrypted inside OpenSSL, so hasBuffered
 * lets waitReadable skip the poll.
 */
#include "Stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace collector {

namespace {

// Drains OpenSSL's error queue, joining the entries with "; "; "unknown" when the queue was empty.
std::string openSslErrors() {
    std::string text;
    unsigned long error;
    while ((error = ERR_get_error()) != 0) {
        char buffer[256];
        ERR_error_string_n(error, buffer, sizeof(buffer));
        if (!text.empty()) {
            text += "; ";
        }
        text += buffer;
    }
    return text.empty() ? std::string("unknown") : text;
}

}  // namespace

Stream::~Stream() {}

void Stream::waitReadable() {
    // TLS bytes already decrypted do not show on the descriptor, so polling would wait for data
    // that is already here.
    if (hasBuffered()) {
        return;
    }
    struct pollfd entry;
    entry.fd = fd_;
    entry.events = POLLIN;
    entry.revents = 0;
    for (;;) {
        // The time-out applies to each wait, not to the whole read; 0 or below waits with -1,
        // without limit, and EINTR polls again.
        const int ready = ::poll(&entry, 1, readTimeoutMs_ > 0 ? readTimeoutMs_ : -1);
        if (ready > 0) {
            return;
        }
        if (ready == 0) {
            throw StreamEnd("timeout");
        }
        if (errno != EINTR) {
            throw StreamEnd(std::string("error: ") + std::strerror(errno));
        }
    }
}

// A request for 0 bytes returns at once, without waiting.
void Stream::readExact(void* buffer, size_t n) {
    unsigned char* at = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        waitReadable();
        const size_t got = readSome(at, n);
        // readSome returns 0 at the end of the stream, which becomes "eof" here.
        if (got == 0) {
            throw StreamEnd("eof");
        }
        at += got;
        n -= got;
    }
}

// ---- plain ----

size_t PlainStream::readSome(void* buffer, size_t n) {
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer, n, 0);
        if (got >= 0) {
            return static_cast<size_t>(got);
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == ECONNRESET) {
            throw StreamEnd("reset");
        }
        throw StreamEnd(std::string("error: ") + std::strerror(errno));
    }
}

bool PlainStream::write(const void* data, size_t n) {
    const unsigned char* at = static_cast<const unsigned char*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL makes a closed peer give an error return, and so false, instead of SIGPIPE;
        // partial sends loop over the rest.
        const ssize_t sent = ::send(fd_, at, n, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        at += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

void PlainStream::closeWrite() { ::shutdown(fd_, SHUT_WR); }

// ---- TLS ----

TlsStream::TlsStream(int fd, SSL_CTX* context, int handshakeTimeoutMs) : Stream(fd), ssl_(SSL_new(context)) {
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1) {
        throw StreamEnd("error: " + openSslErrors());
    }
    // The descriptor stays blocking; a receive time-out bounds a handshake that stalls.
    struct timeval timeout;
    // 2500 ms becomes 2 seconds and 500000 microseconds.
    timeout.tv_sec = handshakeTimeoutMs / 1000;
    timeout.tv_usec = (handshakeTimeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // Clearing first leaves only this handshake's errors for openSslErrors.
    ERR_clear_error();
    if (SSL_accept(ssl_) != 1) {
        const std::string reason = "handshake: " + openSslErrors();
        SSL_free(ssl_);
        ssl_ = nullptr;
        throw StreamEnd(reason);
    }
    // A zero time-out turns SO_RCVTIMEO off again, so later reads are bounded only by poll.
    timeout.tv_sec = 0;
    timeout.tv_usec = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

TlsStream::~TlsStream() {
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
    }
}

bool TlsStream::hasBuffered() const { return SSL_pending(ssl_) > 0; }

size_t TlsStream::readSome(void* buffer, size_t n) {
    ERR_clear_error();
    size_t got = 0;
    const int result = SSL_read_ex(ssl_, buffer, n, &got);
    if (result == 1) {
        return got;
    }
    const int code = SSL_get_error(ssl_, result);
    // A clean close, a system-call error or an unexpected end of file reads as 0, which readExact
    // reports as "eof".
    if (code == SSL_ERROR_ZERO_RETURN || code == SSL_ERROR_SYSCALL) {
        ERR_clear_error();
        return 0;
    }
    if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        ERR_clear_error();
        return 0;
    }
    throw StreamEnd("error: " + openSslErrors());
}

bool TlsStream::write(const void* data, size_t n) {
    ERR_clear_error();
    size_t written = 0;
    // A write of 0 bytes succeeds without calling OpenSSL; a short write counts as failure.
    const bool ok = n == 0 || (SSL_write_ex(ssl_, data, n, &written) == 1 && written == n);
    ERR_clear_error();
    return ok;
}

void TlsStream::closeWrite() {
    SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
}

}  // namespace collector
