/*
 * Runs the native bootstrap for one loadAgent call. prepare sets up the log, storage and state
 * files from the configuration. negotiate connects to a collector within the remaining wait,
 * performs the handshake and agent request, and takes the binary from storage or downloads it
 * under an interprocess lock. If none results, the latest local binary is used. The binary is then
 * loaded with APR and given the version, path and wait through its exports. connection_,
 * expectedHash_, unisentry_, libraryFileName_ and endpointUrls_ are filled during negotiation and
 * read by later steps, so prepare must come before negotiate, and negotiate before
 * loadAgentLibrary.
 */
#include "bootstrap/Bootstrap.h"

#include <apr_general.h>
#include <apr_strings.h>
#include <apr_time.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>

#include "agent/BuildInfo.h"
#include "agent/Configuration.h"
#include "agent/DebugFlags.h"
#include "bootstrap/AgentStateFiles.h"
#include "bootstrap/AgentStorage.h"
#include "bootstrap/EndpointUrl.h"
#include "bootstrap/util/TransportException.h"
#include "bootstrap/util/UrlAvailability.h"
#include "util/AprPool.h"
#include "util/AutoLock.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/Platform.h"
#include "util/ProcessMutex.h"
#include "util/SSLSocket.h"
#include "util/SocketConnection.h"

// Sent in the handshake, and handed to the agent when no outer version is set or recorded.
const util::Version Bootstrap::OWN_VERSION(7, 2, 0, 1697);
// Compared with the collector's handshake version: from VERSION_PROPERTIES on, host properties are
// sent; from VERSION_UNISENTRY, the Unisentry flag and file name are read; from
// VERSION_REACHABILITY, the reachability answer is exchanged.
const util::Version Bootstrap::VERSION_PROPERTIES(7, 1, 0, 1378);
const util::Version Bootstrap::VERSION_UNISENTRY(7, 0, 0, 2167);
const util::Version Bootstrap::VERSION_REACHABILITY(7, 0, 0, 2217);

namespace {

const char* const MAKER = "Brennoxil";
const int TECHNOLOGY_NATIVE = 1;
// APR times count microseconds; this divisor turns them into seconds for log messages.
const int64_t SECOND = 1000000;
const size_t HOST_NAME_SIZE = 257;
// A hash longer than this is not read at all: it cannot be an MD5 and could be anything.
const int32_t MAX_HASH_READ = 4096;

const char* trueFalse(bool value) { return value ? "true" : "false"; }

// Defaults held in clock_ and sleep_, so every wait and deadline goes through those members.
int64_t systemNow() { return apr_time_now(); }
void systemSleep(int64_t microseconds) {
    if (microseconds > 0) {
        apr_sleep(microseconds);
    }
}

// Defaults for allocate_ and release_, which setAllocator replaces.
void* systemAllocate(size_t size) { return std::malloc(size); }
void systemRelease(void* block) { std::free(block); }

const size_t MIB = 0x100000;

// The exports every agent library has for the loader's hand-over.
typedef void SetBootstrapped(int32_t major, int32_t minor, int32_t revision, int32_t build);
// Each export is looked up by name with getSymbol after the load; a missing one only draws a
// warning.
typedef void SetBootstrapped2(int32_t major, int32_t minor, int32_t revision, int32_t build, const char* text);
typedef void SetAgentCorePath(const char* path);
typedef void SetWaitConsumed(int64_t microseconds);

}  // namespace

// ---- curl global state ----

Bootstrap::CurlGuard::CurlGuard() {
    // A failed global init throws, so constructing the Bootstrap fails instead of going on with
    // curl uninitialised.
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK) {
        throw util::CurlException("curl_global_init failed", code);
    }
}

// Pairs with the init, so cleanup runs once per guard.
Bootstrap::CurlGuard::~CurlGuard() { curl_global_cleanup(); }

// ---- life cycle ----

Bootstrap::Bootstrap()
    : aprKept_(false),
      sslContext_(nullptr),
      ownVersion_(OWN_VERSION),
      collectorVersion_(0, 0, 0, 0),
      pool_(nullptr),
      loadedLibrary_(nullptr),
      lastLoader_(nullptr),
      technology_(0),
      verbose_(false),
      osKind_(2),
      architectureKind_(1),
      bits_(64),
      unisentry_(false),
      endpointUrls_(16),
      configuration_(nullptr),
      clock_(&systemNow),
      sleep_(&systemSleep),
      caFileSet_(false),
      probeLimit_(PROBE_LIMIT),
      calls_(util::SystemCalls::defaults()),
      outerVersionSet_(false),
      outerVersion_(0, 0, 0, 0),
      outerWaitSet_(false),
      outerWait_(0),
      preallocateHeap_(false),
      allocate_(&systemAllocate),
      release_(&systemRelease) {
    // An APR init failure is only printed to stderr; the constructor still goes on to create the
    // pool and the log.
    const apr_status_t status = apr_initialize();
    if (status != APR_SUCCESS) {
        std::fprintf(stderr, "apr_initialize failed: %s\n", util::aprErrorString(status).c_str());
    }
    // Uses the default trusted authorities until setCaFile or the configuration's CA file replaces
    // them.
    util::initSSLContext(&sslContext_);
    curl_.reset(new CurlGuard);
    apr_pool_create(&pool_, nullptr);
    log_.reset(new util::Log(pool_));
    log_->setTechnology(TECHNOLOGY_NATIVE);
    const uint64_t stack = util::getStackSizeLimit();
    // A limit of 0 is taken as unknown; a limit below 0x100000 bytes only draws a warning.
    if (stack != 0 && stack < 0x100000) {
        log_->log(util::Log::WARNING, "Maximum stack size is %lu bytes - if strange crashes occur, try increasing it",
                  static_cast<unsigned long>(stack));
    }
    // The properties are created in pool_, so the destructor releases them before the pool can go.
    handshakeProperties_.reset(new util::Properties(pool_, "Property_Properties"));
}

// Members created in pool_ are released before it, with the log last among them, so none outlives
// the pool.
Bootstrap::~Bootstrap() {
    handshakeProperties_.reset();
    closeConnection();
    stateFiles_.reset();
    storage_.reset();
    expectedHash_.reset();
    log_.reset();
    if (technology_ == AgentStateFiles::TECHNOLOGY_JAVA) {
        // A Java agent stays loaded for the life of the JVM: its pool and APR stay too.
        aprKept_ = true;
    } else if (pool_ != nullptr) {
        apr_pool_destroy(pool_);
        pool_ = nullptr;
    }
    // curl and the SSL context do not depend on the pool; APR is terminated last, and only when
    // the Java case did not keep it.
    curl_.reset();
    util::freeSSLContext(&sslContext_);
    if (!aprKept_) {
        apr_terminate();
    }
}

