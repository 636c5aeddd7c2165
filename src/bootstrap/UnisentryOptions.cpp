/*
 * Builds the comma-separated key=value option strings for the newer agent and delivers them
 * through two preparation callbacks. Every item is appended with a leading comma and finish strips
 * the first one, so each builder starts from an empty string and the append order is the output
 * order. The web-server callback takes the environment name and optional ini file from its options
 * string consumer and passes the finished string back to it. The Java callback instead edits the
 * text the holder received: it blanks collector-address items, adds one server item, and stores
 * the result in forward.
 */
#include "bootstrap/UnisentryOptions.h"

#include "agent/config/ConfigFile.h"
#include "agent/Configuration.h"
#include "agent/config/LogDefaults.h"
#include "bootstrap/EndpointUrl.h"
#include "bootstrap/OptionsStringConsumer.h"
#include "util/Log.h"
#include "util/Path.h"

namespace {

// The URLs that may go into an option string; empty entries stay, they cannot add an item.
util::ArrayList<util::String> usableUrls(const util::ArrayList<util::String>& urls) {
    util::ArrayList<util::String> usable(urls.size() > 0 ? urls.size() : 1);
    // Keeps input order. An entry isValid rejects is dropped, while an empty entry stays.
    for (const util::String& url : urls) {
        if (url.isEmpty() || EndpointUrl::isValid(url)) {
            usable.add(url);
        }
    }
    return usable;
}

void appendItem(util::String& out, const char* key, const util::String& value) {
    // Example: out "" with key "name" and value "web1" becomes ",name=web1".
    out.append(',').append(key).append('=').append(value);
}

util::String levelName(int level) {
    util::String name(util::Log::levelName(level));
    // trim removes any whitespace around the log's level name, so the item holds only the name.
    name.trim();
    return name;
}

// Steps shared by both builders: the log levels (unless unset) and the log file (when set).
void appendLogItems(util::String& out, const agent::Configuration& configuration) {
    // -1 means the level is unset, which leaves its item out.
    if (configuration.getFileLogLevel() != -1) {
        appendItem(out, "loglevel", levelName(configuration.getFileLogLevel()));
    }
    if (configuration.getConsoleLogLevel() != -1) {
        appendItem(out, "loglevelcon", levelName(configuration.getConsoleLogLevel()));
    }
    if (!configuration.getLogFile().isEmpty()) {
        appendItem(out, "logfile", configuration.getLogFile());
    }
}

// Drops the leading comma.
util::String finish(const util::String& items) { return items.isEmpty() ? items : items.substring(1); }

// A missing directive counts as false, as does one getBool does not read as true.
bool isTrue(const agent::config::Directive* directive) { return directive != nullptr && directive->getBool(false); }

// A size directive's number with its unit applied; false when the value holds no number.
bool readSize(const agent::config::Directive& directive, int64_t& out) {
    const int64_t first = directive.getSize(-1);
    // getSize answers its default when the value holds no number, so a real -1 is told apart by
    // asking again with -2. "abc" gives -1 then -2, which means no number; "-1" gives -1 both
    // times and is kept.
    if (first == -1 && directive.getSize(-2) == -2) {
        return false;
    }
    out = first;
    return true;
}

void appendIniItems(util::String& out, const agent::config::ConfigFile& ini, const agent::Configuration& configuration,
                    const util::String& environmentName) {
    const auto find = [&ini](const char* name) { return ini.findDirective(name); };
    const auto appendRaw = [&out, &find](const char* directive, const char* key) {
        if (const agent::config::Directive* entry = find(directive)) {
            appendItem(out, key, entry->getValue());
        }
    };
    const auto appendSize = [&out, &find](const char* directive, const char* key) {
        int64_t size = 0;
        const agent::config::Directive* entry = find(directive);
        if (entry != nullptr && readSize(*entry, size)) {
            appendItem(out, key, util::String::valueOf(static_cast<long>(size)));
        }
    };

    // The base name is "bx_" plus the agent name, with the environment name in brackets when set.
    // Agent "web1" and "PHP 7.2" give "bx_web1[PHP 7.2]", which is resolved in the directive's
    // directory. This item follows any logfile item appendLogItems already added.
    if (const agent::config::Directive* entry = find("logfilepath")) {
        util::String baseName("bx_");
        baseName.append(configuration.getAgentName());
        if (!environmentName.isEmpty()) {
            baseName.append('[').append(environmentName).append(']');
        }
        appendItem(out, "logfile", util::Path::normalize(agent::config::LogDefaults::fileIn(entry->getValue(), baseName)));
    }
    appendSize("logfilesize", "logfilesize");
    appendRaw("debugbootstrap", "debugbootstrap");
    appendRaw("storage", "storage");
    appendSize("sharedmemoryheapsize", "shmheapsize");
    // The meaning flips: removetag true sends callweavetagging=false, and a present removetag that
    // does not read as true sends true.
    if (const agent::config::Directive* entry = find("removetag")) {
        appendItem(out, "callweavetagging", entry->getBool(false) ? "false" : "true");
    }
    appendRaw("compressinjectedresponse", "allowinjectedhtmlcompression");
    appendRaw("iisincomingheader", "iisurlheadername");
    appendRaw("iisinjectionspeedup", "iisinjectionspeedup");
    // Any one of these three switches turns on the single native RUM debug item.
    if (isTrue(find("debuginjection")) || isTrue(find("debugrequests")) || isTrue(find("debughttpfilterwrapper"))) {
        appendItem(out, "debugRUMNative", "true");
    }
    appendRaw("debugmodule", "debugHookingNative");
    appendRaw("debugdisableiisinjectionspeedup", "debugIISDisableCompressionSpeedupNative");
    // debugtraffic turns on both traffic items; debugreportprotocol alone turns on only the broker
    // item.
    const bool traffic = isTrue(find("debugtraffic"));
    if (traffic || isTrue(find("debugreportprotocol"))) {
        appendItem(out, "debugBrokerTrafficNative", "true");
        if (traffic) {
            appendItem(out, "debugTrafficNative", "true");
        }
    }
    appendRaw("debuguemmobilestatus60", "debugUemMobileStatus60Native");
    appendRaw("debugfiltertimings", "debugFilterTimingsNative");
    appendRaw("debugsuppresswebrequestheadermodification", "debugSuppressWebRequestHeaderModificationNative");
    appendRaw("overridehostname", "overridehostname");
}

bool debugEnabled(const UnisentryPreparationContext& context) {
    // Debug lines need both the bootstrap's verbose switch and a log enabled at DEBUG.
    return context.verbose && context.log != nullptr && context.log->isEnabled(util::Log::DEBUG);
}

}  // namespace

