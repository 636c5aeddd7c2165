/*
 * Converts raw php.ini entry values into the module's settings without the engine: on/off
 * switches, the Apache version code and the function-name cache slot. A refused slot is reported
 * later through warnOpcacheIndex, once a log exists.
 */
#include "technology/php/common/PhpIniSettings.h"

#include <cstring>

#include "technology/php/common/PhpModuleGlobals.h"
#include "util/Log.h"

// Example: 256 counts as off, since its lowest byte is zero.
bool PhpIniSettings::isSwitchOn(long value) { return (static_cast<unsigned long>(value) & 0xffu) != 0; }

int32_t PhpIniSettings::apacheVersionOf(const char* text) {
    if (text == nullptr || std::strlen(text) <= 2 || std::strncmp(text, "2.", 2) != 0) {
        return APACHE_VERSION_UNKNOWN;
    }
    const char minor = text[2];
    if (minor == '0' || minor == '2' || minor == '4') {
        return minor;
    }
    return APACHE_VERSION_UNKNOWN;
}

bool PhpIniSettings::opcacheIndexOf(long value, int32_t* index) {
    if (value >= 0 && value < RESERVED_SLOTS) {
        *index = static_cast<int32_t>(value);
        return true;
    }
    *index = DEFAULT_OPCACHE_INDEX;
    return false;
}

void PhpIniSettings::warnOpcacheIndex(long value, util::Log* log) {
    util::Log::logTo(log, util::Log::WARNING, "%s %ld is outside 0 to %d; using %d", OPCACHE_INDEX, value,
                     RESERVED_SLOTS - 1, DEFAULT_OPCACHE_INDEX);
}
