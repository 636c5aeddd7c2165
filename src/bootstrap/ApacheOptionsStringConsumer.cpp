/*
 * Keeps the options string for the Apache loader and names the environment from the Apache version
 * code.
 */
#include "bootstrap/ApacheOptionsStringConsumer.h"

#include <cstdlib>

ApacheOptionsStringConsumer::ApacheOptionsStringConsumer(int versionCode)
    : versionCode_(versionCode), optionString_() {}

ApacheOptionsStringConsumer::~ApacheOptionsStringConsumer() = default;

void ApacheOptionsStringConsumer::consume(const util::String& options, bool /*verbose*/, util::Log* /*log*/) {
    optionString_ = options;
}

util::String ApacheOptionsStringConsumer::getEnvironmentName() {
    util::String name;
    // The tens and units of the code: 24 gives "Apache 2.4"; an empty node variable adds nothing.
    name.format("Apache %d.%d", versionCode_ / 10, versionCode_ % 10);
    const char* node = std::getenv("BX_APACHE_NODE_NAME");
    if (node != nullptr && *node != '\0') {
        name.append('-').append(node);
    }
    return name;
}
