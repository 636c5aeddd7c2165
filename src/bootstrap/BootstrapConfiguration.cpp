/*
 * Builds the bootstrap's agent::Configuration: both option groups get the origin "bootstrap ", and
 * unknown options are ignored.
 */
#include "bootstrap/BootstrapConfiguration.h"

BootstrapConfiguration::BootstrapConfiguration(util::Log* log, const util::String& name)
    : agent::Configuration(log, name) {
    getDebugFlags().setOrigin("bootstrap ");
    getAgentOptions().setOrigin("bootstrap ");
}

BootstrapConfiguration::~BootstrapConfiguration() = default;

void BootstrapConfiguration::unknownOption(util::Properties& /*remaining*/) {}
