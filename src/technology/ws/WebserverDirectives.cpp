#include "technology/ws/WebserverDirectives.h"

#include "agent/config/ConfigException.h"
#include "agent/config/ConfigFile.h"
#include "util/Log.h"

namespace technology {
namespace ws {

namespace {

const char* const DIRECTIVE_NAMES[] = {
    "port",
    "sharedmemoryfilename",
    "sharedmemoryheapsize",
    "sharedmemoryunixfilepermissions",
    "removetag",
    "compressinjectedresponse",
    "iisincomingheader",
    "enablewebservermetrics",
    "iisinjectionspeedup",
    "udpqueuelowwatermark",
    "udpqueuehighwatermark",
    "ismasteragentserviceinstalled",
    "handleinternalredirects",
};

const char* const DEFAULT_IIS_INCOMING_HEADER = "x-ibm-incoming-enc-url";
const char* const DEFAULT_IIS_INJECTION_SPEEDUP = "htm:always,html:always,aspx:never";

// The log is optional; file values reach it only as "%s" arguments.
template <typename... Args>
void note(util::Log* log, int level, const char* format, Args... args) {
    if (log != nullptr && log->isEnabled(level)) {
        log->log(level, format, args...);
    }
}

}  // namespace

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
    for (const char* directive : DIRECTIVE_NAMES) {
        iniFile.addKnownDirective(directive, true, false);
    }
}

void WebserverDirectives::read(util::Log* log, const agent::config::ConfigFile& iniFile) {
    const agent::config::Directive* directive = iniFile.findDirective("sharedmemoryfilename");
    if (directive != nullptr) {
        sharedMemoryFileName = directive->getValue();
        note(log, util::Log::INFO, "Shared memory file: %s", sharedMemoryFileName.c_str());
    } else {
        note(log, util::Log::INFO, "No sharedmemoryfilename directive supplied in configuration. Using default.");
    }

    sharedMemoryHeapSize = DEFAULT_HEAP_SIZE;
    directive = iniFile.findDirective("sharedmemoryheapsize");
    if (directive != nullptr) {
        int64_t size = directive->getSize(-1);
        if (size >= MIN_HEAP_SIZE && size < HEAP_SIZE_LIMIT) {
            sharedMemoryHeapSize = static_cast<int32_t>(size);
            note(log, util::Log::INFO, "Shared memory heap size: %u", static_cast<unsigned>(sharedMemoryHeapSize));
        } else {
            note(log, util::Log::WARNING, "Invalid shared memory heap size: %s. Must be between %d and %d. Using default: %u.",
                 directive->getValue().c_str(), static_cast<int>(MIN_HEAP_SIZE), static_cast<int>(HEAP_SIZE_LIMIT),
                 static_cast<unsigned>(DEFAULT_HEAP_SIZE));
        }
    } else {
        note(log, util::Log::FINE, "No sharedmemoryheapsize directive supplied in configuration. Using default: %d",
             static_cast<int>(DEFAULT_HEAP_SIZE));
    }

    directive = iniFile.findDirective("sharedmemoryunixfilepermissions");
    if (directive != nullptr) {
        int permissions = 0;
        if (!util::String::parseOctal(directive->getValue().c_str(), &permissions)) {
            note(log, util::Log::INFO, "Could not parse shared memory unix file permissions %s. Using default.",
                 directive->getValue().c_str());
            sharedMemoryPermissions = DEFAULT_PERMISSIONS;
        } else if (static_cast<unsigned>(permissions) > static_cast<unsigned>(MAX_PERMISSIONS)) {
            // Anything above the nine permission bits (set-id, sticky, or a negative text).
            note(log, util::Log::INFO, "Invalid shared memory unix file permissions %s. Using default.",
                 directive->getValue().c_str());
            sharedMemoryPermissions = DEFAULT_PERMISSIONS;
        } else {
            sharedMemoryPermissions = permissions;
        }
        note(log, util::Log::INFO, "Using 0%o as shared memory unix file permissions",
             static_cast<unsigned>(sharedMemoryPermissions));
    }

    directive = iniFile.findDirective("port");
    if (directive != nullptr) {
        int32_t value = directive->getInt(port);
        if (value < 1 || value > 65535) {
            note(log, util::Log::WARNING, "Invalid value for directive port: '%s'.", directive->getValue().c_str());
            port = DEFAULT_PORT;
        } else {
            port = static_cast<uint16_t>(value);
        }
        note(log, util::Log::INFO, "Master agent port: %d", static_cast<int>(port));
    } else {
        port = DEFAULT_PORT;
        note(log, util::Log::INFO, "No port directive supplied in configuration. Using default: %d",
             static_cast<int>(DEFAULT_PORT));
    }

    directive = iniFile.findDirective("name");
    if (directive == nullptr) {
        throw agent::config::ConfigException("Directive 'name' missing in the ini file.");
    }
    name = directive->getValue();

    directive = iniFile.findDirective("server");
    if (directive != nullptr) {
        server = directive->getValue();
    }
    directive = iniFile.findDirective("removetag");
    if (directive != nullptr) {
        removeTag = directive->getBool(false);
    }
    directive = iniFile.findDirective("compressinjectedresponse");
    if (directive != nullptr) {
        compressInjectedResponse = directive->getBool(true);
    }
    directive = iniFile.findDirective("iisincomingheader");
    iisIncomingHeader = directive != nullptr ? directive->getValue() : util::String(DEFAULT_IIS_INCOMING_HEADER);
    directive = iniFile.findDirective("enablewebservermetrics");
    enableWebserverMetrics = directive != nullptr ? directive->getBool(true) : true;
    directive = iniFile.findDirective("iisinjectionspeedup");
    iisInjectionSpeedup = directive != nullptr ? directive->getValue() : util::String(DEFAULT_IIS_INJECTION_SPEEDUP);
    directive = iniFile.findDirective("udpqueuelowwatermark");
    if (directive != nullptr) {
        udpQueueLowWatermark = directive->getInt(2000);
    }
    directive = iniFile.findDirective("udpqueuehighwatermark");
    if (directive != nullptr) {
        udpQueueHighWatermark = directive->getInt(50000);
    }
    directive = iniFile.findDirective("handleinternalredirects");
    handleInternalRedirects = directive != nullptr ? directive->getBool(true) : true;
}

}  // namespace ws
}  // namespace technology
