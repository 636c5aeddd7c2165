#ifndef BX_TECHNOLOGY_WS_CONFIG_APPLICATIONCONFIGURATION_H
#define BX_TECHNOLOGY_WS_CONFIG_APPLICATIONCONFIGURATION_H

#include <apr.h>
#include <apr_time.h>

#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/BrowserMatcherListAttribute.h"
#include "technology/ws/config/IpRangeListAttribute.h"
#include "technology/ws/config/JsAgentFeatureMapAttribute.h"
#include "technology/ws/config/ScalarAttributes.h"
#include "technology/ws/config/SharedCounters.h"
#include "technology/ws/config/SpecificInjectionSettingsAttribute.h"
#include "technology/ws/config/StringPatternEx.h"
#include "technology/ws/config/StringPatternListAttribute.h"
#include "util/String.h"

namespace util {
class Log;
}  // namespace util

namespace technology {
namespace ws {
namespace config {

// One user-experience application: which URLs belong to it, whether and how the JavaScript
// agent is injected into its pages, at which rate, for which client addresses, and how its
// mobile crash reports are limited.
//
// Wire form: the collection encoding with 38 children in member order below. The kind and the
// three shared cells are not part of it: the list attribute writes the kind in front of the
// application, and the configuration binds the cells to the shared-memory segment after a read.
//
// The cells are shared by every process of the host and are touched only through APR's 32-bit
// atomics. Everything else is read-only once the snapshot holding the application is shared.
class ApplicationConfiguration : public AttributeCollection {
public:
    static constexpr int CHILD_COUNT = 38;
    // Counter values above this are reset to 0 before use.
    static constexpr apr_uint32_t COUNTER_WRAP = sharedcounters::WRAP_LIMIT;

    // kind: 0, 1 or 2 as the master agent gives it; the default application has kind 1.
    explicit ApplicationConfiguration(int kind);
    // Copies every value, the kind and the cell bindings; the copy's children are its own.
    ApplicationConfiguration(const ApplicationConfiguration& other);
    ApplicationConfiguration& operator=(const ApplicationConfiguration& other);
    ~ApplicationConfiguration() override;

    // The first URL pattern that matches url (skipping auto-detected ones when asked) is copied
    // into matched; false when none matches, matched then unchanged.
    bool findPattern(const util::String& url, StringPatternEx& matched, bool skipAutoDetected) const;
    bool matchesUrl(const util::String& url) const;

    // With excludeListedIps every address applies except the listed ones; without it only the
    // listed ones do. An empty address applies only when listed addresses are excluded.
    bool isIpExcluded(const util::String& clientIp) const;

    // The shared injection counter's next value (0 when unbound), drawn as
    // sharedcounters::nextWrapping draws, so the cycle runs across every process of the host.
    apr_uint32_t nextInjectionCounter();
    // Whether this request falls into the blocked part of the injectionPass/injectionBlock cycle.
    bool isInjectionBlocked();
    // Sets injectionPass/injectionBlock to the reduced fraction of p (thousandths of a percent),
    // restarts the shared counter when bound, and stores p.
    void setInjectionPercentage(int percentage);

    // At most maxMobileCrashesPerMinute reports per wall-clock minute, counted across all
    // processes. Refuses every report while the cells are unbound.
    bool allowMobileCrashReport(util::Log* log);

    // Binds the three cells to element index of the arrays and advances index; nothing when an
    // array is null or index is outside 0 .. length - 1.
    void bindSharedCounters(int& index, apr_uint32_t* injectionCounters, apr_uint32_t* resetMinutes,
                            apr_uint32_t* crashCounters, int length);
    bool isBound() const { return injectionCounter_ != nullptr; }

    // The second '_'-separated piece of agentKey, empty when there is none.
    util::String getAgentKeyPart() const;
    util::String toString() const;
    // The settings at level fine, one aligned line each; nothing when log is null.
    void dump(util::Log* log) const;

    // JavaScript agent init texts, script tag and agent name (see JsAgentInjection).
    util::String getInitConfig(util::Log* log, const JsAgentFeatureMap& features, bool debug,
                               const ApplicationConfiguration* defaultApplication) const;
    util::String getInitCode(util::Log* log, const JsAgentFeatureMap& features, bool debug) const;
    void buildConfigAttribute(util::String& out, const util::String& domain, apr_int64_t requestId,
                              apr_int64_t responseId, const util::String& suffix,
                              const util::String& agentUri, bool omitIds) const;
    util::String getScriptTag(util::Log* log, const util::String& domain, bool debug,
                              apr_int64_t requestId, apr_int64_t responseId,
                              const JsAgentFeatureMap& features, bool omitInitCode,
                              const ApplicationConfiguration* defaultApplication) const;
    void applyInjection(const util::String& mode, const technology::ws::SpecificInjectionSettings& settings,
                        bool flag);
    apr_int32_t agentNameHash(const util::String& mode, bool flag) const;

    // Outside the wire format: 0, 1 or 2; written by the list attribute before the application.
    int kind;

    IntAttribute injectionPass;                              // 1
    IntAttribute injectionBlock;                             // 2
    StringAttribute agentNameInfix;                          // 3
    StringAttribute reserved4;                               // 4
    IpRangeListAttribute ipRanges;                           // 5
    BoolAttribute excludeListedIps;                          // 6
    BoolAttribute reserved7;                                 // 7
    BrowserMatcherListAttribute browserMatchers;             // 8
    StringAttribute agentUri;                                // 9
    StringAttribute debugAgentUri;                           // 10
    StringAttribute configSuffix;                            // 11
    StringAttribute agentNameSeed;                           // 12
    StringAttribute jsAgentName;                             // 13
    StringPatternListAttribute urlPatterns;                  // 14
    BoolAttribute isDefault;                                 // 15
    StringAttribute name;                                    // 16
    StringAttribute encodedName;                             // 17
    BoolAttribute reserved18;                                // 18
    BoolAttribute reserved19;                                // 19
    IntAttribute reserved20;                                 // 20
    IntAttribute captureMobileLifecycles;                    // 21
    IntAttribute captureMobileCrashes;                       // 22
    IntAttribute captureMobileErrors;                        // 23
    IntAttribute maxMobileCrashesPerMinute;                  // 24
    StringAttribute agentKey;                                // 25
    StringAttribute fallbackJsAgentKey;                      // 26
    StringAttribute initCodeKey;                             // 27
    StringAttribute initConfigKey;                           // 28
    BoolAttribute reserved29;                                // 29
    IntAttribute scriptTagMode;                              // 30
    StringAttribute injectionMode;                           // 31
    SpecificInjectionSettingsAttribute injectionSettings;    // 32
    BoolAttribute captureServerSide;                         // 33
    BoolAttribute captureUserSide;                           // 34
    StringAttribute reserved35;                              // 35
    BoolAttribute reserved36;                                // 36
    BoolAttribute reserved37;                                // 37
    IntAttribute injectionPercentage;                        // 38

private:
    void registerChildren();

    volatile apr_uint32_t* injectionCounter_;
    volatile apr_uint32_t* resetMinute_;
    volatile apr_uint32_t* crashCounter_;
};

namespace detail {
// Seam for tests: the crash limiter's clock in microseconds (apr_time_now by default). Null
// restores the default.
using CrashLimiterClock = apr_time_t (*)();
void setCrashLimiterClock(CrashLimiterClock clock) noexcept;
}  // namespace detail

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
