#ifndef BX_TECHNOLOGY_WS_CONFIG_JSAGENTINJECTION_H
#define BX_TECHNOLOGY_WS_CONFIG_JSAGENTINJECTION_H

#include <apr.h>

#include "agent/JsAgentFeature.h"
#include "technology/ws/config/JsAgentFeatureMapAttribute.h"
#include "util/String.h"

namespace util {
class Log;
}  // namespace util

namespace technology {
namespace ws {
class SpecificInjectionSettings;

namespace config {

class ApplicationConfiguration;
class UemSensorConfig;

// What a web-server agent needs to put the JavaScript agent into a page, over one read
// configuration snapshot: the agent bodies with their fallbacks, an application's init
// configuration and init code, the script tag, and the application's agent name.
//
// Everything but applyInjection only reads the snapshot and may run on many request threads at
// once. Request text is handled as data: the domain is taken only when it is a host name, every
// attribute value of the tag is HTML-escaped, and the tag is never used as a format.
class JsAgentInjection {
public:
    // Key of the bootstrap agent every "bootstrap..." key falls back to.
    static const char* const BOOTSTRAP_DEFAULT_KEY;  // "bootstrap_Default Application"

    // --- bodies (the user-experience settings' operations) ---

    // The map holds the key.
    static bool hasJsAgent(const UemSensorConfig& config, const util::String& key);
    // The feature under key; else, for a key starting with "bootstrap", the one under
    // BOOTSTRAP_DEFAULT_KEY; else the one under the application's fallbackJsAgentKey (no
    // application: no fallback); else null.
    static const agent::JsAgentFeature* findJsAgentFeature(const JsAgentFeatureMap& features,
                                                           const util::String& key,
                                                           const ApplicationConfiguration* application);
    // The body of that form of the feature found, or the empty text with a warning
    // "UemSensorConfig::getJSAgent<Form>: JS agent with key %s could not be found and fallback
    // is not available.".
    static util::String getJSAgentMinified(const UemSensorConfig& config, util::Log* log,
                                           const util::String& key,
                                           const ApplicationConfiguration* application);
    static util::String getJSAgentDebug(const UemSensorConfig& config, util::Log* log,
                                        const util::String& key,
                                        const ApplicationConfiguration* application);
    static util::String getJSAgentGzipped(const UemSensorConfig& config, util::Log* log,
                                          const util::String& key,
                                          const ApplicationConfiguration* application);
    // The application's init texts with the configuration's map (and, for the init
    // configuration, its default application).
    static util::String getInitConfig(const UemSensorConfig& config, util::Log* log,
                                      const ApplicationConfiguration& application, bool debug);
    static util::String getInitCode(const UemSensorConfig& config, util::Log* log,
                                    const ApplicationConfiguration& application, bool debug);

    // --- an application's operations ---

    // The debug or minified body under the application's initConfigKey, else under the default
    // application's; else the empty text with the warning "ApplicationConfiguration::
    // getInitConfig: Init configs with keys %s and %s could not be found.".
    static util::String getInitConfig(const ApplicationConfiguration& application, util::Log* log,
                                      const JsAgentFeatureMap& features, bool debug,
                                      const ApplicationConfiguration* defaultApplication);
    // The debug or minified body under initCodeKey only; else the empty text with the warning
    // "ApplicationConfiguration::getInitCode: Init code with key %s could not be found.".
    static util::String getInitCode(const ApplicationConfiguration& application, util::Log* log,
                                    const JsAgentFeatureMap& features, bool debug);

    // Appends "agentUri=<uri>", unless omitIds "|rid=RID_<request id>|rpid=<response id>", then
    // "|domain=<domain>" (empty when the domain is not a host name) and, for a non-empty suffix,
    // "|" and the suffix with every "%" doubled. The text is raw: the tag escapes it.
    static void buildConfigAttribute(util::String& out, const util::String& domain,
                                     apr_int64_t requestId, apr_int64_t responseId,
                                     const util::String& suffix, const util::String& agentUri,
                                     bool omitIds);

    // The tag for scriptTagMode: 1 an external script with the configuration attribute in
    // data-bxconfig; otherwise an inline script (init configuration with its placeholders
    // replaced, then init code unless omitted) followed by the external script, deferred for
    // mode 3. debug picks debugAgentUri over agentUri. The domain comes from the request: it is
    // used only when it is a host name (else as if empty, leaving "#DOMAIN#" in place).
    static util::String getScriptTag(const ApplicationConfiguration& application, util::Log* log,
                                     const util::String& domain, bool debug, apr_int64_t requestId,
                                     apr_int64_t responseId, const JsAgentFeatureMap& features,
                                     bool omitInitCode,
                                     const ApplicationConfiguration* defaultApplication);

    // Sets injectionMode and injectionSettings, then derives jsAgentName (":bxagent", the infix
    // and four characters of agentNameHash) and encodedName ("_default", or the form-encoded
    // name with "_" doubled). Writes the application: only before its snapshot is shared.
    static void applyInjection(ApplicationConfiguration& application, const util::String& mode,
                               const technology::ws::SpecificInjectionSettings& settings, bool flag);
    // The 31-multiplier hash of the mode, the agent name seed, both URIs, the configuration
    // suffix, the agent key and the flag, wrapping at 32 bits.
    static apr_int32_t agentNameHash(const ApplicationConfiguration& application,
                                     const util::String& mode, bool flag);

    // --- request text as data ---

    // The domain when it is a non-empty run of ASCII letters, digits, "-" and "."; else empty.
    static util::String hostNameOrEmpty(const util::String& domain);
    // The text for a double-quoted HTML attribute: & < > " ' as character references.
    static util::String escapeAttribute(const util::String& value);
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
