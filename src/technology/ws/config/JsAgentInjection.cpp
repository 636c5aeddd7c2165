/*
 * Serves the JavaScript agent to web-server agents from one configuration snapshot. Body lookups
 * go through findJsAgentFeature, which tries the exact key, then the bootstrap default, then the
 * application's fallback key. getBody then picks one form of the feature found, or logs a warning
 * and yields empty text. getScriptTag builds either an external tag carrying a configuration
 * attribute, or an inline init script followed by the external one. It passes request domains
 * through hostNameOrEmpty and attribute values through escapeAttribute. applyInjection is the only
 * writer: it stores the mode and settings and derives the agent name from agentNameHash.
 */
#include "technology/ws/config/JsAgentInjection.h"

#include <cstdint>

#include "technology/ws/SpecificInjectionSettings.h"
#include "technology/ws/LogText.h"
#include "technology/ws/config/ApplicationConfiguration.h"
#include "technology/ws/config/UemSensorConfig.h"
#include "util/Log.h"
#include "util/UrlEncoding.h"

namespace technology {
namespace ws {
namespace config {

const char* const JsAgentInjection::BOOTSTRAP_DEFAULT_KEY = "bootstrap_Default Application";

namespace {

// Exactly 64 characters, so each 6-bit group of the hash selects one of them; used only by
// applyInjection.
const char NAME_ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/";
const char SCRIPT_OPEN[] = "<script type=\"text/javascript\">";
const char SCRIPT_SRC[] = "<script type=\"text/javascript\" src=\"";
const char SCRIPT_CLOSE[] = "</script>";

// Selects the body getBody returns; the default branch of its switch serves GZIPPED.
enum class Form { MINIFIED, DEBUG, GZIPPED };

// A null log is accepted by every function here and only suppresses the warning.
bool warningEnabled(util::Log* log) { return log != nullptr && log->isEnabled(util::Log::WARNING); }

// Shared by the three getJSAgent entry points; operation names the caller inside the warning. A
// miss after every fallback yields an empty String rather than null.
util::String getBody(const UemSensorConfig& config, util::Log* log, const util::String& key,
                     const ApplicationConfiguration* application, Form form, const char* operation) {
    const agent::JsAgentFeature* feature =
        JsAgentInjection::findJsAgentFeature(config.jsAgentFeatures.value, key, application);
    if (feature == nullptr) {
        if (warningEnabled(log)) {
            log->log(util::Log::WARNING,
                     "UemSensorConfig::%s: JS agent with key %s could not be found and fallback "
                     "is not available.",
                     operation, escapeForLog(key).c_str());
        }
        return util::String();
    }
    switch (form) {
        case Form::MINIFIED:
            return feature->getMinified();
        case Form::DEBUG:
            return feature->getDebug();
        default:
            return feature->getGzipped();
    }
}

// Returns a reference into the feature held by the map; each caller returns util::String by value,
// so the text is copied out.
const util::String& bodyOf(const agent::JsAgentFeature& feature, bool debug) {
    return debug ? feature.getDebug() : feature.getMinified();
}

// APR_INT64_T_FMT gives the right format for apr_int64_t on each platform; for example -42 becomes
// "-42".
util::String decimal(apr_int64_t value) {
    util::String text;
    text.format("%" APR_INT64_T_FMT, value);
    return text;
}

// The hash code is reinterpreted as unsigned, so the 31-multiplier sums in agentNameHash wrap
// modulo 2^32 without signed overflow.
uint32_t hashOf(const util::String& text) { return static_cast<uint32_t>(text.hashCode()); }

// Right shift that keeps the sign bit of the 32-bit value, spelled out so that it does not
// depend on how the compiler shifts negative numbers.
uint32_t shiftRightArithmetic(uint32_t h, unsigned bits) {
    const uint32_t shifted = h >> bits;
    // Example: h = 0x80000000, bits = 6 gives shifted 0x02000000 and fill ~0x03FFFFFF =
    // 0xFC000000, so the result is 0xFE000000, as a sign-extending shift would give.
    return (h & 0x80000000u) != 0 ? shifted | ~(0xFFFFFFFFu >> bits) : shifted;
}

}  // namespace

// Exact key only; unlike findJsAgentFeature it applies no bootstrap or application fallback.
bool JsAgentInjection::hasJsAgent(const UemSensorConfig& config, const util::String& key) {
    return config.jsAgentFeatures.value.containsKey(key);
}

const agent::JsAgentFeature* JsAgentInjection::findJsAgentFeature(
    const JsAgentFeatureMap& features, const util::String& key,
    const ApplicationConfiguration* application) {
    const agent::JsAgentFeature* feature = features.get(key);
    // Any key beginning with "bootstrap" shares the one default bootstrap agent, but only after
    // its own exact key has missed.
    if (feature == nullptr && key.startsWith("bootstrap")) {
        feature = features.get(util::String(BOOTSTRAP_DEFAULT_KEY));
    }
    // Reached by a non-bootstrap miss, and also by a bootstrap key whose default agent is absent
    // too.
    if (feature == nullptr && application != nullptr) {
        feature = features.get(application->fallbackJsAgentKey.value);
    }
    return feature;
}

util::String JsAgentInjection::getJSAgentMinified(const UemSensorConfig& config, util::Log* log,
                                                  const util::String& key,
                                                  const ApplicationConfiguration* application) {
    return getBody(config, log, key, application, Form::MINIFIED, "getJSAgentMinified");
}

util::String JsAgentInjection::getJSAgentDebug(const UemSensorConfig& config, util::Log* log,
                                               const util::String& key,
                                               const ApplicationConfiguration* application) {
    return getBody(config, log, key, application, Form::DEBUG, "getJSAgentDebug");
}

util::String JsAgentInjection::getJSAgentGzipped(const UemSensorConfig& config, util::Log* log,
                                                 const util::String& key,
                                                 const ApplicationConfiguration* application) {
    return getBody(config, log, key, application, Form::GZIPPED, "getJSAgentGzipped");
}

// Pulls the map and the default application out of the configuration. The init-code overload below
// passes no default application because init code has no such fallback.
util::String JsAgentInjection::getInitConfig(const UemSensorConfig& config, util::Log* log,
                                             const ApplicationConfiguration& application, bool debug) {
    return getInitConfig(application, log, config.jsAgentFeatures.value, debug,
                         config.getDefaultApplication());
}

util::String JsAgentInjection::getInitCode(const UemSensorConfig& config, util::Log* log,
                                           const ApplicationConfiguration& application, bool debug) {
    return getInitCode(application, log, config.jsAgentFeatures.value, debug);
}

util::String JsAgentInjection::getInitConfig(const ApplicationConfiguration& application,
                                             util::Log* log, const JsAgentFeatureMap& features,
                                             bool debug,
                                             const ApplicationConfiguration* defaultApplication) {
    const util::String& key = application.initConfigKey.value;
    // Empty when there is no default application. In that case only the application's own key is
    // tried, but the empty default key still shows in the warning.
    const util::String defaultKey =
        defaultApplication != nullptr ? defaultApplication->initConfigKey.value : util::String();
    const agent::JsAgentFeature* feature = features.get(key);
    if (feature == nullptr && defaultApplication != nullptr) {
        feature = features.get(defaultKey);
    }
    if (feature != nullptr) {
        return bodyOf(*feature, debug);
    }
    if (warningEnabled(log)) {
        log->log(util::Log::WARNING,
                 "ApplicationConfiguration::getInitConfig: Init configs with keys %s and %s could "
                 "not be found.",
                 escapeForLog(key).c_str(), escapeForLog(defaultKey).c_str());
    }
    return util::String();
}

util::String JsAgentInjection::getInitCode(const ApplicationConfiguration& application,
                                           util::Log* log, const JsAgentFeatureMap& features,
                                           bool debug) {
    // Unlike getInitConfig, there is no default-application fallback here.
    const util::String& key = application.initCodeKey.value;
    const agent::JsAgentFeature* feature = features.get(key);
    if (feature != nullptr) {
        return bodyOf(*feature, debug);
    }
    if (warningEnabled(log)) {
        log->log(util::Log::WARNING,
                 "ApplicationConfiguration::getInitCode: Init code with key %s could not be found.",
                 escapeForLog(key).c_str());
    }
    return util::String();
}

void JsAgentInjection::buildConfigAttribute(util::String& out, const util::String& domain,
                                            apr_int64_t requestId, apr_int64_t responseId,
                                            const util::String& suffix,
                                            const util::String& agentUri, bool omitIds) {
    // Example: domain "ws1.local", ids 7 and 9, suffix "q=5%", uri "/a.js" give
    // "agentUri=/a.js|rid=RID_7|rpid=9|domain=ws1.local|q=5%%".
    out.append("agentUri=").append(agentUri);
    if (!omitIds) {
        out.append("|rid=RID_").append(decimal(requestId));
        out.append("|rpid=").append(decimal(responseId));
    }
    // hostNameOrEmpty returns a valid host unchanged, so the host that getScriptTag has already
    // filtered passes through as is.
    out.append("|domain=").append(hostNameOrEmpty(domain));
    // The '|' separator is written only when a suffix exists, so an empty suffix leaves no
    // trailing bar.
    if (!suffix.isEmpty()) {
        util::String doubled(suffix);
        doubled.replace("%", "%%");
        out.append('|').append(doubled);
    }
}

util::String JsAgentInjection::getScriptTag(const ApplicationConfiguration& application,
                                            util::Log* log, const util::String& domain, bool debug,
                                            apr_int64_t requestId, apr_int64_t responseId,
                                            const JsAgentFeatureMap& features, bool omitInitCode,
                                            const ApplicationConfiguration* defaultApplication) {
    // debug also chooses debug over minified bodies further down, through getInitConfig and
    // getInitCode.
    const util::String& uri = debug ? application.debugAgentUri.value : application.agentUri.value;
    const util::String host = hostNameOrEmpty(domain);
    const int mode = application.scriptTagMode.value;
    util::String tag;
    // Mode 1 looks up no init texts at all, so neither init warning can be logged for it.
    if (mode == 1) {
        util::String config;
        buildConfigAttribute(config, host, requestId, responseId, application.configSuffix.value,
                             uri, false);
        tag.append(SCRIPT_SRC).append(escapeAttribute(uri));
        tag.append("\" data-bxconfig=\"").append(escapeAttribute(config));
        tag.append("\">").append(SCRIPT_CLOSE);
        return tag;
    }
    // Every mode other than 1 arrives here; later on, only mode 3 changes the output, by adding
    // defer.
    util::String init = getInitConfig(application, log, features, debug, defaultApplication);
    // Omitting the init code also skips its lookup, and with it the missing-key warning.
    const util::String code =
        omitInitCode ? util::String() : getInitCode(application, log, features, debug);
    // Placeholders are replaced in the init configuration only, never in the init code. For
    // example, request id 12 turns "#REQUEST_ID#" into "12".
    init.replace("#AUTO#", "1");
    init.replace("#REQUEST_ID#", decimal(requestId));
    init.replace("#RESPONSE_ID#", decimal(responseId));
    // With no valid host, "#DOMAIN#" stays in the text as it was.
    if (!host.isEmpty()) {
        init.replace("#DOMAIN#", host);
    }
    // The inline script comes first, then the external script; only the src value is escaped.
    tag.append(SCRIPT_OPEN).append(init).append(code).append(SCRIPT_CLOSE);
    tag.append(SCRIPT_SRC).append(escapeAttribute(uri));
    if (mode == 3) {
        // This is written inside the still-open src quote, and the line below closes it, giving
        // src="uri" defer="defer">.
        tag.append("\" defer=\"defer");
    }
    tag.append("\">").append(SCRIPT_CLOSE);
    return tag;
}

void JsAgentInjection::applyInjection(ApplicationConfiguration& application,
                                      const util::String& mode,
                                      const technology::ws::SpecificInjectionSettings& settings, bool flag) {
    application.injectionMode.value = mode;
    application.injectionSettings.value = settings;

    // Four characters taken lowest bits first; each is the low 6 bits as an alphabet index. For
    // example h = 65 gives indices 1, 1, 0, 0, which is "bbaa".
    uint32_t h = static_cast<uint32_t>(agentNameHash(application, mode, flag));
    char characters[4];
    for (char& c : characters) {
        c = NAME_ALPHABET[h & 63u];
        h = shiftRightArithmetic(h, 6);
    }
    util::String name(":bxagent");
    // The four characters have no terminator, so the explicit length of 4 is required.
    name.append(application.agentNameInfix.value).append(characters, 4);
    application.jsAgentName.value = name;

    if (application.isDefault.value) {
        application.encodedName.value = "_default";
    } else {
        util::String safe(application.name.value);
        // Underscores are doubled before encoding; for example "my_app" becomes "my__app".
        safe.replace("_", "__");
        application.encodedName.value = util::urlEncode(safe);
    }
}

apr_int32_t JsAgentInjection::agentNameHash(const ApplicationConfiguration& application,
                                            const util::String& mode, bool flag) {
    // The four known modes get fixed codes 1 to 4 with c = 0. Any other mode gets k = 5 plus its
    // own string hash, so unknown modes still differ by their text.
    uint32_t k = 5;
    uint32_t c = 0;
    if (mode.equals("none")) {
        k = 1;
    } else if (mode.equals("outmost")) {
        k = 2;
    } else if (mode.equals("auto")) {
        k = 3;
    } else if (mode.equals("innermost")) {
        k = 4;
    } else {
        c = hashOf(mode);
    }
    // For mode "auto" this starts at 31 * 34 = 1054. Each following field folds in as h = 31 * h +
    // hash, wrapping at 2^32.
    uint32_t h = 31u * (31u + k) + c;
    h = 31u * h + hashOf(application.agentNameSeed.value);
    h = 31u * h + hashOf(application.agentUri.value);
    h = 31u * h + hashOf(application.debugAgentUri.value);
    h = 31u * h + hashOf(application.configSuffix.value);
    h = 31u * h + hashOf(application.agentKey.value);
    // The flag is folded in last, as 1 or 0.
    h = 31u * h + (flag ? 1u : 0u);
    return static_cast<apr_int32_t>(h);
}

util::String JsAgentInjection::hostNameOrEmpty(const util::String& domain) {
    if (domain.isEmpty()) {
        return util::String();
    }
    // Checked byte by byte, so "ws1.local:8080" (colon) or any non-ASCII name yields empty.
    for (int i = 0; i < domain.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(domain.c_str()[i]);
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!allowed) {
            return util::String();
        }
    }
    return domain;
}

// Works byte by byte; UTF-8 multibyte sequences pass through unchanged, since none of their bytes
// equals one of the five ASCII characters. For example a"b becomes a&quot;b.
util::String JsAgentInjection::escapeAttribute(const util::String& value) {
    util::String out;
    for (int i = 0; i < value.length(); ++i) {
        const char c = value.c_str()[i];
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '\'':
                out.append("&#39;");
                break;
            default:
                out.append(c);
                break;
        }
    }
    return out;
}

}  // namespace config
}  // namespace ws
}  // namespace technology
