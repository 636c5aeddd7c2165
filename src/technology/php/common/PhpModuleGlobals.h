#ifndef BX_TECHNOLOGY_PHP_COMMON_PHPMODULEGLOBALS_H
#define BX_TECHNOLOGY_PHP_COMMON_PHPMODULEGLOBALS_H

#include <cstdint>

#include "util/String.h"

namespace technology {
namespace ws {
class SubAgentCore;
}  // namespace ws
}  // namespace technology
namespace autosensor {
class StackTrace;
}  // namespace autosensor
namespace agent {
class WebRequestExitAttachment;
}  // namespace agent

class PhpEventSender;
class Whitelist;
class Sensors;
class ConnectionPoolContainer;
class RetValAndArgsWrapperFactory;
class RetValAndArgsWrapperPool;
class PhpCustomCrashHandler;
class PhpTag;
class FuncNameCache;
class InternalHandlerMap;
class SessionAttributeNames;

// The module's globals: one block per engine thread in the thread-safe builds, one per process
// otherwise. The engine allocates the block and runs the module's constructor and destructor
// on it, so it holds only plain fields; every per-request object of the extension hangs off it.
// Objects whose owners are not built into this agent yet stay null: their owners create them
// in the globals constructor when they arrive.
struct PhpModuleGlobals {
    bool active;                 // the current request is monitored
    bool requestStarted;         // the request start ran in whitelist mode 0
    int32_t rootEntryId;
    bool isFpm;
    bool isCgi;
    bool disabled;               // command line without bxphpagent.useAgentForCmdLine
    bool requestInitialised;     // set by every request start, never cleared
    bool cmdLineAllowed;
    bool exceptionPending;
    bool firstRequest;           // no request has run on this thread yet
    bool exceptionCaptureEnabled;
    int32_t ruleFlags;           // bit 0: an internal-function rule with the "any" name matcher
    util::String* lastExceptionMessage;
    char* taUuid;
    int32_t apacheVersion;       // '0', '2', '4', 'n' (not yet known), 'x' (not Apache)
    bool apacheDetected;         // this thread found the Apache version itself (not a preset)
    char* documentRoot;
    PhpEventSender* eventSender;
    bool instrumentIncludes;
    Whitelist* whitelist;
    Sensors* sensors;
    ConnectionPoolContainer* connectionRegistry;
    autosensor::StackTrace* stackTrace;
    RetValAndArgsWrapperFactory* wrapperFactory;
    RetValAndArgsWrapperPool* wrapperPool;
    bool memoryLimitHit;
    agent::WebRequestExitAttachment* requestExitAttachment;
    bool sessionCaptured;
    SessionAttributeNames* sessionAttributeNames;
    int32_t valueTextLevel;
    int32_t memoryAtStart;
    PhpCustomCrashHandler* crashHandler;
    int32_t whitelistMode;       // 0 normal, 2 PHPUnit run, 4 inside a PHPUnit test method
    Whitelist* testWhitelist;
    PhpTag* tag;
    technology::ws::SubAgentCore* core;
    InternalHandlerMap* internalHandlers;
    FuncNameCache* funcNameCache;
    int32_t seenRevision;
    int32_t seenTimestamp;
};

// Apache version codes of apacheVersion.
constexpr int32_t APACHE_VERSION_UNKNOWN = 'n';
constexpr int32_t APACHE_VERSION_NONE = 'x';

// The initial values of a fresh block (the pointers the constructor creates are left to it).
void initialisePhpModuleGlobals(PhpModuleGlobals& globals);

#endif
