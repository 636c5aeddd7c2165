/*
 * Out-of-line destructors of the hand-over interfaces, and the config-file slot, which stays null
 * until setConfigFile stores the caller's pointer.
 */
#include "bootstrap/OptionsStringConsumer.h"

UnisentryHandOver::~UnisentryHandOver() = default;

JavaOptionHolder::~JavaOptionHolder() = default;

OptionsStringConsumer::OptionsStringConsumer() : configFile_(nullptr) {}

OptionsStringConsumer::~OptionsStringConsumer() = default;

void OptionsStringConsumer::setConfigFile(const agent::config::ConfigFile* file) { configFile_ = file; }
