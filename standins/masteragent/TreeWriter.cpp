/*
 * Serializes a ConfigTree into the byte layout the segment carries, using WireWriter's primitives
 * in a fixed field order. write puts the host child count 1 in front of writeRoot's output.
 * writeRoot emits the root fields and calls the web server, user experience and PHP writers in
 * turn; each of these starts with its own child-count constant. Every list travels as an int32
 * count followed by its entries. Each feature carries an MD5 digest keyed with the agent's digest
 * key, which writeFeature spoils on request. nonDefaultTree fills every section with explicit
 * values.
 */
#include "masteragent/TreeWriter.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "agent/JsAgentFeature.h"

namespace masteragent {

namespace {

// The child count written before the root; the segment's garbage fault writes the same 1, followed
// by an oversized count.
const int32_t HOST_CHILDREN = 1;

// The four PHP rule lists share one entry layout; withFile and withClass put the file and class
// patterns, each with its matcher, ahead of the name. For example, the user method handle in
// nonDefaultTree writes "/src/", 2, "Controller", 3, "handle", 1, its return flag, positions 1 and
// 3, then "controller".
void writeRules(WireWriter& out, const std::vector<PhpRule>& rules, bool withFile, bool withClass) {
    // The count is written even for an empty list, so such a list is just a count of 0.
    out.int32(static_cast<int32_t>(rules.size()));
    for (const PhpRule& rule : rules) {
        if (withFile) {
            out.utf8(rule.fileName).int32(rule.fileMatcher);
        }
        if (withClass) {
            out.utf8(rule.className).int32(rule.classMatcher);
        }
        out.utf8(rule.name).int32(rule.matcher).boolean(rule.captureReturnValue);
        out.int32List(rule.argumentPositions);
        out.utf8(rule.label);
    }
}

std::string md5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // EVP_Digest returns 1 on success and sets length, which for MD5 is 16; the raw digest bytes
    // are returned, not hex text.
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 failed");
    }
    return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

Bytes TreeWriter::write(const ConfigTree& tree) {
    WireWriter out;
    out.int32(HOST_CHILDREN);
    // The root is built in a writer of its own and then appended, so writeRoot's bytes stand alone
    // as the tree without the host count.
    out.append(writeRoot(tree));
    return out.bytes();
}

Bytes TreeWriter::writeRoot(const ConfigTree& tree) {
    WireWriter out;
    // Root order: debug flags, clock mode and its argument, the two reserved text lists, the
    // sub-agent records, the log levels, the default-sensor part, the three sections, and the
    // server id last.
    out.int32(ROOT_CHILDREN);
    out.utf8List(tree.debugFlags);
    out.int32(tree.clockMode).int32(tree.clockModeArgument);
    out.utf8List(tree.reserved4).utf8List(tree.reserved5);
    out.int32(static_cast<int32_t>(tree.subAgents.size()));
    for (const SubAgentRecord& record : tree.subAgents) {
        out.int32(record.id).int64(record.slaveAgentId);
        // The reserved bytes go raw with no length in front, so a reader has to know their size.
        out.raw(record.reserved.data(), record.reserved.size());
        out.int32(record.firstTrailing).int32(record.secondTrailing);
    }
    out.boolean(tree.overrideLogLevels).int32(tree.consoleLogLevel).int32(tree.fileLogLevel);
    // The default-sensor part carries only its child count and one boolean.
    out.int32(DEFAULT_SENSOR_CHILDREN).boolean(tree.captureCpuTimes);
    writeWebServer(out, tree.webServer);
    writeUserExperience(out, tree.userExperience);
    writePhp(out, tree.php);
    out.int32(tree.serverId);
    return out.bytes();
}

void TreeWriter::writeWebServer(WireWriter& out, const WebServerSensors& s) {
    out.int32(WEB_SERVER_CHILDREN);
    // Six header switches in this order, then the header list of name and kind pairs.
    out.boolean(s.captureRequests).boolean(s.startPaths).boolean(s.captureBytes);
    out.boolean(s.allRequestHeaders).boolean(s.allResponseHeaders).boolean(s.allKind2Headers);
    out.int32(static_cast<int32_t>(s.headers.size()));
    for (const HeaderEntry& header : s.headers) {
        out.utf8(header.name).int32(header.kind);
    }
    out.boolean(s.excludeListedPatterns);
    out.int32(static_cast<int32_t>(s.urlPatterns.size()));
    for (const UrlPatternEntry& pattern : s.urlPatterns) {
        // The query pattern travels first.
        out.utf8(pattern.query).int32(pattern.queryType);
        out.utf8(pattern.uri).int32(pattern.uriType);
        out.utf8(pattern.third).int32(pattern.thirdType);
        // Each URL pattern ends with its enabled flag, after its three text and type pairs.
        out.boolean(pattern.enabled);
    }
    out.boolean(s.alwaysSendResponseHeader);
    out.rawText(s.responseText1).rawText(s.responseText2);
    out.boolean(s.reserved13).boolean(s.reserved14);
    out.int32(s.passingPaths).int32(s.blockingPaths);
}

std::string TreeWriter::debuggingStateText(const DebuggingState& state) {
    std::string text;
    const auto joinInto = [&text](const char* key, const std::vector<std::string>& entries) {
        if (entries.empty()) {
            return;
        }
        text += "|";
        text += key;
        text += "=";
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) {
                text += ",";
            }
            text += entries[i];
        }
    };
    joinInto("clientIpFilter", state.clientIpFilter);
    joinInto("sessionIdFilter", state.sessionIdFilter);
    const struct {
        const char* key;
        bool set;
    } switches[] = {
        {"isDebugJavaScriptAgent", state.debugJavaScriptAgent},
        {"isDebugJavaScriptAgentConsole", state.debugJavaScriptAgentConsole},
        {"isDebugJavaScriptAgentPostback", state.debugJavaScriptAgentPostback},
        {"isDebugPageEnabledOnBrennoxilMonitor", state.debugPageEnabledOnMonitor},
        {"isDebugJavaAgent", state.debugJavaAgent},
        {"isDebugWebServerAgent", state.debugWebServerAgent},
        {"isDebugSendEmptyJavaScriptAgent", state.debugSendEmptyJavaScriptAgent},
    };
    for (const auto& entry : switches) {
        if (entry.set) {
            text += "|";
            text += entry.key;
            text += "=true";
        }
    }
    return text;
}

