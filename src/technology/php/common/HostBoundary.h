#ifndef BX_TECHNOLOGY_PHP_COMMON_HOSTBOUNDARY_H
#define BX_TECHNOLOGY_PHP_COMMON_HOSTBOUNDARY_H

#include <exception>
#include <utility>

namespace util {
class Log;
}  // namespace util

// Every place where the host calls into the extension (module entry points, PHP functions,
// hooks, C callbacks) runs its body through guardBoundary: nothing escapes into the engine; an
// exception is logged as "Caught exception at %s:%i - %s" and the neutral result returned.
namespace hostboundary {

// The log boundary failures go to; before the module has one they go to standard error.
void setLog(util::Log* log) noexcept;
util::Log* getLog() noexcept;
void reportException(const char* file, int line, const char* what) noexcept;

}  // namespace hostboundary

template <typename Result, typename Body>
Result guardBoundary(const char* file, int line, Result neutral, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception& e) {
        hostboundary::reportException(file, line, e.what());
    } catch (...) {
        hostboundary::reportException(file, line, "unknown exception");
    }
    return neutral;
}

template <typename Body>
void guardBoundary(const char* file, int line, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (const std::exception& e) {
        hostboundary::reportException(file, line, e.what());
    } catch (...) {
        hostboundary::reportException(file, line, "unknown exception");
    }
}

#define BX_BOUNDARY(...) guardBoundary(__FILE__, __LINE__, __VA_ARGS__)

#endif
