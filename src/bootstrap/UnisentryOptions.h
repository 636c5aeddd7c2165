#ifndef BX_BOOTSTRAP_UNISENTRYOPTIONS_H
#define BX_BOOTSTRAP_UNISENTRYOPTIONS_H

#include "bootstrap/UnisentryPreparation.h"
#include "util/ArrayList.h"
#include "util/String.h"

namespace agent {
class Configuration;
namespace config {
class ConfigFile;
}
}  // namespace agent

// The newer agent cannot read the classic configuration; it gets one comma-separated string of
// key=value items instead. These build it (global by design, like the other loader code).
//
// Endpoint URLs that fail EndpointUrl::isValid are left out of every string: a ',' in one
// would add items of its own. Other values go in as they are.

// For the web servers, in this order: name, environmentname (when set), server (the URLs
// joined by ';', empty ones too), loglevel and loglevelcon (unless unset), logfile (when set),
// then, when an ini file is given, the items its directives give.
util::String buildUnisentryOptionString(const agent::Configuration& configuration,
                                        const util::ArrayList<util::String>& endpointUrls,
                                        const agent::config::ConfigFile* iniFile, const util::String& environmentName);

// For a host agent: active, name (as given), server, the log items, overridehostname (when
// set). No entry calls it today.
util::String buildHostAgentOptionString(const agent::Configuration& configuration, bool active,
                                        const util::ArrayList<util::String>& endpointUrls);

// The web servers' preparation callback: builds the string for the context's options string
// consumer and lets it deliver it; nothing without one.
void prepareWebserverUnisentryOptionString(UnisentryPreparationContext& context);

// The Java preparation callback: rewrites the holder's options to forward, without any
// collector-address item and with one "server=" item of the endpoint URLs (when there are
// any).
void prepareUnisentryOptionString(UnisentryPreparationContext& context);

#endif
