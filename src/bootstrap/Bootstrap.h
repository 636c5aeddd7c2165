#ifndef BX_BOOTSTRAP_BOOTSTRAP_H
#define BX_BOOTSTRAP_BOOTSTRAP_H

#include <apr_dso.h>
#include <apr_errno.h>
#include <apr_pools.h>
#include <openssl/types.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "bootstrap/UnisentryPreparation.h"
#include "util/ArrayList.h"
#include "util/Bin.h"
#include "util/Properties.h"
#include "util/String.h"
#include "util/SystemCalls.h"
#include "util/Version.h"

namespace agent {
class Configuration;
}

namespace util {
class Log;
class SocketConnection;
}  // namespace util

class AgentStateFiles;
class AgentStorage;

// The engine behind every entry point of the loader: it asks the collector which agent version
// this process is to run, makes sure that version's binary is in the agent storage (fetched
// under an interprocess lock, checked against the MD5 the collector sent) and falls back to the
// last used binary when the collector cannot be reached or declines.
//
// The collector conversation, over one connection (plain TCP, TLS or HTTP-tunnelled):
//   connect (within the start-up window), handshake, agent request, then 200 (nothing to
//   download) or 210 and the binary, then close.
//
// A binary reaches the disk only when the collector sent a 16-byte MD5 and the bytes match
// it, and only up to MAX_BINARY_SIZE; without a valid hash this process does not download and
// uses the stored or last used binary instead. Downloads are integrity-checked, not signed.
//
// When the collector cannot be reached or declines, the last used binary is loaded, else the
// newest one in the storage; every binary passes the storage's permission check before it is
// loaded, and one that fails it counts as not found. The loaded library is handed the loader's
// version, its own path and the wait already spent, through its exports.
//
// One thread at a time uses a Bootstrap; it starts no threads.
class Bootstrap {
public:
    // Statuses besides APR's and the system's.
    static constexpr int STATUS_NO_BINARY = 2;
    static constexpr int STATUS_BUSY = 11;
    static constexpr int STATUS_REFUSED = 111;
    static constexpr int STATUS_DOWNLOAD_FAILED = 32;
    static constexpr int STATUS_HASH_MISMATCH = 70024;
    static constexpr int STATUS_NOT_STORABLE = 22;  // EINVAL: a file name the storage refuses

    // Collector codes.
    static constexpr int32_t HANDSHAKE_BOOTSTRAP = 32;
    static constexpr int32_t RESPONSE_OK = 200;
    static constexpr int32_t REQUEST_BINARY = 210;

    static constexpr int32_t OUTPUT_BUFFER_SIZE = 96;
    static constexpr int HASH_SIZE = 16;
    // The largest agent binary accepted; a larger announcement is refused before any memory
    // is taken for it.
    static constexpr int64_t MAX_BINARY_SIZE = 256LL * 1024 * 1024;
    // Endpoint URLs read from one answer; the rest are read and dropped.
    static constexpr size_t MAX_ENDPOINT_URLS = 64;
    static constexpr int64_t PROBE_LIMIT = 2000000;
    static constexpr int LOCK_TRIES = 10;
    static constexpr int64_t LOCK_INTERVAL = 500000;
    static constexpr int64_t REFUSED_PAUSE = 5000000;
    static constexpr int64_t ERROR_PAUSE = 500000;
    // The shortest connect time-out: a time-out of 0 would mean no limit at all.
    static constexpr int64_t MIN_CONNECT_TIMEOUT = 1000;

    // The loader's own version, sent in the handshake.
    static const util::Version OWN_VERSION;
    // Collector versions from which the conversation has more parts.
    static const util::Version VERSION_PROPERTIES;
    static const util::Version VERSION_UNISENTRY;
    static const util::Version VERSION_REACHABILITY;

    // Java heap preallocation: the first size tried, the step down, the part given back.
    static constexpr size_t HEAP_START = 0x78000000;
    static constexpr size_t HEAP_STEP = 0x8000000;
    static constexpr size_t HEAP_SPARE = 0x4000000;

    // Microseconds since the epoch; a pause of that many microseconds.
    using Clock = std::function<int64_t()>;
    using Sleep = std::function<void(int64_t)>;
    // One connect attempt of the connection with the socket kind; raises util::ConnectionError.
    using Connector = std::function<void(util::SocketConnection&, int32_t kind)>;