std::string TreeWriter::featureDigest(const Feature& feature) {
    const util::String keyText = agent::JsAgentFeature::getDigestKey();
    const std::string key(keyText.c_str(), static_cast<size_t>(keyText.length()));
    // The digest key goes before, between and after the three texts, so an empty gzipped text
    // leaves two keys adjacent at the end.
    return md5(key + feature.minified + key + feature.debug + key + feature.gzipped + key);
}

void TreeWriter::writeFeature(WireWriter& out, const Feature& feature) {
    out.utf8(feature.key).utf8(feature.minified).utf8(feature.debug);
    // The gzipped bytes get an int32 length and go raw, so zero bytes inside them survive.
    out.int32(static_cast<int32_t>(feature.gzipped.size())).raw(feature.gzipped.data(), feature.gzipped.size());
    std::string digest = featureDigest(feature);
    // A damaged feature has its first digest byte XORed, so the digest no longer matches while its
    // length stays 16. The digest is never empty here, because md5 either returns a full digest or
    // throws.
    if (feature.damaged) {
        digest[0] = static_cast<char>(digest[0] ^ 0x5a);
    }
    // Length, then bytes: int32 16 and the raw MD5 digest.
    out.int32(static_cast<int32_t>(digest.size())).raw(digest.data(), digest.size());
}

