#ifndef BX_STANDINS_RELAY_RELAYSERVER_H
#define BX_STANDINS_RELAY_RELAYSERVER_H

#include <cstdint>
#include <mutex>
#include <string>

#include "collector/CollectorServer.h"

namespace relay {

// How the relay answers a library request.
struct LibraryAnswer {
    enum Kind {
        RIGHT,               // the library's MD5, then the library
        WRONG_HASH,          // a 16-byte hash that is not the library's, then the library
        HASH_BAD_PARITY,     // the hash Bin's parity does not match its length
        HASH_LENGTH,         // a hash of `length` bytes (sent), then the library
        LIBRARY_BAD_PARITY,  // the right hash, then a library Bin with a wrong parity
        LIBRARY_LENGTH,      // the right hash, then a library Bin announcing `length` (no bytes)
        TRUNCATED,           // the right hash, then the library's Bin cut after `length` bytes
    };
    Kind kind = RIGHT;
    int32_t length = 0;
};

// What the relay says.
struct RelayScript {
    int32_t version[4] = {7, 2, 0, 1};
    // The channel type sent back; -1 echoes the client's.
    int32_t typeEcho = -1;
    std::string library;
    LibraryAnswer answer;
};

// A stand-in for the remote relay agent on 127.0.0.1 with an ephemeral port, on the collector
// stand-in's listener and codec. It reads the client's opening (recorded as "major" (the
// dispatch value), "minor", "revision", "build", "type", "hostName", "pid", "ticks", "second"),
// answers its version and the type, reads the properties a client sends to a relay of 6.1 or
// later ("osName", "machine", "release", "buildPlatform", "platformText", and "processors" from
// client version 6.2.0.1127), records "handshake.complete", then reads the 81-byte library
// request ("request", with number 1 when it equals expectedRequest byte for byte) and, when it
// matched, answers the two Bins as scripted; then waits for the client to leave.
//
// Only clients of major versions 5 to 9 are served (the first int32 is the dispatch value).
class RelayServer {
public:
    RelayServer();
    ~RelayServer();

    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    uint16_t port() const { return server_.port(); }
    void stop() { server_.stop(); }
    void setScript(const RelayScript& script);
    RelayScript script() const;
    collector::CollectorServer& server() { return server_; }

    // The library request as the relay expects it, built from its layout alone.
    static std::string expectedRequest();
    // The MD5 of the bytes (16 bytes).
    static std::string md5(const std::string& bytes);

private:
    void serve(collector::Session& session);

    mutable std::mutex mutex_;
    RelayScript script_;
    collector::CollectorServer server_;
};

}  // namespace relay

#endif
