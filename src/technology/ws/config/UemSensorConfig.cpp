/*
 * Holds the user-experience sensor settings as an attribute collection and resolves which
 * application a URL or name belongs to. The constructor registers each member attribute, then
 * makes sure a default application exists. Every deserialize, including one that fails, re-points
 * defaultApplication_ into the current list so lookups can always fall back to it. The JS agent
 * methods forward to JsAgentInjection, passing this configuration.
 */
#include "technology/ws/config/UemSensorConfig.h"

#include <apr_atomic.h>

#include <memory>

#include "technology/ws/config/JsAgentInjection.h"
#include "util/Url.h"

namespace technology {
namespace ws {
namespace config {

const char* const UemSensorConfig::DEFAULT_APPLICATION_NAME = "Default inactive application";
const char* const UemSensorConfig::DEFAULT_JS_AGENT_NAME = "bxagent";
const char* const UemSensorConfig::DEFAULT_MONITOR_SIGNAL_NAME = "BrennoxilMonitor";

namespace {

const int DEFAULT_APPLICATION_KIND = 1;

}  // namespace

UemSensorConfig::UemSensorConfig()
    : AttributeCollection(), reserved1(false), sendAgentCompressed(false), defaultApplication_(nullptr) {
    add(&reserved1);
    add(&debuggingState);
    add(&applications);
    add(&sendAgentCompressed);
    add(&jsAgentFeatures);
    add(&reserved6);
    add(&monitorSignalName);
    add(&jsAgentName);
    // This runs after applications is registered, so a new configuration already holds one default
    // application named DEFAULT_APPLICATION_NAME.
    ensureDefaultApplication();
}

UemSensorConfig::~UemSensorConfig() = default;

void UemSensorConfig::deserialize(agent::communication::AbstractByteBuffer& buffer) {
    try {
        AttributeCollection::deserialize(buffer);
    } catch (...) {
        // The list may have deleted the old default before the failure.
        ensureDefaultApplication();
        throw;
    }
    ensureDefaultApplication();
}

void UemSensorConfig::addApplication(ApplicationConfiguration* application) {
    applications.add(application);
    // A default added later replaces an earlier one here, whereas ensureDefaultApplication picks
    // the first flagged one in the list.
    if (application->isDefault.value) {
        defaultApplication_ = application;
    }
}

void UemSensorConfig::ensureDefaultApplication() {
    // The pointer is cleared first, so it is taken from the list as it stands now and never kept
    // from an earlier list.
    defaultApplication_ = nullptr;
    for (ApplicationConfiguration* application : applications.value) {
        if (application->isDefault.value) {
            defaultApplication_ = application;
            return;
        }
    }
    // A fallback is appended only when no application carries the default flag; the unique_ptr
    // owns it until the list takes it.
    std::unique_ptr<ApplicationConfiguration> fallback(new ApplicationConfiguration(DEFAULT_APPLICATION_KIND));
    fallback->isDefault.value = true;
    fallback->name.value = DEFAULT_APPLICATION_NAME;
    addApplication(fallback.release());
}

ApplicationConfiguration* UemSensorConfig::findApplication(const util::String& url,
                                                           StringPatternEx& matched) const {
    matched = StringPatternEx();
    // With only one application, which after ensureDefaultApplication is the default, or an empty
    // URL, no pattern is tried. matched stays the empty pattern set just above.
    if (applications.value.size() == 1 || url.isEmpty()) {
        return defaultApplication_;
    }
    // The first pass asks each application with true and the second with false. A first-pass match
    // therefore wins even over an earlier application that would match only in the second pass.
    // For example, with [default, A, B], where B matches in pass one and A only in pass two, B is
    // returned.
    for (ApplicationConfiguration* application : applications.value) {
        if (application->findPattern(url, matched, true)) {
            return application;
        }
    }
    for (ApplicationConfiguration* application : applications.value) {
        if (application->findPattern(url, matched, false)) {
            return application;
        }
    }
    return defaultApplication_;
}

ApplicationConfiguration* UemSensorConfig::findApplication(util::Url& url, StringPatternEx& matched) const {
    return findApplication(url.getText(), matched);
}

ApplicationConfiguration* UemSensorConfig::findApplication(const util::String& url) const {
    StringPatternEx matched;
    return findApplication(url, matched);
}

ApplicationConfiguration* UemSensorConfig::findApplication(util::Url& url) const {
    StringPatternEx matched;
    return findApplication(url.getText(), matched);
}

util::String UemSensorConfig::getApplicationName(const util::String& url) const {
    const ApplicationConfiguration* application = findApplication(url);
    // Compares by pointer: whenever the lookup resolves to the default application, the URL itself
    // is returned as the name.
    return application == defaultApplication_ ? url : application->name.value;
}

ApplicationConfiguration* UemSensorConfig::findApplicationByName(const util::String& name, const int* kind) const {
    // As in findApplication, a single application or an empty name goes straight to the default.
    if (applications.value.size() == 1 || name.isEmpty()) {
        return defaultApplication_;
    }
    for (ApplicationConfiguration* application : applications.value) {
        // Read afresh for every application: the caller's kind may change meanwhile.
        const int wanted = kind != nullptr ? *kind : 0;
        // A kind of 0, or a null kind pointer, accepts any kind; otherwise both the kind and the
        // exact name must match, and the first such application wins.
        if ((wanted == 0 || wanted == application->kind) && application->name.value.equals(name)) {
            return application;
        }
    }
    return defaultApplication_;
}

void UemSensorConfig::bindSharedCounters(apr_uint32_t* indexCell, apr_uint32_t* injectionCounters,
                                         apr_uint32_t* resetMinutes, apr_uint32_t* crashCounters, int length) {
    // Binding starts from the index held in the shared cell, or from 0 when there is no cell.
    const int start = indexCell != nullptr ? static_cast<int>(apr_atomic_read32(indexCell)) : 0;
    int index = start;
    for (ApplicationConfiguration* application : applications.value) {
        application->bindSharedCounters(index, injectionCounters, resetMinutes, crashCounters, length);
    }
    // The shared index is written back only when it moved after all applications were bound.
    if (indexCell != nullptr && index != start) {
        apr_atomic_set32(indexCell, static_cast<apr_uint32_t>(index));
    }
}

util::String UemSensorConfig::getJsAgentName() const {
    // An empty configured name falls back to DEFAULT_JS_AGENT_NAME; getMonitorSignalName does the
    // same with its default.
    return jsAgentName.value.isEmpty() ? util::String(DEFAULT_JS_AGENT_NAME) : jsAgentName.value;
}

util::String UemSensorConfig::getMonitorSignalName() const {
    return monitorSignalName.value.isEmpty() ? util::String(DEFAULT_MONITOR_SIGNAL_NAME) : monitorSignalName.value;
}

// This and the methods below pass this configuration, or its feature list, to JsAgentInjection,
// which reads the current attributes from it.
bool UemSensorConfig::hasJsAgent(const util::String& key) const {
    return JsAgentInjection::hasJsAgent(*this, key);
}

const agent::JsAgentFeature* UemSensorConfig::findJsAgentFeature(
    const util::String& key, const ApplicationConfiguration* application) const {
    return JsAgentInjection::findJsAgentFeature(jsAgentFeatures.value, key, application);
}

util::String UemSensorConfig::getJSAgentMinified(util::Log* log, const util::String& key,
                                                 const ApplicationConfiguration* application) const {
    return JsAgentInjection::getJSAgentMinified(*this, log, key, application);
}

util::String UemSensorConfig::getJSAgentDebug(util::Log* log, const util::String& key,
                                              const ApplicationConfiguration* application) const {
    return JsAgentInjection::getJSAgentDebug(*this, log, key, application);
}

util::String UemSensorConfig::getJSAgentGzipped(util::Log* log, const util::String& key,
                                                const ApplicationConfiguration* application) const {
    return JsAgentInjection::getJSAgentGzipped(*this, log, key, application);
}

util::String UemSensorConfig::getInitConfig(util::Log* log, const ApplicationConfiguration& application,
                                            bool debug) const {
    return JsAgentInjection::getInitConfig(*this, log, application, debug);
}

util::String UemSensorConfig::getInitCode(util::Log* log, const ApplicationConfiguration& application,
                                          bool debug) const {
    return JsAgentInjection::getInitCode(*this, log, application, debug);
}

}  // namespace config
}  // namespace ws
}  // namespace technology
