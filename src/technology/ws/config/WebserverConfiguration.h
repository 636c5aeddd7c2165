#ifndef BX_TECHNOLOGY_WS_CONFIG_WEBSERVERCONFIGURATION_H
#define BX_TECHNOLOGY_WS_CONFIG_WEBSERVERCONFIGURATION_H

#include <apr.h>

#include <cstdint>

#include "technology/php/config/PhpConfig.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/DefaultSensorConfig.h"
#include "technology/ws/config/ScalarAttributes.h"
#include "technology/ws/config/StringListAttribute.h"
#include "technology/ws/config/SubAgentConfiguration.h"
#include "technology/ws/config/SubAgentConfigurationListAttribute.h"
#include "technology/ws/config/UemSensorConfig.h"
#include "technology/ws/config/WSSensorConfig.h"
#include "util/AprPool.h"
#include "util/ArrayList.h"
#include "util/String.h"
#include "util/TimeProvider.h"

namespace util {
class Log;
class Mutex;
class Url;
}  // namespace util

namespace technology {
namespace ws {
namespace config {

class IWebserverConfigurationHost;

// The root of the configuration tree the master agent writes into shared memory: debug flags,
// clock settings, the sub-agent records, the log-level override, the server id and the four
// sensor branches (default, web server, user experience, PHP). Wire form: the collection
// encoding with 14 children in the order the constructor registers them.
//
// Every revision is decoded into a new root; decoding touches nothing outside the root. The
// host then applies what the root carries to the process (apply: the master agent's debug flags,
// then the clock and CPU-time source of the root's own time provider) and binds the root to the
// segment's shared counters (fixup). After that the root is only read, by any number of request
// threads at once, through counted snapshots (SnapshotRef) that hand it out const; it dies with
// its last snapshot.
class WebserverConfiguration : public AttributeCollection {
public:
    static constexpr int CHILD_COUNT = 14;
    static constexpr int DEFAULT_CONSOLE_LOG_LEVEL = 4;
    static constexpr int DEFAULT_FILE_LOG_LEVEL = 4;
    // The length of the shared per-application arrays the host binds.
    static constexpr int SHARED_ARRAY_LENGTH = 1000;

    // log and host may be null and are not owned.
    WebserverConfiguration(util::Log* log, IWebserverConfigurationHost* host);
    WebserverConfiguration(const WebserverConfiguration&) = delete;
    WebserverConfiguration& operator=(const WebserverConfiguration&) = delete;
    ~WebserverConfiguration() override;

    // Decodes only: the collection read, then the default application is re-established. The
    // process-wide debug-flag word and the clock stay as they are until apply.
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;
    // Applies a decoded root to the process: the master agent's debug flags are merged into the
    // process-wide word, then the clock is brought in line with clockMode / clockModeArgument.
    // The host calls it once per revision, after a read that succeeded and before any reader
    // can take a snapshot of the root.
    void apply();

    // Binds the root to the segment's shared cells (any may be null: an unbound counter answers
    // 0) and every application, in list order, to the next of length slots of the three
    // application arrays, starting at the slot the index cell names.
    void fixup(apr_uint32_t* tagIdCounter, apr_uint32_t* applicationIndex, apr_uint32_t* injectionCounters,
               apr_uint32_t* serialNumberCounter, apr_uint32_t* resetMinutes, apr_uint32_t* crashCounters,
               apr_uint32_t* extraCounter, int length);

    // Trace-tag ids, unique across every process of the host: 0 .. 0x7ffffffe, then 0 again;
    // 0 when unbound.
    // The counters are atomics in the segment, so drawing from a shared root is a const read.
    apr_uint32_t nextTagId() const noexcept;
    // Event serial numbers: 1 .. 0x7ffffffe, never 0 (0 means no serial number); 0 when unbound.
    apr_uint32_t nextSerialNumber() const noexcept;
    // The tag-id rule on the extra counter.
    apr_uint32_t nextExtraId() const noexcept;
    bool isBound() const noexcept { return tagIdCounter_ != nullptr && serialNumberCounter_ != nullptr; }

