#ifndef BX_TECHNOLOGY_PHP_COMMON_PHPINISETTINGS_H
#define BX_TECHNOLOGY_PHP_COMMON_PHPINISETTINGS_H

#include <cstdint>

namespace util {
class Log;
}  // namespace util

// The extension's php.ini entries as the module reads them at start-up. The engine reads the
// texts; turning them into settings needs no engine and is done here.
struct PhpIniSettings {
    static constexpr const char* START_MASTER_AGENT = "bxphpagent.startMasterAgent";
    static constexpr const char* AUTOSENSOR_RATE = "bxphpagent.autosensor.rate";
    static constexpr const char* USE_AGENT_FOR_CMD_LINE = "bxphpagent.useAgentForCmdLine";
    static constexpr const char* TA_UUID = "bxphpagent.TAUUID";
    static constexpr const char* ENABLE_USER_FUNCTIONS = "bxphpagent.enableUserFunctions";
    static constexpr const char* APACHE_VERSION = "bxphpagent.apacheVersion";
    static constexpr const char* OPCACHE_INDEX = "bxphpagent.opcacheIndex";

    // The engine keeps four reserved slots per function; the function-name cache uses one.
    static constexpr int32_t RESERVED_SLOTS = 4;
    static constexpr int32_t DEFAULT_OPCACHE_INDEX = 3;

    // Only the lowest byte of an integer entry decides whether a switch is on.
    static bool isSwitchOn(long value);
    // '0', '2' or '4' for a text that starts with "2.0", "2.2" or "2.4" and is longer than two
    // characters; 'n' (detect at the first request) for anything else, a null text too.
    static int32_t apacheVersionOf(const char* text);
    // The slot index when it lies in 0..3; otherwise the default slot, so that nothing is
    // written past the engine's reserved array, and false (the caller warns once it has a log).
    static bool opcacheIndexOf(long value, int32_t* index);
    // The warning for a refused slot index.
    static void warnOpcacheIndex(long value, util::Log* log);
};

#endif
