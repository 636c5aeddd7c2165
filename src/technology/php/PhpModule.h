#ifndef BX_TECHNOLOGY_PHP_PHPMODULE_H
#define BX_TECHNOLOGY_PHP_PHPMODULE_H

#include "php5/Api.h"

struct PhpModuleGlobals;
namespace util {
class Mutex;
}

// The extension's module entry: its name "bxphpagent", its lifecycle functions (module start
// and shutdown, request start and shutdown, the information page, the request end after the
// engine has finished the request) and its per-thread globals.
class PhpModule {
public:
    // The entry the engine obtains through get_module.
    static zend_module_entry* getModuleEntry();
    // The calling engine thread's globals block.
    static PhpModuleGlobals* globals(TSRMLS_D);
    // The fork guard: run at the start of every request and of module shutdown.
    static void checkForFork();
    // The slot of the engine's per-function reserved array the function-name cache uses; one
    // for every thread of the process (the records in it are shared with the op arrays).
    static int getReservedSlotIndex();
    // The process's lock around rebuilding a thread's rules and swapping internal handlers.
    static util::Mutex* getReplaceInternalMethodsMutex();
};

#endif
