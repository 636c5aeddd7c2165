#ifndef BX_TESTS_SUPPORT_LOOPBACKSERVER_H
#define BX_TESTS_SUPPORT_LOOPBACKSERVER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bxtest {

class TcpServer;

// What a loopback server saw on one accepted connection.
struct ConnectionRecord {
    std::string received;               // every byte read from the client, in order
    std::vector<std::string> failures;  // expectations that did not hold
    bool finished = false;              // the server is done with the connection
    // How the client's side ended, as far as the server read it: "" (not seen), "eof",
    // "close_notify" (TLS: an orderly TLS close), "reset", "error: <text>". An end caused by
    // the server's own stop is not recorded.
    std::string end;
    std::string serverName;      // TLS: the name the client indicated, "" when none
    std::string handshakeError;  // TLS: why the handshake failed, "" when it did not
};

// The server side of one accepted connection, plain or TLS. Everything read is captured in
// the connection's record. SIGPIPE is blocked on the server's threads.
class ServerStream {
public:
    virtual ~ServerStream();

    // Up to size bytes; 0 at the end of the stream, on an error or when the server stops.
    virtual size_t read(void* buffer, size_t size) = 0;
    // All bytes, or false.
    virtual bool write(const void* data, size_t size) = 0;
    // Ends the server's sending side (TLS: close_notify first); reading stays possible.
    virtual void closeWrite() = 0;
    // Called once after the conversation, before the descriptor is closed (TLS: close_notify
    // unless aborted).
    virtual void finish() {}
    // The connection will end with a reset instead of an orderly close.
    void abort();

    bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
    // Exactly n bytes, appended to out; false when the stream ended first.
    bool readExact(size_t n, std::string& out);
    // Through the delimiter (appended to out, delimiter included); false when the stream ended
    // first or limit bytes came without it.
    bool readUntil(const std::string& delimiter, std::string& out, size_t limit = 1 << 20);
    // Everything until the client closes (or the server stops).
    std::string readToEnd();
    // Waits, reading nothing, until the client closes its side or the server stops.
    void hold();
    // Records a failed expectation on this connection.
    void fail(const std::string& what);

    int descriptor() const { return fd_; }
    size_t index() const { return index_; }
    bool isAborted() const { return aborted_; }

protected:
    ServerStream(TcpServer& server, int fd, size_t index);
    void capture(const void* data, size_t size);
    void recordEnd(const std::string& how);

    TcpServer& server_;
    int fd_;
    size_t index_;
    bool aborted_ = false;
};

// A conversation a server holds with each client: read what is expected, send canned bytes,
// keep the line open. Steps run in order; after the last one the server closes the connection
// in an orderly way (TLS: close_notify, then the TCP close) unless a step aborted it.
class Script {
public:
    using Action = std::function<void(ServerStream&)>;

    // Reads bytes.size() bytes; a difference is recorded as a failure.
    Script& expect(const std::string& bytes);
    // Reads n bytes, whatever they are.
    Script& read(size_t n);
    // Reads through the delimiter.
    Script& readUntil(const std::string& delimiter);
    Script& send(const std::string& bytes);
    // Reads (and captures) until the client closes.
    Script& readToEnd();
    // Reads nothing and waits until the client closes or the server stops.
    Script& hold();
    Script& closeWrite();
    // Ends the connection with a reset.
    Script& abort();
    // Anything else (stream.fail records a failure).
    Script& then(Action action);

    void run(ServerStream& stream) const;

private:
    std::vector<Action> steps_;
};

// A TCP server on 127.0.0.1 with an ephemeral port. Each accepted connection runs in a thread
// of its own; stop() (or the destructor) wakes every wait, ends every connection and joins.
class TcpServer {
public:
    using Handler = std::function<void(ServerStream&)>;

    // Every connection runs the script.
    explicit TcpServer(const Script& script);
    // Connection i runs scripts[i]; later connections run the last one.
    explicit TcpServer(const std::vector<Script>& scripts);
    explicit TcpServer(Handler handler);
    virtual ~TcpServer();

    TcpServer(const TcpServer&) = delete;
    TcpServer& operator=(const TcpServer&) = delete;

    uint16_t port() const { return port_; }
    // Idempotent. Subclasses call it first in their destructor.
    void stop();

    size_t connectionCount() const;
    // Wait up to timeoutMs for n accepted connections / n finished ones.
    bool waitForConnections(size_t n, int timeoutMs = 5000) const;
    bool waitForFinished(size_t n, int timeoutMs = 5000) const;
    // A copy of connection i's record (an empty record when there is no such connection).
    ConnectionRecord record(size_t i) const;
    std::string received(size_t i = 0) const { return record(i).received; }
    // Every failure of every connection, prefixed by "#<connection>: ".
    std::vector<std::string> failures() const;

protected:
    // The handler that runs the script on every connection / scripts[i] on connection i.
    static Handler handlerFor(const Script& script);
    static Handler handlerFor(const std::vector<Script>& scripts);

    struct Deferred {};
    // Does not listen yet: a subclass calls start() once it is ready to open streams.
    TcpServer(Handler handler, Deferred);
    void start();

    // Wraps an accepted descriptor (on the connection's thread); null drops the connection.
    // Subclasses add TLS here.
    virtual std::unique_ptr<ServerStream> openStream(int fd, size_t index);
    void recordHandshakeError(size_t index, const std::string& text);
    void recordServerName(size_t index, const std::string& name);

private:
    friend class ServerStream;

    void acceptLoop();
    void serve(int fd, size_t index);
    void capture(size_t index, const void* data, size_t size);
    void recordEnd(size_t index, const std::string& how);
    void recordFailure(size_t index, const std::string& what);
    int stopDescriptor() const { return stopPipe_[0]; }

    Handler handler_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    bool stopping_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ConnectionRecord> records_;
    std::vector<int> openFds_;  // -1 once the connection's thread has closed it
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

// Binds the socket to 127.0.0.1 with an ephemeral port and answers the port; raises
// std::runtime_error ("bind: <reason>") when it cannot.
uint16_t bindToLoopback(int fd);

// A TCP port on 127.0.0.1 that refuses connections for as long as the object lives: the port
// is bound but not listening, so no other server can take it meanwhile.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace bxtest

#endif
