#ifndef BX_AGENT_CONFIG_CONFIGEXCEPTION_H
#define BX_AGENT_CONFIG_CONFIGEXCEPTION_H

#include <cstddef>
#include <exception>

#include "util/String.h"

namespace agent {
namespace config {

// A configuration that cannot be used: a file that breaks the reader's limits, or a parsed file
// that lacks what its consumer requires. The text lives inside the object (at most 511
// characters, longer texts are cut) so that throwing and copying never allocate.
class ConfigException : public std::exception {
public:
    static constexpr size_t MESSAGE_SIZE = 512;

    explicit ConfigException(const char* message) noexcept;
    explicit ConfigException(const util::String& message) noexcept;
    ConfigException(const ConfigException& other) noexcept;
    ConfigException& operator=(const ConfigException& other) noexcept;
    ~ConfigException() override = default;

    const char* what() const noexcept override { return message_; }

private:
    char message_[MESSAGE_SIZE];
};

}  // namespace config
}  // namespace agent

#endif
