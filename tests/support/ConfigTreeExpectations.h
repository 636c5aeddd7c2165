#ifndef BX_TESTS_SUPPORT_CONFIGTREEEXPECTATIONS_H
#define BX_TESTS_SUPPORT_CONFIGTREEEXPECTATIONS_H

// Expectations that a configuration root the agent read holds what the master-agent stand-in's
// tree writer wrote, node by node, for the suites that publish trees through the stand-in.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/JsAgentFeature.h"
#include "masteragent/ConfigTree.h"
#include "support/Text.h"
#include "technology/ws/config/ApplicationConfiguration.h"
#include "technology/ws/config/WebserverConfiguration.h"

namespace bxtest {

namespace treeexpect {

namespace cfg = technology::ws::config;
namespace php = technology::php::config;
namespace ma = masteragent;

// Converts each element with str, keeping order, so list comparisons run on
// std::vector<std::string> and GoogleTest can print both sides on failure.
inline std::vector<std::string> strs(const util::ArrayList<util::String>& list) {
    std::vector<std::string> out;
    for (const util::String& s : list) {
        out.push_back(str(s));
    }
    return out;
}

// Copies the ints into a std::vector<int32_t> for the same reason; an empty list becomes an empty
// vector.
inline std::vector<int32_t> ints(const util::ArrayList<int>& list) { return std::vector<int32_t>(list.begin(), list.end()); }

// ASCII-only lowering: only A to Z change, so 'AbC1' becomes 'abc1', and bytes of non-ASCII
// letters pass through unchanged. The helpers below expect read-back patterns to equal this
// lowered form.
inline std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Checks the five members every rule kind shares; the callers for methods and user functions add
// their class and file members afterwards. argumentPositions is compared as a whole vector, so
// both order and count matter.
inline void expectRuleBase(const ma::PhpRule& want, const php::InternalFunction& got) {
    EXPECT_EQ(want.name, str(got.getName()));
    EXPECT_EQ(want.matcher, got.getMatcher());
    EXPECT_EQ(want.captureReturnValue, got.getCaptureReturnValue());
    EXPECT_EQ(want.argumentPositions, ints(got.getArgumentIndexes()));
    EXPECT_EQ(want.label, str(got.getLabel()));
}

// Checks every web-server sensor field in the tree's order; the header and URL-pattern lists are
// compared element by element, by position.
inline void expectWebServer(const ma::WebServerSensors& want, const cfg::WSSensorConfig& got) {
    EXPECT_EQ(want.captureRequests, got.captureRequests.value);
    EXPECT_EQ(want.startPaths, got.startPaths.value);
    EXPECT_EQ(want.captureBytes, got.captureBytes.value);
    EXPECT_EQ(want.allRequestHeaders, got.allRequestHeaders.value);
    EXPECT_EQ(want.allResponseHeaders, got.allResponseHeaders.value);
    EXPECT_EQ(want.allKind2Headers, got.allKind2Headers.value);
    // ASSERT_EQ returns from this helper on a length mismatch, so the loop below never indexes
    // past either list; the checks after it are then skipped too.
    ASSERT_EQ(want.headers.size(), got.headers.value.size());
    for (size_t i = 0; i < want.headers.size(); ++i) {
        EXPECT_EQ(want.headers[i].name, str(got.headers.value[i].getName()));
        EXPECT_EQ(want.headers[i].kind, got.headers.value[i].getType());
    }
    EXPECT_EQ(want.excludeListedPatterns, got.excludeListedPatterns.value);
    ASSERT_EQ(want.urlPatterns.size(), got.urlPatterns.value.size());
    for (size_t i = 0; i < want.urlPatterns.size(); ++i) {
        const ma::UrlPatternEntry& w = want.urlPatterns[i];
        const util::UrlPattern& g = got.urlPatterns.value[i];
        EXPECT_EQ(w.enabled, g.isEnabled());
        // Every part of a web-server URL pattern is expected in lowered form whatever its
        // settings, for example a written uri '/Shop' must read back as '/shop'.
        EXPECT_EQ(lower(w.uri), str(g.getUriPattern()));
        EXPECT_EQ(w.uriType, g.getUriMatchType());
        EXPECT_EQ(lower(w.query), str(g.getQueryPattern()));
        EXPECT_EQ(w.queryType, g.getQueryMatchType());
        EXPECT_EQ(lower(w.third), str(g.getThirdPattern()));
        EXPECT_EQ(w.thirdType, g.getThirdMatchType());
    }
    EXPECT_EQ(want.alwaysSendResponseHeader, got.alwaysSendResponseHeader.value);
    EXPECT_EQ(want.responseText1, str(got.responseText1.value));
    EXPECT_EQ(want.responseText2, str(got.responseText2.value));
    EXPECT_EQ(want.reserved13, got.reserved13.value);
    EXPECT_EQ(want.reserved14, got.reserved14.value);
    EXPECT_EQ(want.passingPaths, got.passingPaths.value);
    EXPECT_EQ(want.blockingPaths, got.blockingPaths.value);
}

inline void expectApplication(const ma::Application& w, const cfg::ApplicationConfiguration& g) {
    // Only kinds 1 and 2 are expected to survive; any other written kind, such as 3 or 0, must
    // read back as 0.
    EXPECT_EQ(w.kind == 1 || w.kind == 2 ? w.kind : 0, g.kind);
    EXPECT_EQ(w.injectionPass, g.injectionPass.value);
    EXPECT_EQ(w.injectionBlock, g.injectionBlock.value);
    EXPECT_EQ(w.agentNameInfix, str(g.agentNameInfix.value));
    EXPECT_EQ(w.reserved4, str(g.reserved4.value));
    ASSERT_EQ(w.ipRanges.size(), g.ipRanges.value.size());
    for (size_t i = 0; i < w.ipRanges.size(); ++i) {
        // Address and mask are compared byte for byte over 16 bytes each, not through any parsed
        // form.
        EXPECT_EQ(0, std::memcmp(w.ipRanges[i].address.data(), g.ipRanges.value[i].getAddress(), 16));
        EXPECT_EQ(0, std::memcmp(w.ipRanges[i].mask.data(), g.ipRanges.value[i].getMask(), 16));
    }
    EXPECT_EQ(w.excludeListedIps, g.excludeListedIps.value);
    EXPECT_EQ(w.reserved7, g.reserved7.value);
    ASSERT_EQ(w.browserMatchers.size(), g.browserMatchers.value.size());
    for (size_t i = 0; i < w.browserMatchers.size(); ++i) {
        const ma::BrowserCondition& c = w.browserMatchers[i];
        // Builds the expected matcher from the condition's five fields and relies on
        // BrowserMatcher's equality operator to compare it with the one read back.
        EXPECT_EQ(cfg::BrowserMatcher(c.browser, c.comparison, c.majorVersion, c.minorVersion, c.flagCondition),
                  g.browserMatchers.value[i]);
    }
    EXPECT_EQ(w.agentUri, str(g.agentUri.value));
    EXPECT_EQ(w.debugAgentUri, str(g.debugAgentUri.value));
    EXPECT_EQ(w.configSuffix, str(g.configSuffix.value));
    EXPECT_EQ(w.agentNameSeed, str(g.agentNameSeed.value));
    EXPECT_EQ(w.jsAgentName, str(g.jsAgentName.value));
    ASSERT_EQ(w.urlPatterns.size(), g.urlPatterns.value.size());
    for (size_t i = 0; i < w.urlPatterns.size(); ++i) {
        const ma::PagePattern& p = w.urlPatterns[i];
        const cfg::StringPatternEx& q = g.urlPatterns.value[i];
        // Page-pattern text is expected lowered only when ignoreCase is set: text 'Cart' reads
        // back as 'cart' with ignoreCase and as 'Cart' without it.
        EXPECT_EQ(p.ignoreCase ? lower(p.text) : p.text, str(q.getPattern()));
        EXPECT_EQ(p.matchType, q.getMatchType());
        EXPECT_EQ(p.ignoreCase, q.isIgnoreCase());
        EXPECT_EQ(p.autoDetected, q.autoDetected);
    }
    EXPECT_EQ(w.isDefault, g.isDefault.value);
    EXPECT_EQ(w.name, str(g.name.value));
    EXPECT_EQ(w.encodedName, str(g.encodedName.value));
    EXPECT_EQ(w.reserved18, g.reserved18.value);
    EXPECT_EQ(w.reserved19, g.reserved19.value);
    EXPECT_EQ(w.reserved20, g.reserved20.value);
    EXPECT_EQ(w.captureMobileLifecycles, g.captureMobileLifecycles.value);
    EXPECT_EQ(w.captureMobileCrashes, g.captureMobileCrashes.value);
    EXPECT_EQ(w.captureMobileErrors, g.captureMobileErrors.value);
    EXPECT_EQ(w.maxMobileCrashesPerMinute, g.maxMobileCrashesPerMinute.value);
    EXPECT_EQ(w.agentKey, str(g.agentKey.value));
    EXPECT_EQ(w.fallbackJsAgentKey, str(g.fallbackJsAgentKey.value));
    EXPECT_EQ(w.initCodeKey, str(g.initCodeKey.value));
    EXPECT_EQ(w.initConfigKey, str(g.initConfigKey.value));
    EXPECT_EQ(w.reserved29, g.reserved29.value);
    EXPECT_EQ(w.scriptTagMode, g.scriptTagMode.value);
    EXPECT_EQ(w.injectionMode, str(g.injectionMode.value));
    // Injection settings are read by position through get(i) after the size check; their pattern
    // text follows the same ignoreCase lowering as page patterns.
    const technology::ws::SpecificInjectionSettings& settings = g.injectionSettings.value;
    ASSERT_EQ(w.injectionSettings.size(), settings.size());
    for (size_t i = 0; i < w.injectionSettings.size(); ++i) {
        const ma::InjectionRule& r = w.injectionSettings[i];
        const technology::ws::SpecificInjectionSettings::Setting& s = settings.get(i);
        EXPECT_EQ(r.ignoreCase ? lower(r.pattern) : r.pattern, str(s.getPattern().getPattern()));
        EXPECT_EQ(r.matchType, s.getPattern().getMatchType());
        EXPECT_EQ(r.ignoreCase, s.getPattern().isIgnoreCase());
        EXPECT_EQ(r.behaviorKind, s.getBehavior().getKind());
        EXPECT_EQ(r.behaviorText, str(s.getBehavior().getText()));
    }
    EXPECT_EQ(w.captureServerSide, g.captureServerSide.value);
    EXPECT_EQ(w.captureUserSide, g.captureUserSide.value);
    EXPECT_EQ(w.reserved35, str(g.reserved35.value));
    EXPECT_EQ(w.reserved36, g.reserved36.value);
    EXPECT_EQ(w.reserved37, g.reserved37.value);
    EXPECT_EQ(w.injectionPercentage, g.injectionPercentage.value);
}

// Compares the debugging state through its accessors, then the application list, the feature map
// and the trailing texts.
inline void expectUserExperience(const ma::UserExperience& want, const cfg::UemSensorConfig& got) {
    EXPECT_EQ(want.reserved1, got.reserved1.value);
    const technology::ws::UemDebuggingState& state = got.debuggingState.value;
    EXPECT_EQ(want.debuggingState.clientIpFilter, strs(state.getClientIpFilter()));
    EXPECT_EQ(want.debuggingState.sessionIdFilter, strs(state.getSessionIdFilter()));
    EXPECT_EQ(want.debuggingState.debugJavaScriptAgent, state.isDebugJavaScriptAgent());
    EXPECT_EQ(want.debuggingState.debugJavaScriptAgentConsole, state.isDebugJavaScriptAgentConsole());
    EXPECT_EQ(want.debuggingState.debugJavaScriptAgentPostback, state.isDebugJavaScriptAgentPostback());
    EXPECT_EQ(want.debuggingState.debugPageEnabledOnMonitor, state.isDebugPageEnabledOnBrennoxilMonitor());
    EXPECT_EQ(want.debuggingState.debugJavaAgent, state.isDebugJavaAgent());
    EXPECT_EQ(want.debuggingState.debugWebServerAgent, state.isDebugWebServerAgent());
    EXPECT_EQ(want.debuggingState.debugSendEmptyJavaScriptAgent, state.isDebugSendEmptyJavaScriptAgent());
    // A mismatch in the application count returns here, skipping the feature, reserved6 and name
    // checks that follow.
    ASSERT_EQ(want.applications.size(), got.applications.value.size());
    for (size_t i = 0; i < want.applications.size(); ++i) {
        // Labels every failure inside expectApplication with the written application's name.
        SCOPED_TRACE(want.applications[i].name);
        expectApplication(want.applications[i], *got.applications.value[i]);
    }
    EXPECT_EQ(want.sendAgentCompressed, got.sendAgentCompressed.value);
    // Features are matched by key, not by position; the size check comes first so that, with
    // distinct written keys, the read side can hold no extra ones.
    ASSERT_EQ(want.features.size(), got.jsAgentFeatures.value.size());
    for (const ma::Feature& feature : want.features) {
        SCOPED_TRACE(feature.key);
        const agent::JsAgentFeature* found = got.jsAgentFeatures.find(util::String(feature.key.c_str()));
        // A missing key ends the whole helper, not just this iteration, because ASSERT_NE returns
        // from the enclosing function.
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(feature.minified, str(found->getMinified()));
        EXPECT_EQ(feature.debug, str(found->getDebug()));
        EXPECT_EQ(feature.gzipped, str(found->getGzipped()));
        // verifyDigest must hold for every feature read back, in addition to its three texts
        // matching.
        EXPECT_TRUE(found->verifyDigest());
    }
    EXPECT_EQ(want.reserved6, strs(got.reserved6.value));
    EXPECT_EQ(want.monitorSignalName, str(got.monitorSignalName.value));
    EXPECT_EQ(want.jsAgentName, str(got.jsAgentName.value));
}

// Each rule list is size-checked and compared element by element; a length mismatch in an earlier
// list returns before the later lists and all the scalars are checked.
inline void expectPhp(const ma::Php& want, const php::PhpConfig& got) {
    ASSERT_EQ(want.internalFunctions.size(), got.internalFunctions.value.size());
    for (size_t i = 0; i < want.internalFunctions.size(); ++i) {
        expectRuleBase(want.internalFunctions[i], got.internalFunctions.value[i]);
    }
    ASSERT_EQ(want.internalMethods.size(), got.internalMethods.value.size());
    for (size_t i = 0; i < want.internalMethods.size(); ++i) {
        expectRuleBase(want.internalMethods[i], got.internalMethods.value[i]);
        EXPECT_EQ(want.internalMethods[i].className, str(got.internalMethods.value[i].getClassName()));
        EXPECT_EQ(want.internalMethods[i].classMatcher, got.internalMethods.value[i].getClassMatcher());
    }
    ASSERT_EQ(want.userFunctions.size(), got.userFunctions.value.size());
    for (size_t i = 0; i < want.userFunctions.size(); ++i) {
        expectRuleBase(want.userFunctions[i], got.userFunctions.value[i]);
        EXPECT_EQ(want.userFunctions[i].fileName, str(got.userFunctions.value[i].getFileName()));
        EXPECT_EQ(want.userFunctions[i].fileMatcher, got.userFunctions.value[i].getFileMatcher());
    }
    ASSERT_EQ(want.userMethods.size(), got.userMethods.value.size());
    for (size_t i = 0; i < want.userMethods.size(); ++i) {
        // User methods carry both a file pair and a class pair on top of the shared rule members.
        const php::UserMethod& g = got.userMethods.value[i];
        expectRuleBase(want.userMethods[i], g);
        EXPECT_EQ(want.userMethods[i].fileName, str(g.getFileName()));
        EXPECT_EQ(want.userMethods[i].fileMatcher, g.getFileMatcher());
        EXPECT_EQ(want.userMethods[i].className, str(g.getClassName()));
        EXPECT_EQ(want.userMethods[i].classMatcher, g.getClassMatcher());
    }
    EXPECT_EQ(want.captureCompileTime, got.captureCompileTime.value);
    EXPECT_EQ(want.captureIncludes, got.captureIncludes.value);
    EXPECT_EQ(want.reservedBool, got.reservedBool.value);
    EXPECT_EQ(want.remoteCallSensorsEnabled, got.remoteCallSensorsEnabled.value);
    EXPECT_EQ(want.exceptionSensorEnabled, got.exceptionSensorEnabled.value);
    EXPECT_EQ(want.mysqlSensorsEnabled, got.mysqlSensorsEnabled.value);
    EXPECT_EQ(want.pgsqlSensorEnabled, got.pgsqlSensorEnabled.value);
    EXPECT_EQ(want.pdoSensorsEnabled, got.pdoSensorsEnabled.value);
    EXPECT_EQ(want.oracleSensorEnabled, got.oracleSensorEnabled.value);
    EXPECT_EQ(want.loggingSensorEnabled, got.loggingSensorEnabled.value);
    EXPECT_EQ(want.phpUnitSensorEnabled, got.phpUnitSensorEnabled.value);
    EXPECT_EQ(want.mysqlMaxSqlLength, got.mysqlMaxSqlLength.value);
    EXPECT_EQ(want.pgsqlMaxSqlLength, got.pgsqlMaxSqlLength.value);
    EXPECT_EQ(want.pdoMaxSqlLength, got.pdoMaxSqlLength.value);
    EXPECT_EQ(want.oracleMaxSqlLength, got.oracleMaxSqlLength.value);
    EXPECT_EQ(want.errorTypeMask, got.errorTypeMask.value);
    EXPECT_EQ(want.monitoringEnabled, got.monitoringEnabled.value);
    EXPECT_EQ(want.maxCapturedValueLength, got.maxCapturedValueLength.value);
    EXPECT_EQ(want.captureExceptionStackTrace, got.captureExceptionStackTrace.value);
    EXPECT_EQ(want.maxExceptionStackFrames, got.maxExceptionStackFrames.value);
    EXPECT_EQ(want.sessionCaptureEnabled, got.sessionCaptureEnabled.value);
    ASSERT_EQ(want.loggers.size(), got.loggers.value.size());
    for (size_t i = 0; i < want.loggers.size(); ++i) {
        // Loggers match by position, and each one's level list must equal the written one in
        // order.
        EXPECT_EQ(want.loggers[i].id, got.loggers.value[i].getId());
        EXPECT_EQ(want.loggers[i].levels, ints(got.loggers.value[i].getLevels()));
    }
    // Session variable names are compared as an ordered list.
    EXPECT_EQ(want.sessionVariableNames, strs(got.sessionVariableNames.value));
    EXPECT_EQ(want.autosensorRate, got.autosensorRate.value);
    EXPECT_EQ(want.reservedLong, got.reservedLong.value);
    EXPECT_EQ(want.autosensorRevision, got.autosensorRevision.value);
}

// Every node of the root against the tree it was read from.
inline void expectRootEquals(const ma::ConfigTree& tree, const cfg::WebserverConfiguration& root) {
    // Compares the top-level scalars before the sub-agent list, so they are still reported if a
    // sub-agent size mismatch returns.
    EXPECT_EQ(tree.debugFlags, strs(root.debugFlags.value));
    EXPECT_EQ(tree.clockMode, root.clockMode.value);
    EXPECT_EQ(tree.clockModeArgument, root.clockModeArgument.value);
    EXPECT_EQ(tree.reserved4, strs(root.reserved4.value));
    EXPECT_EQ(tree.reserved5, strs(root.reserved5.value));
    ASSERT_EQ(tree.subAgents.size(), root.subAgentConfigurations.value.size());
    for (size_t i = 0; i < tree.subAgents.size(); ++i) {
        const ma::SubAgentRecord& w = tree.subAgents[i];
        const cfg::SubAgentConfiguration& g = root.subAgentConfigurations.value[i];
        EXPECT_EQ(w.id, g.id);
        EXPECT_EQ(w.slaveAgentId, g.slaveAgentId);
        // The four reserved bytes of each record are compared raw against the read struct's array.
        EXPECT_EQ(0, std::memcmp(w.reserved.data(), g.reserved, 4));
        EXPECT_EQ(w.firstTrailing, g.firstTrailing);
        EXPECT_EQ(w.secondTrailing, g.secondTrailing);
    }
    EXPECT_EQ(tree.overrideLogLevels, root.overrideLogLevels.value);
    EXPECT_EQ(tree.consoleLogLevel, root.consoleLogLevel.value);
    EXPECT_EQ(tree.fileLogLevel, root.fileLogLevel.value);
    // captureCpuTimes sits at the tree's top level but is read back under defaultSensorConfig.
    EXPECT_EQ(tree.captureCpuTimes, root.defaultSensorConfig.captureCpuTimes.value);
    {
        // Each section runs in its own block so its trace label covers only that section's
        // failures. An ASSERT inside a section helper returns from that helper alone, so later
        // sections are still checked.
        SCOPED_TRACE("web server");
        expectWebServer(tree.webServer, root.wsSensorConfig);
    }
    {
        SCOPED_TRACE("user experience");
        expectUserExperience(tree.userExperience, root.uemSensorConfig);
    }
    {
        SCOPED_TRACE("php");
        expectPhp(tree.php, root.phpConfig);
    }
    // serverId is checked last and is skipped if a sub-agent count mismatch returned earlier.
    EXPECT_EQ(tree.serverId, root.serverId.value);
}

}  // namespace treeexpect

using treeexpect::expectRootEquals;

}  // namespace bxtest

#endif
