#ifndef BX_STANDINS_MASTERAGENT_CONFIGTREE_H
#define BX_STANDINS_MASTERAGENT_CONFIGTREE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace masteragent {

// The master agent's own picture of the configuration tree it publishes: plain values, one
// field per node, in wire order. Every default equals the agent's default for that node, so a
// default-constructed tree encodes like a root the agent never read (but for the values only
// known when the agent builds one: its default application and the PHP autosensor revision).

struct SubAgentRecord {
    int32_t id = -1;
    int64_t slaveAgentId = -1;
    std::array<uint8_t, 4> reserved{{0, 0, 0, 0}};
    int32_t firstTrailing = -1;
    int32_t secondTrailing = -1;
};

struct HeaderEntry {
    std::string name;
    int32_t kind = 0;
};

struct UrlPatternEntry {
    bool enabled = false;
    std::string uri;
    int32_t uriType = 1;
    std::string query;
    int32_t queryType = 1;
    std::string third;
    int32_t thirdType = 1;
};

struct WebServerSensors {
    bool captureRequests = false;
    bool startPaths = false;
    bool captureBytes = false;
    bool allRequestHeaders = false;
    bool allResponseHeaders = false;
    bool allKind2Headers = false;
    std::vector<HeaderEntry> headers;
    bool excludeListedPatterns = true;
    std::vector<UrlPatternEntry> urlPatterns;
    bool alwaysSendResponseHeader = false;
    std::string responseText1;
    std::string responseText2;
    bool reserved13 = false;
    bool reserved14 = false;
    int32_t passingPaths = 1;
    int32_t blockingPaths = 0;
};

struct DebuggingState {
    std::vector<std::string> clientIpFilter;
    std::vector<std::string> sessionIdFilter;
    bool debugJavaScriptAgent = false;
    bool debugJavaScriptAgentConsole = false;
    bool debugJavaScriptAgentPostback = false;
    bool debugPageEnabledOnMonitor = false;
    bool debugJavaAgent = false;
    bool debugWebServerAgent = false;
    bool debugSendEmptyJavaScriptAgent = false;
};

struct IpRangeEntry {
    std::array<uint8_t, 16> address{};
    std::array<uint8_t, 16> mask{};
};

struct BrowserCondition {
    int32_t browser = 0;
    int32_t comparison = 0;
    int32_t majorVersion = 0;
    int32_t minorVersion = 0;
    int32_t flagCondition = 0;
};

struct PagePattern {
    std::string text;
    int32_t matchType = 1;
    bool ignoreCase = false;
    bool autoDetected = false;
};

struct InjectionRule {
    int32_t matchType = 1;
    std::string pattern;
    bool ignoreCase = false;
    int32_t behaviorKind = 0;
    std::string behaviorText;
};

struct Application {
    int32_t kind = 0;  // written in front of the application
    int32_t injectionPass = 1;
    int32_t injectionBlock = 0;
    std::string agentNameInfix;
    std::string reserved4;
    std::vector<IpRangeEntry> ipRanges;
    bool excludeListedIps = true;
    bool reserved7 = true;
    std::vector<BrowserCondition> browserMatchers;
    std::string agentUri;
    std::string debugAgentUri;
    std::string configSuffix;
    std::string agentNameSeed;
    std::string jsAgentName;
    std::vector<PagePattern> urlPatterns;
    bool isDefault = false;
    std::string name;
    std::string encodedName;
    bool reserved18 = false;
    bool reserved19 = false;
    int32_t reserved20 = 120;
    int32_t captureMobileLifecycles = 1;
    int32_t captureMobileCrashes = 1;
    int32_t captureMobileErrors = 1;
    int32_t maxMobileCrashesPerMinute = 5;
    std::string agentKey;
    std::string fallbackJsAgentKey;
    std::string initCodeKey;
    std::string initConfigKey;
    bool reserved29 = false;
    int32_t scriptTagMode = 0;
    std::string injectionMode = "auto";
    std::vector<InjectionRule> injectionSettings;
    bool captureServerSide = true;
    bool captureUserSide = false;
    std::string reserved35;
    bool reserved36 = false;
    bool reserved37 = false;
    int32_t injectionPercentage = 100000;
};

// One JavaScript agent body. The writer signs it with the process-wide digest key; a damaged
// feature is written with a digest that does not match its bodies.
struct Feature {
    std::string key;
    std::string minified;
    std::string debug;
    std::string gzipped;  // bytes, may hold NUL
    bool damaged = false;
};

struct UserExperience {
    bool reserved1 = false;
    DebuggingState debuggingState;
    std::vector<Application> applications;
    bool sendAgentCompressed = false;
    std::vector<Feature> features;
    std::vector<std::string> reserved6;
    std::string monitorSignalName;
    std::string jsAgentName;
};

// One instrumentation rule. Which fields travel depends on the list it is in: internal
// functions carry neither file nor class, internal methods a class, user functions a file,
// user methods both.
struct PhpRule {
    std::string fileName;
    int32_t fileMatcher = 1;
    std::string className;
    int32_t classMatcher = 1;
    std::string name;
    int32_t matcher = 1;
    bool captureReturnValue = false;
    std::vector<int32_t> argumentPositions;
    std::string label;
};

struct PhpLoggerEntry {
    int32_t id = 0;
    std::vector<int32_t> levels;
};

struct Php {
    std::vector<PhpRule> internalFunctions;
    std::vector<PhpRule> internalMethods;
    std::vector<PhpRule> userFunctions;
    std::vector<PhpRule> userMethods;
    bool captureCompileTime = true;
    bool captureIncludes = true;
    bool reservedBool = false;
    bool remoteCallSensorsEnabled = false;
    bool exceptionSensorEnabled = false;
    bool mysqlSensorsEnabled = false;
    bool pgsqlSensorEnabled = false;
    bool pdoSensorsEnabled = false;
    bool oracleSensorEnabled = false;
    bool loggingSensorEnabled = false;
    bool phpUnitSensorEnabled = false;
    int32_t mysqlMaxSqlLength = 1024;
    int32_t pgsqlMaxSqlLength = 1024;
    int32_t pdoMaxSqlLength = 1024;
    int32_t oracleMaxSqlLength = 1024;
    int32_t errorTypeMask = 0;
    bool monitoringEnabled = false;
    int32_t maxCapturedValueLength = 250;
    bool captureExceptionStackTrace = true;
    int32_t maxExceptionStackFrames = 32;
    bool sessionCaptureEnabled = false;
    std::vector<PhpLoggerEntry> loggers;
    std::vector<std::string> sessionVariableNames;
    int32_t autosensorRate = 0;
    int64_t reservedLong = 0;
    int32_t autosensorRevision = 0;
};

struct ConfigTree {
    std::vector<std::string> debugFlags;
    int32_t clockMode = 0;
    int32_t clockModeArgument = -1;
    std::vector<std::string> reserved4;
    std::vector<std::string> reserved5;
    std::vector<SubAgentRecord> subAgents;
    bool overrideLogLevels = false;
    int32_t consoleLogLevel = 4;
    int32_t fileLogLevel = 4;
    bool captureCpuTimes = false;
    WebServerSensors webServer;
    UserExperience userExperience;
    Php php;
    int32_t serverId = 0;
};

}  // namespace masteragent

#endif
