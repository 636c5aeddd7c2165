#ifndef BX_TECHNOLOGY_WS_WEBSERVERDEBUGFLAGS_H
#define BX_TECHNOLOGY_WS_WEBSERVERDEBUGFLAGS_H

#include <cstdint>

#include "util/ArrayList.h"
#include "util/String.h"

namespace util {
class Log;
}

namespace agent {
namespace config {
class ConfigFile;
}
}  // namespace agent

namespace technology {
namespace ws {

// The web-server agent's debug switches: one bit each in a process-wide 64-bit word that every
// thread tests. The master agent's ini file sets the start-up value (kept as the "ini copy");
// each configuration update first returns the word to that copy and then applies the flags the
// live configuration carries.

// One switch: its ini directive name (lower case), its bit, and whether the directive's value
// is the negation of the bit.
struct WebserverDebugFlagsSpec {
    const char* name;
    uint64_t mask;
    bool inverted;
};

const uint64_t DEBUG_FLAG_INJECTION = 0x1ull;
const uint64_t DEBUG_FLAG_REQUESTS = 0x2ull;
const uint64_t DEBUG_FLAG_REPORT_PROTOCOL = 0x4ull;
const uint64_t DEBUG_FLAG_SKIPPED_EVENTS = 0x8ull;
const uint64_t DEBUG_FLAG_DISABLE_IIS7_REQUEST_PROPAGATION = 0x10ull;
const uint64_t DEBUG_FLAG_MODULE = 0x20ull;
const uint64_t DEBUG_FLAG_HTTP_FILTER_WRAPPER = 0x40ull;
const uint64_t DEBUG_FLAG_METHOD_ENTER_PLUS_EXIT_EVENTS = 0x80ull;
const uint64_t DEBUG_FLAG_ENABLE_SUBAGENT_DEREGISTRATION = 0x100ull;
const uint64_t DEBUG_FLAG_AUTOSENSOR = 0x200ull;
const uint64_t DEBUG_FLAG_OVERRIDE_AUTOSENSOR_RATE = 0x400ull;
const uint64_t DEBUG_FLAG_SUPPRESS_CRASH_DUMP = 0x800ull;
const uint64_t DEBUG_FLAG_TRAFFIC = 0x1000ull;
const uint64_t DEBUG_FLAG_DISABLE_IIS_INJECTION_SPEEDUP = 0x2000ull;
const uint64_t DEBUG_FLAG_APACHE_AGENT_SHOULD_USE_WORKER_THREADS = 0x4000ull;
const uint64_t DEBUG_FLAG_SUPPRESS_OPCODE_MANIPULATION = 0x8000ull;
const uint64_t DEBUG_FLAG_REQUEST_PARAMETERS = 0x10000ull;
// 0x20000 belongs to no switch.
const uint64_t DEBUG_FLAG_UEM_MOBILE_STATUS_60 = 0x40000ull;
const uint64_t DEBUG_FLAG_BUCKET_BRIGADE = 0x80000ull;
const uint64_t DEBUG_FLAG_FILTER_TIMINGS = 0x100000ull;
const uint64_t DEBUG_FLAG_SUPPRESS_WEB_REQUEST_HEADER_MODIFICATION = 0x200000ull;
const uint64_t DEBUG_FLAG_TIME_PROVIDER_ON_SUBAGENT = 0x400000ull;
const uint64_t DEBUG_FLAG_IIS_SUPPRESS_SPECIAL_REQUEST_RESPONSE_FLUSH = 0x800000ull;
const uint64_t DEBUG_FLAG_IIS_EXPERIMENTAL_1 = 0x1000000ull;
const uint64_t DEBUG_FLAG_IIS_EXPERIMENTAL_2 = 0x2000000ull;
const uint64_t DEBUG_FLAG_IIS_EXPERIMENTAL_3 = 0x4000000ull;
const uint64_t DEBUG_FLAG_IIS_EXPERIMENTAL_4 = 0x8000000ull;
const uint64_t DEBUG_FLAG_IIS_EXPERIMENTAL_5 = 0x10000000ull;
const uint64_t DEBUG_FLAG_IIS_EXPERIMENTAL_6 = 0x20000000ull;
const uint64_t DEBUG_FLAG_IIS_EXPERIMENTAL_7 = 0x40000000ull;
const uint64_t DEBUG_FLAG_IIS_EXPERIMENTAL_8 = 0x80000000ull;
const uint64_t DEBUG_FLAG_IIS_EXPERIMENTAL_9 = 0x100000000ull;
const uint64_t DEBUG_FLAG_SUPPRESS_INJECTION_RESPONSE_HEADER = 0x200000000ull;
const uint64_t DEBUG_FLAG_IIS_FORCE_CACHED_SET_RESPONSE_HEADER = 0x400000000ull;
const uint64_t DEBUG_FLAG_DISABLE_NGINX_URL_ENCODE_URI_PATH = 0x800000000ull;
const uint64_t DEBUG_FLAG_DISABLE_JS_AGENT_CORS_DOWNLOAD = 0x1000000000ull;

// Sub-agent deregistration and crash-dump suppression are on unless the ini file says otherwise.
const uint64_t DEFAULT_DEBUG_FLAGS = DEBUG_FLAG_ENABLE_SUBAGENT_DEREGISTRATION | DEBUG_FLAG_SUPPRESS_CRASH_DUMP;

// The 36 switches in table order. Built once; lives for the process.
const util::ArrayList<WebserverDebugFlagsSpec>& getDebugFlagsSpecs();

// The word as any thread sees it (readers may see an update late).
uint64_t getDebugFlags() noexcept;
bool isDebugFlagSet(uint64_t mask) noexcept;
// The value the ini file produced.
uint64_t getIniDebugFlags() noexcept;

// Registers every switch name on the file (below the current block, opening none).
void registerDebugFlagDirectives(agent::config::ConfigFile& iniFile);

// Applies the switch directives the file holds ("true"/"false"; any other value leaves the
// switch as it is), logs each at the debug level, then makes the result the ini copy. Nothing
// when there is no file. The log may be null.
void applyDebugFlags(util::Log* log, const agent::config::ConfigFile* iniFile);

// Sets or clears the bits of mask in one atomic step; the other bits and the ini copy stay.
void setDebugFlagBits(uint64_t mask, bool on) noexcept;

// Returns the word to the ini copy.
void restoreDebugFlags() noexcept;

// Whether text names a switch: it must start with "debug"; letter case is ignored and a
// trailing "native" is dropped (debugAutosensorNative names debugautosensor).
bool isDebugFlagName(const util::String& text);

// Sets the named switch (same naming as isDebugFlagName) when value is "true" in any letter
// case, clears it otherwise; the ini copy stays. False when no switch has that name.
bool setDebugFlag(const util::String& name, const util::String& value);

namespace detail {
// Seam for tests: puts the word and the ini copy to known values.
void resetDebugFlags(uint64_t word, uint64_t iniCopy) noexcept;
}  // namespace detail

}  // namespace ws
}  // namespace technology

#endif
