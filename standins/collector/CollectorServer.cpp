/*
 * A loopback TCP server accepts connections, optionally over TLS and an HTTP tunnel, and reads the
 * first int32 of each one to pick a dispatch handler. It records what each session reads into a
 * per-connection SessionRecord. Each accepted connection gets one index shared by records_,
 * openFds_ and threads_, and its own thread running serve. Session wraps the stream and hands
 * every recorded field, property, request and captured byte to the server under its single mutex.
 * Tests set scripts, replies and handlers through the setters, then block on changed_ until
 * connections, finished sessions, fields or events appear. stop wakes the accept loop through a
 * pipe and shuts down open sockets so blocked reads end, then joins every thread.
 */
#include "CollectorServer.h"

#include "InstrumentationChannel.h"

#include "HttpTunnelStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace collector {

namespace {

// Must be built right after the failing call, before anything else can overwrite errno.
std::runtime_error systemError(const char* what) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// SIGPIPE is never raised on the server's threads: a peer that left is a failed write.
void blockSigPipe() {
    // pthread_sigmask changes only the calling thread's mask, so acceptLoop and serve each call
    // this on their own thread.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

// ---- SessionRecord ----

const Field* SessionRecord::find(const std::string& name, int occurrence) const {
    // occurrence counts down on each name match, and the post-decrement makes 0 the first match:
    // with fields a, b, a and occurrence 1, the second a is returned.
    for (const Field& field : fields) {
        if (field.name == name && occurrence-- == 0) {
            return &field;
        }
    }
    return nullptr;
}

int64_t SessionRecord::number(const std::string& name) const {
    // A missing field reads as 0, which cannot be told apart from a recorded zero.
    const Field* field = find(name);
    return field != nullptr ? field->number : 0;
}

std::string SessionRecord::text(const std::string& name) const {
    const Field* field = find(name);
    return field != nullptr ? field->text : std::string();
}

// Properties are an ordered list of pairs, so a duplicated key answers with its first value; a
// missing key gives an empty string.
std::string SessionRecord::property(const std::string& key) const {
    for (const auto& entry : properties) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    return std::string();
}

// ---- Session ----

Session::Session(CollectorServer& server, size_t index, Stream& stream)
    : server_(server),
      index_(index),
      stream_(stream),
      reader_(stream, [&server, index](const std::string& bytes) { server.capture(index, bytes); }),
      closed_(false),
      clientType_(0) {}

// The field goes straight into the server's record for this connection, and addField wakes any
// waitForField caller.
void Session::record(const std::string& name, int64_t number, const std::string& text) {
    Field field;
    field.name = name;
    field.number = number;
    field.text = text;
    server_.addField(index_, field);
}

void Session::recordProperty(const std::string& key, const std::string& value) {
    server_.addProperty(index_, key, value);
}

void Session::recordRequest(int32_t id) { server_.addRequest(index_, id); }

// Each typed read both returns the value and stores it under name; a StreamEnd from the reader
// passes through without recording anything.
int32_t Session::readInt32(const std::string& name) {
    const int32_t value = reader_.int32();
    record(name, value);
    return value;
}

int16_t Session::readInt16(const std::string& name) {
    const int16_t value = reader_.int16();
    record(name, value);
    return value;
}

int64_t Session::readInt64(const std::string& name) {
    const int64_t value = reader_.int64();
    record(name, value);
    return value;
}

uint8_t Session::readByte(const std::string& name) {
    const uint8_t value = reader_.byte();
    record(name, value);
    return value;
}

// Two fields come from one read: name.ccsid holds the ccsid, and name holds the length as its
// number and the bytes as its text.
WireString Session::readTaggedString(const std::string& name) {
    const WireString text = reader_.taggedString();
    record(name + ".ccsid", text.ccsid);
    record(name, text.length, text.bytes);
    return text;
}

// Returns the stream's write result; since SIGPIPE is blocked, a peer that left shows up here as
// false.
bool Session::send(const WireWriter& bytes) { return stream_.write(bytes.bytes().data(), bytes.size()); }

bool Session::sendInt32(int32_t value) {
    WireWriter out;
    out.int32(value);
    return send(out);
}

// Close and Stall return false so the calling handler stops talking. Send, and any unrecognised
// action, sleeps delayMs if it is positive, then writes code as one int32.
bool Session::reply(const Reply& reply) {
    switch (reply.action) {
        case Reply::Action::Close:
            close("closed");
            return false;
        case Reply::Action::Stall:
            hold();
            return false;
        case Reply::Action::Send:
        default:
            if (reply.delayMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
            }
            return sendInt32(reply.code);
    }
}

void Session::hold() {
    // Reads (and records) whatever still comes, until the peer leaves or the server stops.
    stream_.setReadTimeoutMs(0);
    try {
        for (;;) {
            // Reading one byte at a time lets the capture callback see each byte as it arrives;
            // the loop ends only through StreamEnd.
            reader_.raw(1);
        }
    } catch (const StreamEnd& end) {
        close(end.reason());
    }
}

void Session::close(const std::string& reason) {
    // Only the first close reports a reason and shuts the socket down; later calls, such as
    // serve's "done" after a handler already closed, do nothing.
    if (!closed_) {
        closed_ = true;
        server_.finish(index_, reason);
        ::shutdown(stream_.descriptor(), SHUT_RDWR);
    }
}

// ---- CollectorServer ----

CollectorServer::CollectorServer()
    : listenFd_(-1), stopPipe_{-1, -1}, port_(0), tlsContext_(nullptr), stopping_(false), readTimeoutMs_(5000), httpTunnel_(false) {
    // The dispatch maps are filled before listen starts the accept thread, so no connection is
    // ever served with empty tables.
    installBuiltIns();
    listen();
}

CollectorServer::CollectorServer(const std::string& certificatePem, const std::string& privateKeyPem)
    : listenFd_(-1), stopPipe_{-1, -1}, port_(0), tlsContext_(nullptr), stopping_(false), readTimeoutMs_(5000), httpTunnel_(false) {
    installBuiltIns();
    // The TLS constructor builds the context before listen, because serve picks TlsStream whenever
    // tlsContext_ is set.
    tlsContext_ = SSL_CTX_new(TLS_server_method());
    if (tlsContext_ == nullptr) {
        throw std::runtime_error("SSL_CTX_new failed");
    }
    // Clients offering anything below TLS 1.2 fail the handshake.
    SSL_CTX_set_min_proto_version(tlsContext_, TLS1_2_VERSION);
    BIO* certificates = BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size()));
    X509* certificate = PEM_read_bio_X509(certificates, nullptr, nullptr, nullptr);
    // SSL_CTX_use_certificate takes its own reference, so the local copy is freed either way;
    // X509_free accepts null.
    bool ok = certificate != nullptr && SSL_CTX_use_certificate(tlsContext_, certificate) == 1;
    X509_free(certificate);
    // Further certificates in the text form the chain.
    while (ok) {
        X509* extra = PEM_read_bio_X509(certificates, nullptr, nullptr, nullptr);
        if (extra == nullptr) {
            break;
        }
        // A successful add hands ownership of extra to the context, so it is freed here only when
        // the add fails.
        if (SSL_CTX_add_extra_chain_cert(tlsContext_, extra) != 1) {
            X509_free(extra);
            ok = false;
        }
    }
    BIO_free(certificates);
    // Reading past the last PEM certificate leaves an error on the OpenSSL queue; clearing it
    // keeps that expected end from showing up in later TLS calls.
    ERR_clear_error();
    BIO* keyText = BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr);
    BIO_free(keyText);
    ok = ok && key != nullptr && SSL_CTX_use_PrivateKey(tlsContext_, key) == 1;
    EVP_PKEY_free(key);
    // A throwing constructor never reaches the destructor, so the context is freed here, and no
    // socket or thread exists yet.
    if (!ok) {
        SSL_CTX_free(tlsContext_);
        tlsContext_ = nullptr;
        throw std::runtime_error("the TLS identity cannot be used");
    }
    listen();
}