// Once connection_ is empty, further calls do nothing.
void Bootstrap::closeConnection() {
    if (connection_) {
        connection_->close();
        connection_.reset();
    }
}

void Bootstrap::setConnection(std::unique_ptr<util::SocketConnection> connection) {
    closeConnection();
    connection_ = std::move(connection);
}

// An empty path means the default authorities; if no context can be made, sslContext_ stays null
// and a severe message is logged.
void Bootstrap::setCaFile(const util::String& path) {
    caFile_ = path;
    caFileSet_ = true;
    util::freeSSLContext(&sslContext_);
    util::initSSLContext(&sslContext_, path.isEmpty() ? nullptr : path.c_str());
    if (sslContext_ == nullptr) {
        log_->log(util::Log::SEVERE, "Cannot use the trusted authorities in %s", path.c_str());
    }
}

// Takes precedence over the BuildInfo version and ownVersion_ in getBootstrapVersion.
void Bootstrap::setOuterVersion(const util::Version& version) {
    outerVersion_ = version;
    outerVersionSet_ = true;
}

// Takes precedence over the wait that BuildInfo recorded.
void Bootstrap::setOuterWaitConsumed(int64_t microseconds) {
    outerWait_ = microseconds;
    outerWaitSet_ = true;
}

void Bootstrap::setAllocator(Allocate allocate, Release release) {
    allocate_ = std::move(allocate);
    release_ = std::move(release);
}

// Order of precedence: the outer version, then the version BuildInfo recorded, then ownVersion_.
util::Version Bootstrap::getBootstrapVersion() const {
    if (outerVersionSet_) {
        return outerVersion_;
    }
    if (agent::BuildInfo::isBootstrapped()) {
        int major = 0;
        int minor = 0;
        int revision = 0;
        int build = 0;
        agent::BuildInfo::getBootstrapVersion(&major, &minor, &revision, &build);
        return util::Version(major, minor, revision, build);
    }
    return ownVersion_;
}

int64_t Bootstrap::getOuterWaitConsumed() const {
    if (outerWaitSet_) {
        return outerWait_;
    }
    // 0 when nothing recorded a wait, so the whole connect wait stays available.
    return agent::BuildInfo::hasWaitConsumed() ? agent::BuildInfo::getWaitConsumed() : 0;
}

// ---- the run ----

int Bootstrap::loadAgent(int technology, agent::Configuration& configuration, const util::String& libraryName,
                         const util::String& addInfo, UnisentryPreparationCallback callback,
                         UnisentryHandOver* handOver) {
    // The entry's configuration is used only during this call.
    struct Forget {
        // Clears configuration_ on every exit, including exceptions, so no later call reaches the
        // caller's configuration.
        agent::Configuration*& configuration;
        ~Forget() { configuration = nullptr; }
    } forget{configuration_};
    prepare(technology, configuration, libraryName, addInfo);

    if (configuration.isNoBootstrap()) {
        log_->log(util::Log::INFO, "Configured to not download module - loading local module");
        util::String path;
        try {
            // getLocalModulePath may throw AprException; its status becomes the return value.
            path = storage_->getLocalModulePath(getLibraryFileName(), getPlatform());
        } catch (const util::AprException& e) {
            log_->log(util::Log::SEVERE, "Failed to retrieve agent path.");
            return static_cast<int>(e.getStatus());
        }
        debug("%s: no bootstrap -> load local agent '%s'", "loadAgent", path.c_str());
        // An empty path would open the host program itself.
        if (path.isEmpty() || !isPermitted(path)) {
            log_->log(util::Log::SEVERE, "No valid agent binary found!");
            return STATUS_NO_BINARY;
        }
        // No negotiation took place, so 0 microseconds of wait are reported.
        return loadAgentLibrary(path, 0, callback, handOver);
    }

    void* heap = nullptr;
    // Only for Java with preallocation requested; the block is held across the negotiation and
    // released before the load.
    if (technology_ == AgentStateFiles::TECHNOLOGY_JAVA && preallocateHeap_) {
        heap = preallocateHeap();
    }

    const int64_t consumed = getOuterWaitConsumed();
    // Example: a connect wait of 60 s with 15 s used by an outer loader leaves 45 s; if more was
    // used than configured, the window is 0, which still allows one round of attempts in connect.
    const int64_t window = std::max<int64_t>(configuration.getConnectWait() - consumed, 0);
    util::String path;
    const int64_t before = now();
    // The status is not used here: negotiate answers through path, and the fallbacks below decide.
    negotiate(window, path);
    const int64_t after = now();
    {
        // Needed only for the handshake; the engine may live as long as the process.
        util::AutoLock<util::Lock> guard(handshakeProperties_->getLock());
        handshakeProperties_->clear();
    }
    if (heap != nullptr) {
        release_(heap);
    }
    // A negotiated binary that fails the permission check is dropped in favour of the local
    // search.
    if (!path.isEmpty() && !isPermitted(path)) {
        path = util::String();
    }

    if (path.isEmpty()) {
        log_->log(util::Log::INFO, "Agent binary not found. Looking for latest local agent binary.");
        // Forgets the collector's file name, so the local search uses the name built from
        // libraryName_.
        libraryFileName_ = util::String();
        path = storage_->findLatestAgent(getLibraryFileName(), getPlatform());
        if (!path.isEmpty() && !isPermitted(path)) {
            path = util::String();
        }
        if (!path.isEmpty()) {
            log_->log(util::Log::INFO, "Latest agent binary found is %s", path.c_str());
        }
    }

    if (path.isEmpty()) {
        log_->log(util::Log::SEVERE, "No valid agent binary found!");
        return STATUS_NO_BINARY;
    }
    // The agent is told the whole wait spent before it: the negotiation time plus what the outer
    // loader used.
    const int status = loadAgentLibrary(path, (after - before) + consumed, callback, handOver);
    if (status == 0) {
        // Only a successful load is remembered as the last used binary.
        stateFiles_->persistAgentPath(lastUsedAgentFile(), path);
    }
    return status;
}

bool Bootstrap::isPermitted(const util::String& path) { return storage_->checkBinaryPermissions(path) == 0; }

