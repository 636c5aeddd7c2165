#ifndef BX_STANDINS_COLLECTOR_COLLECTORSERVER_H
#define BX_STANDINS_COLLECTOR_COLLECTORSERVER_H

#include <openssl/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LoaderScript.h"
#include "Reply.h"
#include "Stream.h"
#include "Wire.h"

namespace collector {

// One value the collector read, in the order it read them. Numbers keep their value in
// number; strings keep their bytes in text and their length in number.
struct Field {
    std::string name;
    int64_t number = 0;
    std::string text;
};

// One event frame read on an event channel: the 24-bit length (counting the whole frame), the
// type byte and the bytes after it.
struct EventFrame {
    uint32_t length = 0;
    uint8_t type = 0;
    std::string payload;
};

// What the collector saw on one accepted connection.
struct SessionRecord {
    int32_t dispatch = -1;       // the first int32: 1 agent handshake, 38 load balancing, ...
    std::string received;        // every byte read, in order
    std::vector<Field> fields;   // every value read, in order
    std::vector<std::pair<std::string, std::string>> properties;  // handshake properties
    std::vector<int32_t> requests;  // request ids on an established channel
    std::vector<EventFrame> events;  // frames of an event channel (client type 102)
    std::string end;             // "eof", "timeout", "reset", "closed", "stopped", "done", "error: ..."
    bool finished = false;

    // The occurrence-th field of that name; null when there is none.
    const Field* find(const std::string& name, int occurrence = 0) const;
    bool has(const std::string& name) const { return find(name) != nullptr; }
    // The field's number / text; 0 / empty when absent.
    int64_t number(const std::string& name) const;
    std::string text(const std::string& name) const;
    std::string property(const std::string& key) const;
};

// The replies of an agent handshake. Part 1 comes before the agent names its client type, so
// its reply is always the default script's.
struct HandshakeScript {
    Reply part1;
    uint16_t ccsid = 1209;  // the character set the collector picks for the agent's strings
    Reply part2;
    Reply final;
};

// The answer to a load-balancing question.
struct LoadBalancingScript {
    Reply reply;
    std::vector<std::string> groups;  // one line per group: "host:port|host"
    bool closeBeforeGroups = false;
};

class CollectorServer;
class InstrumentationChannel;

// One accepted connection as a handler sees it: typed reads that are recorded, writes, and
// the reply actions.
class Session {
public:
    Session(CollectorServer& server, size_t index, Stream& stream);

    WireReader& in() { return reader_; }
    // Reads and records one value under the name.
    int32_t readInt32(const std::string& name);
    int16_t readInt16(const std::string& name);
    int64_t readInt64(const std::string& name);
    uint8_t readByte(const std::string& name);
    // Records the bytes as text, the length as number and the character-set id as
    // "<name>.ccsid".
    WireString readTaggedString(const std::string& name);
    void record(const std::string& name, int64_t number, const std::string& text = std::string());
    void recordProperty(const std::string& key, const std::string& value);
    void recordRequest(int32_t id);

    bool send(const WireWriter& bytes);
    bool sendInt32(int32_t value);
    // Performs the reply; false when the conversation ended with it (closed or stalled).
    bool reply(const Reply& reply);
    // Reads nothing and waits until the peer closes or the server stops; records how it ended.
    void hold();
    // Ends the conversation now (the reason is recorded).
    void close(const std::string& reason);

    bool isClosed() const { return closed_; }
    // The client type the agent named in its handshake (0 before part 2).
    int32_t clientType() const { return clientType_; }
    void setClientType(int32_t type) { clientType_ = type; }
    CollectorServer& server() { return server_; }
    size_t index() const { return index_; }
    Stream& stream() { return stream_; }

private:
    CollectorServer& server_;
    size_t index_;
    Stream& stream_;
    WireReader reader_;
    bool closed_;
    int32_t clientType_;
};

// A collector stand-in on 127.0.0.1 with an ephemeral port: each accepted connection runs on
// a thread of its own, reads its first int32 and runs the handler registered for it.
//
// Built in: 1 the agent handshake (scripted replies per reply point and client type, every
// field recorded) followed by the requests of an established channel (10 ping and 5 log-off
// answered); 38 load balancing. Later users add handlers for other first values
// (setDispatch), for requests on an established channel (setRequestHandler) and for the last
// part of a client type's handshake (setHandshakeFinisher).
//
// With a TLS identity every connection runs a TLS server handshake first.
class CollectorServer {
public:
    using Handler = std::function<void(Session&)>;

    // Request ids the built-in handlers answer on an established channel.
    static constexpr int32_t REQUEST_LOGOFF = 5;
    static constexpr int32_t REQUEST_PING = 10;
    static constexpr int32_t DISPATCH_HANDSHAKE = 1;
    static constexpr int32_t DISPATCH_LOAD_BALANCING = 38;
    static constexpr int32_t DISPATCH_LOADER = 32;
    static constexpr int32_t CLIENT_TYPE_EVENTS = 102;

    // A plain server, listening at once.
    CollectorServer();
    // A TLS server with the PEM certificate (chain) and private key, listening at once.
    CollectorServer(const std::string& certificatePem, const std::string& privateKeyPem);
    ~CollectorServer();

    CollectorServer(const CollectorServer&) = delete;
    CollectorServer& operator=(const CollectorServer&) = delete;

