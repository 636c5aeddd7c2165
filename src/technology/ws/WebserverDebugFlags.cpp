/*
 * Keeps the web-server agent's debug switches as bits of one atomic word, with a second atomic
 * word holding what the ini file produced. FLAG_TABLE ties each ini directive name to its bit.
 * registerDebugFlagDirectives announces the names to the file, and applyDebugFlags reads them into
 * the word and snapshots the result as the ini copy. restoreDebugFlags followed by setDebugFlag
 * calls then layers live settings on top of that copy. Name lookups lower-case the text and drop a
 * trailing 'native' before comparing with the table.
 */
#include "technology/ws/WebserverDebugFlags.h"

#include <atomic>
#include <cstring>

#include "agent/config/ConfigFile.h"
#include "util/Log.h"

namespace technology {
namespace ws {

namespace {

// Names must stay lower case, because flagNameOf lower-cases the text before comparing. Every
// entry has inverted false, and this order is the order getDebugFlagsSpecs reports.
const WebserverDebugFlagsSpec FLAG_TABLE[] = {
    {"debuginjection", DEBUG_FLAG_INJECTION, false},
    {"debugrequests", DEBUG_FLAG_REQUESTS, false},
    {"debugreportprotocol", DEBUG_FLAG_REPORT_PROTOCOL, false},
    {"debugskippedevents", DEBUG_FLAG_SKIPPED_EVENTS, false},
    {"debugdisableiis7requestpropagation", DEBUG_FLAG_DISABLE_IIS7_REQUEST_PROPAGATION, false},
    {"debugmodule", DEBUG_FLAG_MODULE, false},
    {"debughttpfilterwrapper", DEBUG_FLAG_HTTP_FILTER_WRAPPER, false},
    {"debugmethodenterplusexitevents", DEBUG_FLAG_METHOD_ENTER_PLUS_EXIT_EVENTS, false},
    {"debugenablesubagentderegistration", DEBUG_FLAG_ENABLE_SUBAGENT_DEREGISTRATION, false},
    {"debugautosensor", DEBUG_FLAG_AUTOSENSOR, false},
    {"debugoverrideautosensorrate", DEBUG_FLAG_OVERRIDE_AUTOSENSOR_RATE, false},
    {"debugsuppresscrashdump", DEBUG_FLAG_SUPPRESS_CRASH_DUMP, false},
    {"debugtraffic", DEBUG_FLAG_TRAFFIC, false},
    {"debugdisableiisinjectionspeedup", DEBUG_FLAG_DISABLE_IIS_INJECTION_SPEEDUP, false},
    {"debugapacheagentshoulduseworkerthreads", DEBUG_FLAG_APACHE_AGENT_SHOULD_USE_WORKER_THREADS, false},
    {"debugsuppressopcodemanipulation", DEBUG_FLAG_SUPPRESS_OPCODE_MANIPULATION, false},
    {"debugrequestparameters", DEBUG_FLAG_REQUEST_PARAMETERS, false},
    {"debuguemmobilestatus60", DEBUG_FLAG_UEM_MOBILE_STATUS_60, false},
    {"debugbucketbrigade", DEBUG_FLAG_BUCKET_BRIGADE, false},
    {"debugfiltertimings", DEBUG_FLAG_FILTER_TIMINGS, false},
    {"debugsuppresswebrequestheadermodification", DEBUG_FLAG_SUPPRESS_WEB_REQUEST_HEADER_MODIFICATION, false},
    {"debugtimeprovideronsubagent", DEBUG_FLAG_TIME_PROVIDER_ON_SUBAGENT, false},
    {"debugiissuppresspecialrequestresponseflush", DEBUG_FLAG_IIS_SUPPRESS_SPECIAL_REQUEST_RESPONSE_FLUSH, false},
    {"debugiisexperimental1", DEBUG_FLAG_IIS_EXPERIMENTAL_1, false},
    {"debugiisexperimental2", DEBUG_FLAG_IIS_EXPERIMENTAL_2, false},
    {"debugiisexperimental3", DEBUG_FLAG_IIS_EXPERIMENTAL_3, false},
    {"debugiisexperimental4", DEBUG_FLAG_IIS_EXPERIMENTAL_4, false},
    {"debugiisexperimental5", DEBUG_FLAG_IIS_EXPERIMENTAL_5, false},
    {"debugiisexperimental6", DEBUG_FLAG_IIS_EXPERIMENTAL_6, false},
    {"debugiisexperimental7", DEBUG_FLAG_IIS_EXPERIMENTAL_7, false},
    {"debugiisexperimental8", DEBUG_FLAG_IIS_EXPERIMENTAL_8, false},
    {"debugiisexperimental9", DEBUG_FLAG_IIS_EXPERIMENTAL_9, false},
    {"debugsuppressinjectionresponseheader", DEBUG_FLAG_SUPPRESS_INJECTION_RESPONSE_HEADER, false},
    {"debugiisforcecachedsetresponseheader", DEBUG_FLAG_IIS_FORCE_CACHED_SET_RESPONSE_HEADER, false},
    {"debugdisablenginxurlencodeuripath", DEBUG_FLAG_DISABLE_NGINX_URL_ENCODE_URI_PATH, false},
    {"debugdisablejsagentcorsdownload", DEBUG_FLAG_DISABLE_JS_AGENT_CORS_DOWNLOAD, false},
};

// The number of table entries (36), used to size the list built in getDebugFlagsSpecs.
const size_t FLAG_COUNT = sizeof(FLAG_TABLE) / sizeof(FLAG_TABLE[0]);

// Read by every thread, written at start-up and by configuration updates; nothing else is
// ordered by it, so relaxed accesses suffice.
std::atomic<uint64_t> debugFlags{DEFAULT_DEBUG_FLAGS};
// The snapshot taken at the end of applyDebugFlags. restoreDebugFlags copies it back, and setBits
// never touches it.
std::atomic<uint64_t> iniDebugFlags{DEFAULT_DEBUG_FLAGS};

// fetch_or and fetch_and change only the masked bits, in one atomic read-modify-write, so a
// concurrent change to other bits is not lost.
void setBits(uint64_t mask, bool on) noexcept {
    if (on) {
        debugFlags.fetch_or(mask, std::memory_order_relaxed);
    } else {
        debugFlags.fetch_and(~mask, std::memory_order_relaxed);
    }
}

// The table name a text stands for: lower case, without a trailing "native".
util::String flagNameOf(const util::String& text) {
    util::String name = util::String::copyOf(text);
    name.toLowerCase();
    static const util::String NATIVE("native");
    // A suffix test on the raw bytes: 'DebugAutosensorNative' becomes 'debugautosensornative' and
    // then 'debugautosensor'. A text that is just 'native' becomes empty and so matches no switch.
    if (name.length() >= NATIVE.length() &&
        std::memcmp(name.c_str() + name.length() - NATIVE.length(), NATIVE.c_str(),
                    static_cast<size_t>(NATIVE.length())) == 0) {
        name.setLength(name.length() - NATIVE.length());
    }
    return name;
}

}  // namespace

const util::ArrayList<WebserverDebugFlagsSpec>& getDebugFlagsSpecs() {
    // The lambda runs once, on the first call; C++ makes this static initialisation thread-safe,
    // and every later call returns the same list.
    static const util::ArrayList<WebserverDebugFlagsSpec> specs = [] {
        util::ArrayList<WebserverDebugFlagsSpec> list(FLAG_COUNT);
        for (const WebserverDebugFlagsSpec& spec : FLAG_TABLE) {
            list.add(spec);
        }
        return list;
    }();
    return specs;
}

uint64_t getDebugFlags() noexcept { return debugFlags.load(std::memory_order_relaxed); }

bool isDebugFlagSet(uint64_t mask) noexcept { return (getDebugFlags() & mask) != 0; }

uint64_t getIniDebugFlags() noexcept { return iniDebugFlags.load(std::memory_order_relaxed); }

void registerDebugFlagDirectives(agent::config::ConfigFile& iniFile) {
    for (const WebserverDebugFlagsSpec& spec : FLAG_TABLE) {
        iniFile.addKnownDirective(spec.name, false, false);
    }
}

void applyDebugFlags(util::Log* log, const agent::config::ConfigFile* iniFile) {
    if (iniFile == nullptr) {
        return;
    }
    for (const WebserverDebugFlagsSpec& spec : FLAG_TABLE) {
        const agent::config::Directive* directive = iniFile->findDirective(spec.name);
        if (directive == nullptr) {
            continue;
        }
        // The switch's logical value (bit XOR inverted) is the fallback for getBool, so a
        // directive whose value is not a boolean leaves the switch as it was. The next step turns
        // the result back into the bit.
        bool current = ((getDebugFlags() & spec.mask) != 0) != spec.inverted;
        bool value = directive->getBool(current);
        bool bitSet = value != spec.inverted;
        setBits(spec.mask, bitSet);
        if (log != nullptr && log->isEnabled(util::Log::DEBUG)) {
            log->log(util::Log::DEBUG, "setting webserver debug flag '%s' to %s", spec.name,
                     bitSet ? "true" : "false");
        }
    }
    // Taken after every directive has been applied, so the ini copy also holds bits the file does
    // not mention, such as the two default bits when the file leaves them alone.
    iniDebugFlags.store(getDebugFlags(), std::memory_order_relaxed);
}

void setDebugFlagBits(uint64_t mask, bool on) noexcept { setBits(mask, on); }

void restoreDebugFlags() noexcept {
    debugFlags.store(iniDebugFlags.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

bool isDebugFlagName(const util::String& text) {
    util::String name = flagNameOf(text);
    // A quick reject, since every table name starts with 'debug'.
    if (!name.startsWith("debug")) {
        return false;
    }
    for (const WebserverDebugFlagsSpec& spec : FLAG_TABLE) {
        if (name.equals(spec.name)) {
            return true;
        }
    }
    return false;
}

bool setDebugFlag(const util::String& name, const util::String& value) {
    util::String flagName = flagNameOf(name);
    bool on = value.equalsIgnoreCase("true");
    bool matched = false;
    // Scans the whole table. The switch is on only for 'true' in any letter case, so 'yes', '1' or
    // an empty value clear the bit.
    for (const WebserverDebugFlagsSpec& spec : FLAG_TABLE) {
        if (flagName.equals(spec.name)) {
            setBits(spec.mask, on);
            matched = true;
        }
    }
    return matched;
}

namespace detail {
void resetDebugFlags(uint64_t word, uint64_t iniCopy) noexcept {
    // Two separate stores; a reader between them can see the new word together with the old ini
    // copy.
    debugFlags.store(word, std::memory_order_relaxed);
    iniDebugFlags.store(iniCopy, std::memory_order_relaxed);
}
}  // namespace detail

}  // namespace ws
}  // namespace technology