CollectorServer::~CollectorServer() {
    // stop joins every thread first, because acceptLoop polls stopPipe_[0] and serve uses
    // tlsContext_; closing them earlier would pull them out from under running threads.
    stop();
    for (int& fd : stopPipe_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (tlsContext_ != nullptr) {
        SSL_CTX_free(tlsContext_);
    }
}

void CollectorServer::installBuiltIns() {
    instrumentation_.reset(new InstrumentationChannel(*this));
    dispatch_[DISPATCH_HANDSHAKE] = &handlers::agentHandshake;
    dispatch_[DISPATCH_LOAD_BALANCING] = &handlers::loadBalancing;
    dispatch_[DISPATCH_LOADER] = &handlers::loaderSession;
    requestHandlers_[REQUEST_PING] = &handlers::ping;
    requestHandlers_[REQUEST_LOGOFF] = &handlers::logOff;
    channelLoops_[CLIENT_TYPE_EVENTS] = &handlers::eventChannel;
    // -1 means no drop is pending; takeEventChannelDrop puts it back to -1 after each use.
    eventDropAfter_ = -1;
}

void CollectorServer::listen() {
    // acceptLoop polls the read end, and stop writes one byte to the write end to wake it.
    if (::pipe(stopPipe_) != 0) {
        throw systemError("pipe");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw systemError("socket");
    }
    struct sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    // The port stays 0 from the memset, so bind takes an ephemeral loopback port, and getsockname
    // then reads which one was assigned.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        throw systemError("bind");
    }
    socklen_t length = sizeof(address);
    ::getsockname(listenFd_, reinterpret_cast<struct sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::listen(listenFd_, 64) != 0) {
        throw systemError("listen");
    }
    // The accept thread starts only after listenFd_ and port_ are set, since it uses both.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

void CollectorServer::stop() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // stop runs once; the destructor's call after an explicit stop returns here at once.
        if (stopping_) {
            return;
        }
        stopping_ = true;
        if (stopPipe_[1] >= 0) {
            const char wake = 1;
            (void)!::write(stopPipe_[1], &wake, 1);
        }
        // Wakes every connection thread out of its reads.
        for (int fd : openFds_) {
            // Entries of -1 are connections whose serve has already closed them.
            if (fd >= 0) {
                ::shutdown(fd, SHUT_RDWR);
            }
        }
    }
    // Wakes every waitFor caller so it re-checks its condition against the final state.
    changed_.notify_all();
    // The accept thread is joined before threads_ is taken, so no new connection thread can be
    // added after the swap.
    if (acceptThread_.joinable()) {
        acceptThread_.join();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Joining happens outside the lock because each serve takes the mutex at its end; joining
        // while holding it would deadlock.
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
    }
}

