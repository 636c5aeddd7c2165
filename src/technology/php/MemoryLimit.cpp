/*
 * Recognizes the engine's fatal memory-exhaustion error from the last error's type and message
 * prefix, and records the hit in the thread's module globals.
 */
#include "technology/php/MemoryLimit.h"

#include <cstring>

#include "technology/php/EngineGlobals.h"
#include "technology/php/PhpModule.h"
#include "technology/php/common/PhpModuleGlobals.h"

bool detectMemoryLimitError(TSRMLS_D) {
    static const char PREFIX[] = "Allowed memory size of";
    const char* message = PG(last_error_message);
    // Only E_ERROR counts; sizeof PREFIX - 1 compares the prefix without its terminating zero.
    if (PG(last_error_type) != E_ERROR || message == nullptr ||
        std::strncmp(message, PREFIX, sizeof PREFIX - 1) != 0) {
        return false;
    }
    PhpModule::globals(TSRMLS_C)->memoryLimitHit = true;
    return true;
}