void* Bootstrap::preallocateHeap() {
    void* kept = nullptr;
    // Tries HEAP_START, then HEAP_STEP less each time, down to 0. At the first size that
    // allocates, the probe is freed and size - HEAP_SPARE is kept; if that smaller allocation
    // fails, the loop goes on with smaller sizes.
    for (size_t size = HEAP_START; kept == nullptr && size > 0; size = size > HEAP_STEP ? size - HEAP_STEP : 0) {
        void* probe = allocate_(size);
        if (probe == nullptr) {
            continue;
        }
        release_(probe);
        kept = allocate_(size - HEAP_SPARE);
        if (kept != nullptr) {
            log_->log(util::Log::INFO, "Preallocated %luMB of continuous heap",
                      static_cast<unsigned long>(size / MIB - HEAP_SPARE / MIB));
        }
    }
    if (kept == nullptr) {
        log_->log(util::Log::WARNING, "Preallocation of heap failed");
    }
    return kept;
}

int Bootstrap::loadAgentLibrary(const util::String& path, int64_t consumedMicros,
                                UnisentryPreparationCallback callback, UnisentryHandOver* handOver) {
    // The callback runs before the library is loaded, so the configuration is prepared before any
    // agent code runs.
    if (unisentry_) {
        debug("Preparing configuration for Unisentry");
        if (callback != nullptr) {
            UnisentryPreparationContext context{log_.get(), verbose_, endpointUrls_, configuration_, handOver};
            callback(context);
        } else {
            log_->log(util::Log::WARNING,
                      "No callback for preparing Unisentry configuration passed in for technology type %i",
                      technology_);
        }
    }
    log_->log(util::Log::INFO, "Start loading local agent binary");
    if (path.isEmpty()) {
        // An empty name opens the host program itself, which is no agent.
        log_->log(util::Log::SEVERE, "Failed to load agent binary %s", path.c_str());
        return STATUS_NO_BINARY;
    }
    apr_dso_handle_t* handle = nullptr;
    const apr_status_t status = apr_dso_load(&handle, path.c_str(), pool_);
    // Kept even on failure so that describeLoadError can add the loader's own message.
    lastLoader_ = handle;
    if (status != APR_SUCCESS) {
        log_->log(util::Log::SEVERE, "Failed to load agent binary %s", path.c_str());
        loadedLibrary_ = nullptr;
        return static_cast<int>(status);
    }
    loadedLibrary_ = handle;
    // Exports are looked up only after loadedLibrary_ is set, because getSymbol reads it.
    this->handOver(path, consumedMicros);
    log_->log(util::Log::INFO, "Successfully loaded agent binary %s", path.c_str());
    return 0;
}

void Bootstrap::handOver(const util::String& path, int64_t consumedMicros) {
    const util::Version version = getBootstrapVersion();
    bool found = false;
    // setBootstrapped2 is tried only for Unisentry, with an empty text; if it is missing,
    // setBootstrapped is tried instead.
    if (unisentry_) {
        SetBootstrapped2* setBootstrapped2 = nullptr;
        if (getSymbol(&setBootstrapped2, "setBootstrapped2") == 0) {
            debug("Setting bootstrapped");
            setBootstrapped2(version.getMajor(), version.getMinor(), version.getRevision(), version.getBuild(), "");
            found = true;
        } else {
            debug("setBootstrapped2 not found - trying setBootstrapped");
        }
    }
    if (!found) {
        SetBootstrapped* setBootstrapped = nullptr;
        if (getSymbol(&setBootstrapped, "setBootstrapped") == 0) {
            debug("Setting bootstrapped");
            setBootstrapped(version.getMajor(), version.getMinor(), version.getRevision(), version.getBuild());
            found = true;
        }
    }
    if (!found) {
        log_->log(util::Log::WARNING, "setBootstrapped not found");
    }

    SetAgentCorePath* setAgentCorePath = nullptr;
    if (getSymbol(&setAgentCorePath, "setAgentCorePath") == 0) {
        debug("Setting agentCorePath");
        setAgentCorePath(path.c_str());
    } else {
        log_->log(util::Log::WARNING, "setAgentCorePath not found");
    }

    SetWaitConsumed* setWaitConsumed = nullptr;
    if (getSymbol(&setWaitConsumed, "setWaitConsumed") == 0) {
        debug("Setting waitConsumed(%lds)", static_cast<long>(consumedMicros / SECOND));
        setWaitConsumed(consumedMicros);
    } else {
        log_->log(util::Log::WARNING, "setWaitConsumed not found");
    }
}

int Bootstrap::getSymbol(void** function, const char* name) {
    *function = nullptr;
    debug("Getting symbol '%s'", name);
    // Without a loaded library, every lookup answers APR_ESYMNOTFOUND and leaves the function
    // null.
    if (loadedLibrary_ == nullptr) {
        return static_cast<int>(APR_ESYMNOTFOUND);
    }
    apr_dso_handle_sym_t symbol = nullptr;
    const apr_status_t status = apr_dso_sym(&symbol, loadedLibrary_, name);
    if (status != APR_SUCCESS) {
        return static_cast<int>(status);
    }
    *function = reinterpret_cast<void*>(symbol);
    return 0;
}

int Bootstrap::unloadAgent() {
    apr_status_t status = APR_SUCCESS;
    // A Java agent is never unloaded, in line with the destructor keeping the pool and APR for
    // Java.
    if (technology_ == AgentStateFiles::TECHNOLOGY_JAVA) {
        debug("Not unloading of the agent");
    } else {
        debug("Unloading the agent");
        if (loadedLibrary_ != nullptr) {
            status = apr_dso_unload(loadedLibrary_);
            if (status == APR_SUCCESS) {
                // On failure the handle stays set, so a later call can try again.
                loadedLibrary_ = nullptr;
            }
        }
    }
    lastLoader_ = nullptr;
    return static_cast<int>(status);
}

util::String Bootstrap::describeLoadError(int status) const {
    util::String text;
    // Gives the status text, then " - " and the loader's message when a load was tried; with
    // status 0 only " - " and the loader text remain.
    if (status != 0) {
        text = statusText(status);
    }
    if (lastLoader_ != nullptr) {
        char buffer[1024];
        buffer[0] = '\0';
        const char* loaderText = apr_dso_error(lastLoader_, buffer, sizeof(buffer));
        text.append(" - ").append(loaderText != nullptr ? loaderText : "No Error");
    }
    return text;
}

// ---- set-up ----