void TreeWriter::writeApplication(WireWriter& out, const Application& a) {
    out.int32(APPLICATION_CHILDREN);
    out.int32(a.injectionPass).int32(a.injectionBlock);                     // 1, 2
    out.rawText(a.agentNameInfix).rawText(a.reserved4);                      // 3, 4
    out.int32(static_cast<int32_t>(a.ipRanges.size()));                      // 5
    // Each IP range is its address bytes followed by its mask bytes, both raw with no length.
    for (const IpRangeEntry& range : a.ipRanges) {
        out.raw(range.address.data(), range.address.size()).raw(range.mask.data(), range.mask.size());
    }
    out.boolean(a.excludeListedIps).boolean(a.reserved7);                    // 6, 7
    out.int32(static_cast<int32_t>(a.browserMatchers.size()));               // 8
    for (const BrowserCondition& c : a.browserMatchers) {
        // Five int32 values per browser condition.
        out.int32(c.browser).int32(c.comparison).int32(c.majorVersion).int32(c.minorVersion).int32(c.flagCondition);
    }
    out.rawText(a.agentUri).rawText(a.debugAgentUri).rawText(a.configSuffix);  // 9 .. 11
    out.rawText(a.agentNameSeed).rawText(a.jsAgentName);                        // 12, 13
    out.int32(static_cast<int32_t>(a.urlPatterns.size()));                      // 14
    for (const PagePattern& p : a.urlPatterns) {
        out.utf8(p.text).int32(p.matchType).boolean(p.ignoreCase).boolean(p.autoDetected);
    }
    out.boolean(a.isDefault).rawText(a.name).rawText(a.encodedName);           // 15 .. 17
    out.boolean(a.reserved18).boolean(a.reserved19).int32(a.reserved20);       // 18 .. 20
    out.int32(a.captureMobileLifecycles).int32(a.captureMobileCrashes);        // 21, 22
    out.int32(a.captureMobileErrors).int32(a.maxMobileCrashesPerMinute);       // 23, 24
    out.rawText(a.agentKey).rawText(a.fallbackJsAgentKey);                     // 25, 26
    out.rawText(a.initCodeKey).rawText(a.initConfigKey);                       // 27, 28
    out.boolean(a.reserved29).int32(a.scriptTagMode).rawText(a.injectionMode);  // 29 .. 31
    out.int32(static_cast<int32_t>(a.injectionSettings.size()));                // 32
    for (const InjectionRule& rule : a.injectionSettings) {
        // The match type travels before the text here, unlike in the page patterns.
        out.int32(rule.matchType).utf8(rule.pattern).boolean(rule.ignoreCase);
        out.int32(rule.behaviorKind).utf8(rule.behaviorText);
    }
    out.boolean(a.captureServerSide).boolean(a.captureUserSide);               // 33, 34
    out.rawText(a.reserved35).boolean(a.reserved36).boolean(a.reserved37);      // 35 .. 37
    out.int32(a.injectionPercentage);                                           // 38
}

void TreeWriter::writeUserExperience(WireWriter& out, const UserExperience& u) {
    out.int32(USER_EXPERIENCE_CHILDREN);
    out.boolean(u.reserved1);
    // The debugging state travels as one UTF-8 text built by debuggingStateText, not as separate
    // fields.
    out.utf8(debuggingStateText(u.debuggingState));
    out.int32(static_cast<int32_t>(u.applications.size()));
    for (const Application& application : u.applications) {
        // The kind goes in front of each application, so writeApplication's own bytes begin with
        // its child count.
        out.int32(application.kind);
        writeApplication(out, application);
    }
    out.boolean(u.sendAgentCompressed);
    out.int32(static_cast<int32_t>(u.features.size()));
    for (const Feature& feature : u.features) {
        writeFeature(out, feature);
    }
    out.utf8List(u.reserved6);
    out.rawText(u.monitorSignalName).rawText(u.jsAgentName);
}

