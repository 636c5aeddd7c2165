/*
 * Reads the web-server section of the ini file into the public fields of WebserverDirectives
 * through a table of DirectiveField entries. directiveTable binds each directive name to a field
 * of one instance, with its kind, defaults, range and an optional reporting callback. read builds
 * the table over this instance and hands it to readDirectiveFields with a lookup into the file;
 * the callbacks log what each setting came out as. registerKnownDirectives walks the same table
 * only for names and known flags, so one entry serves both reading and registration.
 */
#include "technology/ws/WebserverDirectives.h"

#include <array>

#include "agent/config/ConfigException.h"
#include "agent/config/ConfigFile.h"
#include "agent/config/DirectiveTable.h"
#include "util/Log.h"

namespace technology {
namespace ws {

namespace {

using agent::config::Directive;
using agent::config::DirectiveField;

const char* const DEFAULT_IIS_INCOMING_HEADER = "x-ibm-incoming-enc-url";
const char* const DEFAULT_IIS_INJECTION_SPEEDUP = "htm:always,html:always,aspx:never";
// Minimum above maximum: the pair used by every field that has no range of its own.
const int64_t NO_MIN = 1;
const int64_t NO_MAX = 0;

// The log is optional; file values reach it only as "%s" arguments.
template <typename... Args>
void note(util::Log* log, int level, const char* format, Args... args) {
    // Checks the level first, so arguments are formatted only when the message will be written. A
    // null log drops everything.
    if (log != nullptr && log->isEnabled(level)) {
        log->log(level, format, args...);
    }
}

// What the shared-memory and port directives say about themselves.

void reportSharedMemoryFile(util::Log* log, const DirectiveField& field, DirectiveField::Outcome outcome,
                            const Directive*) {
    if (outcome == DirectiveField::ABSENT) {
        note(log, util::Log::INFO, "No sharedmemoryfilename directive supplied in configuration. Using default.");
    } else {
        // Relies on the table binding a util::String* to this entry; std::get throws
        // std::bad_variant_access for any other target type.
        note(log, util::Log::INFO, "Shared memory file: %s", std::get<util::String*>(field.target)->c_str());
    }
}

void reportHeapSize(util::Log* log, const DirectiveField& field, DirectiveField::Outcome outcome,
                    const Directive* directive) {
    switch (outcome) {
        case DirectiveField::ABSENT:
            note(log, util::Log::FINE, "No sharedmemoryheapsize directive supplied in configuration. Using default: %d",
                 static_cast<int>(field.defaultValue));
            break;
        case DirectiveField::TAKEN:
            note(log, util::Log::INFO, "Shared memory heap size: %u", static_cast<unsigned>(field.storedNumber()));
            break;
        default:
            // Handles every outcome other than absent or taken. The table stores HEAP_SIZE_LIMIT -
            // 1 as the maximum, so max + 1 prints the limit itself as the upper bound.
            note(log, util::Log::WARNING, "Invalid shared memory heap size: %s. Must be between %d and %d. Using default: %u.",
                 directive->getValue().c_str(), static_cast<int>(field.min), static_cast<int>(field.max + 1),
                 static_cast<unsigned>(field.defaultValue));
            break;
    }
}

void reportPermissions(util::Log* log, const DirectiveField& field, DirectiveField::Outcome outcome,
                       const Directive* directive) {
    // An absent directive logs nothing. Every other outcome ends with the value the field holds,
    // printed in octal with a leading 0: 416 prints as 0640.
    if (outcome == DirectiveField::ABSENT) {
        return;
    }
    if (outcome == DirectiveField::UNPARSABLE) {
        note(log, util::Log::INFO, "Could not parse shared memory unix file permissions %s. Using default.",
             directive->getValue().c_str());
    } else if (outcome == DirectiveField::OUT_OF_RANGE) {
        // Anything above the nine permission bits (set-id, sticky, or a negative text).
        note(log, util::Log::INFO, "Invalid shared memory unix file permissions %s. Using default.",
             directive->getValue().c_str());
    }
    note(log, util::Log::INFO, "Using 0%o as shared memory unix file permissions",
         static_cast<unsigned>(field.storedNumber()));
}

void reportPort(util::Log* log, const DirectiveField& field, DirectiveField::Outcome outcome, const Directive* directive) {
    if (outcome == DirectiveField::ABSENT) {
        note(log, util::Log::INFO, "No port directive supplied in configuration. Using default: %d",
             static_cast<int>(field.defaultValue));
        return;
    }
    // Only an out-of-range value gets a warning. The last line then reports whatever the field
    // holds after reading.
    if (outcome == DirectiveField::OUT_OF_RANGE) {
        note(log, util::Log::WARNING, "Invalid value for directive port: '%s'.", directive->getValue().c_str());
    }
    note(log, util::Log::INFO, "Master agent port: %d", static_cast<int>(field.storedNumber()));
}

// The web-server section of the ini file, in reading order: the shared-memory and port settings
// are set before a missing "name" raises. "name" and "server" belong to the agent's own set and
// are registered with it.
const size_t FIELD_COUNT = 15;

// The entries point into d, so the returned table is usable only while d lives. Each entry gives,
// in order: the directive name, its kind, the target field, a policy, a numeric default, a text
// default, min, max, whether it is registered as known, and the reporter.
std::array<DirectiveField, FIELD_COUNT> directiveTable(WebserverDirectives& d) {
    using W = WebserverDirectives;
    using F = DirectiveField;
    // The heap size maximum is HEAP_SIZE_LIMIT - 1, so the limit itself is out of range.
    // ismasteragentserviceinstalled has an empty target: it is only registered, never stored.
    return {{
        {"sharedmemoryfilename", F::TEXT, &d.sharedMemoryFileName, F::KEEP, 0, nullptr, NO_MIN, NO_MAX, true,
         reportSharedMemoryFile},
        {"sharedmemoryheapsize", F::SIZE, &d.sharedMemoryHeapSize, F::SET_DEFAULT, W::DEFAULT_HEAP_SIZE, nullptr,
         W::MIN_HEAP_SIZE, W::HEAP_SIZE_LIMIT - 1, true, reportHeapSize},
        {"sharedmemoryunixfilepermissions", F::OCTAL, &d.sharedMemoryPermissions, F::KEEP, W::DEFAULT_PERMISSIONS,
         nullptr, 0, W::MAX_PERMISSIONS, true, reportPermissions},
        {"port", F::NUMBER, &d.port, F::SET_DEFAULT, W::DEFAULT_PORT, nullptr, 1, 65535, true, reportPort},
        {"name", F::REQUIRED_TEXT, &d.name, F::KEEP, 0, nullptr, NO_MIN, NO_MAX, false, nullptr},
        {"server", F::TEXT, &d.server, F::KEEP, 0, nullptr, NO_MIN, NO_MAX, false, nullptr},
        {"removetag", F::SWITCH, &d.removeTag, F::KEEP, 0, nullptr, NO_MIN, NO_MAX, true, nullptr},
        {"compressinjectedresponse", F::SWITCH, &d.compressInjectedResponse, F::KEEP, 1, nullptr, NO_MIN, NO_MAX, true,
         nullptr},
        {"iisincomingheader", F::TEXT, &d.iisIncomingHeader, F::SET_DEFAULT, 0, DEFAULT_IIS_INCOMING_HEADER, NO_MIN,
         NO_MAX, true, nullptr},
        {"enablewebservermetrics", F::SWITCH, &d.enableWebserverMetrics, F::SET_DEFAULT, 1, nullptr, NO_MIN, NO_MAX,
         true, nullptr},
        {"iisinjectionspeedup", F::TEXT, &d.iisInjectionSpeedup, F::SET_DEFAULT, 0, DEFAULT_IIS_INJECTION_SPEEDUP,
         NO_MIN, NO_MAX, true, nullptr},
        {"udpqueuelowwatermark", F::NUMBER, &d.udpQueueLowWatermark, F::KEEP, 2000, nullptr, NO_MIN, NO_MAX, true,
         nullptr},
        {"udpqueuehighwatermark", F::NUMBER, &d.udpQueueHighWatermark, F::KEEP, 50000, nullptr, NO_MIN, NO_MAX, true,
         nullptr},
        {"handleinternalredirects", F::SWITCH, &d.handleInternalRedirects, F::SET_DEFAULT, 1, nullptr, NO_MIN, NO_MAX,
         true, nullptr},
        {"ismasteragentserviceinstalled", F::KNOWN_ONLY, F::Target(), F::KEEP, 0, nullptr, NO_MIN, NO_MAX, true,
         nullptr},
    }};
}

}  // namespace

// Start values of every field before read runs.
WebserverDirectives::WebserverDirectives()
    : name(""),
      server(""),
      sharedMemoryFileName(""),
      sharedMemoryHeapSize(1024),
      sharedMemoryPermissions(DEFAULT_PERMISSIONS),
      port(0),
      removeTag(false),
      compressInjectedResponse(true),
      handleInternalRedirects(true),
      iisIncomingHeader(""),
      enableWebserverMetrics(false),
      iisInjectionSpeedup(""),
      udpQueueLowWatermark(2000),
      udpQueueHighWatermark(50000) {}

void WebserverDirectives::registerKnownDirectives(agent::config::ConfigFile& iniFile) {
    // A throwaway instance, because directiveTable needs fields to point at. Only names and known
    // flags are used, so 'name' and 'server' (known false) are skipped here.
    WebserverDirectives names;
    for (const DirectiveField& field : directiveTable(names)) {
        if (field.known) {
            iniFile.addKnownDirective(field.name, true, false);
        }
    }
}

void WebserverDirectives::read(util::Log* log, const agent::config::ConfigFile& iniFile) {
    // Rebuilt on each call so that the targets point at this instance; the lookup lambda captures
    // iniFile by reference.
    const std::array<DirectiveField, FIELD_COUNT> table = directiveTable(*this);
    agent::config::readDirectiveFields(log, table.data(), table.size(),
                                       [&iniFile](const char* key) { return iniFile.findDirective(key); });
}

}  // namespace ws
}  // namespace technology