void Bootstrap::prepare(int technology, agent::Configuration& configuration, const util::String& libraryName,
                        const util::String& addInfo) {
    // configuration_ must be set first, because openBootstrapLog reads it.
    configuration_ = &configuration;
    technology_ = technology;
    libraryName_ = libraryName;
    addInfo_ = addInfo;

    openBootstrapLog();
    // verbose_ is set only after the log is opened, so debug() stays silent until then.
    verbose_ = configuration.getDebugFlags().debugBootstrapNative;
    log_->log(util::Log::INFO, "%s Bootstrap Agent %s", MAKER, ownVersion_.toString().c_str());
    debug("%s: load agent (libName: '%s', techType: %d, addInfo: '%s')", "loadAgent", libraryName_.c_str(),
          technology_, addInfo_.c_str());
    debug("%s: configuration (config file path: '%s', agent name: '%s')", "loadAgent",
          configuration.getConfDirectory(pool_).c_str(), configuration.getAgentName().c_str());

    agentLibraryPath_ = configuration.getAgentLibraryPath(pool_);
    // The storage comes before the state files, which need its storage root.
    storage_.reset(new AgentStorage(log_.get(), verbose_, configuration, pool_));
    stateFiles_.reset(new AgentStateFiles(log_.get(), verbose_, storage_->getStorageRoot(),
                                          configuration.getConfDirectory(pool_)));
    // The candidates start from the URLs persisted by an earlier run plus the collector forms;
    // requestAgent replaces them when new URLs arrive.
    endpointUrls_ = buildEndpointCandidates(stateFiles_->readPersistedEndpointUrls(endpointsFile()));

    // If openBootstrapLog opened no file, the log goes to <storage
    // root>/log/bx_<name>_bootstrap.log, where '[' becomes '_' and ']' is dropped: agent "web[1]"
    // gives bx_web_1_bootstrap.log.
    if (!log_->isFileOpen() && configuration.getFileLogLevel() != util::Log::NONE &&
        !storage_->getStorageRoot().isEmpty()) {
        util::String name = configuration.getAgentName();
        name.replaceAll("[", "_");
        name.replaceAll("]", "");
        const util::String path = storage_->getStorageRoot() + "/log" + "/bx_" + name + "_bootstrap.log";
        log_->setLogFile(configuration.getDebugFlags().debugLogAgingNative, path,
                         static_cast<uint64_t>(configuration.getLogFileSize()), false, true);
        log_->checkFile();
    }
    log_->log(util::Log::INFO, "Log file is %s", log_->isFileOpen() ? log_->getFileName().c_str() : "disabled");

    // The configuration's CA file is applied without counting as explicit: caFileSet_ is cleared
    // again, so only a caller's setCaFile keeps it from being applied on the next prepare.
    if (!caFileSet_ && !configuration.getSslCaFile().isEmpty()) {
        setCaFile(configuration.getSslCaFile());
        caFileSet_ = false;
    }
}

void Bootstrap::openBootstrapLog() {
    agent::Configuration& c = *configuration_;
    if (c.getFileLogLevel() != util::Log::NONE) {
        util::String name;
        const util::String& option = c.getLogFile();
        if (!option.isEmpty()) {
            const std::string text(option.c_str());
            const size_t dot = text.rfind('.');
            const size_t slash = text.rfind('/');
            // The suffix goes before the last extension only when that dot is in the file name:
            // /var/log/agent.log gives /var/log/agent_bootstrap.log, but /var/log.d/agent gives
            // /var/log.d/agent_bootstrap.
            if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
                name = (text + "_bootstrap").c_str();
            } else {
                name = (text.substr(0, dot) + "_bootstrap" + text.substr(dot)).c_str();
            }
        } else {
            util::String agent = c.getAgentName();
            agent.replaceAll("[", "_");
            agent.replaceAll("]", "");
            name = c.getLogDirectory(pool_) + "/bx_" + agent + "_bootstrap.log";
        }
        if (log_->setLogFile(c.getDebugFlags().debugLogAgingNative, name, static_cast<uint64_t>(c.getLogFileSize()),
                             false, true) == APR_SUCCESS) {
            log_->checkFile();
        }
    }
    // The levels are set even when no file was opened, so console output still follows the
    // configuration.
    log_->setLevel(c.getFileLogLevel());
    log_->setConsoleLevel(c.getConsoleLogLevel());
}

util::String Bootstrap::getPlatform() const { return util::formatPlatformString(osKind_, architectureKind_, bits_); }

util::String Bootstrap::getLibraryFileName() const {
    // A file name sent by the collector wins; otherwise the name is the platform prefix,
    // libraryName_, a dot and the platform extension for osKind_.
    if (!libraryFileName_.isEmpty()) {
        return libraryFileName_;
    }
    return util::String(util::getLibraryPrefix(osKind_)) + libraryName_ + "." + util::getLibraryExtension(osKind_);
}

util::String Bootstrap::lastUsedAgentFile() const {
    return stateFiles_->getLastUsedAgentFile(technology_, libraryName_, getPlatform(), configuration_->getAgentName());
}

util::String Bootstrap::endpointsFile() const { return stateFiles_->getEndpointsFile(configuration_->getAgentName()); }

void Bootstrap::debug(const char* format, ...) {
    // Nothing is formatted unless verbose_ is on and a log exists.
    if (!verbose_ || !log_) {
        return;
    }
    va_list args;
    va_start(args, format);
    log_->vlog(util::Log::DEBUG, format, args);
    va_end(args);
}

util::String Bootstrap::statusText(int status) { return util::aprErrorString(static_cast<apr_status_t>(status)); }

// ---- endpoint candidates ----

util::ArrayList<util::String> Bootstrap::buildEndpointCandidates(const util::ArrayList<util::String>& received) {
    // Four URL forms per collector host, TLS and plain on four ports; each is kept only if
    // EndpointUrl::isValid accepts it.
    static const char* const forms[] = {"https://%s:8043/communication", "http://%s:8042/communication",
                                        "https://%s:8041/communication", "http://%s:8040/communication"};
    util::ArrayList<util::String> candidates(16);
    // Received URLs come first, so they keep their place ahead of the URLs derived from the
    // collectors.
    for (const util::String& url : received) {
        candidates.add(url);
    }
    if (configuration_ != nullptr) {
        for (const agent::Configuration::CollectorGroup& group : configuration_->getCollectorGroups()) {
            for (const agent::EndPoint& point : group) {
                util::String host = point.getHost();
                // An IPv6 address needs its brackets inside a URL.
                if (std::string(host.c_str()).find(':') != std::string::npos && host.c_str()[0] != '[') {
                    // Example: ::1 becomes [::1]; a host already in brackets is left as it is.
                    host = util::String("[") + host + "]";
                }
                for (const char* form : forms) {
                    util::String url;
                    url.format(form, host.c_str());
                    if (EndpointUrl::isValid(url)) {
                        candidates.add(url);
                    }
                }
            }
        }
    }
    removeDuplicates(candidates);
    return candidates;
}

