/*
 * Fetches the agent library over a socket for this process. negotiate opens the connection to the
 * endpoint the configuration names and runs a bootstrap handshake to learn the peer's version.
 * From that version it derives the storage path of the agent. A copy already stored with the
 * expected hash is used as it is; otherwise fetchAgent obtains it. download needs the connection
 * still open: it sends the binary library request, reads a parity-checked hash and then the
 * library, and hands both to storage for storing and verification. The connection belongs to the
 * base class and is closed by closeConnection.
 */
#include "technology/zagent/BxzAgentBootstrap.h"

#include <apr_network_io.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "agent/BuildInfo.h"
#include "agent/Configuration.h"
#include "agent/zagent/ZHandshake.h"
#include "bootstrap/AgentStorage.h"
#include "technology/zagent/ZConfiguration.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/SocketConnection.h"

namespace technology {
namespace zagent {

namespace {

// The request's version texts are EBCDIC: digits and the point are all they hold.
std::string toEbcdic(const char* text) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c >= '0' && *c <= '9') {
            // Each digit becomes 0xF0 plus its value, so '6' gives 0xF6.
            out.push_back(static_cast<char>(0xF0 + (*c - '0')));
        } else if (*c == '.') {
            out.push_back(static_cast<char>(0x4B));
        } else {
            out.push_back(static_cast<char>(0x40));  // blank
        }
    }
    return out;
}

// Big-endian, most significant byte first: 367 (0x016F) is written as 0x01 then 0x6F.
void putInt16(std::string& out, int16_t value) {
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

void putInt32(std::string& out, int32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        // The value is shifted as unsigned, so a negative one gives its two's-complement bytes; -1
        // gives four 0xFF bytes.
        out.push_back(static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xFF));
    }
}

void putInt64(std::string& out, int64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> shift) & 0xFF));
    }
}

util::String versionText(const util::Version& version) {
    util::String text;
    text.format("%d.%d.%d.%d", version.getMajor(), version.getMinor(), version.getRevision(), version.getBuild());
    return text;
}

}  // namespace

BxzAgentBootstrap::BxzAgentBootstrap() = default;

BxzAgentBootstrap::~BxzAgentBootstrap() = default;

void BxzAgentBootstrap::sendResponseOk() {}

// The request is a fixed sequence of big-endian fields. Both length words carry REQUEST_SIZE - 5,
// and each version text is converted to EBCDIC before it is appended.
std::string BxzAgentBootstrap::libraryRequest() {
    std::string out;
    putInt32(out, REQUEST_SIZE - 5);
    out.push_back('\0');
    putInt32(out, REQUEST_SIZE - 5);
    putInt16(out, 1);
    putInt16(out, 0);
    putInt64(out, 0);
    putInt16(out, 52);
    putInt16(out, 2);
    char text[16];
    // "%02i" pads to two digits, so 6, 2, 0 become "06.02.00" (eight characters) before
    // conversion.
    std::snprintf(text, sizeof(text), "%02i.%02i.%02i", 6, 2, 0);
    out += toEbcdic(text);
    out.push_back(4);
    putInt16(out, 367);
    out += "BOOT";
    out += "BOOTSTRP";
    out += "BOOTSTRAP FARLANE";
    out += "BOOT";
    // Major and minor are joined without a separator, so 1 and 23 give "123".
    std::snprintf(text, sizeof(text), "%i%i", agent::BuildInfo::getMajorVersion(), agent::BuildInfo::getMinorVersion());
    out += toEbcdic(text);
    putInt16(out, 0);
    putInt16(out, 8);
    putInt16(out, 75);
    // The same platform constants are passed to getAgentPath, so the requested library matches the
    // path it is stored under.
    out.push_back(static_cast<char>(OS_LINUX));
    out.push_back(static_cast<char>(ARCHITECTURE_X86));
    out.push_back(static_cast<char>(BITS));
    out.push_back(4);  // the technology
    return out;
}

