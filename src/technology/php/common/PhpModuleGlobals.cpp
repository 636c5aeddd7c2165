#include "technology/php/common/PhpModuleGlobals.h"

#include <cstring>

void initialisePhpModuleGlobals(PhpModuleGlobals& globals) {
    // The engine hands over raw memory: every field gets its value here, nothing is read first.
    std::memset(static_cast<void*>(&globals), 0, sizeof globals);
    globals.firstRequest = true;
    globals.apacheVersion = APACHE_VERSION_UNKNOWN;
    globals.valueTextLevel = 1;
}