void Bootstrap::removeDuplicates(util::ArrayList<util::String>& list) {
    // Keeps the first occurrence of each URL in order: [a, b, a, c, b] becomes [a, b, c]. i
    // advances only when nothing was removed, because a removal shifts the next element into
    // position i.
    size_t i = 0;
    while (i < list.size()) {
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j) {
            seen = list[j] == list[i];
        }
        if (seen) {
            list.removeAt(i);
        } else {
            ++i;
        }
    }
}

// ---- negotiation ----

int Bootstrap::negotiate(int64_t windowMicros, util::String& path) {
    // path is cleared first, so any step that fails leaves it empty.
    path = util::String();
    const int status = connect(windowMicros);
    util::Version version(0, 0, 0, 0);
    // requestAgent runs only after a successful connect and handshake; otherwise version stays
    // 0.0.0.0.
    if (status == 0 && handshake()) {
        requestAgent(version);
    }
    // A zero version, whether the collector asked for it or a step failed, means the last used
    // binary.
    if (version != util::Version(0, 0, 0, 0)) {
        log_->log(util::Log::INFO, "Checking availability of requested agent binary %s with version %s",
                  getPlatform().c_str(), version.toString().c_str());
        provideAgentVersion(path, version);
    } else {
        log_->log(util::Log::INFO, "Checking availability of binary of last used version of agent %s (%s)",
                  configuration_->getAgentName().c_str(), getPlatform().c_str());
        useLastUsedAgent(path);
    }
    // The connection is closed on every path, after provideAgentVersion or useLastUsedAgent has
    // given the collector its last answer.
    closeConnection();
    return status;
}

int Bootstrap::connect(int64_t windowMicros) {
    agent::Configuration& c = *configuration_;
    // An existing connection object is closed and reused; host and port are set on it for each
    // attempt below.
    if (connection_) {
        connection_->close();
    } else {
        connection_.reset(new util::SocketConnection(log_.get(), c.getCurrentCollector().getHost().c_str(),
                                                     static_cast<uint16_t>(c.getCurrentCollector().getPort()),
                                                     c.getSocketTimeout(), c.getConnectionTimeout(),
                                                     OUTPUT_BUFFER_SIZE));
    }
    connection_->setCcsid(util::Connection::CCSID_ASCII);
    const int64_t window = std::max<int64_t>(windowMicros, 0);
    const int64_t deadline = now() + window;
    log_->log(util::Log::INFO, "Trying to connect to Collector for up to %ld seconds",
              static_cast<long>(window / SECOND));
    int32_t kind = util::SocketConnection::KIND_PLAIN;
    if (c.isUseSsl()) {
        kind = util::SocketConnection::KIND_TLS;
    } else if (c.isUseHttp()) {
        kind = util::SocketConnection::KIND_HTTP_TUNNEL;
    }
    int status = STATUS_BUSY;
    bool first = true;
    // The first round runs even with an empty window; later rounds run only until the deadline.
    while (first || now() < deadline) {
        first = false;
        // One attempt per collector in each round, since nextCollector moves on after every
        // failure; a collector count of 0 still gives one attempt.
        const size_t count = std::max<size_t>(c.getCollectorCount(), 1);
        for (size_t attempt = 0; attempt < count; ++attempt) {
            const int64_t left = deadline - now();
            if (attempt > 0 && left <= 0) {
                break;
            }
            // The window bounds every attempt; a time-out of 0 would be none at all.
            int64_t timeout = c.getConnectionTimeout() > 0 ? std::min(c.getConnectionTimeout(), left) : left;
            // Example: a connection time-out of 10 s with 3 s left gives 3 s, then raised to
            // MIN_CONNECT_TIMEOUT if that is longer.
            timeout = std::max(timeout, MIN_CONNECT_TIMEOUT);
            const agent::EndPoint& point = c.getCurrentCollector();
            connection_->setHost(point.getHost().c_str());
            connection_->setPort(static_cast<uint16_t>(point.getPort()));
            connection_->setConnectTimeout(timeout);
            try {
                // connector_, when set, is called instead of the real connect.
                if (connector_) {
                    connector_(*connection_, kind);
                } else {
                    connection_->connect(kind, sslContext_, util::SocketConnection::TYPE_TCP);
                }
                status = 0;
                break;
            } catch (const util::ConnectionError& e) {
                log_->log(util::Log::INFO, "Error connecting: %s", e.what());
                status = e.getCode();
                // A socket whose connect or TLS handshake failed must not stay: the next
                // attempt would find it and "connect" to nothing.
                connection_->close();
                try {
                    c.nextCollector(true);
                } catch (const std::exception&) {
                    // No collector list: the configured collector stays current.
                }
            }
        }
        // Success ends the rounds; STATUS_HASH_MISMATCH ends them too, without a pause.
        if (status == 0 || status == STATUS_HASH_MISMATCH) {
            break;
        }
        // A refused connection waits REFUSED_PAUSE and any other error ERROR_PAUSE, never past the
        // deadline.
        const int64_t pause = status == STATUS_REFUSED ? REFUSED_PAUSE : ERROR_PAUSE;
        const int64_t left = deadline - now();
        if (left <= 0) {
            break;
        }
        sleep_(std::min(pause, left));
    }
    if (status != 0) {
        log_->log(util::Log::SEVERE, "Unable to connect to Server/Collector. Last error was: %s",
                  statusText(status).c_str());
        log_->log(util::Log::WARNING, "Unable to register with Server/Collector %s:%i",
                  c.getCurrentCollector().getHost().c_str(), static_cast<int>(c.getCurrentCollector().getPort()));
    } else {
        log_->log(util::Log::INFO, "Connected to Collector %s:%i", c.getCurrentCollector().getHost().c_str(),
                  static_cast<int>(c.getCurrentCollector().getPort()));
    }
    return status;
}

util::String Bootstrap::hostName() {
    char buffer[HOST_NAME_SIZE];
    buffer[0] = '\0';
    // A failed lookup gives "unknown"; otherwise the last byte is forced to NUL in case the name
    // filled the buffer.
    if (calls_.gethostname(buffer, static_cast<int>(HOST_NAME_SIZE), pool_) != APR_SUCCESS) {
        return util::String("unknown");
    }
    buffer[HOST_NAME_SIZE - 1] = '\0';
    return util::String(buffer);
}