bool CollectorServer::isStopping() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return stopping_;
}

void CollectorServer::acceptLoop() {
    blockSigPipe();
    for (;;) {
        struct pollfd entries[2];
        entries[0].fd = listenFd_;
        entries[0].events = POLLIN;
        entries[1].fd = stopPipe_[0];
        entries[1].events = POLLIN;
        entries[0].revents = entries[1].revents = 0;
        // Blocks with no timeout on both the listening socket and the stop pipe; a signal
        // interruption just retries.
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The stop pipe is checked before accept, so a stop wins even when a connection is also
        // waiting.
        if (entries[1].revents != 0) {
            return;
        }
        // A failed accept is skipped and the loop keeps listening.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        // A connection accepted after stop began is closed unserved, because a thread added now
        // could miss stop's join.
        if (stopping_) {
            ::close(fd);
            return;
        }
        // All three vectors grow together under the lock, so one index fits them all: the third
        // connection gets index 2 in records_, openFds_ and threads_.
        const size_t index = records_.size();
        records_.emplace_back();
        openFds_.push_back(fd);
        threads_.emplace_back([this, fd, index] { serve(fd, index); });
        changed_.notify_all();
    }
}

void CollectorServer::serve(int fd, size_t index) {
    blockSigPipe();
    int readTimeout;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        readTimeout = readTimeoutMs_;
    }
    std::unique_ptr<Stream> stream;
    try {
        if (tlsContext_ != nullptr) {
            stream.reset(new TlsStream(fd, tlsContext_, readTimeout));
        } else {
            stream.reset(new PlainStream(fd));
        }
        bool tunnel;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            tunnel = httpTunnel_;
        }
        // The tunnel wraps whichever stream was chosen, so it can run over TLS as well as plain
        // TCP.
        if (tunnel) {
            stream.reset(new HttpTunnelStream(std::move(stream)));
        }
        stream->setReadTimeoutMs(readTimeout);
        Session session(*this, index, *stream);
        try {
            // The first value is read directly from the reader rather than through readInt32, so
            // it is stored as the dispatch value instead of as a field.
            const int32_t first = session.in().int32();
            setDispatchValue(index, first);
            Handler handler;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                auto found = dispatch_.find(first);
                if (found != dispatch_.end()) {
                    handler = found->second;
                }
            }
            if (!handler) {
                session.close("unknown dispatch " + std::to_string(first));
            } else {
                handler(session);
                session.close("done");
            }
        } catch (const StreamEnd& end) {
            // While the server is stopping, a broken stream is reported as "stopped" rather than
            // with the stream's own reason.
            session.close(isStopping() ? std::string("stopped") : std::string(end.reason()));
        }
    } catch (const StreamEnd& end) {
        // The outer handlers catch failures raised before a Session exists, such as during stream
        // setup, and any non-StreamEnd exception from a handler; finish keeps the first reason if
        // one was already set.
        finish(index, end.reason());
    } catch (const std::exception& e) {
        finish(index, std::string("error: ") + e.what());
    }
    // The stream objects work on fd, so they are destroyed before the descriptor is closed.
    stream.reset();
    std::lock_guard<std::mutex> guard(mutex_);
    ::close(fd);
    // The slot is cleared in the same locked step as close, so stop never shuts down a descriptor
    // number the system has already reused.
    openFds_[index] = -1;
    changed_.notify_all();
}

