#ifndef BX_TECHNOLOGY_PHP_PHPCUSTOMCRASHHANDLER_H
#define BX_TECHNOLOGY_PHP_PHPCUSTOMCRASHHANDLER_H

#include "agent/crashhandler/CustomCrashHandler.h"

// The PHP part of a crash report: which request and which script line the crashing thread was
// running. The crash handler calls it from the signal path, so it only reads engine state,
// allocates nothing and throws nothing.
class PhpCustomCrashHandler : public agent::crashhandler::CustomCrashHandler {
public:
    void handleCrash(util::Log* log) noexcept override;
};

#endif