void Bootstrap::fillHandshakeProperties() {
    util::Properties& p = *handshakeProperties_;
    p.clear();
    char buffer[256];
    const auto put = [&p, &buffer](const char* key) {
        // An empty buffer means the lookup gave nothing, so "Unknown" is sent instead of an empty
        // value.
        p.setProperty(key, buffer[0] != '\0' ? util::String(buffer) : util::String("Unknown"));
    };
    buffer[0] = '\0';
    // The one processor count is sent under both processor keys.
    util::getProcessorCount(buffer, sizeof(buffer), 0);
    put("runtime.processors");
    put("runtime.logical.processors");
    buffer[0] = '\0';
    util::getOsArchitecture(buffer, sizeof(buffer));
    put("os.arch");
    buffer[0] = '\0';
    util::getOsName(buffer, sizeof(buffer));
    put("os.name");
    buffer[0] = '\0';
    util::getPhysicalMemory(buffer, sizeof(buffer));
    put("runtime.maxmemory");
    buffer[0] = '\0';
    util::getOsVersion(buffer, sizeof(buffer));
    put("os.version");
    p.setProperty("agent.host", hostName());
    const util::String distribution = util::getOsDistribution();
    p.setProperty("os.distribution", distribution.isEmpty() ? util::String("Unknown") : distribution);
    const util::String libc = util::getLibcVersion();
    p.setProperty("os.libc", libc.isEmpty() ? util::String("Unknown") : libc);
    const util::String cpu = util::getCpuDescription();
    p.setProperty("host.cpu", cpu.isEmpty() ? util::String("Unknown") : cpu);
}

// Protocol order: the handshake code and own version, then the collector's version; the charset
// name, then the collector's CCSID; then agent name, host, pid and, for newer collectors, the
// properties; last the collector's acceptance.
bool Bootstrap::handshake() {
    util::SocketConnection& c = *connection_;
    try {
        c.writeInt(HANDSHAKE_BOOTSTRAP);
        c.writeInt(ownVersion_.getMajor());
        c.writeInt(ownVersion_.getMinor());
        c.writeInt(ownVersion_.getRevision());
        c.writeInt(ownVersion_.getBuild());
        c.flush();
        const int32_t major = c.readInt();
        const int32_t minor = c.readInt();
        const int32_t revision = c.readInt();
        const int32_t build = c.readInt();
        collectorVersion_ = util::Version(major, minor, revision, build);
        debug("Collector is version %s", collectorVersion_.toString().c_str());

        const char* charset = calls_.charsetName();
        if (charset == nullptr || *charset == '\0') {
            log_->log(util::Log::WARNING, "Could not determine charset");
            charset = "";
        }
        c.writeASCIIString(charset);
        c.flush();
        // From here on the connection uses the CCSID the collector answered.
        c.setCcsid(static_cast<uint16_t>(c.readShort()));

        c.writeString(configuration_->getAgentName().c_str());
        c.writeString(hostName().c_str());
        c.writeInt(static_cast<int32_t>(calls_.getpid()));
        // Collectors older than VERSION_PROPERTIES expect neither the property count nor the
        // entries.
        if (!(collectorVersion_ < VERSION_PROPERTIES)) {
            fillHandshakeProperties();
            // The lock is held while the properties are counted and sent, so the count matches the
            // entries written.
            util::AutoLock<util::Lock> guard(handshakeProperties_->getLock());
            c.writeInt(static_cast<int32_t>(handshakeProperties_->size()));
            for (util::Properties::Entry& entry : *handshakeProperties_) {
                debug("Sending property '%s'='%s'", entry.key.c_str(), entry.value.c_str());
                c.writeString(entry.key.c_str());
                c.writeString(entry.value.c_str());
            }
        }
        c.flush();
        const int32_t answer = c.readInt();
        if (answer != RESPONSE_OK) {
            log_->log(util::Log::SEVERE, "Collector declined service with %i", answer);
            return false;
        }
        log_->log(util::Log::INFO, "Handshake with Collector (%s) successful", collectorVersion_.toString().c_str());
        return true;
    } catch (const util::ConnectionError& e) {
        log_->log(util::Log::SEVERE, "Connection error: %s", e.what());
        // The collector version is reset, so no later version test uses a partial handshake.
        collectorVersion_ = util::Version(0, 0, 0, 0);
        return false;
    }
}

util::ArrayList<util::String> Bootstrap::readEndpointUrls() {
    util::SocketConnection& c = *connection_;
    util::ArrayList<util::String> urls(16);
    // The count is a signed 16-bit value; a negative one means nothing more is read.
    const int16_t count = c.readShort();
    if (count < 0) {
        log_->log(util::Log::WARNING, "Collector sent an endpoint URL count of %d - reading none",
                  static_cast<int>(count));
        return urls;
    }
    if (static_cast<size_t>(count) > MAX_ENDPOINT_URLS) {
        log_->log(util::Log::WARNING, "Collector sent %d endpoint URLs - using the first %lu", static_cast<int>(count),
                  static_cast<unsigned long>(MAX_ENDPOINT_URLS));
    }
    for (int16_t i = 0; i < count; ++i) {
        util::String url;
        c.readString(url);
        // Strings past MAX_ENDPOINT_URLS are still read, so the stream stays aligned for what
        // follows, but they are dropped.
        if (static_cast<size_t>(i) >= MAX_ENDPOINT_URLS) {
            continue;
        }
        // URLs are written to the log only in masked form.
        const util::String masked = EndpointUrl::maskForLog(url);
        if (!EndpointUrl::isValid(url)) {
            log_->log(util::Log::WARNING, "Ignoring invalid endpoint URL: %s", masked.c_str());
            continue;
        }
        debug("Received endpoint URL: %s", masked.c_str());
        urls.add(url);
    }
    return urls;
}

size_t Bootstrap::probeEndpoints(const util::ArrayList<util::String>& candidates) {
    size_t reachable = 0;
    try {
        // Any exception is logged, and the count reached so far is answered.
        util::UrlAvailability probe(util::String(), caFile_, verbose_, log_.get());
        const std::map<std::string, util::UrlAvailability::Status> result = probe.check(candidates, probeLimit_);
        for (const auto& entry : result) {
            debug("%s %s", EndpointUrl::maskForLog(util::String(entry.first.c_str())).c_str(),
                  util::UrlAvailability::statusName(entry.second));
            if (entry.second == util::UrlAvailability::OK) {
                ++reachable;
            }
        }
    } catch (const std::exception& e) {
        log_->log(util::Log::WARNING, "Exception checking endpoint URL availability: %s", e.what());
    }
    debug("Endpoint URLs reachable: %lu/%lu", static_cast<unsigned long>(reachable),
          static_cast<unsigned long>(candidates.size()));
    return reachable;
}

