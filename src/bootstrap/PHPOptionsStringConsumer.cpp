/*
 * Delivers the option string to PHP through BX_PHP_OPTIONS, logging the masked form and storing
 * the form without user information, and names the environment after the detected Zend engine.
 */
#include "bootstrap/PHPOptionsStringConsumer.h"

#include <cstdlib>

#include "bootstrap/EndpointUrl.h"
#include "bootstrap/PhpLoader.h"
#include "util/Exceptions.h"
#include "util/Log.h"

const char* const PHPOptionsStringConsumer::VARIABLE = "BX_PHP_OPTIONS";

PHPOptionsStringConsumer::PHPOptionsStringConsumer() = default;

PHPOptionsStringConsumer::~PHPOptionsStringConsumer() = default;

void PHPOptionsStringConsumer::consume(const util::String& options, bool verbose, util::Log* log) {
    if (verbose && log != nullptr && log->isEnabled(util::Log::DEBUG)) {
        log->log(util::Log::DEBUG, "Setting BX_PHP_OPTIONS to %s", EndpointUrl::maskForLog(options).c_str());
    }
    const util::String value = EndpointUrl::stripUserInfo(options);
    // Unlike the nginx consumer, this one raises a failing setenv as an AprException carrying
    // errno.
    if (::setenv(VARIABLE, value.c_str(), 1) != 0) {
        throw util::AprException(errno);
    }
}

util::String PHPOptionsStringConsumer::getEnvironmentName() {
    // Whatever detectZendVersion puts in the list is discarded.
    util::ArrayList<util::String> dropped;
    return PhpLoader::environmentName(PhpLoader::detectZendVersion(dropped));
}