    uint16_t port() const { return port_; }
    // Idempotent; ends every connection and joins its thread.
    void stop();

    // ---- scripts (may change while the server runs; a connection reads them as it goes) ----
    void setHandshakeScript(const HandshakeScript& script);
    void setHandshakeScript(int32_t clientType, const HandshakeScript& script);
    HandshakeScript handshakeScript(int32_t clientType) const;
    HandshakeScript defaultHandshakeScript() const;
    void setPingReply(const Reply& reply);
    Reply pingReply() const;
    void setLogOffReply(const Reply& reply);
    Reply logOffReply() const;
    void setLoadBalancing(const LoadBalancingScript& script);
    LoadBalancingScript loadBalancing() const;
    void setLoaderScript(const LoaderScript& script);
    LoaderScript loaderScript() const;
    // Every later connection speaks inside HTTP/1.1 requests and responses, as a collector
    // behind an HTTP-only path does (see HttpTunnelStream).
    void setHttpTunnel(bool on);
    // Milliseconds each read may wait (5000 at first).
    void setReadTimeoutMs(int milliseconds);

    // The instrumentation channel (client type 101): its handshake finish and requests,
    // installed at construction; its script is set through it.
    InstrumentationChannel& instrumentation() { return *instrumentation_; }

    // ---- extension points ----
    void setDispatch(int32_t firstValue, Handler handler);
    void setRequestHandler(int32_t requestId, Handler handler);
    // Replaces the default last part of the handshake for a client type: the property set,
    // then the final reply.
    void setHandshakeFinisher(int32_t clientType, Handler handler);
    Handler handshakeFinisher(int32_t clientType) const;
    Handler requestHandler(int32_t requestId) const;
    // What a client type's established channel speaks: by default the request loop; the event
    // channel (102) sends event frames.
    void setChannelLoop(int32_t clientType, Handler handler);
    Handler channelLoop(int32_t clientType) const;
    // The next event channel is closed by the collector after it has read n frames (once).
    void dropNextEventChannelAfter(int n);
    // Takes the pending drop: n, or -1 when none is pending.
    int takeEventChannelDrop();

    // ---- what happened ----
    size_t connectionCount() const;
    SessionRecord record(size_t index) const;
    std::vector<SessionRecord> records() const;
    // Records whose first value was dispatch.
    std::vector<SessionRecord> records(int32_t dispatch) const;
    bool waitForConnections(size_t n, int timeoutMs = 5000) const;
    bool waitForFinished(size_t n, int timeoutMs = 5000) const;
    // Waits until at least n fields of that name were recorded over all connections.
    bool waitForField(const std::string& name, size_t n = 1, int timeoutMs = 5000) const;
    // Waits until at least n event frames were read over all connections.
    bool waitForEvents(size_t n, int timeoutMs = 5000) const;
    // Every event frame, in the order of the connections and of each connection's stream.
    std::vector<EventFrame> events() const;

    // Session's access to its record.
    void capture(size_t index, const std::string& bytes);
    void addField(size_t index, Field field);
    void addProperty(size_t index, const std::string& key, const std::string& value);
    void addRequest(size_t index, int32_t id);
    void addEvent(size_t index, EventFrame frame);
    void setDispatchValue(size_t index, int32_t value);
    void finish(size_t index, const std::string& end);
    bool isStopping() const;

private:
    void listen();
    void acceptLoop();
    void serve(int fd, size_t index);
    void installBuiltIns();
    size_t countFields(const std::string& name) const;
    size_t countEvents() const;

    int listenFd_;
    int stopPipe_[2];
    uint16_t port_;
    SSL_CTX* tlsContext_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_;
    int readTimeoutMs_;
    HandshakeScript defaultScript_;
    std::map<int32_t, HandshakeScript> scripts_;
    Reply pingReply_;
    Reply logOffReply_;
    LoadBalancingScript loadBalancing_;
    LoaderScript loaderScript_;
    bool httpTunnel_;
    std::map<int32_t, Handler> dispatch_;
    std::map<int32_t, Handler> requestHandlers_;
    std::map<int32_t, Handler> finishers_;
    std::map<int32_t, Handler> channelLoops_;
    int eventDropAfter_;
    std::vector<SessionRecord> records_;
    std::vector<int> openFds_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
    // Last: its handlers run on the connections, which stop() ends first.
    std::unique_ptr<InstrumentationChannel> instrumentation_;
};

// The built-in handlers, for reuse by extensions.
namespace handlers {
// After the first int32 1: both parts of the handshake, the client type's finisher, then the
// request loop of an established channel.
void agentHandshake(Session& session);
// The default last part: int32 count (0..10000) and that many string pairs, then the final
// reply.
void propertiesAndFinalReply(Session& session, const HandshakeScript& script);
// Requests until the peer leaves: each int32 id goes to its request handler; an unknown id
// ends the conversation.
void requestLoop(Session& session);
// Event frames until the peer leaves (or the scripted drop): 24-bit length, type byte, the
// rest; each recorded as it is read.
void eventChannel(Session& session);
void ping(Session& session);
void logOff(Session& session);
// After the first int32 38: version, the int64 value, the reply, the groups and the
// acknowledgement.
void loadBalancing(Session& session);
// After the first int32 32: a loader's handshake, agent request and download (LoaderScript).
void loaderSession(Session& session);
}  // namespace handlers

}  // namespace collector

#endif
