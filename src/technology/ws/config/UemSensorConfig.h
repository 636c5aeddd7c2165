#ifndef BX_TECHNOLOGY_WS_CONFIG_UEMSENSORCONFIG_H
#define BX_TECHNOLOGY_WS_CONFIG_UEMSENSORCONFIG_H

#include <apr.h>

#include "technology/ws/config/ApplicationConfiguration.h"
#include "technology/ws/config/ApplicationConfigurationListAttribute.h"
#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/JsAgentFeatureMapAttribute.h"
#include "technology/ws/config/ScalarAttributes.h"
#include "technology/ws/config/StringListAttribute.h"
#include "technology/ws/config/StringPatternEx.h"
#include "technology/ws/config/UemDebuggingStateAttribute.h"
#include "util/String.h"

namespace util {
class Url;
}  // namespace util

namespace technology {
namespace ws {
namespace config {

// The user-experience settings: the applications, the JavaScript agent bodies and the agent's
// debugging state. Wire form: the collection encoding with 8 children in member order.
//
// Besides its children it keeps a pointer to the default application, which is always an
// element of the application list: the first application marked isDefault, or an appended
// "Default inactive application" when none is. It is re-established after every read.
class UemSensorConfig : public AttributeCollection {
public:
    static constexpr int CHILD_COUNT = 8;
    static const char* const DEFAULT_APPLICATION_NAME;  // "Default inactive application"
    static const char* const DEFAULT_JS_AGENT_NAME;     // "bxagent"
    static const char* const DEFAULT_MONITOR_SIGNAL_NAME;

    UemSensorConfig();
    // Owns its applications: not copyable.
    UemSensorConfig(const UemSensorConfig&) = delete;
    UemSensorConfig& operator=(const UemSensorConfig&) = delete;
    ~UemSensorConfig() override;

    // The collection read, then ensureDefaultApplication, also when the read fails half-way, so
    // that the default application never points at a deleted one.
    void deserialize(agent::communication::AbstractByteBuffer& buffer) override;

    ApplicationConfiguration* getDefaultApplication() const { return defaultApplication_; }
    // Appends and takes ownership; an application marked isDefault becomes the default.
    void addApplication(ApplicationConfiguration* application);
    // The first application marked isDefault becomes the default; when none is, a kind 1
    // "Default inactive application" is appended and becomes it.
    void ensureDefaultApplication();

    // The application whose URL patterns select url: configured patterns of any application
    // win over auto-detected ones, list order breaks ties; the default application when nothing
    // matches, when the url is empty or when the list holds a single application. matched
    // receives the selecting pattern (an empty "starts" pattern when none). Never null.
    ApplicationConfiguration* findApplication(const util::String& url, StringPatternEx& matched) const;
    ApplicationConfiguration* findApplication(util::Url& url, StringPatternEx& matched) const;
    ApplicationConfiguration* findApplication(const util::String& url) const;
    ApplicationConfiguration* findApplication(util::Url& url) const;
    // The selected application's name, or url itself when that is the default application.
    util::String getApplicationName(const util::String& url) const;
    // The first application of that name whose kind equals *kind (a null kind or a kind of 0
    // accepts any); the default application when none qualifies, the name is empty or the list
    // holds a single application. Never null.
    ApplicationConfiguration* findApplicationByName(const util::String& name, const int* kind) const;

    // Binds every application, in list order, to consecutive slots of the three shared arrays,
    // starting at the slot the shared index cell names. The slots are counted locally and the
    // final index is stored into the cell once, so other processes never see a partial count.
    void bindSharedCounters(apr_uint32_t* indexCell, apr_uint32_t* injectionCounters,
                            apr_uint32_t* resetMinutes, apr_uint32_t* crashCounters, int length);

    // jsAgentName, or "bxagent" when it is empty.
    util::String getJsAgentName() const;
    // monitorSignalName, or the standard signal name when it is empty.
    util::String getMonitorSignalName() const;
    bool hasNoJsAgents() const { return jsAgentFeatures.value.isEmpty(); }

    // JavaScript agent bodies and init texts (see JsAgentInjection for the fallbacks).
    bool hasJsAgent(const util::String& key) const;
    const agent::JsAgentFeature* findJsAgentFeature(const util::String& key,
                                                    const ApplicationConfiguration* application) const;
    util::String getJSAgentMinified(util::Log* log, const util::String& key,
                                    const ApplicationConfiguration* application) const;
    util::String getJSAgentDebug(util::Log* log, const util::String& key,
                                 const ApplicationConfiguration* application) const;
    util::String getJSAgentGzipped(util::Log* log, const util::String& key,
                                   const ApplicationConfiguration* application) const;
    util::String getInitConfig(util::Log* log, const ApplicationConfiguration& application, bool debug) const;
    util::String getInitCode(util::Log* log, const ApplicationConfiguration& application, bool debug) const;

    BoolAttribute reserved1;                              // 1
    UemDebuggingStateAttribute debuggingState;            // 2
    ApplicationConfigurationListAttribute applications;   // 3
    BoolAttribute sendAgentCompressed;                    // 4
    JsAgentFeatureMapAttribute jsAgentFeatures;           // 5
    StringListAttribute reserved6;                        // 6
    StringAttribute monitorSignalName;                    // 7
    StringAttribute jsAgentName;                          // 8

private:
    ApplicationConfiguration* defaultApplication_;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
