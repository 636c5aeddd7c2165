#ifndef BX_AGENT_ENDPOINT_H
#define BX_AGENT_ENDPOINT_H

#include <cstdint>

#include "util/String.h"

namespace agent {

// A network peer: a host (name or address text) and a port. The port is 64-bit because the
// collector lists store it so; valid ports are 1..65535.
class EndPoint {
public:
    EndPoint() : host_(), port_(0) {}
    EndPoint(const util::String& host, int64_t port) : host_(host), port_(port) {}

    const util::String& getHost() const { return host_; }
    int64_t getPort() const { return port_; }
    void setHost(const util::String& host) { host_ = host; }
    void setPort(int64_t port) { port_ = port; }

    bool operator==(const EndPoint& other) const { return port_ == other.port_ && host_ == other.host_; }
    bool operator!=(const EndPoint& other) const { return !(*this == other); }

    // "host:port".
    util::String toString() const;

private:
    util::String host_;
    int64_t port_;
};

}  // namespace agent

#endif