// Protocol order: platform bytes and addInfo; acceptance; the Unisentry wish and URLs; the
// reachability exchange; the version; the file name; the hash length, parity and bytes.
bool Bootstrap::requestAgent(util::Version& version) {
    util::SocketConnection& c = *connection_;
    version = util::Version(0, 0, 0, 0);
    expectedHash_.reset();
    try {
        c.putByte(static_cast<uint8_t>(osKind_));
        c.putByte(static_cast<uint8_t>(architectureKind_));
        c.putByte(static_cast<uint8_t>(bits_));
        // Only the low byte of the technology code is sent.
        c.putByte(static_cast<uint8_t>(technology_ & 0xFF));
        c.writeString(addInfo_.c_str());
        c.flush();
        if (c.readInt() != RESPONSE_OK) {
            log_->log(util::Log::SEVERE, "Server/Collector is unable to send requested Agent");
            return false;
        }
        if (!(collectorVersion_ < VERSION_UNISENTRY)) {
            const bool wanted = c.readBool();
            // unisentry_ first takes the collector's wish; from VERSION_REACHABILITY on, the
            // collector's final answer below replaces it.
            unisentry_ = wanted;
            debug("Wanting to bootstrap to Unisentry: %s", trueFalse(wanted));
            size_t reachable = 0;
            if (wanted) {
                const util::ArrayList<util::String> received = readEndpointUrls();
                // The URLs are persisted before probing, so a later run has them without the
                // collector.
                stateFiles_->persistEndpointUrls(endpointsFile(), received);
                endpointUrls_ = buildEndpointCandidates(received);
                reachable = probeEndpoints(endpointUrls_);
            }
            if (!(collectorVersion_ < VERSION_REACHABILITY)) {
                // The collector learns whether any candidate answered OK and then decides; it may
                // still choose Unisentry when none is reachable.
                c.writeBool(reachable > 0);
                c.flush();
                unisentry_ = c.readBool();
                debug("Going to bootstrap to Unisentry: %s", trueFalse(unisentry_));
                if (wanted && reachable == 0) {
                    if (unisentry_) {
                        log_->log(util::Log::WARNING,
                                  "Server/Collector forcing us to Unisentry, although no endpoint URL is reachable");
                    } else {
                        log_->log(util::Log::INFO,
                                  "No Unisentry endpoints reachable. Proceeding to boot a classic agent, as decided "
                                  "by the server/collector.");
                    }
                }
            }
        }
        const int32_t major = c.readInt();
        const int32_t minor = c.readInt();
        const int32_t revision = c.readInt();
        const int32_t build = c.readInt();
        const util::Version requested(major, minor, revision, build);
        util::String fileName;
        if (!(collectorVersion_ < VERSION_UNISENTRY)) {
            c.readString(fileName);
            debug("Received fileName: %s", fileName.c_str());
        }

        const int32_t length = c.readInt();
        const uint32_t parity = static_cast<uint32_t>(c.readInt());
        // The length must arrive with its XOR against BIN_PARITY_MASK; with a bad parity no hash
        // bytes are read and no hash is kept.
        if (parity != (static_cast<uint32_t>(length) ^ util::Connection::BIN_PARITY_MASK)) {
            log_->log(util::Log::SEVERE, "Agent hash value is invalid (bad parity)");
        } else if (length > MAX_HASH_READ) {
            // Cannot be an MD5; its bytes are not worth reading.
            log_->log(util::Log::SEVERE, "Agent hash value is invalid (size: %d)", static_cast<int>(length));
            c.close();
            return false;
        } else if (length > 0) {
            std::unique_ptr<util::Bin> hash(new util::Bin(static_cast<unsigned>(length), 0));
            hash->setLength(static_cast<unsigned>(length));
            c.receiveExact(hash->getData(), static_cast<size_t>(length), false);
            util::String hex;
            hash->toHexString(hex, static_cast<unsigned>(length));
            debug("Agent hash value received (size: %d, hash: %s)", static_cast<int>(length), hex.c_str());
            // A hash whose length is not HASH_SIZE is read, keeping the stream aligned, but not
            // kept, so no download can follow.
            if (length != HASH_SIZE) {
                log_->log(util::Log::SEVERE, "Agent hash value is invalid (size: %d, hash: %s)",
                          static_cast<int>(length), hex.c_str());
            } else {
                expectedHash_ = std::move(hash);
            }
        }

        // A file name counts only with a non-zero version. A name that is not plain ends the
        // request with version 0, so the last used binary is looked up instead.
        if (requested != util::Version(0, 0, 0, 0) && !fileName.isEmpty()) {
            if (!AgentStorage::isPlainFileName(fileName)) {
                log_->log(util::Log::SEVERE, "Collector sent an unusable agent file name: %s", fileName.c_str());
                expectedHash_.reset();
                return false;
            }
            libraryFileName_ = fileName;
        }
        version = requested;
        if (version == util::Version(0, 0, 0, 0)) {
            log_->log(util::Log::INFO, "Collector requests to use last used agent version");
        } else if (!expectedHash_) {
            log_->log(util::Log::INFO, "Collector requests to use agent version %s", version.toString().c_str());
        } else {
            util::String hex;
            expectedHash_->toHexString(hex, HASH_SIZE);
            log_->log(util::Log::INFO, "Collector requests to use agent version %s (hash: %s)",
                      version.toString().c_str(), hex.c_str());
        }
        return true;
    } catch (const util::ConnectionError& e) {
        log_->log(util::Log::SEVERE, "Connection error: %s", e.what());
        version = util::Version(0, 0, 0, 0);
        return false;
    }
}

void Bootstrap::sendResponseOk() {
    // Writes only on a live connection; after readBinary or requestAgent closed it, nothing is
    // written.
    if (connection_ && connection_->isConnected()) {
        connection_->writeInt(RESPONSE_OK);
        connection_->flush();
    }
}

