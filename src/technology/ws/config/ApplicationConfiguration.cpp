/*
 * Holds one application's settings as attributes registered with the AttributeCollection base, and
 * makes the per-request decisions that depend on them: which URL pattern matches, whether a client
 * IP is excluded, whether sampling blocks an injection, and whether a mobile crash report fits the
 * per-minute limit. The sampling and crash counters live in arrays shared between processes.
 * bindSharedCounters points an object at one slot of each array; until it is bound, the sampling
 * counter reads 0 and crash reports are refused. Copies keep the same slots as their source. The
 * script-tag, init-code and injection methods hand the work to JsAgentInjection, and
 * detail::setCrashLimiterClock lets the limiter's clock be replaced.
 */
#include "technology/ws/config/ApplicationConfiguration.h"

#include <apr_atomic.h>

#include <atomic>

#include "technology/ws/LogText.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/JsAgentInjection.h"
#include "technology/ws/config/SamplingRatio.h"
#include "util/ArrayList.h"
#include "util/Log.h"

namespace technology {
namespace ws {
namespace config {

namespace {

// Width of the label column in every dump line.
const int DUMP_WIDTH = 30;
// apr_time_now gives microseconds, so dividing by this gives a whole minute number.
const apr_time_t MICROSECONDS_PER_MINUTE = 60000000;

// Held as an atomic so it can be swapped while reports run. Relaxed order is enough because only
// the function pointer itself is read.
std::atomic<detail::CrashLimiterClock> gCrashClock{&apr_time_now};

// The limiter's messages need the "debugrequests" switch and a log taking debug lines.
bool debugRequestsEnabled(util::Log* log) {
    return log != nullptr && technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_REQUESTS) &&
           log->isEnabled(util::Log::DEBUG);
}

// Texts in the dump may come from outside (auto-detected patterns are taken from requests):
// control bytes are escaped so that no text can end a log line and forge another.
util::String printable(const util::String& text) { return escapeForLog(text); }

// An empty pattern shows as "<empty>", so its dump line is not blank.
util::String printableOrEmptyMark(const util::String& text) {
    return text.isEmpty() ? util::String("<empty>") : printable(text);
}

}  // namespace

// With pass 1 and block 0, every request is injected. Mobile crashes are limited to 5 a minute.
// The counter pointers stay null until bindSharedCounters is called.
ApplicationConfiguration::ApplicationConfiguration(int applicationKind)
    : AttributeCollection(),
      kind(applicationKind),
      injectionPass(1),
      injectionBlock(0),
      excludeListedIps(true),
      reserved7(true),
      isDefault(false),
      reserved18(false),
      reserved19(false),
      reserved20(120),
      captureMobileLifecycles(1),
      captureMobileCrashes(1),
      captureMobileErrors(1),
      maxMobileCrashesPerMinute(5),
      reserved29(false),
      scriptTagMode(0),
      injectionMode("auto"),
      captureServerSide(true),
      captureUserSide(false),
      reserved36(false),
      reserved37(false),
      injectionPercentage(FULL_PERCENTAGE),
      injectionCounter_(nullptr),
      resetMinute_(nullptr),
      crashCounter_(nullptr) {
    // The base holds pointers to this object's own members, so every constructor must register
    // them again.
    registerChildren();
}

// The base is built fresh rather than copied, because the other object's registration points at
// its members. The counter pointers are copied, so both objects count in the same shared slots.
ApplicationConfiguration::ApplicationConfiguration(const ApplicationConfiguration& other)
    : AttributeCollection(),
      kind(other.kind),
      injectionPass(other.injectionPass),
      injectionBlock(other.injectionBlock),
      agentNameInfix(other.agentNameInfix),
      reserved4(other.reserved4),
      ipRanges(other.ipRanges),
      excludeListedIps(other.excludeListedIps),
      reserved7(other.reserved7),
      browserMatchers(other.browserMatchers),
      agentUri(other.agentUri),
      debugAgentUri(other.debugAgentUri),
      configSuffix(other.configSuffix),
      agentNameSeed(other.agentNameSeed),
      jsAgentName(other.jsAgentName),
      urlPatterns(other.urlPatterns),
      isDefault(other.isDefault),
      name(other.name),
      encodedName(other.encodedName),
      reserved18(other.reserved18),
      reserved19(other.reserved19),
      reserved20(other.reserved20),
      captureMobileLifecycles(other.captureMobileLifecycles),
      captureMobileCrashes(other.captureMobileCrashes),
      captureMobileErrors(other.captureMobileErrors),
      maxMobileCrashesPerMinute(other.maxMobileCrashesPerMinute),
      agentKey(other.agentKey),
      fallbackJsAgentKey(other.fallbackJsAgentKey),
      initCodeKey(other.initCodeKey),
      initConfigKey(other.initConfigKey),
      reserved29(other.reserved29),
      scriptTagMode(other.scriptTagMode),
      injectionMode(other.injectionMode),
      injectionSettings(other.injectionSettings),
      captureServerSide(other.captureServerSide),
      captureUserSide(other.captureUserSide),
      reserved35(other.reserved35),
      reserved36(other.reserved36),
      reserved37(other.reserved37),
      injectionPercentage(other.injectionPercentage),
      injectionCounter_(other.injectionCounter_),
      resetMinute_(other.resetMinute_),
      crashCounter_(other.crashCounter_) {
    registerChildren();
}

// The base keeps this object's own registration; only values are copied.
ApplicationConfiguration& ApplicationConfiguration::operator=(const ApplicationConfiguration& other) = default;

ApplicationConfiguration::~ApplicationConfiguration() = default;

// Every attribute member is added here; kind and the three counter pointers are not.
void ApplicationConfiguration::registerChildren() {
    add(&injectionPass);
    add(&injectionBlock);
    add(&agentNameInfix);
    add(&reserved4);
    add(&ipRanges);
    add(&excludeListedIps);
    add(&reserved7);
    add(&browserMatchers);
    add(&agentUri);
    add(&debugAgentUri);
    add(&configSuffix);
    add(&agentNameSeed);
    add(&jsAgentName);
    add(&urlPatterns);
    add(&isDefault);
    add(&name);
    add(&encodedName);
    add(&reserved18);
    add(&reserved19);
    add(&reserved20);
    add(&captureMobileLifecycles);
    add(&captureMobileCrashes);
    add(&captureMobileErrors);
    add(&maxMobileCrashesPerMinute);
    add(&agentKey);
    add(&fallbackJsAgentKey);
    add(&initCodeKey);
    add(&initConfigKey);
    add(&reserved29);
    add(&scriptTagMode);
    add(&injectionMode);
    add(&injectionSettings);
    add(&captureServerSide);
    add(&captureUserSide);
    add(&reserved35);
    add(&reserved36);
    add(&reserved37);
    add(&injectionPercentage);
}

// The first pattern in list order wins and is copied into matched. With skipAutoDetected, only
// patterns that were not auto-detected can match.
bool ApplicationConfiguration::findPattern(const util::String& url, StringPatternEx& matched,
                                           bool skipAutoDetected) const {
    for (const StringPatternEx& pattern : urlPatterns.value) {
        if (skipAutoDetected && pattern.autoDetected) {
            continue;
        }
        if (pattern.matches(url)) {
            matched = pattern;
            return true;
        }
    }
    return false;
}

bool ApplicationConfiguration::matchesUrl(const util::String& url) const {
    StringPatternEx matched;
    return findPattern(url, matched, false);
}

// When excludeListedIps is true, an IP inside any range is excluded and every other IP passes;
// when it is false, the ranges become the only allowed IPs. An empty IP counts as matching no
// range.
bool ApplicationConfiguration::isIpExcluded(const util::String& clientIp) const {
    const bool excludeListed = excludeListedIps.value;
    if (clientIp.isEmpty()) {
        return !excludeListed;
    }
    for (const util::IpRange& range : ipRanges.value) {
        if (range.matches(clientIp)) {
            return excludeListed;
        }
    }
    return !excludeListed;
}

// An unbound object returns 0 on every call.
apr_uint32_t ApplicationConfiguration::nextInjectionCounter() {
    return injectionCounter_ != nullptr ? sharedcounters::nextWrapping(injectionCounter_) : 0;
}

bool ApplicationConfiguration::isInjectionBlocked() {
    const unsigned int cycle = static_cast<unsigned int>(injectionPass.value) +
                               static_cast<unsigned int>(injectionBlock.value);
    // Pass 0 and block 0 make an empty cycle, which never blocks.
    if (cycle == 0) {
        return false;
    }
    return isSampleBlocked(nextInjectionCounter(), injectionPass.value, injectionBlock.value);
}

void ApplicationConfiguration::setInjectionPercentage(int percentage) {
    // reduceSamplingPercentage rewrites the pass/block pair. The shared counter restarts at 0, so
    // every process sharing it begins the new cycle from its start.
    reduceSamplingPercentage(percentage, injectionPass.value, injectionBlock.value);
    if (injectionCounter_ != nullptr) {
        apr_atomic_set32(injectionCounter_, 0);
    }
    injectionPercentage.value = percentage;
}

bool ApplicationConfiguration::allowMobileCrashReport(util::Log* log) {
    if (resetMinute_ == nullptr || crashCounter_ == nullptr) {
        if (debugRequestsEnabled(log)) {
            // Pointers printed as pointers ("%pp" is APR's pointer conversion), not cut to int.
            log->log(util::Log::DEBUG, "mobile crash report: pointers are null! counter=%pp, time=%pp",
                     const_cast<apr_uint32_t*>(crashCounter_), const_cast<apr_uint32_t*>(resetMinute_));
        }
        return false;
    }
    // The minute number counts from the clock's epoch and is cut to 32 bits.
    const apr_uint32_t minute =
        static_cast<apr_uint32_t>(gCrashClock.load(std::memory_order_relaxed)() / MICROSECONDS_PER_MINUTE);
    // For example, with 100 stored and 101 now, the stored minute becomes 101 and the count
    // restarts at 0.
    if (minute > apr_atomic_read32(resetMinute_)) {
        // Two processes crossing the minute may both reset; the count restarts either way.
        apr_atomic_set32(resetMinute_, minute);
        apr_atomic_set32(crashCounter_, 0);
    }
    const apr_uint32_t limit = static_cast<apr_uint32_t>(maxMobileCrashesPerMinute.value);
    // Test and increment as one compare-and-swap, so that concurrent reports from several
    // processes cannot together pass the limit.
    apr_uint32_t count = apr_atomic_read32(crashCounter_);
    // With a limit of 5 and a count of 4, the swap from 4 to 5 passes and returns true; the next
    // caller reads 5 and is refused. When another process changed the count first, seen holds the
    // new value and the loop tries again. A limit of 0 refuses every report.
    while (count < limit) {
        apr_uint32_t seen = apr_atomic_cas32(crashCounter_, count + 1, count);
        if (seen == count) {
            return true;
        }
        count = seen;
    }
    if (debugRequestsEnabled(log)) {
        log->log(util::Log::DEBUG,
                 "mobile crash report won't be attached: timeNow=%d, lastReset=%d, crashCounter=%d, "
                 "maxCrashes=%d",
                 static_cast<int>(minute), static_cast<int>(apr_atomic_read32(resetMinute_)),
                 static_cast<int>(count), maxMobileCrashesPerMinute.value);
    }
    return false;
}

// index is the next free slot, shared across configurations. It advances only when binding
// succeeds, so a refused call leaves both index and this object unbound. For example, index 2
// binds slot 2 and becomes 3.
void ApplicationConfiguration::bindSharedCounters(int& index, apr_uint32_t* injectionCounters,
                                                  apr_uint32_t* resetMinutes, apr_uint32_t* crashCounters,
                                                  int length) {
    if (injectionCounters == nullptr || resetMinutes == nullptr || crashCounters == nullptr) {
        return;
    }
    // A negative index would reach in front of the arrays.
    if (index < 0 || index >= length) {
        return;
    }
    injectionCounter_ = injectionCounters + index;
    resetMinute_ = resetMinutes + index;
    crashCounter_ = crashCounters + index;
    ++index;
}

util::String ApplicationConfiguration::getAgentKeyPart() const {
    util::ArrayList<util::String> parts;
    // For example, "abc_def_ghi" gives "def", and a key without '_' gives an empty text.
    agentKey.value.split('_', false, parts);
    return parts.size() >= 2 ? parts[1] : util::String();
}

util::String ApplicationConfiguration::toString() const {
    util::String text("ApplicationConfiguration[");
    // Fields are joined by '|' as they stand, without escaping.
    text.append(name.value)
        .append('|')
        .append(agentNameSeed.value)
        .append('|')
        .append(agentUri.value)
        .append('|')
        .append(debugAgentUri.value)
        .append('|')
        .append(configSuffix.value)
        .append('|')
        .append(agentKey.value)
        .append('|')
        .append(injectionMode.value)
        .append(']');
    return text;
}

void ApplicationConfiguration::dump(util::Log* log) const {
    if (log == nullptr) {
        return;
    }
    // Every dump line is at FINE. Details past the capture mode appear only when user-side capture
    // is on.
    constexpr int level = util::Log::FINE;
    log->logAligned(level, DUMP_WIDTH, "Name", "%s%s", printable(name.value).c_str(),
                    isDefault.value ? " (Default Application)" : "");
    // With server-side capture off, the text is "capture none" whatever the user-side setting is.
    const char* capture = !captureServerSide.value ? "capture none"
                          : captureUserSide.value  ? "capture server and user sides"
                                                   : "capture server side";
    log->logAligned(level, DUMP_WIDTH, "User Experience Monitoring", "%s", capture);
    if (!captureUserSide.value) {
        return;
    }
    log->logAligned(level, DUMP_WIDTH, "Agent URI", "%s", printable(agentUri.value).c_str());
    log->logAligned(level, DUMP_WIDTH, "Agent Key", "%s", printable(agentKey.value).c_str());
    log->logAligned(level, DUMP_WIDTH, "Injection pass", "%d", injectionPass.value);
    log->logAligned(level, DUMP_WIDTH, "Injection mode", "%s", printable(injectionMode.value).c_str());
    log->logAligned(level, DUMP_WIDTH, "Injection block", "%d", injectionBlock.value);
    log->logAligned(level, DUMP_WIDTH, "IP block mode", "%s",
                    excludeListedIps.value ? "Include all IPs but exclude following"
                                           : "Exclude all IPs but include following");
    // Lines without a label go through logMessage, guarded by the same level as the aligned lines.
    const auto plainLine = [log](const char* text) {
        if (log->isEnabled(level)) {
            log->logMessage(level, text);
        }
    };
    plainLine("IP ranges:");
    if (ipRanges.value.isEmpty()) {
        plainLine("    <none>");
    }
    for (const util::IpRange& range : ipRanges.value) {
        log->logAligned(level, DUMP_WIDTH, "    Range", "%s", range.toString().c_str());
    }
    plainLine("Patterns:");
    if (urlPatterns.value.isEmpty()) {
        plainLine("    <none>");
    }
    // A separator is written only between patterns, never before the first.
    for (size_t i = 0; i < urlPatterns.value.size(); ++i) {
        const StringPatternEx& pattern = urlPatterns.value[i];
        if (i > 0) {
            plainLine("    ----");
        }
        log->logAligned(level, DUMP_WIDTH, "    Pattern", "%s", printableOrEmptyMark(pattern.getPattern()).c_str());
        log->logAligned(level, DUMP_WIDTH, "    Matcher", "%s",
                        util::StringPattern::matchTypeName(pattern.getMatchType()));
        log->logAligned(level, DUMP_WIDTH, "    Auto detected", "%s", pattern.autoDetected ? "true" : "false");
    }
    log->logAligned(level, DUMP_WIDTH, "Capture mobile lifecycles", "%d", captureMobileLifecycles.value);
    log->logAligned(level, DUMP_WIDTH, "Capture mobile crashes", "%d", captureMobileCrashes.value);
    log->logAligned(level, DUMP_WIDTH, "Capture mobile errors", "%d", captureMobileErrors.value);
}

namespace detail {

void setCrashLimiterClock(CrashLimiterClock clock) noexcept {
    // A null clock restores apr_time_now.
    gCrashClock.store(clock != nullptr ? clock : &apr_time_now, std::memory_order_relaxed);
}

}  // namespace detail

util::String ApplicationConfiguration::getInitConfig(util::Log* log, const JsAgentFeatureMap& features,
                                                     bool debug,
                                                     const ApplicationConfiguration* defaultApplication) const {
    // This method and the ones below only forward to JsAgentInjection, mostly passing this
    // configuration along.
    return JsAgentInjection::getInitConfig(*this, log, features, debug, defaultApplication);
}

util::String ApplicationConfiguration::getInitCode(util::Log* log, const JsAgentFeatureMap& features,
                                                   bool debug) const {
    return JsAgentInjection::getInitCode(*this, log, features, debug);
}

void ApplicationConfiguration::buildConfigAttribute(util::String& out, const util::String& domain,
                                                    apr_int64_t requestId, apr_int64_t responseId,
                                                    const util::String& suffix,
                                                    const util::String& agentUri, bool omitIds) const {
    JsAgentInjection::buildConfigAttribute(out, domain, requestId, responseId, suffix, agentUri, omitIds);
}

util::String ApplicationConfiguration::getScriptTag(util::Log* log, const util::String& domain, bool debug,
                                                    apr_int64_t requestId, apr_int64_t responseId,
                                                    const JsAgentFeatureMap& features, bool omitInitCode,
                                                    const ApplicationConfiguration* defaultApplication) const {
    return JsAgentInjection::getScriptTag(*this, log, domain, debug, requestId, responseId, features,
                                          omitInitCode, defaultApplication);
}

void ApplicationConfiguration::applyInjection(const util::String& mode,
                                              const technology::ws::SpecificInjectionSettings& settings, bool flag) {
    JsAgentInjection::applyInjection(*this, mode, settings, flag);
}

apr_int32_t ApplicationConfiguration::agentNameHash(const util::String& mode, bool flag) const {
    return JsAgentInjection::agentNameHash(*this, mode, flag);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