    // A block of the size, or null; its release.
    using Allocate = std::function<void*(size_t)>;
    using Release = std::function<void(void*)>;

    Bootstrap();
    // 0: asks the collector and makes sure the binary is stored; path is the binary to load
    // (empty when none). The connect status.
    virtual int negotiate(int64_t windowMicros, util::String& path);
    // 1: the binary from the collector into path, under the caller's lock.
    virtual int download(const util::String& path);
    virtual ~Bootstrap();

    Bootstrap(const Bootstrap&) = delete;
    Bootstrap& operator=(const Bootstrap&) = delete;

    // What loadAgent does before it negotiates: keeps the configuration (not owned) and the
    // entry's values, opens the bootstrap log, reads the persisted endpoint URLs and adds the
    // candidates per collector host, and creates the agent storage.
    void prepare(int technology, agent::Configuration& configuration, const util::String& libraryName,
                 const util::String& addInfo);

    // Chooses, loads and hands over the agent library: 0, 2 when no binary was found, or the
    // status of a failed load. The callback and the hand-over object are used only when the
    // collector chose the newer agent. The configuration is used only during the call.
    int loadAgent(int technology, agent::Configuration& configuration, const util::String& libraryName,
                  const util::String& addInfo, UnisentryPreparationCallback callback, UnisentryHandOver* handOver);
    // Loads the library at path (now, global) and hands over; 0 or the load status.
    int loadAgentLibrary(const util::String& path, int64_t consumedMicros, UnisentryPreparationCallback callback,
                         UnisentryHandOver* handOver);
    // 0 and the address; 20026 when nothing is loaded; else the loader's status.
    int getSymbol(void** function, const char* name);
    template <typename Function>
    int getSymbol(Function** function, const char* name) {
        void* address = nullptr;
        const int status = getSymbol(&address, name);
        *function = status == 0 ? reinterpret_cast<Function*>(address) : nullptr;
        return status;
    }
    // A Java agent stays loaded for the life of the JVM; any other is unloaded.
    int unloadAgent();
    // APR's text of the status (when not 0), then " - " and the loader's text when there was a
    // load.
    util::String describeLoadError(int status) const;

    // ---- the collector conversation ----
    int connect(int64_t windowMicros);
    bool handshake();
    bool requestAgent(util::Version& version);
    void provideAgentVersion(util::String& path, const util::Version& version);
    void useLastUsedAgent(util::String& path);
    // The collector's "go on" after a decision; an entry whose peer has no such answer
    // overrides it.
    virtual void sendResponseOk();
    int fetchAgent(const util::String& path);
    void closeConnection();

    // The received URLs, then four per collector host of every group, duplicates removed.
    util::ArrayList<util::String> buildEndpointCandidates(const util::ArrayList<util::String>& received);
    // Keeps the first of equal elements, in order.
    static void removeDuplicates(util::ArrayList<util::String>& list);

    // "linux-x86-64" for the defaults.
    util::String getPlatform() const;
    // The collector's file name, else "lib" + library name + ".so".
    util::String getLibraryFileName() const;

    // ---- seams ----
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setSleep(Sleep sleep) { sleep_ = std::move(sleep); }
    void setConnector(Connector connector) { connector_ = std::move(connector); }
    // The trusted authorities for the collector connection and the probe, a PEM file; empty:
    // the system's store. Replaces the configuration's "sslcafile".
    void setCaFile(const util::String& path);
    void setProbeLimit(int64_t microseconds) { probeLimit_ = microseconds; }
    void setSystemCalls(const util::SystemCalls& calls) { calls_ = calls; }
    // What an outer bootstrap handed to this library (by default read from its exports).
    void setOuterVersion(const util::Version& version);
    void setOuterWaitConsumed(int64_t microseconds);
    // The Java configuration switches heap preallocation on (technology 1 only).
    void setPreallocateHeap(bool preallocate) { preallocateHeap_ = preallocate; }
    void setAllocator(Allocate allocate, Release release);

