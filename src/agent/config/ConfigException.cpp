/*
 * Copies each message into the exception's own array with apr_cpystrn, which keeps at most
 * MESSAGE_SIZE - 1 characters and NUL-terminates.
 */
#include "agent/config/ConfigException.h"

#include <apr_strings.h>

namespace agent {
namespace config {

ConfigException::ConfigException(const char* message) noexcept {
    // A null message becomes the empty text.
    apr_cpystrn(message_, message != nullptr ? message : "", MESSAGE_SIZE);
}

ConfigException::ConfigException(const util::String& message) noexcept : ConfigException(message.c_str()) {}

ConfigException::ConfigException(const ConfigException& other) noexcept : std::exception(other) {
    apr_cpystrn(message_, other.message_, MESSAGE_SIZE);
}

ConfigException& ConfigException::operator=(const ConfigException& other) noexcept {
    // The check skips copying the array onto itself.
    if (this != &other) {
        std::exception::operator=(other);
        apr_cpystrn(message_, other.message_, MESSAGE_SIZE);
    }
    return *this;
}

}  // namespace config
}  // namespace agent
