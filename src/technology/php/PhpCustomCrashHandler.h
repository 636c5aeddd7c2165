#ifndef BX_TECHNOLOGY_PHP_PHPCUSTOMCRASHHANDLER_H
#define BX_TECHNOLOGY_PHP_PHPCUSTOMCRASHHANDLER_H

namespace util {
class Log;
}  // namespace util

// The PHP part of a crash report: which request and which script line the crashing thread was
// running. The crash handler calls it from the signal path, so it only reads engine state and
// throws nothing.
class PhpCustomCrashHandler {
public:
    virtual ~PhpCustomCrashHandler() = default;
    virtual void handleCrash(util::Log* log) noexcept;
};

#endif
