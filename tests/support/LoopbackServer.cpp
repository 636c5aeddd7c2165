/*
 * Runs a scripted TCP server on loopback for tests. The constructor creates a stop pipe and a
 * listening socket, and an accept thread polls both. Each accepted connection gets its own thread,
 * which wraps the descriptor through openStream, runs the handler (usually a Script's steps), then
 * finishes and closes it. Per-connection records, open descriptors and thread handles all sit
 * behind one mutex, and a condition variable wakes waiters when a connection is added, bytes are
 * captured or a connection finishes. stop() writes to the pipe and shuts down open sockets, so
 * blocked polls and reads return, then joins every thread.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "Bytes.h"

namespace bxtest {

namespace {

// Reads errno when called, so it must come right after the failing call, before anything else can
// change errno.
std::runtime_error systemError(const char* what) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Writes by a server thread to a client that has gone fail with EPIPE instead of ending the
// test program; a pending SIGPIPE dies with the thread.
void blockSigPipeForThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

class PlainStream : public ServerStream {
public:
    PlainStream(TcpServer& server, int fd, size_t index) : ServerStream(server, fd, index) {}

    // Returns 0 for an orderly end and for an error alike; only the record's end text ("eof",
    // "reset" or "error: ...") tells them apart. Interrupted calls are retried.
    size_t read(void* buffer, size_t size) override {
        for (;;) {
            ssize_t n = ::recv(fd_, buffer, size, 0);
            if (n > 0) {
                capture(buffer, static_cast<size_t>(n));
                return static_cast<size_t>(n);
            }
            if (n == 0) {
                recordEnd("eof");
                return 0;
            }
            if (errno == EINTR) {
                continue;
            }
            recordEnd(errno == ECONNRESET ? std::string("reset")
                                          : std::string("error: ") + std::strerror(errno));
            return 0;
        }
    }

    // Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed
    // peer into an EPIPE error, and so a false return. A zero return also counts as failure, so
    // the loop cannot spin.
    bool write(const void* data, size_t size) override {
        const char* next = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t n = ::send(fd_, next, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            next += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    void closeWrite() override { ::shutdown(fd_, SHUT_WR); }

    void finish() override {
        ::shutdown(fd_, SHUT_WR);
        // Unread bytes at close would turn the FIN into a reset: take what is there.
        char buffer[4096];
        ssize_t n;
        // MSG_DONTWAIT ends the drain at the first empty read instead of waiting for the client to
        // close.
        while ((n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
            capture(buffer, static_cast<size_t>(n));
        }
    }
};

}  // namespace

// ---- ServerStream ----

ServerStream::ServerStream(TcpServer& server, int fd, size_t index)
    : server_(server), fd_(fd), index_(index) {}

ServerStream::~ServerStream() {}

// A linger of zero seconds makes the later close send a reset and drop unsent data. The aborted
// flag makes Script::run skip the remaining steps and makes serve skip finish().
void ServerStream::abort() {
    struct linger reset = {1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    aborted_ = true;
}

// Asks for at most what is still missing, so no byte past n is consumed. For example, n = 5000
// reads up to 4096, then up to 904. On an early end, out keeps the partial bytes, which expect()
// quotes in its failure.
bool ServerStream::readExact(size_t n, std::string& out) {
    char buffer[4096];
    while (n > 0) {
        size_t got = read(buffer, n < sizeof(buffer) ? n : sizeof(buffer));
        if (got == 0) {
            return false;
        }
        out.append(buffer, got);
        n -= got;
    }
    return true;
}

bool ServerStream::readUntil(const std::string& delimiter, std::string& out, size_t limit) {
    // One byte at a time, so nothing after the delimiter is consumed.
    std::string seen;
    char byte;
    while (seen.size() < limit) {
        if (read(&byte, 1) == 0) {
            out += seen;
            return false;
        }
        seen += byte;
        // Compares only the tail after each byte. With delimiter "\r\n\r\n", the last four bytes
        // of seen are checked each time, so a delimiter split across reads is still found.
        if (seen.size() >= delimiter.size() &&
            seen.compare(seen.size() - delimiter.size(), delimiter.size(), delimiter) == 0) {
            out += seen;
            return true;
        }
    }
    // The limit counts every byte read. Reaching it without the delimiter returns false, and the
    // bytes stay appended.
    out += seen;
    return false;
}

// Stops when read returns 0, which happens on a client close, an error or the server's stop.
std::string ServerStream::readToEnd() {
    std::string all;
    char buffer[4096];
    size_t got;
    while ((got = read(buffer, sizeof(buffer))) > 0) {
        all.append(buffer, got);
    }
    return all;
}

void ServerStream::hold() {
    // POLLRDHUP reports the client's half-close without reading anything. The stop pipe is never
    // drained, so once stop() writes its byte, every hold wakes.
    struct pollfd waits[2] = {{fd_, POLLRDHUP, 0}, {server_.stopDescriptor(), POLLIN, 0}};
    while (::poll(waits, 2, -1) < 0 && errno == EINTR) {
    }
}

void ServerStream::fail(const std::string& what) {
    server_.recordFailure(index_, what);
}

void ServerStream::capture(const void* data, size_t size) {
    server_.capture(index_, data, size);
}

void ServerStream::recordEnd(const std::string& how) {
    server_.recordEnd(index_, how);
}

// ---- Script ----

Script& Script::expect(const std::string& bytes) {
    // The bytes are captured by value because the step runs later, on a connection thread. A
    // failure is only recorded, and later steps still run.
    return then([bytes](ServerStream& stream) {
        std::string got;
        if (!stream.readExact(bytes.size(), got)) {
            stream.fail("expected \"" + escapeBytes(bytes) + "\", the stream ended after \"" +
                        escapeBytes(got) + "\"");
        } else if (got != bytes) {
            stream.fail("expected \"" + escapeBytes(bytes) + "\", got \"" + escapeBytes(got) + "\"");
        }
    });
}

Script& Script::read(size_t n) {
    return then([n](ServerStream& stream) {
        std::string got;
        if (!stream.readExact(n, got)) {
            stream.fail("expected " + std::to_string(n) + " bytes, the stream ended after " +
                        std::to_string(got.size()));
        }
    });
}

Script& Script::readUntil(const std::string& delimiter) {
    return then([delimiter](ServerStream& stream) {
        std::string got;
        if (!stream.readUntil(delimiter, got)) {
            stream.fail("expected \"" + escapeBytes(delimiter) + "\", the stream ended after \"" +
                        escapeBytes(got) + "\"");
        }
    });
}

Script& Script::send(const std::string& bytes) {
    return then([bytes](ServerStream& stream) {
        if (!stream.write(bytes)) {
            stream.fail("could not send \"" + escapeBytes(bytes) + "\"");
        }
    });
}

Script& Script::readToEnd() {
    return then([](ServerStream& stream) { stream.readToEnd(); });
}

Script& Script::hold() {
    return then([](ServerStream& stream) { stream.hold(); });
}

Script& Script::closeWrite() {
    return then([](ServerStream& stream) { stream.closeWrite(); });
}

Script& Script::abort() {
    return then([](ServerStream& stream) { stream.abort(); });
}

// Returns the script itself so that steps can be chained.
Script& Script::then(Action action) {
    steps_.push_back(std::move(action));
    return *this;
}

void Script::run(ServerStream& stream) const {
    for (const Action& step : steps_) {
        // Checked before each step, so nothing runs after an abort step.
        if (stream.isAborted()) {
            return;
        }
        step(stream);
    }
}

// ---- TcpServer ----

TcpServer::Handler TcpServer::handlerFor(const Script& script) {
    // The script is copied into the handler, so later changes to the caller's script do not reach
    // the server.
    return [script](ServerStream& stream) { script.run(stream); };
}

TcpServer::Handler TcpServer::handlerFor(const std::vector<Script>& scripts) {
    return [scripts](ServerStream& stream) {
        if (!scripts.empty()) {
            // Connections past the end reuse the last script. With two scripts, connection 5 runs
            // scripts[1]. An empty vector runs nothing, and the connection is simply finished and
            // closed.
            scripts[stream.index() < scripts.size() ? stream.index() : scripts.size() - 1].run(stream);
        }
    };
}

TcpServer::TcpServer(const Script& script) : TcpServer(handlerFor(script)) {}

TcpServer::TcpServer(const std::vector<Script>& scripts) : TcpServer(handlerFor(scripts)) {}

TcpServer::TcpServer(Handler handler) : TcpServer(std::move(handler), Deferred()) {
    // Starts only after the delegated constructor has set up the socket and pipe.
    start();
}

// Binds to an ephemeral loopback port with a backlog of 64 but accepts nothing yet. A subclass can
// finish its own setup before start() lets the accept thread call the virtual openStream.
TcpServer::TcpServer(Handler handler, Deferred) : handler_(std::move(handler)) {
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        throw systemError("pipe2");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw systemError("socket");
    }
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    port_ = bindToLoopback(listenFd_);
    if (::listen(listenFd_, 64) != 0) {
        throw systemError("listen");
    }
}

void TcpServer::start() {
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

TcpServer::~TcpServer() {
    stop();
    // The pipe is closed only after stop() has joined every thread, because hold() polls its read
    // end.
    for (int& fd : stopPipe_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void TcpServer::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // The flag makes stop idempotent. The pipe byte wakes acceptLoop and any hold, and
        // shutting down open sockets makes blocked receives return 0 and sends fail.
        if (!stopping_) {
            stopping_ = true;
            if (stopPipe_[1] >= 0) {
                ssize_t ignored = ::write(stopPipe_[1], "x", 1);
                (void)ignored;
            }
            for (int fd : openFds_) {
                if (fd >= 0) {
                    ::shutdown(fd, SHUT_RDWR);
                }
            }
        }
    }
    // The accept thread is joined before threads_ is taken, so no thread can be added after the
    // swap. Connection threads are joined outside the lock because serve locks mutex_ at its end.
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
    // The pipe stays until destruction: a stream may still ask for its descriptor.
}

void TcpServer::acceptLoop() {
    blockSigPipeForThisThread();
    for (;;) {
        struct pollfd waits[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        int ready = ::poll(waits, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The stop pipe wins even when a connection is pending at the same time.
        if (waits[1].revents != 0) {
            return;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        // Checked again under the lock because stop may have begun between poll and accept. Such a
        // late connection is closed without a record.
        if (stopping_) {
            ::close(fd);
            return;
        }
        // records_ and openFds_ grow together under the lock, so one index addresses both.
        size_t index = records_.size();
        records_.emplace_back();
        openFds_.push_back(fd);
        threads_.emplace_back([this, fd, index] { serve(fd, index); });
        changed_.notify_all();
    }
}

std::unique_ptr<ServerStream> TcpServer::openStream(int fd, size_t index) {
    return std::unique_ptr<ServerStream>(new PlainStream(*this, fd, index));
}

// A handler exception becomes a failure, and finish still runs. Exceptions from openStream or
// finish are recorded as set-up failures. A null stream closes the connection without any
// conversation.
void TcpServer::serve(int fd, size_t index) {
    blockSigPipeForThisThread();
    try {
        std::unique_ptr<ServerStream> stream = openStream(fd, index);
        if (stream) {
            try {
                handler_(*stream);
            } catch (const std::exception& error) {
                recordFailure(index, std::string("handler raised: ") + error.what());
            }
            if (!stream->isAborted()) {
                stream->finish();
            }
        }
    } catch (const std::exception& error) {
        recordFailure(index, std::string("connection set-up raised: ") + error.what());
    }
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ::close(fd);
        openFds_[index] = -1;
        records_[index].finished = true;
    }
    changed_.notify_all();
}

void TcpServer::capture(size_t index, const void* data, size_t size) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_[index].received.append(static_cast<const char*>(data), size);
    // Wakes waiters so their predicates are checked again.
    changed_.notify_all();
}

void TcpServer::recordEnd(size_t index, const std::string& how) {
    std::lock_guard<std::mutex> guard(mutex_);
    // The first end wins. Ends seen while stopping are ignored, because the server's own shutdown
    // caused them.
    if (!stopping_ && records_[index].end.empty()) {
        records_[index].end = how;
    }
}

void TcpServer::recordFailure(size_t index, const std::string& what) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_[index].failures.push_back(what);
}

void TcpServer::recordHandshakeError(size_t index, const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_[index].handshakeError = text;
}

void TcpServer::recordServerName(size_t index, const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_[index].serverName = name;
}

size_t TcpServer::connectionCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_.size();
}

bool TcpServer::waitForConnections(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts accepted connections, not finished ones. On timeout, the predicate's current value is
    // returned.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return records_.size() >= n; });
}

bool TcpServer::waitForFinished(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        size_t finished = 0;
        for (const ConnectionRecord& record : records_) {
            finished += record.finished ? 1 : 0;
        }
        return finished >= n;
    });
}

ConnectionRecord TcpServer::record(size_t i) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Returns a copy, so the caller reads it without holding the lock.
    return i < records_.size() ? records_[i] : ConnectionRecord();
}

std::vector<std::string> TcpServer::failures() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> all;
    for (size_t i = 0; i < records_.size(); ++i) {
        for (const std::string& failure : records_[i].failures) {
            all.push_back("#" + std::to_string(i) + ": " + failure);
        }
    }
    return all;
}

// ---- loopback ports ----

uint16_t bindToLoopback(int fd) {
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        throw systemError("bind");
    }
    // The zeroed port asks the kernel for an ephemeral port, and getsockname reads the one it
    // chose.
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Bound but never listening, so connections to the port are refused while it stays taken. If bind
// throws, the descriptor is closed here, because the destructor will not run.
RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw systemError("socket");
    }
    try {
        port_ = bindToLoopback(fd_);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

}  // namespace bxtest