void TreeWriter::writePhp(WireWriter& out, const Php& p) {
    out.int32(PHP_CHILDREN);
    // Internal functions carry neither file nor class, internal methods carry a class, user
    // functions a file, and user methods both.
    writeRules(out, p.internalFunctions, false, false);
    writeRules(out, p.internalMethods, false, true);
    writeRules(out, p.userFunctions, true, false);
    writeRules(out, p.userMethods, true, true);
    out.boolean(p.captureCompileTime).boolean(p.captureIncludes).boolean(p.reservedBool);
    out.boolean(p.remoteCallSensorsEnabled).boolean(p.exceptionSensorEnabled).boolean(p.mysqlSensorsEnabled);
    out.boolean(p.pgsqlSensorEnabled).boolean(p.pdoSensorsEnabled).boolean(p.oracleSensorEnabled);
    out.boolean(p.loggingSensorEnabled).boolean(p.phpUnitSensorEnabled);
    out.int32(p.mysqlMaxSqlLength).int32(p.pgsqlMaxSqlLength).int32(p.pdoMaxSqlLength);
    out.int32(p.oracleMaxSqlLength).int32(p.errorTypeMask);
    out.boolean(p.monitoringEnabled).int32(p.maxCapturedValueLength);
    out.boolean(p.captureExceptionStackTrace).int32(p.maxExceptionStackFrames);
    out.boolean(p.sessionCaptureEnabled);
    out.int32(static_cast<int32_t>(p.loggers.size()));
    for (const PhpLoggerEntry& logger : p.loggers) {
        // Loggers are written as given, so nonDefaultTree's two loggers with id 0 both travel.
        out.int32(logger.id).int32List(logger.levels);
    }
    out.utf8List(p.sessionVariableNames);
    // A 64-bit value sits between two int32 values at the end of the section.
    out.int32(p.autosensorRate).int64(p.reservedLong).int32(p.autosensorRevision);
}

