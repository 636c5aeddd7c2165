#ifndef BX_TECHNOLOGY_WS_WEBSERVERAGENTPATHS_H
#define BX_TECHNOLOGY_WS_WEBSERVERAGENTPATHS_H

#include "util/String.h"

namespace technology {
namespace ws {

// Where the agent is installed: the agent directory (where the agent library lies) and the
// configuration directory "conf" beside it, which holds the master agent's ini file.
class WebserverAgentPaths {
public:
    virtual ~WebserverAgentPaths() = default;

    virtual void setAgentPath(const util::String& path) = 0;
    virtual bool hasAgentPath() const = 0;
    virtual util::String getAgentPath() const = 0;
    virtual util::String getConfDirectory() const = 0;
    virtual util::String getAgentFile(const util::String& name) const = 0;
    virtual util::String getConfFile(const util::String& name) const = 0;
};

}  // namespace ws
}  // namespace technology

#endif
