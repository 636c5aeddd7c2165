#ifndef BX_STANDINS_COLLECTOR_HTTPTUNNELSTREAM_H
#define BX_STANDINS_COLLECTOR_HTTPTUNNELSTREAM_H

#include <memory>
#include <string>

#include "Stream.h"

namespace collector {

// The server side of a byte stream carried in HTTP/1.1 requests: the body of every POST is
// data from the client, and every request is answered with "HTTP/1.1 200 OK", a Content-Length
// and the data the collector has written since the last answer (possibly none). A POST is
// answered at once, as the client waits for that answer before it goes on; a GET that finds
// nothing to send waits until the collector writes.
class HttpTunnelStream : public Stream {
public:
    static constexpr size_t MAX_HEAD_SIZE = 16384;

    explicit HttpTunnelStream(std::unique_ptr<Stream> inner);
    bool write(const void* data, size_t n) override;
    void closeWrite() override;
    void setReadTimeoutMs(int milliseconds) override;

protected:
    size_t readSome(void* buffer, size_t n) override;
    // The inner stream does the waiting.
    bool hasBuffered() const override { return true; }

private:
    // Reads one request head; the method and Content-Length.
    void readHead(std::string& method, size_t& length);
    bool respond(const std::string& body);

    std::unique_ptr<Stream> inner_;
    size_t bodyLeft_;
    bool getPending_;
    std::string queued_;
};

}  // namespace collector

#endif