    // ---- state ----
    util::Log* getLog() const { return log_.get(); }
    AgentStorage* getStorage() const { return storage_.get(); }
    AgentStateFiles* getStateFiles() const { return stateFiles_.get(); }
    const util::Version& getCollectorVersion() const { return collectorVersion_; }
    bool isUnisentry() const { return unisentry_; }
    bool isVerbose() const { return verbose_; }
    const util::ArrayList<util::String>& getEndpointUrls() const { return endpointUrls_; }
    const util::Bin* getExpectedHash() const { return expectedHash_.get(); }
    util::SocketConnection* getConnection() const { return connection_.get(); }
    SSL_CTX* getSslContext() const { return sslContext_; }
    const util::Properties& getHandshakeProperties() const { return *handshakeProperties_; }
    // Null until a library is loaded.
    apr_dso_handle_t* getLoadedLibrary() const { return loadedLibrary_; }
    apr_dso_handle_t* getLastLoader() const { return lastLoader_; }
    const util::String& getAgentLibraryPath() const { return agentLibraryPath_; }
    int getTechnology() const { return technology_; }
    // The version handed to the loaded library: the outer bootstrap's, else the own one.
    util::Version getBootstrapVersion() const;
    // The consumed wait an outer bootstrap handed over; 0 when none.
    int64_t getOuterWaitConsumed() const;

protected:
    // For an entry that speaks to another peer than the collector: the configuration of the
    // running loadAgent (null outside it) and the connection slot closeConnection empties.
    agent::Configuration* getConfiguration() const { return configuration_; }
    void setConnection(std::unique_ptr<util::SocketConnection> connection);
    // The Bin of an agent binary on the current connection, refused (nothing allocated, the
    // connection closed) when its parity is wrong or its length is not 1..MAX_BINARY_SIZE.
    std::unique_ptr<util::Bin> readBinary(int& status);

private:
    // Owns the curl global state for the life of the Bootstrap.
    class CurlGuard {
    public:
        CurlGuard();
        ~CurlGuard();
        CurlGuard(const CurlGuard&) = delete;
        CurlGuard& operator=(const CurlGuard&) = delete;
    };

    void openBootstrapLog();
    // The storage's permission check; a refused binary counts as not found.
    bool isPermitted(const util::String& path);
    void handOver(const util::String& path, int64_t consumedMicros);
    // Allocates (and keeps) the largest continuous block it can for the Java heap; null when
    // none was obtained.
    void* preallocateHeap();
    void fillHandshakeProperties();
    util::String hostName();
    // The endpoint URLs of the answer: a count and that many strings, the valid ones kept.
    util::ArrayList<util::String> readEndpointUrls();
    // Probes the candidates; the number that answered.
    size_t probeEndpoints(const util::ArrayList<util::String>& candidates);
    util::String lastUsedAgentFile() const;
    util::String endpointsFile() const;
    int64_t now() const { return clock_(); }
    void debug(const char* format, ...);
    static util::String statusText(int status);

    bool aprKept_;
    SSL_CTX* sslContext_;
    std::unique_ptr<CurlGuard> curl_;
    util::String addInfo_;
    util::String agentLibraryPath_;
    util::Version ownVersion_;
    util::Version collectorVersion_;
    apr_pool_t* pool_;
    apr_dso_handle_t* loadedLibrary_;
    apr_dso_handle_t* lastLoader_;
    int technology_;
    bool verbose_;
    int32_t osKind_;
    int32_t architectureKind_;
    int32_t bits_;
    bool unisentry_;
    util::ArrayList<util::String> endpointUrls_;
    util::String libraryFileName_;
    util::String libraryName_;
    std::unique_ptr<util::Log> log_;
    agent::Configuration* configuration_;
    std::unique_ptr<AgentStorage> storage_;
    std::unique_ptr<AgentStateFiles> stateFiles_;
    std::unique_ptr<util::SocketConnection> connection_;
    std::unique_ptr<util::Bin> expectedHash_;
    std::unique_ptr<util::Properties> handshakeProperties_;

    Clock clock_;
    Sleep sleep_;
    Connector connector_;
    util::String caFile_;
    bool caFileSet_;
    int64_t probeLimit_;
    util::SystemCalls calls_;
    bool outerVersionSet_;
    util::Version outerVersion_;
    bool outerWaitSet_;
    int64_t outerWait_;
    bool preallocateHeap_;
    Allocate allocate_;
    Release release_;
};

#endif