    // The time provider's readings; -1 while it has no timer selected.
    int64_t getTickCount() const;
    int64_t getThreadCpuTime() const;
    int64_t getCurrentTimeNanos() const;
    util::TimeProvider& getTimeProvider() noexcept { return timeProvider_; }
    const util::TimeProvider& getTimeProvider() const noexcept { return timeProvider_; }

    // A copy of the first record with that id, else a default record carrying the id.
    SubAgentConfiguration findSubAgentConfigurationById(apr_int32_t id) const;
    // A copy of the first record with that slave agent id, else a default record (id -1)
    // carrying it.
    SubAgentConfiguration findSubAgentConfigurationBySlaveId(apr_int64_t slaveAgentId) const;
    // Appends a default record with the field set unless one already matches.
    void ensureSubAgentConfigurationById(apr_int32_t id);
    void ensureSubAgentConfigurationBySlaveId(apr_int64_t slaveAgentId);

    // Whether a request for url is captured: never while captureRequests is off; otherwise the
    // first enabled URL pattern matching the path and query decides against
    // excludeListedPatterns, and excludeListedPatterns decides when none matches.
    bool isRequestCaptured(const util::Url& url) const;

    // The host's "removetag" and "compressinjectedresponse" settings (their defaults without a
    // host).
    bool isRemoveTag() const;
    bool isCompressInjectedResponse() const;

    // Has the host write the configuration into the segment, then dumps the root to its log.
    // The host's result; 13 (nothing written) without a host.
    apr_int32_t publish();
    // The host's lock; raises util::IllegalStateException without a host.
    util::Mutex& getHostMutex() const;
    // The host's shared sequence; 0xffffffff without a host.
    apr_uint32_t nextSharedCounter() const;
    // The host's change counter; 0 without a host.
    apr_int32_t getChangeCounter() const;

    // The settings at level fine; nothing when log is null.
    void dump(util::Log* log) const;

    // Switches user-experience monitoring and request capture off and publishes that; once.
    // The root must not be read by other threads meanwhile: its applications are deleted.
    void deactivate();
    bool isDeactivated() const noexcept { return deactivated_; }

    // Steps of apply.
    void applyDebugFlagEntries();
    void applyDebugFlag(const util::ArrayList<WebserverDebugFlagsSpec>& table, const util::String& name,
                        bool value);
    void updateTimeProvider();

    util::Log* getLog() const noexcept { return log_; }
    // The root's own pool: what is allocated from it lives exactly as long as the root.
    apr_pool_t* getPool() const noexcept { return pool_.getPool(); }
    IWebserverConfigurationHost* getHost() const noexcept { return host_; }

private:
    util::AprPool pool_;
    util::Log* log_;
    // Set up by apply only; its readers may run on any number of threads at once (they read
    // what apply left), so the const readers of a shared root may call them.
    mutable util::TimeProvider timeProvider_;
    IWebserverConfigurationHost* host_;
    bool deactivated_;
    volatile apr_uint32_t* tagIdCounter_;
    volatile apr_uint32_t* serialNumberCounter_;
    volatile apr_uint32_t* extraCounter_;

public:
    // The children, in wire order.
    StringListAttribute debugFlags;                            // 1: name=value entries
    IntAttribute clockMode;                                    // 2: timer-kind mask
    IntAttribute clockModeArgument;                            // 3: counter argument
    StringListAttribute reserved4;                             // 4: carried, not read
    StringListAttribute reserved5;                             // 5: carried, not read
    SubAgentConfigurationListAttribute subAgentConfigurations;  // 6
    BoolAttribute overrideLogLevels;                           // 7
    IntAttribute consoleLogLevel;                              // 8
    IntAttribute fileLogLevel;                                 // 9
    DefaultSensorConfig defaultSensorConfig;                   // 10
    WSSensorConfig wsSensorConfig;                             // 11
    UemSensorConfig uemSensorConfig;                           // 12
    php::config::PhpConfig phpConfig;                          // 13
    IntAttribute serverId;                                     // 14
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