// ---- scripts ----

void CollectorServer::setHandshakeScript(const HandshakeScript& script) {
    std::lock_guard<std::mutex> guard(mutex_);
    defaultScript_ = script;
}

void CollectorServer::setHandshakeScript(int32_t clientType, const HandshakeScript& script) {
    std::lock_guard<std::mutex> guard(mutex_);
    scripts_[clientType] = script;
}

HandshakeScript CollectorServer::handshakeScript(int32_t clientType) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = scripts_.find(clientType);
    // A client type without its own script falls back to the default script.
    return found != scripts_.end() ? found->second : defaultScript_;
}

HandshakeScript CollectorServer::defaultHandshakeScript() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return defaultScript_;
}

void CollectorServer::setPingReply(const Reply& reply) {
    std::lock_guard<std::mutex> guard(mutex_);
    pingReply_ = reply;
}

Reply CollectorServer::pingReply() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return pingReply_;
}

void CollectorServer::setLogOffReply(const Reply& reply) {
    std::lock_guard<std::mutex> guard(mutex_);
    logOffReply_ = reply;
}

Reply CollectorServer::logOffReply() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return logOffReply_;
}

void CollectorServer::setLoadBalancing(const LoadBalancingScript& script) {
    std::lock_guard<std::mutex> guard(mutex_);
    loadBalancing_ = script;
}

LoadBalancingScript CollectorServer::loadBalancing() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return loadBalancing_;
}

void CollectorServer::setLoaderScript(const LoaderScript& script) {
    std::lock_guard<std::mutex> guard(mutex_);
    loaderScript_ = script;
}

LoaderScript CollectorServer::loaderScript() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return loaderScript_;
}

void CollectorServer::setHttpTunnel(bool on) {
    std::lock_guard<std::mutex> guard(mutex_);
    httpTunnel_ = on;
}

void CollectorServer::setReadTimeoutMs(int milliseconds) {
    std::lock_guard<std::mutex> guard(mutex_);
    readTimeoutMs_ = milliseconds;
}

void CollectorServer::setDispatch(int32_t firstValue, Handler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    dispatch_[firstValue] = std::move(handler);
}

void CollectorServer::setRequestHandler(int32_t requestId, Handler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    requestHandlers_[requestId] = std::move(handler);
}

void CollectorServer::setHandshakeFinisher(int32_t clientType, Handler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    finishers_[clientType] = std::move(handler);
}

CollectorServer::Handler CollectorServer::handshakeFinisher(int32_t clientType) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = finishers_.find(clientType);
    // An empty Handler means no finisher is registered for this client type.
    return found != finishers_.end() ? found->second : Handler();
}

void CollectorServer::setChannelLoop(int32_t clientType, Handler handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    channelLoops_[clientType] = std::move(handler);
}