int BxzAgentBootstrap::negotiate(int64_t, util::String& path) {
    // Cleared first, so every failing return leaves the path empty.
    path = util::String();
    util::Log* log = getLog();
    // A configuration that is not a ZConfiguration is reported as a failed channel creation.
    const ZConfiguration* z = dynamic_cast<const ZConfiguration*>(getConfiguration());
    if (z == nullptr) {
        util::Log::logTo(log, util::Log::SEVERE, "The bootstrap channel creation failed.");
        return STATUS_NO_BINARY;
    }
    const agent::Configuration& c = *z;
    try {
        setConnection(std::unique_ptr<util::SocketConnection>(new util::SocketConnection(
            log, z->getFarlaneAgent().getHost().c_str(), static_cast<uint16_t>(z->getFarlaneAgent().getPort()),
            c.getSocketTimeout(), c.getConnectionTimeout(), OUTPUT_BUFFER_SIZE)));
    } catch (const std::exception&) {
        util::Log::logTo(log, util::Log::SEVERE, "The bootstrap channel creation failed.");
        return STATUS_NO_BINARY;
    }
    util::SocketConnection& connection = *getConnection();
    connection.setCcsid(util::Connection::CCSID_ASCII);
    int status = STATUS_NO_BINARY;
    try {
        try {
            connection.connect(util::SocketConnection::KIND_PLAIN, nullptr, util::SocketConnection::TYPE_TCP);
        } catch (const util::ConnectionError&) {
            util::Log::logTo(log, util::Log::SEVERE, "The bootstrap channel connection to the FarlaneAgent failed.");
            // This failure closes the connection here and returns. The outer catch only sees
            // errors that come later.
            closeConnection();
            return STATUS_NO_BINARY;
        }
        (void)connection.setOption(APR_SO_NONBLOCK, 0);
        (void)connection.setOption(APR_SO_SNDBUF, SOCKET_BUFFER_SIZE);
        (void)connection.setOption(APR_SO_RCVBUF, SOCKET_BUFFER_SIZE);
        (void)connection.setOption(APR_TCP_NODELAY, 0);
        // Starts the handshake from an empty output buffer.
        connection.resetOutputBuffer();

        agent::zagent::ZHandshake handshake(agent::zagent::ZHandshake::TYPE_BOOTSTRAP, c.getCurrentCollector().getHost(),
                                            static_cast<int32_t>(::getpid()));
        if (!handshake.clientHandshake(&connection, log, nullptr)) {
            util::Log::logTo(log, util::Log::SEVERE, "The bootstrap channel handshake to the FarlaneAgent failed.");
        } else if (!handshake.isChannelTypeMatch()) {
            util::Log::logTo(log, util::Log::SEVERE,
                             "The bootstrap channel handshake connection to the FarlaneAgent failed.");
        } else {
            const util::Version& version = handshake.getPeerVersion();
            util::Log::logTo(log, util::Log::INFO,
                             "The bootstrap channel connected successfully, requesting version: %s ",
                             versionText(version).c_str());
            // The path depends on the peer's version, the unisentry mode, the library file name
            // and the platform.
            const util::String candidate = getStorage()->getAgentPath(version, isUnisentry(), getLibraryFileName(),
                                                                      OS_LINUX, ARCHITECTURE_X86, BITS);
            if (candidate.isEmpty()) {
                util::Log::logTo(log, util::Log::SEVERE, "The bootstrap channel failed to locate an agentPath.");
            } else if (getStorage()->isUsable(candidate, getExpectedHash()) == 0) {
                util::Log::logTo(log, util::Log::INFO, "Agent already available locally");
                path = candidate;
                status = 0;
            } else {
                // The path is handed back only when fetchAgent returned 0.
                status = fetchAgent(candidate);
                if (status == 0) {
                    path = candidate;
                }
            }
        }
    } catch (const util::ConnectionError& e) {
        // A connection error in the handshake or the fetch drops any path found so far.
        util::Log::logTo(log, util::Log::SEVERE, "Connection error[%s] while trying to bootstrap the Nearlane.",
                         e.what());
        path = util::String();
        status = STATUS_NO_BINARY;
    }
    // Reached on every path once the connection exists, success or not.
    closeConnection();
    return status;
}

std::unique_ptr<util::Bin> BxzAgentBootstrap::readHash() {
    util::SocketConnection& c = *getConnection();
    const int32_t length = c.readInt();
    const uint32_t parity = static_cast<uint32_t>(c.readInt());
    // The second word must equal the length XOR BIN_PARITY_MASK, and only then is the length
    // itself checked against HASH_SIZE.
    if (parity != (static_cast<uint32_t>(length) ^ util::Connection::BIN_PARITY_MASK)) {
        util::Log::logTo(getLog(), util::Log::SEVERE, "Agent hash value is invalid (bad parity)");
    } else if (length != HASH_SIZE) {
        util::Log::logTo(getLog(), util::Log::SEVERE, "Agent hash value is invalid (size: %d)",
                         static_cast<int>(length));
    } else {
        std::unique_ptr<util::Bin> hash(new util::Bin(HASH_SIZE, 0));
        hash->setLength(HASH_SIZE);
        // Reads exactly HASH_SIZE bytes into the buffer sized for them.
        c.receiveExact(hash->getData(), HASH_SIZE, false);
        return hash;
    }
    // Whatever follows cannot be trusted: the conversation ends here.
    c.close();
    return nullptr;
}

int BxzAgentBootstrap::download(const util::String& path) {
    util::Log* log = getLog();
    // A usable local copy needs no connection at all.
    if (getStorage()->isUsable(path, getExpectedHash()) == 0) {
        util::Log::logTo(log, util::Log::INFO, "Agent already available locally");
        return 0;
    }
    util::SocketConnection* connection = getConnection();
    if (connection == nullptr) {
        // Without a connection left open by negotiate, the download fails at once.
        return STATUS_DOWNLOAD_FAILED;
    }
    util::Log::logTo(log, util::Log::INFO, "Requesting Agent library from FarlaneAgent");
    const std::string request = libraryRequest();
    connection->writeBytes(request.data(), static_cast<int32_t>(request.size()));
    // Flushed so that the peer has the whole request before this thread blocks reading the reply.
    connection->flush();
    int status = 0;
    try {
        const std::unique_ptr<util::Bin> hash = readHash();
        if (!hash) {
            status = STATUS_DOWNLOAD_FAILED;
        } else {
            // readBinary reports its own failure through status. A null library keeps that status
            // and skips storing.
            const std::unique_ptr<util::Bin> library = readBinary(status);
            if (library) {
                // Storage receives the hash read from the peer along with the library and checks
                // one against the other.
                status = getStorage()->storeAndVerify(path, hash.get(), *library);
            }
        }
    } catch (const std::bad_alloc&) {
        util::Log::logTo(log, util::Log::SEVERE, "Connection error[%s] while trying to bootstrap the Nearlane.",
                         "out of memory for the agent library");
        closeConnection();
        status = STATUS_DOWNLOAD_FAILED;
    }
    if (status != 0) {
        // Any non-zero status is shown as an APR error text.
        util::Log::logTo(log, util::Log::SEVERE, "Error storing Agent library: %s",
                         util::aprErrorString(static_cast<apr_status_t>(status)).c_str());
    }
    return status;
}

}  // namespace zagent
}  // namespace technology