// Sets explicit values in every section, with several entries per list, zero bytes inside texts, a
// repeated logger id and most switches on.
ConfigTree TreeWriter::nonDefaultTree() {
    ConfigTree tree;
    tree.debugFlags = {"debugautosensorNative=true", "debugtrafficNative=true"};
    tree.clockMode = 1;
    tree.clockModeArgument = 3;
    tree.reserved4 = {"r4-a", "r4-b"};
    tree.reserved5 = {"r5"};
    SubAgentRecord first;
    first.id = 0x1234;
    // Each of the eight bytes of this id differs, so bytes written in the wrong order give a
    // different number.
    first.slaveAgentId = 0x0123456789abcdefLL;
    first.reserved = {{1, 0, 1, 1}};
    first.firstTrailing = 7;
    first.secondTrailing = -9;
    // The second record sets only id and slave id; its reserved bytes and trailing values keep
    // their defaults.
    SubAgentRecord second;
    second.id = 2;
    second.slaveAgentId = -5;
    tree.subAgents = {first, second};
    tree.overrideLogLevels = true;
    tree.consoleLogLevel = 2;
    tree.fileLogLevel = 1;
    tree.captureCpuTimes = true;

    WebServerSensors& ws = tree.webServer;
    ws.captureRequests = true;
    ws.startPaths = true;
    ws.captureBytes = true;
    ws.allRequestHeaders = true;
    ws.allResponseHeaders = true;
    ws.allKind2Headers = true;
    // Three headers, with kinds 0, 1 and 2.
    ws.headers = {{"*", 0}, {"X-Trace", 1}, {"Location", 2}};
    ws.excludeListedPatterns = false;
    UrlPatternEntry shop;
    shop.enabled = true;
    shop.uri = "/shop";
    shop.uriType = 1;
    shop.query = "item=";
    shop.queryType = 3;
    shop.third = "x";
    shop.thirdType = 4;
    // Only the URI and its type are set; the query, the third text and the enabled flag keep their
    // defaults.
    UrlPatternEntry off;
    off.uri = ".php";
    off.uriType = 2;
    ws.urlPatterns = {shop, off};
    ws.alwaysSendResponseHeader = true;
    ws.responseText1 = "first text";
    // The explicit length 11 keeps the zero byte at index 6 and the "text" after it; building from
    // the plain literal would stop at the zero.
    ws.responseText2 = std::string("second\0text", 11);
    ws.reserved13 = true;
    ws.reserved14 = true;
    ws.passingPaths = 3;
    ws.blockingPaths = 5;

    UserExperience& uem = tree.userExperience;
    uem.reserved1 = true;
    // The empty middle entry shows as two adjacent commas in the debugging text, and with all
    // seven switches set, every switch key appears.
    uem.debuggingState.clientIpFilter = {"10.0.0.1", "", "10.0.0.2"};
    uem.debuggingState.sessionIdFilter = {"S1"};
    uem.debuggingState.debugJavaScriptAgent = true;
    uem.debuggingState.debugJavaScriptAgentConsole = true;
    uem.debuggingState.debugJavaScriptAgentPostback = true;
    uem.debuggingState.debugPageEnabledOnMonitor = true;
    uem.debuggingState.debugJavaAgent = true;
    uem.debuggingState.debugWebServerAgent = true;
    uem.debuggingState.debugSendEmptyJavaScriptAgent = true;

    Application shopApp;
    shopApp.kind = 2;
    shopApp.injectionPass = 1;
    shopApp.injectionBlock = 3;
    shopApp.agentNameInfix = "infix";
    shopApp.reserved4 = "app-r4";
    IpRangeEntry range;
    // The address bytes count up from 0x20; the mask is 0xff for the first 12 bytes and 0xf0 after
    // that.
    for (size_t i = 0; i < range.address.size(); ++i) {
        range.address[i] = static_cast<uint8_t>(0x20 + i);
        range.mask[i] = static_cast<uint8_t>(i < 12 ? 0xff : 0xf0);
    }
    shopApp.ipRanges = {range};
    shopApp.excludeListedIps = false;
    shopApp.reserved7 = false;
    BrowserCondition condition;
    condition.browser = 3;
    condition.comparison = 1;
    condition.majorVersion = 11;
    condition.minorVersion = 2;
    condition.flagCondition = 2;
    shopApp.browserMatchers = {condition};
    shopApp.agentUri = "/js/agent.js";
    shopApp.debugAgentUri = "/js/agent-debug.js";
    shopApp.configSuffix = "|suffix";
    shopApp.agentNameSeed = "seed";
    shopApp.jsAgentName = "bxagent-shop";
    PagePattern configured;
    configured.text = "/shop";
    configured.matchType = 1;
    configured.ignoreCase = true;
    PagePattern detected;
    detected.text = "/Cart";
    detected.matchType = 3;
    detected.autoDetected = true;
    shopApp.urlPatterns = {configured, detected};
    shopApp.name = "Shop";
    shopApp.encodedName = "Shop_";
    shopApp.reserved18 = true;
    shopApp.reserved19 = true;
    shopApp.reserved20 = 60;
    shopApp.captureMobileLifecycles = 0;
    shopApp.captureMobileCrashes = 2;
    shopApp.captureMobileErrors = 3;
    shopApp.maxMobileCrashesPerMinute = 9;
    shopApp.agentKey = "agent_shop";
    shopApp.fallbackJsAgentKey = "fallback";
    shopApp.initCodeKey = "init-code-shop";
    shopApp.initConfigKey = "init-config-shop";
    shopApp.reserved29 = true;
    shopApp.scriptTagMode = 3;
    shopApp.injectionMode = "innermost";
    // The block rule leaves behaviorText empty; the before rule sets it, and also differs in match
    // type and ignoreCase.
    InjectionRule block;
    block.matchType = 1;
    block.pattern = "/shop/checkout";
    block.behaviorKind = 4;
    InjectionRule before;
    before.matchType = 2;
    before.pattern = ".html";
    before.ignoreCase = true;
    before.behaviorKind = 2;
    before.behaviorText = "<head>";
    shopApp.injectionSettings = {block, before};
    shopApp.captureServerSide = false;
    shopApp.captureUserSide = true;
    shopApp.reserved35 = "app-r35";
    shopApp.reserved36 = true;
    shopApp.reserved37 = true;
    shopApp.injectionPercentage = 25000;

    // Sets only kind, the default flag and the two names.
    Application defaultApp;
    defaultApp.kind = 1;
    defaultApp.isDefault = true;
    defaultApp.name = "Default Application";
    defaultApp.encodedName = "_default";

    // The third application has kind 0 and sets only its name and injection mode.
    Application other;
    other.kind = 0;
    other.name = "Other";
    other.injectionMode = "outmost";
    uem.applications = {shopApp, defaultApp, other};

    uem.sendAgentCompressed = true;
    Feature agent;
    agent.key = "agent_shop";
    agent.minified = "var a=1;";
    agent.debug = "var a = 1; // readable";
    // The explicit length 7 keeps the bytes from the first zero, at index 3, onward.
    agent.gzipped = std::string("\x1f\x8b\x08\x00\x00gz", 7);
    // This feature leaves gzipped empty, so writeFeature writes a zero length for it and its
    // digest text ends with two adjacent keys.
    Feature initConfig;
    initConfig.key = "init-config-shop";
    initConfig.minified = "cfg=1";
    initConfig.debug = "cfg = 1";
    Feature initCode;
    initCode.key = "init-code-shop";
    initCode.minified = "init()";
    initCode.debug = "init();";
    initCode.gzipped = "raw";
    // The three feature keys equal the shop application's agentKey, initConfigKey and initCodeKey.
    uem.features = {agent, initConfig, initCode};
    uem.reserved6 = {"r6"};
    uem.monitorSignalName = "MonitorSignal";
    uem.jsAgentName = "customagent";

    Php& php = tree.php;
    PhpRule strlen;
    strlen.name = "strlen";
    strlen.matcher = 1;
    strlen.captureReturnValue = true;
    strlen.argumentPositions = {1};
    strlen.label = "string length";
    PhpRule curl;
    curl.name = "curl_";
    curl.matcher = 2;
    // The positions are passed on unsorted, with a 0 among them, in the order given.
    curl.argumentPositions = {2, 0, 3};
    php.internalFunctions = {strlen, curl};
    PhpRule query;
    query.className = "mysqli";
    query.classMatcher = 1;
    query.name = "query";
    query.matcher = 1;
    query.argumentPositions = {1};
    query.label = "sql";
    php.internalMethods = {query};
    PhpRule render;
    render.fileName = "/views/render.php";
    render.fileMatcher = 3;
    render.name = "render";
    render.matcher = 4;
    render.captureReturnValue = true;
    php.userFunctions = {render};
    PhpRule handle;
    handle.fileName = "/src/";
    handle.fileMatcher = 2;
    handle.className = "Controller";
    handle.classMatcher = 3;
    handle.name = "handle";
    handle.matcher = 1;
    handle.argumentPositions = {1, 3};
    handle.label = "controller";
    php.userMethods = {handle};
    php.captureCompileTime = false;
    php.captureIncludes = false;
    php.reservedBool = true;
    php.remoteCallSensorsEnabled = true;
    php.exceptionSensorEnabled = true;
    php.mysqlSensorsEnabled = true;
    php.pgsqlSensorEnabled = true;
    php.pdoSensorsEnabled = true;
    php.oracleSensorEnabled = true;
    php.loggingSensorEnabled = true;
    php.phpUnitSensorEnabled = true;
    php.mysqlMaxSqlLength = 100;
    php.pgsqlMaxSqlLength = 200;
    php.pdoMaxSqlLength = 300;
    php.oracleMaxSqlLength = 400;
    php.errorTypeMask = 0x7;
    php.monitoringEnabled = true;
    php.maxCapturedValueLength = 80;
    php.captureExceptionStackTrace = false;
    php.maxExceptionStackFrames = 5;
    php.sessionCaptureEnabled = true;
    // Two of the three loggers share id 0.
    php.loggers = {{0, {1, 2}}, {0, {4}}, {3, {7}}};
    php.sessionVariableNames = {"user", "cart"};
    php.autosensorRate = 20;
    // Eight different bytes, as with the slave agent id above.
    php.reservedLong = 0x1122334455667788LL;
    php.autosensorRevision = 1700000000;

    tree.serverId = 77;
    return tree;
}

}  // namespace masteragent