CollectorServer::Handler CollectorServer::channelLoop(int32_t clientType) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = channelLoops_.find(clientType);
    return found != channelLoops_.end() ? found->second : Handler();
}

void CollectorServer::dropNextEventChannelAfter(int n) {
    std::lock_guard<std::mutex> guard(mutex_);
    eventDropAfter_ = n;
}

int CollectorServer::takeEventChannelDrop() {
    std::lock_guard<std::mutex> guard(mutex_);
    // One-shot: the pending count is handed to one caller and cleared, so later event channels are
    // not dropped.
    const int n = eventDropAfter_;
    eventDropAfter_ = -1;
    return n;
}

CollectorServer::Handler CollectorServer::requestHandler(int32_t requestId) const {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = requestHandlers_.find(requestId);
    return found != requestHandlers_.end() ? found->second : Handler();
}

// ---- records ----

size_t CollectorServer::connectionCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_.size();
}

SessionRecord CollectorServer::record(size_t index) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // An index that is out of range gives an empty record rather than throwing.
    return index < records_.size() ? records_[index] : SessionRecord();
}

std::vector<SessionRecord> CollectorServer::records() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
}

std::vector<SessionRecord> CollectorServer::records(int32_t dispatch) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<SessionRecord> matching;
    for (const SessionRecord& record : records_) {
        if (record.dispatch == dispatch) {
            matching.push_back(record);
        }
    }
    return matching;
}

bool CollectorServer::waitForConnections(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(mutex_);
    // wait_for with a predicate returns the predicate's value, so false means the timeout passed
    // without enough connections.
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return records_.size() >= n; });
}

bool CollectorServer::waitForFinished(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        size_t finished = 0;
        for (const SessionRecord& record : records_) {
            finished += record.finished ? 1 : 0;
        }
        return finished >= n;
    });
}

size_t CollectorServer::countFields(const std::string& name) const {
    // Takes no lock of its own; it is called only from waitForField's predicate, which holds the
    // mutex.
    size_t count = 0;
    for (const SessionRecord& record : records_) {
        for (const Field& field : record.fields) {
            count += field.name == name ? 1 : 0;
        }
    }
    return count;
}

bool CollectorServer::waitForField(const std::string& name, size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return countFields(name) >= n; });
}

size_t CollectorServer::countEvents() const {
    // Like countFields, this runs only inside the predicate, with the mutex held.
    size_t count = 0;
    for (const SessionRecord& record : records_) {
        count += record.events.size();
    }
    return count;
}

bool CollectorServer::waitForEvents(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return countEvents() >= n; });
}

std::vector<EventFrame> CollectorServer::events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<EventFrame> all;
    for (const SessionRecord& record : records_) {
        all.insert(all.end(), record.events.begin(), record.events.end());
    }
    return all;
}

void CollectorServer::addEvent(size_t index, EventFrame frame) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // index comes from acceptLoop, which created records_[index] before starting the thread,
        // so it is not range-checked.
        records_[index].events.push_back(std::move(frame));
    }
    changed_.notify_all();
}

void CollectorServer::capture(size_t index, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Captured bytes do not notify waiters; only fields, requests, events and finishes do.
    records_[index].received += bytes;
}

void CollectorServer::addField(size_t index, Field field) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        records_[index].fields.push_back(std::move(field));
    }
    changed_.notify_all();
}

void CollectorServer::addProperty(size_t index, const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Properties are appended, not replaced, so a repeated key keeps every value in order.
    records_[index].properties.emplace_back(key, value);
}

void CollectorServer::addRequest(size_t index, int32_t id) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        records_[index].requests.push_back(id);
    }
    changed_.notify_all();
}

void CollectorServer::setDispatchValue(size_t index, int32_t value) {
    std::lock_guard<std::mutex> guard(mutex_);
    records_[index].dispatch = value;
}

void CollectorServer::finish(size_t index, const std::string& end) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        SessionRecord& record = records_[index];
        if (record.finished) {
            return;
        }
        // The first finish wins. While stopping, any reason other than "done" becomes "stopped":
        // "closed" during stop is stored as "stopped", while "done" stays "done".
        record.end = stopping_ && end != "done" ? std::string("stopped") : end;
        record.finished = true;
    }
    changed_.notify_all();
}

}  // namespace collector
