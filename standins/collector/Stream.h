#ifndef BX_STANDINS_COLLECTOR_STREAM_H
#define BX_STANDINS_COLLECTOR_STREAM_H

#include <openssl/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace collector {

// The end of a conversation while reading: the peer closed ("eof"), reset it ("reset"), was
// silent past the read time-out ("timeout"), the server stopped ("stopped"), or the transport
// failed ("error: <text>").
class StreamEnd : public std::runtime_error {
public:
    explicit StreamEnd(const std::string& reason) : std::runtime_error(reason) {}
    const char* reason() const noexcept { return what(); }
};

// The server side of one accepted connection, plain or TLS. Reads wait at most the read
// time-out for each piece of data.
class Stream {
public:
    virtual ~Stream();

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Exactly n bytes, or StreamEnd.
    void readExact(void* buffer, size_t n);
    // All bytes; false when the peer is gone.
    virtual bool write(const void* data, size_t n) = 0;
    // No more bytes from this side; reading stays possible.
    virtual void closeWrite() = 0;

    // 0 or below: no time-out.
    virtual void setReadTimeoutMs(int milliseconds) { readTimeoutMs_ = milliseconds; }
    int descriptor() const { return fd_; }

protected:
    explicit Stream(int fd) : fd_(fd), readTimeoutMs_(5000) {}
    // Up to n bytes: the count, 0 at the end of the stream; raises StreamEnd on failures.
    virtual size_t readSome(void* buffer, size_t n) = 0;
    // Bytes that can be read without waiting on the descriptor (TLS keeps some of its own).
    virtual bool hasBuffered() const { return false; }

    int fd_;

private:
    void waitReadable();

    int readTimeoutMs_;
};

class PlainStream : public Stream {
public:
    explicit PlainStream(int fd) : Stream(fd) {}
    bool write(const void* data, size_t n) override;
    void closeWrite() override;

protected:
    size_t readSome(void* buffer, size_t n) override;
};

// Runs the server side of the TLS handshake on construction (raising StreamEnd when it
// fails, with OpenSSL's reason).
class TlsStream : public Stream {
public:
    TlsStream(int fd, SSL_CTX* context, int handshakeTimeoutMs);
    ~TlsStream() override;
    bool write(const void* data, size_t n) override;
    void closeWrite() override;

protected:
    size_t readSome(void* buffer, size_t n) override;
    bool hasBuffered() const override;

private:
    SSL* ssl_;
};

}  // namespace collector

#endif