util::String buildUnisentryOptionString(const agent::Configuration& configuration,
                                        const util::ArrayList<util::String>& endpointUrls,
                                        const agent::config::ConfigFile* iniFile, const util::String& environmentName) {
    util::String items;
    // name is appended first, so after finish the string starts with "name=". The server item is
    // always present and is empty when no URL is usable.
    appendItem(items, "name", configuration.getAgentName());
    if (!environmentName.isEmpty()) {
        appendItem(items, "environmentname", environmentName);
    }
    appendItem(items, "server", util::String::join(';', usableUrls(endpointUrls), false));
    appendLogItems(items, configuration);
    if (iniFile != nullptr) {
        appendIniItems(items, *iniFile, configuration, environmentName);
    }
    return finish(items);
}

util::String buildHostAgentOptionString(const agent::Configuration& configuration, bool active,
                                        const util::ArrayList<util::String>& endpointUrls) {
    util::String items;
    appendItem(items, "active", active ? "true" : "false");
    // Unlike the web-server builder, this one uses the configured agent name, and overridehostname
    // comes from the configuration rather than from an ini file.
    appendItem(items, "name", configuration.getConfiguredAgentName());
    appendItem(items, "server", util::String::join(';', usableUrls(endpointUrls), false));
    appendLogItems(items, configuration);
    if (!configuration.getOverrideHostName().isEmpty()) {
        appendItem(items, "overridehostname", configuration.getOverrideHostName());
    }
    return finish(items);
}

void prepareWebserverUnisentryOptionString(UnisentryPreparationContext& context) {
    OptionsStringConsumer* consumer = dynamic_cast<OptionsStringConsumer*>(context.handOver);
    // Without a consumer of this kind, or without a configuration, nothing is built or delivered.
    if (consumer == nullptr || context.configuration == nullptr) {
        return;
    }
    const util::String environmentName = consumer->getEnvironmentName();
    const util::String options = buildUnisentryOptionString(*context.configuration, context.endpointUrls,
                                                            consumer->getConfigFile(), environmentName);
    consumer->consume(options, context.verbose, context.log);
}

void prepareUnisentryOptionString(UnisentryPreparationContext& context) {
    JavaOptionHolder* holder = dynamic_cast<JavaOptionHolder*>(context.handOver);
    if (holder == nullptr) {
        return;
    }
    static const char* const COLLECTOR_KEYS[] = {"server",    "serverhost",    "serverport", "port",
                                                 "collector", "collectorlist", "usehttp"};
    const util::String received = util::String::copyOf(holder->received);
    // The received text reaches the debug log only through maskForLog.
    if (debugEnabled(context)) {
        context.log->log(util::Log::DEBUG, "%s: options_in: %s", "prepareUnisentryOptionString",
                         EndpointUrl::maskForLog(received).c_str());
    }
    util::ArrayList<util::String> items;
    received.split(',', true, items);
    util::ArrayList<util::String> parts;
    for (size_t i = 0; i < items.size(); ++i) {
        items[i].split('=', true, parts);
        // An item without '=' is kept untouched, even when its text equals a collector key.
        if (parts.size() < 2) {
            continue;
        }
        for (const char* key : COLLECTOR_KEYS) {
            if (parts[0].equals(key)) {
                // Blanked in place rather than removed, so the loop's indices stay valid. Example:
                // "a=1,port=9999" leaves "a=1" and an empty item before the server item is
                // appended.
                items[i] = util::String();
                break;
            }
        }
    }
    const util::ArrayList<util::String> urls = usableUrls(context.endpointUrls);
    // With no usable URL the collector items are still blanked, and no server item replaces them.
    if (!urls.isEmpty()) {
        util::String server("server=");
        server.append(util::String::join(';', urls, false));
        items.add(server);
    }
    const util::String forward = util::String::join(',', items, true);
    if (debugEnabled(context)) {
        context.log->log(util::Log::DEBUG, "%s: options_out: %s", "prepareUnisentryOptionString",
                         EndpointUrl::maskForLog(forward).c_str());
    }
    // Only forward changes; received keeps the text as passed in.
    holder->forward = forward;
}
