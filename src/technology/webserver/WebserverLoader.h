#ifndef BX_TECHNOLOGY_WEBSERVER_WEBSERVERLOADER_H
#define BX_TECHNOLOGY_WEBSERVER_WEBSERVERLOADER_H

#include <vector>

#include "util/String.h"

class Bootstrap;
class OptionsStringConsumer;

namespace agent {
namespace config {
class ConfigFile;
}
}  // namespace agent

namespace technology {
namespace webserver {

// What the library's entry points add to the common loader: the directive names of the
// web-server agent's ini file (its own sets and the debug flags, which belong to the web-server
// agent's code), and the path an outer bootstrap set through this library's
// setBootstrapAgentPath export.
struct WebserverLoaderHooks {
    typedef void (*DirectiveSet)(agent::config::ConfigFile& iniFile);

    std::vector<DirectiveSet> directiveSets;
    // Empty: none was set; the directory of this library is handed on instead.
    util::String bootstrapAgentPath;
};

// The loader every web-server entry (PHP, Apache, nginx, the web-server service) shares: a
// configuration named configurationName with no console log and a 5 s connect window, the BX_
// variables over those, then the host settings of "bxwsagent.ini" in the configuration
// directory; then the bootstrap runs for the web-server technology (16), and a classic agent is
// told the bootstrap agent path. A missing ini file is no fault and says nothing; a broken one
// is warned about and the load goes on with what was read.
//
// True when an agent library was loaded. The configuration and the ini file live only for the
// call; the consumer (may be null) must outlive it. Exceptions of the bootstrap propagate.
bool loadWebserverAgent(const util::String& configurationName, Bootstrap& bootstrap, const util::String& libraryName,
                        const util::String& addInfo, OptionsStringConsumer* consumer,
                        const WebserverLoaderHooks& hooks);

}  // namespace webserver
}  // namespace technology

#endif