// Every branch that fetches nothing answers RESPONSE_OK first; fetchAgent answers on its own
// paths.
void Bootstrap::provideAgentVersion(util::String& path, const util::Version& version) {
    try {
        // An empty path means the name was refused; the collector is still answered, and
        // loadAgent's local search follows.
        path = storage_->getAgentPath(version, unisentry_, getLibraryFileName(), osKind_, architectureKind_, bits_);
        debug("Calculated agent path is %s", path.c_str());
        if (path.isEmpty()) {
            sendResponseOk();
            return;
        }
        // An existing binary with the expected hash, or merely readable when there is no hash, is
        // used without a download.
        if (storage_->isUsable(path, expectedHash_.get()) == 0) {
            sendResponseOk();
            return;
        }
        if (!expectedHash_) {
            // Nothing is fetched that cannot be checked.
            log_->log(util::Log::WARNING, "No valid hash for agent binary %s - not downloading", path.c_str());
            sendResponseOk();
            path = util::String();
            return;
        }
        if (fetchAgent(path) != 0) {
            path = util::String();
        }
    } catch (const util::ConnectionError& e) {
        log_->log(util::Log::SEVERE, "Connection error: %s", e.what());
        path = util::String();
    }
}

void Bootstrap::useLastUsedAgent(util::String& path) {
    try {
        // A failure to answer is only logged, since the last used binary does not need the
        // collector.
        sendResponseOk();
    } catch (const util::ConnectionError& e) {
        log_->log(util::Log::INFO, "Failed to send 'RESPONSE_OK': %s", e.what());
    }
    const util::String file = lastUsedAgentFile();
    path = stateFiles_->readLastUsedAgentPath(file);
    if (path.isEmpty()) {
        log_->log(util::Log::INFO, "Last used agent binary %s not found!", file.c_str());
        return;
    }
    // The kind follows the stored path, so a remembered Unisentry binary is prepared and handed
    // over as one.
    unisentry_ = AgentStorage::isUnisentryPath(path);
}

int Bootstrap::fetchAgent(const util::String& path) {
    if (path.isEmpty()) {
        return STATUS_NO_BINARY;
    }
    debug("Try to fetch agent binary: %s", path.c_str());
    // The directories are made first, because the lock file lives beside the binary.
    int status = storage_->makeParentDirectories(path);
    if (status != 0) {
        log_->log(util::Log::SEVERE, "Error creating path[%s] for Agent library: %s", path.c_str(),
                  statusText(status).c_str());
        sendResponseOk();
        return status;
    }
    const util::String lockFile = path + ".lck";
    // Serialises the processes fetching the same binary; lock waits go through sleep_, as
    // connect's pauses do.
    util::ProcessMutexGuard lock(lockFile);
    lock.setSleepFunction([this](int64_t microseconds) { sleep_(microseconds); });
    // Up to LOCK_TRIES attempts LOCK_INTERVAL apart; lock diagnostics are logged only with
    // verbose_.
    status = lock.acquire(LOCK_TRIES, LOCK_INTERVAL, verbose_ ? log_.get() : nullptr);
    if (status != 0) {
        sendResponseOk();
        // Without the lock, the lock holder may already have stored the binary; if so it is used.
        if (storage_->isUsable(path, expectedHash_.get()) == 0) {
            status = 0;
        } else {
            log_->log(util::Log::WARNING, "Could not acquire interprocess lock %s in %ld seconds", lockFile.c_str(),
                      static_cast<long>(LOCK_TRIES * LOCK_INTERVAL / SECOND));
        }
    } else {
        log_->log(util::Log::INFO, "Interprocess lock acquired for %s", path.c_str());
        status = download(path);
    }
    if (status == 0) {
        log_->log(util::Log::INFO, "Fetching agent binary succeeded for %s", path.c_str());
    } else {
        log_->log(util::Log::SEVERE, "Error fetching agent binary for %s: %s", path.c_str(),
                  statusText(status).c_str());
    }
    lock.release();
    return status;
}

std::unique_ptr<util::Bin> Bootstrap::readBinary(int& status) {
    util::SocketConnection& c = *connection_;
    // Length and parity are read before any check; a refusal closes the connection, so later
    // writes such as sendResponseOk do nothing.
    const int32_t length = c.readInt();
    const uint32_t parity = static_cast<uint32_t>(c.readInt());
    status = 0;
    if (parity != (static_cast<uint32_t>(length) ^ util::Connection::BIN_PARITY_MASK)) {
        log_->log(util::Log::SEVERE, "Agent binary refused: bad parity");
        status = STATUS_DOWNLOAD_FAILED;
    } else if (length <= 0) {
        log_->log(util::Log::SEVERE, "Agent binary refused: length %d", static_cast<int>(length));
        status = STATUS_DOWNLOAD_FAILED;
    } else if (length > MAX_BINARY_SIZE) {
        log_->log(util::Log::SEVERE, "Agent binary refused: %d bytes is more than the %ld allowed",
                  static_cast<int>(length), static_cast<long>(MAX_BINARY_SIZE));
        status = STATUS_DOWNLOAD_FAILED;
    }
    if (status != 0) {
        // What follows in the stream is not to be trusted: the conversation ends here.
        c.close();
        return nullptr;
    }
    std::unique_ptr<util::Bin> binary(new util::Bin(static_cast<unsigned>(length), 0));
    binary->setLength(static_cast<unsigned>(length));
    c.receiveExact(binary->getData(), static_cast<size_t>(length), false);
    return binary;
}

int Bootstrap::download(const util::String& path) {
    try {
        // Checked again under the lock, because another process may have stored the binary
        // meanwhile.
        if (storage_->isUsable(path, expectedHash_.get()) == 0) {
            sendResponseOk();
            return 0;
        }
        if (!expectedHash_) {
            log_->log(util::Log::WARNING, "No valid hash for agent binary %s - not downloading", path.c_str());
            sendResponseOk();
            return STATUS_NO_BINARY;
        }
        log_->log(util::Log::INFO, "Downloading agent for %s from Collector", getPlatform().c_str());
        util::SocketConnection& c = *connection_;
        // Only now is the binary requested; the collector answers with length, parity and bytes.
        c.writeInt(REQUEST_BINARY);
        c.flush();
        int status = 0;
        const std::unique_ptr<util::Bin> binary = readBinary(status);
        if (!binary) {
            return status;
        }
        // Writes under a temporary name, checks the MD5 there and only then replaces the file.
        status = storage_->storeAndVerify(path, expectedHash_.get(), *binary);
        if (status != 0) {
            log_->log(util::Log::SEVERE, "Error storing Agent library: %s", statusText(status).c_str());
        }
        return status;
    } catch (const util::ConnectionError& e) {
        log_->log(util::Log::SEVERE, "Connection error: %s", e.what());
        return STATUS_DOWNLOAD_FAILED;
    } catch (const std::bad_alloc&) {
        log_->log(util::Log::SEVERE, "Connection error: %s", "out of memory for the agent binary");
        closeConnection();
        return STATUS_DOWNLOAD_FAILED;
    }
}
