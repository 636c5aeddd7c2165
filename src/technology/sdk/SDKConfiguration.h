#ifndef BX_TECHNOLOGY_SDK_SDKCONFIGURATION_H
#define BX_TECHNOLOGY_SDK_SDKCONFIGURATION_H

#include "bootstrap/BootstrapConfiguration.h"

namespace technology {
namespace sdk {

// The bootstrap's settings for the SDK and the host agent: the loader's configuration with
// the SDK's tuning defaults (30 transformation samples, at most 10 average wait) and the
// program's file name as the agent name ("unnamed" when the executable cannot be read).
class SDKConfiguration : public BootstrapConfiguration {
public:
    SDKConfiguration(util::Log* log, const util::String& name);
    ~SDKConfiguration() override;

    // The file name part of the process's executable path; empty when it cannot be read.
    static util::String executableName();
};

}  // namespace sdk
}  // namespace technology

#endif
