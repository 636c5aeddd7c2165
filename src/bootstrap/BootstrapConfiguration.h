#ifndef BX_BOOTSTRAP_BOOTSTRAPCONFIGURATION_H
#define BX_BOOTSTRAP_BOOTSTRAPCONFIGURATION_H

#include "agent/Configuration.h"

// The settings of one run of the bootstrap library: agent::Configuration as every entry point
// of the library builds it (the technology configurations of the entries derive from this).
// Two things differ from the agent builds: options that neither the option table nor the two
// option groups know are dropped without a message, because the host's option text is shared
// with the agent that is loaded afterwards; and the option groups' lines read "bootstrap agent
// debug option", so that they can be told from the loaded agent's.
//
// Global by design, like the other loader classes.
class BootstrapConfiguration : public agent::Configuration {
public:
    // name: the configuration's own name (the web-server loader passes "bxagent").
    BootstrapConfiguration(util::Log* log, const util::String& name);
    ~BootstrapConfiguration() override;

    // Does nothing: unknown options are dropped silently.
    void unknownOption(util::Properties& remaining) override;
};

#endif
