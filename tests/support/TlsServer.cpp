/*
 * Puts an OpenSSL server session on each TCP connection that TcpServer accepts. configure builds
 * one SSL_CTX from the PEM identity, optionally capped at an old protocol version. openStream runs
 * SSL_accept on the descriptor and returns a TlsStream, which maps reads, writes and shutdowns
 * onto the ServerStream calls. The per-thread error queue is cleared around calls so stale errors
 * do not change a result.
 */
#include "TlsServer.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace bxtest {

namespace {

// Every queued OpenSSL error of this thread, joined by "; "; the queue is emptied.
std::string drainErrors() {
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
    return text;
}

// Owns its SSL object and frees it in the destructor; the descriptor fd_ comes from ServerStream.
class TlsStream : public ServerStream {
public:
    TlsStream(TcpServer& server, int fd, size_t index, SSL* ssl)
        : ServerStream(server, fd, index), ssl_(ssl) {}
    ~TlsStream() override { SSL_free(ssl_); }

    size_t read(void* buffer, size_t size) override {
        // Cleared first, so the checks below see only what this read queued.
        ERR_clear_error();
        size_t got = 0;
        int result = SSL_read_ex(ssl_, buffer, size, &got);
        if (result == 1) {
            capture(buffer, got);
            return got;
        }
        int code = SSL_get_error(ssl_, result);
        // ZERO_RETURN is the peer's close_notify; SYSCALL is a TCP end without one, and ECONNRESET
        // tells a reset from an end of file.
        if (code == SSL_ERROR_ZERO_RETURN) {
            recordEnd("close_notify");
        } else if (code == SSL_ERROR_SYSCALL) {
            recordEnd(errno == ECONNRESET ? "reset" : "eof");
        } else if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            recordEnd("eof");
        } else {
            recordEnd("error: " + drainErrors());
        }
        ERR_clear_error();
        return 0;
    }

    bool write(const void* data, size_t size) override {
        ERR_clear_error();
        size_t written = 0;
        // A zero-byte write succeeds without calling SSL_write_ex; any failure or short write
        // gives false.
        bool ok = size == 0 || (SSL_write_ex(ssl_, data, size, &written) == 1 && written == size);
        ERR_clear_error();
        return ok;
    }

    void closeWrite() override {
        sendCloseNotify();
        ::shutdown(fd_, SHUT_WR);
    }

    // Sends close_notify and a TCP half-close, then reads away, without blocking, whatever has
    // already arrived, so no unread input is left in the socket.
    void finish() override {
        sendCloseNotify();
        ::shutdown(fd_, SHUT_WR);
        char buffer[4096];
        while (::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
        }
    }

private:
    // The flag makes close_notify go out at most once when both closeWrite and finish run;
    // SSL_shutdown's result and errors are dropped.
    void sendCloseNotify() {
        if (!closeNotifySent_) {
            closeNotifySent_ = true;
            ERR_clear_error();
            SSL_shutdown(ssl_);
            ERR_clear_error();
        }
    }

    SSL* ssl_;
    bool closeNotifySent_ = false;
};

}  // namespace

TlsServer::TlsServer(const TlsIdentity& identity, const Script& script)
    : TlsServer(identity, handlerFor(script)) {}

TlsServer::TlsServer(const TlsIdentity& identity, const std::vector<Script>& scripts)
    : TlsServer(identity, handlerFor(scripts)) {}

// configure runs before start(), so context_ is set before start runs.
TlsServer::TlsServer(const TlsIdentity& identity, Handler handler)
    : TcpServer(std::move(handler), Deferred()) {
    configure(identity);
    start();
}

TlsServer::TlsServer(const TlsIdentity& identity, const Script& script, int maxVersion)
    : TcpServer(handlerFor(script), Deferred()) {
    configure(identity, maxVersion);
    start();
}

TlsServer::~TlsServer() {
    stop();  // the connection threads use the context
    SSL_CTX_free(context_);
}

void TlsServer::configure(const TlsIdentity& identity, int maxVersion) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr) {
        throw std::runtime_error("TlsServer: no context: " + drainErrors());
    }
    if (maxVersion != 0) {
        // For an old maximum, security level 0, minimum version 0 (the lowest the library
        // supports) and the cipher list "ALL:@SECLEVEL=0" let weak protocols and suites be agreed.
        SSL_CTX_set_security_level(context_, 0);
        if (SSL_CTX_set_min_proto_version(context_, 0) != 1 ||
            SSL_CTX_set_max_proto_version(context_, maxVersion) != 1 ||
            SSL_CTX_set_cipher_list(context_, "ALL:@SECLEVEL=0") != 1) {
            std::string errors = drainErrors();
            SSL_CTX_free(context_);
            context_ = nullptr;
            throw std::runtime_error("TlsServer: protocol versions: " + errors);
        }
    }
    // The PEM is parsed from memory; a parse failure leaves a null pointer, which the check below
    // catches.
    BIO* certificateBio = BIO_new_mem_buf(identity.certificatePem.data(),
                                          static_cast<int>(identity.certificatePem.size()));
    X509* certificate = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    BIO_free(certificateBio);
    BIO* keyBio = BIO_new_mem_buf(identity.privateKeyPem.data(),
                                  static_cast<int>(identity.privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    // Stops at the first failure; the last call confirms that the key matches the certificate.
    bool ok = certificate != nullptr && key != nullptr &&
              SSL_CTX_use_certificate(context_, certificate) == 1 &&
              SSL_CTX_use_PrivateKey(context_, key) == 1 && SSL_CTX_check_private_key(context_) == 1;
    // The context holds its own references, so the local ones are released; freeing null does
    // nothing.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!ok) {
        std::string errors = drainErrors();
        SSL_CTX_free(context_);
        context_ = nullptr;
        throw std::runtime_error("TlsServer: bad identity: " + errors);
    }
}

std::unique_ptr<ServerStream> TlsServer::openStream(int fd, size_t index) {
    SSL* ssl = SSL_new(context_);
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        recordHandshakeError(index, "cannot make a TLS object: " + drainErrors());
        return nullptr;
    }
    ERR_clear_error();
    int result = SSL_accept(ssl);
    if (result != 1) {
        int code = SSL_get_error(ssl, result);
        std::string errors = drainErrors();
        // An empty queue, as when the client drops TCP during the handshake, still gets a reason
        // from the SSL error code.
        if (errors.empty()) {
            errors = code == SSL_ERROR_SYSCALL ? "connection ended during the handshake"
                                               : "handshake failed (" + std::to_string(code) + ")";
        }
        recordHandshakeError(index, errors);
        SSL_free(ssl);
        return nullptr;
    }
    // The server name the client indicated, or "" when it sent none.
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    recordServerName(index, name != nullptr ? name : "");
    return std::unique_ptr<ServerStream>(new TlsStream(*this, fd, index, ssl));
}

}  // namespace bxtest
