/*
 * Connects the agent to its collector over a socket connection and runs the start-up handshake on
 * it. A client owns its own memory pool, the connection and a mutex made from that pool; connect
 * decides under that mutex whether to connect, opens the socket as TLS, HTTP tunnel or plain per
 * the configuration, and sends the version, then the character set and identity, then properties,
 * reading a response code after each part. Failures of any kind become ConnectionError codes that
 * are logged, stored as the last error and returned as connect's status. A client other than the
 * agent's main client refuses to connect while the main client is missing or down.
 */
#include "agent/Client.h"

#include <apr_strings.h>

#include <cstdarg>
#include <new>

#include "agent/BaseAgent.h"
#include "agent/BuildInfo.h"
#include "agent/Configuration.h"
#include "util/AutoLock.h"
#include "util/Log.h"
#include "util/Properties.h"

namespace agent {

namespace {

// Used only to turn microsecond timeouts into whole seconds for log messages.
const int64_t MICROS_PER_SECOND = 1000000;

// The settings a client falls back on without a configuration.
const int64_t DEFAULT_SOCKET_TIMEOUT = 30000000;
// Both defaults are microseconds: 30000000 is 30 s for the socket and handshake, 10000000 is 10 s
// for connecting.
const int64_t DEFAULT_CONNECT_TIMEOUT = 10000000;

}  // namespace

// connected_ stays false until a handshake completes; active_ starts true.
Client::Client(BaseAgent* agent, Configuration* configuration)
    : active_(true), connected_(false), handshakeTimeout_(DEFAULT_SOCKET_TIMEOUT), agent_(agent) {
    // The pool hangs under the agent's pool when there is an agent, otherwise it stands alone.
    pool_.reset(new util::AprPool(agent != nullptr ? agent->getPool() : nullptr, "Client_mpMemoryPool"));
    // A generic protocol error is in place before any real failure is recorded.
    lastError_.reset(new util::ConnectionError(STATUS_PROTOCOL, "%s", "An unknown error occurred."));
    util::String host(Configuration::DEFAULT_COLLECTOR_HOST);
    int64_t port = Configuration::DEFAULT_COLLECTOR_PORT;
    int64_t connectTimeout = DEFAULT_CONNECT_TIMEOUT;
    // Without a configuration the default collector and timeouts are used.
    if (configuration != nullptr) {
        host = configuration->getCurrentCollector().getHost();
        port = configuration->getCurrentCollector().getPort();
        handshakeTimeout_ = configuration->getSocketTimeout();
        connectTimeout = configuration->getConnectionTimeout();
    }
    connection_.reset(new util::SocketConnection(getLog(), host.c_str(), static_cast<uint16_t>(port), handshakeTimeout_,
                                                 connectTimeout, OUTPUT_BUFFER_SIZE));
    // The mutex is created in pool_'s memory.
    mutex_.reset(new util::Mutex(pool_->getPool(), "SocketMutex"));
}

// The mutex goes first and the pool last, because the mutex was made from that pool.
Client::~Client() {
    mutex_.reset();
    connection_.reset();
    lastError_.reset();
    pool_.reset();
}

Configuration* Client::getConfiguration() const { return agent_ != nullptr ? agent_->getConfiguration() : nullptr; }

util::Log* Client::getLog() const { return agent_ != nullptr ? agent_->getLog() : nullptr; }

// Without a configuration no debug flag is on.
bool Client::isDebugHandshake() const {
    const Configuration* configuration = getConfiguration();
    return configuration != nullptr && configuration->getDebugFlags().debugHandshakeNative;
}

bool Client::isDebugSsl() const {
    const Configuration* configuration = getConfiguration();
    return configuration != nullptr && configuration->getDebugFlags().debugSSLNative;
}

// Logs only when there is a log and handshake debugging is on.
void Client::logDebug(const char* format, ...) {
    util::Log* log = getLog();
    if (log == nullptr || !isDebugHandshake()) {
        return;
    }
    va_list args;
    va_start(args, format);
    log->vlog(util::Log::DEBUG, format, args);
    va_end(args);
}

// Names for log lines; any type not listed gives "unknown".
const char* Client::getClientTypeName(int32_t type) {
    switch (type) {
        case TYPE_INSTRUMENTATION:
            return "Instrumentation";
        case TYPE_EVENT_SENDER:
            return "Eventsender";
        case TYPE_CONTROLLER:
            return "Controller";
        case TYPE_HEAP_DUMP:
            return "Heap Dump";
        case TYPE_THREAD_DUMP:
            return "Thread Dump";
        case TYPE_OVERHEAD:
            return "Overhead";
        case TYPE_SPOT_FINDER:
            return "Spot Finder";
        case TYPE_METRIC_BROWSER:
            return "Metric Browser";
        case TYPE_BOOTSTRAP:
            return "Bootstrap";
        case TYPE_LOAD_BALANCING:
            return "Load Balancing";
        default:
            return "unknown";
    }
}

int32_t Client::getAgentType() { return agent_ != nullptr ? agent_->getAgentType() : 0; }

// TLS is checked first, so it wins when both TLS and HTTP are configured.
int32_t Client::getSocketKind() const {
    const Configuration* configuration = getConfiguration();
    if (configuration != nullptr && configuration->isUseSsl()) {
        return util::SocketConnection::KIND_TLS;
    }
    if (configuration != nullptr && configuration->isUseHttp()) {
        return util::SocketConnection::KIND_HTTP_TUNNEL;
    }
    return util::SocketConnection::KIND_PLAIN;
}

// Re-reads the current collector, so an attempt after nextCollectorGroup goes to the new endpoint.
void Client::aimAtCurrentCollector() {
    const Configuration* configuration = getConfiguration();
    if (configuration == nullptr) {
        return;
    }
    const EndPoint& collector = configuration->getCurrentCollector();
    connection_->setHost(collector.getHost().c_str());
    connection_->setPort(static_cast<uint16_t>(collector.getPort()));
}

void Client::lock() { mutex_->lock(); }

void Client::unlock() { mutex_->unlock(); }

// Both this client's flag and the socket must report connected.
bool Client::isConnected() { return connected_.load() && connection_->isConnected(); }

// Same test as isConnected, but under the client mutex.
bool Client::isConnectedLocked() {
    util::AutoLock<Client> guard(this);
    return isConnected();
}

int32_t Client::reconnect() { return connect(MODE_RECONNECT); }

int32_t Client::connect(int32_t mode) {
    Client* main = agent_ != nullptr ? agent_->getMainClient() : nullptr;
    const bool isMain = main == this;
    // The main client itself skips this check.
    if (!isMain && (main == nullptr || !main->isConnected())) {
        return STATUS_MAIN_CLIENT_DOWN;
    }
    util::Log* log = getLog();
    int32_t status = 0;
    bool connectedNow = false;
    util::String host;
    uint16_t port = 0;
    {
        // Whether to connect is decided under the mutex: a thread that waited for it finds the
        // connection another thread made and leaves it alone, so one socket never carries two
        // handshakes.
        util::AutoLock<Client> guard(this);
        // A connection another thread made counts as success and is returned as 0.
        if (isConnected()) {
            if (log != nullptr) {
                log->log(util::Log::SEVERE, "Another thread already connected the client (Type: %i)", getClientType());
            }
            return 0;
        }
        // The flag is cleared and any stale socket closed before a new attempt.
        connected_.store(false);
        connection_->close();
        aimAtCurrentCollector();
        host = connection_->getHost();
        port = connection_->getPort();
        if (log != nullptr) {
            log->log(util::Log::FINE, "Client::connect(): connecting to %s:%u...", host.c_str(),
                     static_cast<unsigned>(port));
        }
        try {
            try {
                // The socket kind comes from the configuration, the TLS context from the agent.
                connection_->connect(getSocketKind(), agent_ != nullptr ? agent_->getSslContext() : nullptr,
                                     util::SocketConnection::TYPE_TCP);
                if (isDebugSsl() && log != nullptr) {
                    const char* cipher = connection_->getSslCipherName();
                    if (cipher != nullptr) {
                        log->log(util::Log::DEBUG, "%s connected using using %s", getClientTypeName(getClientType()),
                                 cipher);
                    }
                }
                // The timeout needs an open socket, so it is set here; its result is not checked,
                // a failure is only logged.
                setHandshakeTimeout(handshakeTimeout_);
                performHandshake(mode);
                status = finishHandshake(mode);
                logDebug("Client::connect: handshake done");
                // The flag is raised only after every handshake part succeeded.
                connected_.store(true);
                connectedNow = true;
            } catch (const util::AprException& e) {
                // Failures of the socket layer's own set-up count as connection errors.
                throw util::ConnectionError(static_cast<int>(e.getStatus()), "%s", e.what());
            } catch (const util::ConnectionError&) {
                // Already the right kind; it goes to the outer handler unchanged.
                throw;
            } catch (const std::bad_alloc&) {
                // Passed on so the outer handler reports out of memory.
                throw;
            } catch (const std::exception& e) {
                // Any other exception is reported as APR_EGENERAL.
                throw util::ConnectionError(static_cast<int>(APR_EGENERAL), "%s", e.what());
            }
        } catch (const util::ConnectionError& e) {
            // Still under the mutex: a socket closed after releasing it could be one another
            // thread has just connected.
            connection_->close();
            // A move to the next collector is logged at INFO; other errors at DEBUG with handshake
            // debugging, otherwise FINE.
            if (e.getCode() == STATUS_NEXT_COLLECTOR) {
                if (log != nullptr) {
                    log->log(util::Log::INFO, "%s", e.what());
                }
            } else if (log != nullptr) {
                log->log(isDebugHandshake() ? util::Log::DEBUG : util::Log::FINE, "Exception on Client::connect: rv=%d, %s",
                         e.getCode(), e.what());
            }
            setLastError(util::ConnectionError(e.getCode(), "Exception while connecting to Server/Collector %s, info:<%s>",
                                               host.c_str(), e.what()));
            // The failure's code becomes connect's return value.
            status = e.getCode();
            Configuration* configuration = getConfiguration();
            // Only the main client's first connect advances the collector group; the next attempt
            // aims at it through aimAtCurrentCollector.
            if (isMain && mode == MODE_FIRST_CONNECT && configuration != nullptr) {
                configuration->nextCollectorGroup();
            }
        } catch (const std::bad_alloc&) {
            connection_->close();
            if (log != nullptr) {
                log->log(util::Log::SEVERE, "Client::connect(): Out of memory.");
            }
            setLastError(util::ConnectionError(STATUS_OUT_OF_MEMORY, "%s", "Out of memory."));
            status = STATUS_OUT_OF_MEMORY;
        }
    }
    // The success line is written outside the mutex, and only for the main client.
    if (isMain && connectedNow && log != nullptr) {
        log->log(util::Log::INFO, "Connected to Server/Collector %s:%i", host.c_str(), static_cast<int>(port));
    }
    return status;
}

// Each part waits for a response code; handleHandshakeResponse throws on a refusal, so later parts
// are never sent.
void Client::performHandshake(int32_t mode) {
    util::SocketConnection& c = *connection_;
    const int major = BuildInfo::getMajorVersion();
    const int minor = BuildInfo::getMinorVersion();
    const int revision = BuildInfo::getRevision();
    const int build = BuildInfo::getBuildNumber();

    // Part 1: who we are.
    logDebug("Client::connect: sending 1st part of handshake %d %d %d %d %d", 1, major, minor, revision, build);
    // A leading 1 and then the four version parts from BuildInfo: 1, 7, 2, 0, 1697.
    c.writeInt(1);
    c.writeInt(major);
    c.writeInt(minor);
    c.writeInt(revision);
    c.writeInt(build);
    c.flush();
    logDebug("Client::connect: waiting for response to 1st part");
    handleHandshakeResponse(c.readInt());

    // Part 2: the character set, then the collector's choice of character set for all later
    // strings, then the agent's identity.
    const util::SystemCalls calls = agent_ != nullptr ? agent_->getSystemCalls() : util::SystemCalls::defaults();
    // A null character set is sent as the empty text, with a warning.
    const char* charset = calls.charsetName();
    if (charset == nullptr) {
        charset = "";
    }
    if (*charset == '\0' && getLog() != nullptr) {
        getLog()->log(util::Log::WARNING, "Could not determine charset");
    }
    c.writeASCIIString(charset);
    c.flush();
    // The collector's answer is set before the identity strings below are written.
    c.setCcsid(static_cast<uint16_t>(c.readShort()));

    const Configuration* configuration = getConfiguration();
    // Fallbacks when there is no configuration or agent: "unnamed" and "unknown".
    const util::String agentName = configuration != nullptr ? configuration->getAgentName() : util::String("unnamed");
    const util::String hostName =
        agent_ != nullptr ? agent_->getCurrentHostName(pool_->getPool()) : util::String("unknown");
    const int32_t pid = static_cast<int32_t>(calls.getpid());
    // A build property from the agent takes precedence over BuildInfo's OS name.
    const char* osName = agent_ != nullptr ? agent_->getBuildProperty("build.os.name") : nullptr;
    if (osName == nullptr) {
        osName = BuildInfo::getOsName();
    }
    // The text is copied: the property it came from may change while it is sent.
    const util::String os(osName);
    const int32_t agentType = getAgentType();
    const int32_t clientType = getClientType();
    const int64_t startTime = agent_ != nullptr ? agent_->getStartTime() : 0;
    logDebug("Client::connect: sending 2nd part of handshake %s %s %s %d %s %s %i %i %i %i %ld", charset,
             agentName.c_str(), hostName.c_str(), pid, os.c_str(), BuildInfo::getArchitecture(), BuildInfo::getBits(),
             agentType, mode, clientType, static_cast<long>(startTime));
    c.writeString(agentName.c_str());
    c.writeString(hostName.c_str());
    c.writeInt(pid);
    c.writeString(os.c_str());
    c.writeString(BuildInfo::getArchitecture());
    c.writeInt(BuildInfo::getBits());
    // Only the low byte of the agent type goes out: 0x105 is sent as 0x05.
    c.writeByte(static_cast<uint8_t>(agentType & 0xFF));
    c.writeInt(mode);
    c.writeInt(clientType);
    c.writeLong(startTime);
    c.flush();
    logDebug("Client::connect: waiting for response to 2nd part");
    handleHandshakeResponse(c.readInt());

    // The response to this last part is read by finishHandshake.
    sendHandshakeProperties(mode);
    c.flush();
}

// An empty list: a count of 0, the same count-then-pairs form readProperties reads.
void Client::sendHandshakeProperties(int32_t /*mode*/) { connection_->writeInt(0); }

// Its 0 becomes connect's status on success.
int32_t Client::finishHandshake(int32_t /*mode*/) {
    logDebug("Client::finishHandshake: waiting for response to last part");
    handleHandshakeResponse(connection_->readInt());
    return 0;
}

void Client::handleHandshakeResponse(int32_t code) {
    static const char* const GOT = "Client::handleHandshakeResponse: got %s";
    switch (code) {
        case RESPONSE_OK:
            logDebug(GOT, "RESPONSE_OK");
            return;
        case RESPONSE_INVALIDREQUEST:
            logDebug(GOT, "RESPONSE_INVALIDREQUEST");
            throw util::ConnectionError(STATUS_DECLINED, "%s",
                                        "Could not register agent with collector as the collector temporarily declined "
                                        "service");
        case RESPONSE_VERSIONMISMATCH:
            logDebug(GOT, "RESPONSE_VERSIONMISMATCH");
            throw util::ConnectionError(STATUS_REFUSED, "%s",
                                        "Could not register agent with collector due to a version mismatch");
        // Low memory and the agent limit are accepted like OK, and the handshake goes on.
        case RESPONSE_LOWMEMORY:
            logDebug(GOT, "RESPONSE_LOWMEMORY");
            return;
        case RESPONSE_AGENT_LIMIT_REACHED:
            logDebug(GOT, "RESPONSE_AGENT_LIMIT_REACHED");
            return;
        case RESPONSE_ERR:
            logDebug(GOT, "RESPONSE_ERR");
            // This refusal also marks the client inactive before throwing.
            setActive(false);
            throw util::ConnectionError(STATUS_REFUSED, "%s",
                                        "Could not register agent with collector as the collector declined service");
        default:
            logDebug("Client::handleHandshakeResponse: got unknown response code %d", code);
            throw util::ConnectionError(STATUS_REFUSED,
                                        "Could not register agent with collector due to unknown response code %d", code);
    }
}

int32_t Client::setHandshakeTimeout(int64_t microseconds) {
    util::Log* log = getLog();
    // With no open socket, STATUS_NO_SOCKET is answered without calling setSoTimeout.
    apr_status_t status = connection_->isConnected() ? connection_->setSoTimeout(microseconds)
                                                     : util::Connection::STATUS_NO_SOCKET;
    if (status == APR_SUCCESS) {
        if (log != nullptr) {
            // Logged in whole seconds: 30000000 shows as 30.
            log->log(util::Log::FINE, "Socket timeout set to %ld for handshake",
                     static_cast<long>(microseconds / MICROS_PER_SECOND));
        }
        return 0;
    }
    if (log != nullptr) {
        log->log(util::Log::WARNING, "Unable to set socket timeout to %ld for handshake",
                 static_cast<long>(microseconds / MICROS_PER_SECOND));
    }
    // A failed set answers the socket's nonzero status.
    return static_cast<int32_t>(status);
}

void Client::sendProperty(const char* key, const char* value) {
    connection_->writeString(key);
    // A null value goes out as the empty text, so each key is always followed by a value.
    connection_->writeString(value != nullptr ? value : "");
}

void Client::sendProperties(util::Properties* properties) {
    if (properties == nullptr) {
        return;
    }
    // The walk holds the map's lock, so no other thread changes the map under it.
    util::AutoLock<util::Lock> guard(properties->getLock());
    for (util::Properties::Entry& entry : *properties) {
        logDebug("sendProperties() key:'%s' value:'%s'", entry.key.c_str(), entry.value.c_str());
        sendProperty(entry.key.c_str(), entry.value.c_str());
    }
}

int32_t Client::readProperties(util::Properties* properties) {
    util::SocketConnection& c = *connection_;
    const int32_t count = c.readInt();
    logDebug("Client::readProperties: reading %d properties", count);
    // The unsigned comparison also rejects negative counts: -1 becomes 4294967295.
    if (static_cast<uint32_t>(count) > static_cast<uint32_t>(MAX_PROPERTIES)) {
        throw util::ConnectionError(STATUS_PROTOCOL, "%s", "Invalid number of properties received. Incompatible protocol?");
    }
    util::Log* log = getLog();
    for (int32_t i = 0; i < count; ++i) {
        // Fresh texts each time: an empty string on the wire leaves its target unchanged.
        util::String key;
        util::String value;
        c.readString(key);
        c.readString(value);
        // With no target map the pairs are still read, which keeps the stream in step.
        if (properties != nullptr) {
            properties->setProperty(key, value);
        }
        if (log != nullptr) {
            log->log(util::Log::FINE, "Client::readProperties(): got Property - key:%s, value:%s", key.c_str(),
                     value.c_str());
        }
    }
    return 0;
}

// With keepSocket nothing happens; the flush argument is not used.
int32_t Client::logOff(bool keepSocket, bool /*flush*/) {
    if (keepSocket) {
        return 0;
    }
    try {
        connection_->close();
    } catch (const util::ConnectionError& e) {
        if (getLog() != nullptr) {
            getLog()->log(util::Log::FINE, "logOff() --- EXCEPTION: rv:%d, info:<%s>", e.getCode(), e.what());
        }
        setLastError(util::ConnectionError(e.getCode(), "Exception during log off from Server, info:<%s>", e.what()));
        // A failed close is recorded as the last error and its code returned.
        return e.getCode();
    }
    return 0;
}

// Shuts the socket down rather than closing it.
void Client::disconnect() { connection_->shutdown(); }

void Client::interrupt() { connection_->interrupt(); }

// The character set the collector chose during the handshake.
uint16_t Client::getCcsid() const noexcept { return connection_->getCcsid(); }

void Client::flush() { connection_->flush(); }

}  // namespace agent
