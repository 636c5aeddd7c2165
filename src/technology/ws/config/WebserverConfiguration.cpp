/*
 * Holds the web-server agent's full configuration as a collection of 14 children, plus runtime
 * state that is not encoded: a pool, a time provider, the host interface and pointers to shared
 * counters. After a read, apply interprets the debug flag entries and reconfigures the time
 * provider. fixup binds the caller's shared counters here and in the UEM applications. publish
 * notifies the host and dumps the settings to the log. Host-backed getters fall back to defaults
 * when there is no host, except getHostMutex, which throws.
 */
#include "technology/ws/config/WebserverConfiguration.h"

#include "technology/ws/DebugFlagChangeReport.h"
#include "technology/ws/LogText.h"
#include "technology/ws/config/ApplicationConfiguration.h"
#include "technology/ws/config/IWebserverConfigurationHost.h"
#include "technology/ws/config/SharedCounters.h"
#include "util/Exceptions.h"
#include "util/Header.h"
#include "util/Log.h"
#include "util/StringPattern.h"
#include "util/Url.h"
#include "util/UrlPattern.h"

namespace technology {
namespace ws {
namespace config {

namespace {

// Every dump line is logged at FINE, and aligned labels are padded to a width of 30.
const int DUMP_LEVEL = util::Log::FINE;
const int DUMP_WIDTH = 30;
// The host's code for "not written".
const apr_int32_t NOT_PUBLISHED = 13;
// nextSharedCounter returns this all-bits-set value when there is no host.
const apr_uint32_t NO_SHARED_COUNTER = 0xffffffffu;

const char* boolText(bool value) { return value ? "true" : "false"; }

// Texts of the dump come from the master agent (and through auto-detection from requests):
// control bytes are escaped so that no text can end a line and forge another.
util::String printable(const util::String& text) {
    // Empty texts print as "<empty>", so an empty value still shows up in the dump.
    return text.isEmpty() ? util::String("<empty>") : escapeForLog(text);
}

void plainLine(util::Log* log, const char* text) {
    if (log->isEnabled(DUMP_LEVEL)) {
        log->logMessage(DUMP_LEVEL, text);
    }
}

void aligned(util::Log* log, const char* label, const char* value) {
    log->logAligned(DUMP_LEVEL, DUMP_WIDTH, label, "%s", value);
}

void alignedInt(util::Log* log, const char* label, int value) {
    log->logAligned(DUMP_LEVEL, DUMP_WIDTH, label, "%d", value);
}

// A list's title line, followed by "<none>" when the list is empty.
void listTitle(util::Log* log, const char* title, bool empty) {
    plainLine(log, title);
    if (empty) {
        plainLine(log, "    <none>");
    }
}

}  // namespace

// The counter pointers start null, so nextTagId, nextSerialNumber and nextExtraId return 0 until
// fixup binds them. The time provider is built on this object's own pool.
WebserverConfiguration::WebserverConfiguration(util::Log* log, IWebserverConfigurationHost* host)
    : AttributeCollection(),
      pool_(static_cast<apr_pool_t*>(nullptr), util::String("")),
      log_(log),
      timeProvider_(log, pool_.getPool()),
      host_(host),
      deactivated_(false),
      tagIdCounter_(nullptr),
      serialNumberCounter_(nullptr),
      extraCounter_(nullptr),
      clockMode(0),
      clockModeArgument(-1),
      overrideLogLevels(false),
      consoleLogLevel(DEFAULT_CONSOLE_LOG_LEVEL),
      fileLogLevel(DEFAULT_FILE_LOG_LEVEL),
      serverId(0) {
    // The order of the add calls is the wire order of the 14 children.
    add(&debugFlags);
    add(&clockMode);
    add(&clockModeArgument);
    add(&reserved4);
    add(&reserved5);
    add(&subAgentConfigurations);
    add(&overrideLogLevels);
    add(&consoleLogLevel);
    add(&fileLogLevel);
    add(&defaultSensorConfig);
    add(&wsSensorConfig);
    add(&uemSensorConfig);
    add(&phpConfig);
    add(&serverId);
}

WebserverConfiguration::~WebserverConfiguration() = default;

void WebserverConfiguration::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    AttributeCollection::deserialize(buffer);
    uemSensorConfig.ensureDefaultApplication();
}

void WebserverConfiguration::apply() {
    // The debug flags are applied first, because the next line reads one of them to set the
    // provider's verbosity.
    applyDebugFlagEntries();
    timeProvider_.setVerbose(isDebugFlagSet(DEBUG_FLAG_TIME_PROVIDER_ON_SUBAGENT));
    updateTimeProvider();
}

void WebserverConfiguration::applyDebugFlagEntries() {
    // The report is created before any flag changes and reports once, after every entry has been
    // applied.
    DebugFlagChangeReport report(log_);
    const util::ArrayList<WebserverDebugFlagsSpec>& table = getDebugFlagsSpecs();
    // Flags a previous revision switched and this one no longer carries return to the ini value.
    restoreDebugFlags();
    for (const util::String& entry : debugFlags.value) {
        const int p = entry.indexOf('=');
        // An entry needs the form name=value with a non-empty name and value. No '=' gives -1 and
        // an empty name gives 0, both rejected; "x=" has p 1 and length 2, so p equals length-1
        // and is rejected; "a=b" passes.
        if (p <= 0 || p >= entry.length() - 1) {
            if (log_ != nullptr) {
                log_->log(util::Log::WARNING, "Unparsable debug flag received: %s", entry.c_str());
            }
            continue;
        }
        const util::String name = entry.substring(0, p);
        const util::String valueText = entry.substring(p + 1);
        bool value = false;
        // An unparsable value skips the entry and leaves that flag as it was.
        if (!util::String::parseBool(valueText.c_str(), &value)) {
            if (log_ != nullptr) {
                log_->log(util::Log::WARNING, "Unparsable debug flag value received: %s=%s", name.c_str(),
                          valueText.c_str());
            }
            continue;
        }
        applyDebugFlag(table, name, value);
    }
    report.report();
}

void WebserverConfiguration::applyDebugFlag(const util::ArrayList<WebserverDebugFlagsSpec>& table,
                                            const util::String& name, bool value) {
    // A spec matches only its name followed by "Native", compared without case. For example, the
    // entry "fooNative=true" sets the flag "foo".
    for (const WebserverDebugFlagsSpec& spec : table) {
        util::String nativeName(spec.name);
        nativeName.append("Native");
        if (name.equalsIgnoreCase(nativeName)) {
            // An inverted spec flips the value: true with inverted gives "false".
            const bool on = value != spec.inverted;
            setDebugFlag(util::String(spec.name), util::String(on ? "true" : "false"));
            // The first matching spec wins; later ones are not checked.
            return;
        }
    }
    // Names ending in Native and in native both count as meant for a flag.
    if (name.endsWith(util::String("ative")) && log_ != nullptr) {
        // Names that do not end in "ative" are ignored without a warning.
        log_->log(util::Log::WARNING, "Unknown debug flag received: %s=%s", name.c_str(), boolText(value));
    }
}

void WebserverConfiguration::updateTimeProvider() {
    // The provider is re-initialised only when the mode or its argument changed, so repeated apply
    // calls with the same values keep its state.
    if (timeProvider_.getSelectedKind() == clockMode.value && timeProvider_.getCounter() == clockModeArgument.value) {
        return;
    }
    timeProvider_.init(clockMode.value, clockModeArgument.value);
    // The cpu time source is picked in this order: POSIX, then proc, then none with a warning.
    if (timeProvider_.isPosixCpuTimeAvailable()) {
        timeProvider_.setCpuTimeProviderKind(util::TimeProvider::CPU_TIME_POSIX);
        if (log_ != nullptr) {
            log_->log(util::Log::FINE, "Using POSIX cpu time provider");
        }
    } else if (timeProvider_.isProcCpuTimeAvailable()) {
        timeProvider_.setCpuTimeProviderKind(util::TimeProvider::CPU_TIME_PROC);
        if (log_ != nullptr) {
            log_->log(util::Log::FINE, "Using proc cpu time provider");
        }
    } else {
        timeProvider_.setCpuTimeProviderKind(util::TimeProvider::CPU_TIME_NONE);
        if (log_ != nullptr) {
            log_->log(util::Log::WARNING, "No suitable cpu time provider available");
        }
    }
}

void WebserverConfiguration::fixup(apr_uint32_t* tagIdCounter, apr_uint32_t* applicationIndex,
                                   apr_uint32_t* injectionCounters, apr_uint32_t* serialNumberCounter,
                                   apr_uint32_t* resetMinutes, apr_uint32_t* crashCounters,
                                   apr_uint32_t* extraCounter, int length) {
    // Null pointers are logged but still stored; the matching next methods then return 0.
    if ((tagIdCounter == nullptr || serialNumberCounter == nullptr) && log_ != nullptr) {
        log_->log(util::Log::SEVERE,
                  "Initialization error, tagging and serial numbers won't work (WebserverConfiguration::fixup "
                  "called with NULL pointers)");
    }
    tagIdCounter_ = tagIdCounter;
    serialNumberCounter_ = serialNumberCounter;
    extraCounter_ = extraCounter;
    // The application index cell and the three arrays go to the UEM config, which assigns slots in
    // list order.
    uemSensorConfig.bindSharedCounters(applicationIndex, injectionCounters, resetMinutes, crashCounters, length);
}

apr_uint32_t WebserverConfiguration::nextTagId() const noexcept {
    return tagIdCounter_ != nullptr ? sharedcounters::nextWrapping(tagIdCounter_) : 0;
}

apr_uint32_t WebserverConfiguration::nextSerialNumber() const noexcept {
    return serialNumberCounter_ != nullptr ? sharedcounters::nextNonZeroWrapping(serialNumberCounter_) : 0;
}

apr_uint32_t WebserverConfiguration::nextExtraId() const noexcept {
    return extraCounter_ != nullptr ? sharedcounters::nextWrapping(extraCounter_) : 0;
}

int64_t WebserverConfiguration::getTickCount() const {
    // -1 signals that no timer is selected; the same rule holds for the two methods below.
    return timeProvider_.getSelectedKind() == util::TimeProvider::TIMER_NONE ? -1 : timeProvider_.getTickCount();
}

int64_t WebserverConfiguration::getThreadCpuTime() const {
    return timeProvider_.getSelectedKind() == util::TimeProvider::TIMER_NONE ? -1
                                                                              : timeProvider_.getThreadCpuTime();
}

int64_t WebserverConfiguration::getCurrentTimeNanos() const {
    return timeProvider_.getSelectedKind() == util::TimeProvider::TIMER_NONE ? -1
                                                                              : timeProvider_.getCurrentTimeNanos();
}

// Returns a copy. When no record has the id, a default record carrying only that id is returned
// and not added to the list.
SubAgentConfiguration WebserverConfiguration::findSubAgentConfigurationById(apr_int32_t id) const {
    for (const SubAgentConfiguration& record : subAgentConfigurations.value) {
        if (record.id == id) {
            return record;
        }
    }
    SubAgentConfiguration record;
    record.id = id;
    return record;
}

// Works like the id lookup, but keyed on slaveAgentId; an unmatched record is not stored either.
SubAgentConfiguration WebserverConfiguration::findSubAgentConfigurationBySlaveId(apr_int64_t slaveAgentId) const {
    for (const SubAgentConfiguration& record : subAgentConfigurations.value) {
        if (record.slaveAgentId == slaveAgentId) {
            return record;
        }
    }
    SubAgentConfiguration record;
    record.slaveAgentId = slaveAgentId;
    return record;
}

// Idempotent: a second call with the same id finds the stored record and adds nothing.
void WebserverConfiguration::ensureSubAgentConfigurationById(apr_int32_t id) {
    for (const SubAgentConfiguration& record : subAgentConfigurations.value) {
        if (record.id == id) {
            return;
        }
    }
    SubAgentConfiguration record;
    record.id = id;
    subAgentConfigurations.value.add(record);
}

void WebserverConfiguration::ensureSubAgentConfigurationBySlaveId(apr_int64_t slaveAgentId) {
    for (const SubAgentConfiguration& record : subAgentConfigurations.value) {
        if (record.slaveAgentId == slaveAgentId) {
            return;
        }
    }
    SubAgentConfiguration record;
    record.slaveAgentId = slaveAgentId;
    subAgentConfigurations.value.add(record);
}

// The first enabled pattern that matches decides and disabled patterns are skipped. For example,
// with excludeListed true a matching url is not captured and any other url is; with it false, only
// matching urls are captured.
bool WebserverConfiguration::isRequestCaptured(const util::Url& url) const {
    if (!wsSensorConfig.captureRequests.value) {
        return false;
    }
    const bool excludeListed = wsSensorConfig.excludeListedPatterns.value;
    for (const util::UrlPattern& pattern : wsSensorConfig.urlPatterns.value) {
        if (pattern.isEnabled() && pattern.matches(url.getPath(), url.getQuery())) {
            return !excludeListed;
        }
    }
    return excludeListed;
}

bool WebserverConfiguration::isRemoveTag() const {
    // Without a host, a default-constructed WebserverDirectives supplies the value.
    return host_ != nullptr ? host_->getDirectives().removeTag : WebserverDirectives().removeTag;
}

bool WebserverConfiguration::isCompressInjectedResponse() const {
    return host_ != nullptr ? host_->getDirectives().compressInjectedResponse
                            : WebserverDirectives().compressInjectedResponse;
}

apr_int32_t WebserverConfiguration::publish() {
    // The host is notified before the dump, and the dump runs even without a host.
    const apr_int32_t result = host_ != nullptr ? host_->updated() : NOT_PUBLISHED;
    dump(log_);
    return result;
}

util::Mutex& WebserverConfiguration::getHostMutex() const {
    // Callers must have a host here; without one this throws instead of returning a lock.
    if (host_ == nullptr) {
        throw util::IllegalStateException("The configuration has no host");
    }
    return host_->getConfigurationLock();
}

apr_uint32_t WebserverConfiguration::nextSharedCounter() const {
    return host_ != nullptr ? host_->nextSharedSequence() : NO_SHARED_COUNTER;
}

apr_int32_t WebserverConfiguration::getChangeCounter() const { return host_ != nullptr ? host_->getChangeCounter() : 0; }

void WebserverConfiguration::deactivate() {
    // Deactivation happens once; deactivated_ is set only after publish, so the cleared state is
    // published first.
    if (deactivated_) {
        return;
    }
    uemSensorConfig.applications.clear();
    JsAgentFeatureMap empty(JsAgentFeatureMapAttribute::INITIAL_BUCKETS);
    // Swapping in an empty map leaves the old features in empty, which is destroyed at the end of
    // this method.
    uemSensorConfig.jsAgentFeatures.value.swap(empty);
    // With the list now empty, this appends the kind 1 "Default inactive application" and makes it
    // the default.
    uemSensorConfig.ensureDefaultApplication();
    wsSensorConfig.captureRequests.value = false;
    publish();
    deactivated_ = true;
}

void WebserverConfiguration::dump(util::Log* log) const {
    if (log == nullptr) {
        return;
    }
    alignedInt(log, "Clock mode", clockMode.value);
    alignedInt(log, "Clock mode argument", clockModeArgument.value);
    alignedInt(log, "Passing paths", wsSensorConfig.passingPaths.value);
    alignedInt(log, "Blocking paths", wsSensorConfig.blockingPaths.value);
    aligned(log, "Send agent compressed", boolText(uemSensorConfig.sendAgentCompressed.value));
    aligned(log, "Capture requests", wsSensorConfig.captureRequests.value ? "enabled" : "disabled");
    aligned(log, "Start Callweaves", boolText(wsSensorConfig.startPaths.value));
    aligned(log, "Capture bytes", boolText(wsSensorConfig.captureBytes.value));
    aligned(log, "Capture CPU times", boolText(defaultSensorConfig.captureCpuTimes.value));
    aligned(log, "Always send response header", boolText(wsSensorConfig.alwaysSendResponseHeader.value));
    // excludeListedPatterns true prints as "include all but exclude", matching isRequestCaptured.
    aligned(log, "Pattern rules apply",
            wsSensorConfig.excludeListedPatterns.value ? "Include all but exclude following"
                                                       : "Exclude all but include following");

    const util::ArrayList<util::UrlPattern>& patterns = wsSensorConfig.urlPatterns.value;
    listTitle(log, "Patterns:", patterns.isEmpty());
    // A "----" line separates consecutive entries, but none comes before the first.
    for (size_t i = 0; i < patterns.size(); ++i) {
        const util::UrlPattern& pattern = patterns[i];
        if (i > 0) {
            plainLine(log, "    ----");
        }
        aligned(log, "    Enabled", boolText(pattern.isEnabled()));
        aligned(log, "    URI", printable(pattern.getUriPattern()).c_str());
        aligned(log, "    URI matcher", util::StringPattern::matchTypeName(pattern.getUriMatchType()));
        aligned(log, "    Query", printable(pattern.getQueryPattern()).c_str());
        aligned(log, "    Query matcher", util::StringPattern::matchTypeName(pattern.getQueryMatchType()));
    }

    const util::ArrayList<util::Header>& headers = wsSensorConfig.headers.value;
    listTitle(log, "Headers:", headers.isEmpty());
    for (size_t i = 0; i < headers.size(); ++i) {
        if (i > 0) {
            plainLine(log, "    ----");
        }
        aligned(log, "    Name", printable(headers[i].getName()).c_str());
        // Every type other than 0 prints as "Response header", kind 2 included.
        aligned(log, "    Source", headers[i].getType() == 0 ? "Request header" : "Response header");
    }

    // These two names go through escapeForLog directly, without the "<empty>" substitution that
    // printable adds.
    aligned(log, "JS agent name", escapeForLog(uemSensorConfig.jsAgentName.value).c_str());
    aligned(log, "monitor signal name", escapeForLog(uemSensorConfig.monitorSignalName.value).c_str());
    const util::ArrayList<ApplicationConfiguration*>& applications = uemSensorConfig.applications.value;
    alignedInt(log, "Number of applications", static_cast<int>(applications.size()));

    listTitle(log, "Applications:", applications.isEmpty());
    for (size_t i = 0; i < applications.size(); ++i) {
        if (i > 0) {
            plainLine(log, "    ----");
        }
        // Each application writes its own block through the same log.
        applications[i]->dump(log);
    }

    const JsAgentFeatureMap& features = uemSensorConfig.jsAgentFeatures.value;
    listTitle(log, "JS Agent features:", features.isEmpty());
    for (const JsAgentFeatureMap::Entry& entry : features) {
        entry.second.dump(log);
    }

    const util::ArrayList<SubAgentConfiguration>& records = subAgentConfigurations.value;
    listTitle(log, "SubAgent configs:", records.isEmpty());
    // The level is checked here because log->log is called directly rather than through the
    // helpers. The id prints as 8 hex digits and slaveAgentId as 64-bit hex.
    if (log->isEnabled(DUMP_LEVEL)) {
        for (const SubAgentConfiguration& record : records) {
            log->log(DUMP_LEVEL, "    %08x/%" APR_UINT64_T_HEX_FMT, static_cast<unsigned int>(record.id),
                     static_cast<apr_uint64_t>(record.slaveAgentId));
        }
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
