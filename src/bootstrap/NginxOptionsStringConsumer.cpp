/*
 * Delivers the newer agent's option string to nginx through BX_NGINX_OPTIONS: the debug line shows
 * the masked form, and the variable gets the form with the user information removed but the query
 * kept.
 */
#include "bootstrap/NginxOptionsStringConsumer.h"

#include <cstdlib>

#include "bootstrap/EndpointUrl.h"
#include "util/Log.h"

const char* const NginxOptionsStringConsumer::VARIABLE = "BX_NGINX_OPTIONS";

NginxOptionsStringConsumer::NginxOptionsStringConsumer() = default;

NginxOptionsStringConsumer::~NginxOptionsStringConsumer() = default;

void NginxOptionsStringConsumer::consume(const util::String& options, bool verbose, util::Log* log) {
    if (verbose && log != nullptr && log->isEnabled(util::Log::DEBUG)) {
        log->log(util::Log::DEBUG, "Setting BX_NGINX_OPTIONS to %s", EndpointUrl::maskForLog(options).c_str());
    }
    const util::String value = EndpointUrl::stripUserInfo(options);
    (void)::setenv(VARIABLE, value.c_str(), 1);
}

util::String NginxOptionsStringConsumer::getEnvironmentName() { return "Nginx"; }
