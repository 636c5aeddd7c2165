/*
 * Starts and ends each monitored request for the engine thread whose PhpModuleGlobals it works on.
 * At request start, initRequest reads $_SERVER for URI, query, client, method, host and the
 * incoming trace tag, and decides whether the request is monitored. On a configuration change it
 * rebuilds the whitelist rules under the process lock, then opens a path and sends the entry
 * attachment through the thread's event sender. postDeactivate, run after the engine has finished
 * the request, sends the exit and memory attachments, closes the path and resets per-request
 * state. The flags requestInitialised, requestStarted and active, set by start, decide how much of
 * end runs.
 */
#include "technology/php/PhpRequest.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "agent/Attachment.h"
#include "agent/MemUsageAttachment.h"
#include "agent/WebRequestEntryAttachment.h"
#include "agent/WebRequestExitAttachment.h"
#include "technology/php/ApacheRequest.h"
#include "technology/php/EngineGlobals.h"
#include "technology/php/InternalHandlers.h"
#include "technology/php/PhpHelper.h"
#include "technology/php/PhpModule.h"
#include "technology/php/Sensors.h"
#include "technology/php/common/PhpTag.h"
#include "technology/php/common/ConnectionPoolContainer.h"
#include "technology/php/common/FuncNameCache.h"
#include "technology/php/common/HostBoundary.h"
#include "technology/php/common/PhpEventSender.h"
#include "technology/php/common/PhpEventSerializer.h"
#include "technology/php/common/PhpModuleGlobals.h"
#include "technology/php/common/RetValAndArgsWrapper.h"
#include "technology/php/common/Whitelist.h"
#include "technology/php/common/autosensor/Factory.h"
#include "technology/php/common/PhpIniSettings.h"
#include "technology/php/config/PhpConfig.h"
#include "technology/ws/SubAgentCore.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/WsaTag.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/AutoLock.h"
#include "util/ForkableLog.h"
#include "util/Log.h"
#include "util/Memory.h"
#include "util/Mutex.h"
#include "util/Url.h"

namespace phprequest {

namespace {

using technology::ws::WsaTag;
typedef util::ArrayList<agent::Attachment*> AttachmentList;

// Used both as the header name read from the Apache request record and as the name of the response
// header that answers a name request.
const char TAG_HEADER[] = "X-Brennoxil";
// Stays the request URI when $_SERVER has neither REQUEST_URI nor PATH_TRANSLATED, or when there
// is no $_SERVER at all.
const char UNKNOWN_URI[] = "<unknown2>";
// A URI ending in this, with the PHPUnit sensor switch on, puts the request into whitelist mode 2.
const char PHPUNIT_SUFFIX[] = "phpunit.phar";

util::Log* log() { return hostboundary::getLog(); }

bool debugFlag(uint64_t mask) { return technology::ws::isDebugFlagSet(mask); }

// The engine's $_SERVER array, made to exist first; null without a symbol table or array.
zval* serverArray(TSRMLS_D) {
    // With just-in-time auto globals, $_SERVER exists only after this call asks for it.
    zend_is_auto_global("_SERVER", sizeof("_SERVER") - 1 TSRMLS_CC);
    if (EG(active_symbol_table) == nullptr) {
        return nullptr;
    }
    zval** found = nullptr;
    // The lookup is in the global symbol table; the key length counts the terminating zero, as
    // zend_hash_find expects.
    if (zend_hash_find(&EG(symbol_table), "_SERVER", sizeof("_SERVER"), reinterpret_cast<void**>(&found)) !=
            SUCCESS ||
        found == nullptr || *found == nullptr || (*found)->type != IS_ARRAY) {
        return nullptr;
    }
    return *found;
}

// A server variable's text; null when absent or not a string.
const char* serverString(zval* server, const char* name) {
    zval** found = nullptr;
    // A value of another type, such as an integer, gives null; it is not converted.
    if (server == nullptr ||
        zend_hash_find(Z_ARRVAL_P(server), name, static_cast<zend_uint>(std::strlen(name) + 1),
                       reinterpret_cast<void**>(&found)) != SUCCESS ||
        found == nullptr || (*found)->type != IS_STRING) {
        return nullptr;
    }
    return Z_STRVAL_P(*found);
}

bool endsWith(const util::String& text, const char* suffix) {
    const size_t length = std::strlen(suffix);
    // The length check keeps the start offset from going below zero; for "/t/phpunit.phar" (15
    // bytes) and the 12-byte suffix, the comparison starts at offset 3.
    return static_cast<size_t>(text.length()) >= length &&
           std::strcmp(text.c_str() + text.length() - length, suffix) == 0;
}

// The Apache version from $_SERVER["SERVER_SOFTWARE"], once per thread.
void detectApacheVersion(PhpModuleGlobals& g, zval* server) {
    // No longer UNKNOWN from here on, so the caller, which tests for UNKNOWN, runs detection at
    // most once per thread, even when it fails.
    g.apacheVersion = APACHE_VERSION_NONE;
    // FPM and CGI have no Apache request record to read.
    if (g.isFpm || g.isCgi) {
        return;
    }
    const char* software = serverString(server, "SERVER_SOFTWARE");
    if (software == nullptr) {
        util::Log::logTo(log(), util::Log::WARNING, "Could not find $_SERVER['SERVER_SOFTWARE'] variable");
        return;
    }
    if (std::strstr(software, "Apache/2.") == nullptr) {
        util::Log::logTo(log(), util::Log::WARNING,
                         "Could not find Apache version in $_SERVER['SERVER_SOFTWARE'] variable: %s", software);
        return;
    }
    // The character at index 9 is taken as the minor version: for "Apache/2.4.41" it is '4'. The
    // length test makes sure the index exists.
    const char minor = std::strlen(software) > 9 ? software[9] : '\0';
    if (minor == '0' || minor == '2' || minor == '4') {
        // The version is stored as the character itself. apacheDetected is set only here, so the
        // request record is read only after a real detection, and the probe then finds the
        // runtime's offset variant.
        g.apacheVersion = minor;
        g.apacheDetected = true;
        PhpHelper::probeAprVariant(log());
        return;
    }
    util::Log::logTo(log(), util::Log::WARNING, "Unknown Apache version in $_SERVER['SERVER_SOFTWARE'] variable: %s",
                     software);
}

// The incoming tag: under Apache from the request's own header table, once this thread found the
// server's version and the runtime variant is known (a preset version says nothing of the record's
// layout); else from the server variable.
const char* incomingTagText(const PhpModuleGlobals& g, zval* server TSRMLS_DC) {
    if (g.apacheDetected) {
        const int variant = PhpHelper::getAprVariant();
        // Variant 0 means the probe could not tell the record layout, so the server variable is
        // used instead.
        if (variant != 0) {
            const char* text = ApacheRequest::header(SG(server_context), g.apacheVersion, variant, TAG_HEADER);
            if (text != nullptr && text[0] != '\0') {
                return text;
            }
        }
    }
    // The server array lists the request header X-Brennoxil under this name.
    return serverString(server, "HTTP_X_BRENNOXIL");
}

// One configured rule in the whitelist: its argument positions, return-value switch and label;
// no sensor, no functors, reported, no masked argument.
template <typename Rule>
void addConfiguredRule(Whitelist& w, const char* file, int fileMatcher, const char* className, int classMatcher,
                       const Rule& rule) {
    std::set<int> indexes;
    bool all = false;
    // Configured positions count from 1; a position 0 turns on capture of every argument.
    addArgumentIndexes(indexes, rule.getArgumentIndexes(), all);
    w.addRule(file, fileMatcher, className, classMatcher, rule.getName().c_str(), rule.getMatcher(), indexes, all,
              rule.getCaptureReturnValue(), nullptr, nullptr, nullptr, rule.getLabel().c_str(), true, -1);
}

// The configured rules, after the sensors' own, in the thread's main whitelist.
void registerRules(PhpModuleGlobals& g, const technology::php::config::PhpConfig& php) {
    Whitelist& w = *g.whitelist;
    const auto& internalFunctions = php.internalFunctions.value;
    // Internal functions get empty file and class names, internal methods an empty file, user
    // functions an empty class; user methods carry both.
    for (size_t i = 0; i < internalFunctions.size(); ++i) {
        const auto& rule = internalFunctions.get(i);
        addConfiguredRule(w, "", 1, "", 1, rule);
        // An internal-function rule with matcher 4 sets bit 1 of ruleFlags.
        if (rule.getMatcher() == 4) {
            g.ruleFlags |= 1;
        }
    }
    const auto& internalMethods = php.internalMethods.value;
    for (size_t i = 0; i < internalMethods.size(); ++i) {
        const auto& rule = internalMethods.get(i);
        addConfiguredRule(w, "", 1, rule.getClassName().c_str(), rule.getClassMatcher(), rule);
    }
    const auto& userFunctions = php.userFunctions.value;
    for (size_t i = 0; i < userFunctions.size(); ++i) {
        const auto& rule = userFunctions.get(i);
        addConfiguredRule(w, rule.getFileName().c_str(), rule.getFileMatcher(), "", 1, rule);
    }
    const auto& userMethods = php.userMethods.value;
    for (size_t i = 0; i < userMethods.size(); ++i) {
        const auto& rule = userMethods.get(i);
        addConfiguredRule(w, rule.getFileName().c_str(), rule.getFileMatcher(), rule.getClassName().c_str(),
                          rule.getClassMatcher(), rule);
    }
}

// After a configuration change: cache, whitelist, switches, value length and rules, under the
// process's lock (the swapped handlers of internal classes are shared between threads).
void rebuildRules(PhpModuleGlobals& g, const technology::ws::config::WebserverConfiguration& configuration
                  TSRMLS_DC) {
    // The lock is held for the whole rebuild. Handlers are restored before the whitelist is reset
    // and installed again after the rules are in, so other threads never see handlers installed
    // for a half-built whitelist.
    util::AutoLock<util::Mutex> guard(PhpModule::getReplaceInternalMethodsMutex());
    if (!debugFlag(technology::ws::DEBUG_FLAG_SUPPRESS_OPCODE_MANIPULATION)) {
        // The name cache is emptied only when opcode manipulation is not suppressed.
        g.funcNameCache->clear();
    }
    restoreInternalHandlers(TSRMLS_C);
    const technology::php::config::PhpConfig& php = configuration.phpConfig;
    g.whitelist->reset();
    g.whitelist->setCompileTimeSwitch(php.captureCompileTime.value);
    g.whitelist->setSessionSwitch(php.sessionCaptureEnabled.value);
    g.instrumentIncludes = php.captureIncludes.value;
    g.sensors->applyConfiguration(TSRMLS_C);
    // A negative configured length counts as 0.
    const apr_int32_t length = php.maxCapturedValueLength.value < 0 ? 0 : php.maxCapturedValueLength.value;
    // Pooled wrappers were made under the old length, so the pool is replaced. The factory is
    // kept, and its new length applies to the fresh pool.
    if (length != g.wrapperFactory->getMaxValueLength()) {
        g.wrapperFactory->setMaxValueLength(length);
        delete g.wrapperPool;
        g.wrapperPool = nullptr;
        g.wrapperPool = new RetValAndArgsWrapperPool(g.wrapperFactory);
    }
    registerRules(g, php);
    installInternalHandlers(TSRMLS_C);
}

// The response header that answers a name request.
void answerNameRequest(PhpModuleGlobals& g, const PhpTag& tag,
                       const technology::ws::config::WebserverConfiguration& configuration TSRMLS_DC) {
    const util::String& text12 = configuration.wsSensorConfig.responseText2.value;
    // The first response text is sent only together with a non-empty second one.
    const util::String text11 = text12.length() > 0 ? configuration.wsSensorConfig.responseText1.value : util::String("");
    const util::String info = tag.formatInfo(g.core->getSubAgentConfiguration(), g.eventSender->getTagId(), text12,
                                             text11, g.eventSender->getServerId());
    // SAPI_HEADER_REPLACE replaces an earlier header of the same name; response code 0 leaves the
    // status as it is.
    util::String line = util::String(TAG_HEADER) + util::String(": ") + info;
    sapi_header_line header;
    header.line = const_cast<char*>(line.c_str());
    header.line_len = static_cast<zend_uint>(line.length());
    header.response_code = 0;
    sapi_header_op(SAPI_HEADER_REPLACE, &header TSRMLS_CC);
}

// A root path that carries no tag values.
void startUntaggedRootPath(PhpEventSender& sender) {
    sender.addStartRootPath(-1, 0, 0, 0, 0, nullptr, nullptr, PhpEventSerializer::PHP_ORIGIN);
}

// The checks run in order: no tag gives an untagged root path; a foreign tag gives a root path
// from the entry's incoming values; an own tag with a negative tag id or another server's id gives
// an untagged root path; otherwise a blocked incoming tag gives a linked root path and any other
// tag a continued path.
void startPath(PhpModuleGlobals& g, const PhpTag& tag, const agent::WebRequestEntryAttachment& entry) {
    PhpEventSender& sender = *g.eventSender;
    const apr_byte_t origin = PhpEventSerializer::PHP_ORIGIN;
    if (!tag.hasOwnTag() && !tag.hasForeignTag()) {
        util::Log::logTo(log(), util::Log::FINE, "No X-Brennoxil HTTP tag.");
        startUntaggedRootPath(sender);
        return;
    }
    const agent::WebRequestEntryAttachment::IncomingTag& incoming = entry.getIncomingTag();
    if (tag.hasForeignTag()) {
        util::Log::logTo(log(), util::Log::FINE, "Cross-Server X-Brennoxil HTTP tag exists.");
        sender.addStartRootPath(incoming.serverId, incoming.agentId, incoming.tagId, incoming.eventNumber, 0, nullptr,
                                nullptr, origin);
        return;
    }
    if (tag.getTagId() < 0) {
        util::Log::logTo(log(), util::Log::WARNING, "Invalid TraceTag PrevTagId: %d .", tag.getTagId());
        startUntaggedRootPath(sender);
        return;
    }
    if (tag.getServerId() != sender.getServerId()) {
        util::Log::logTo(log(), util::Log::WARNING,
                         "Ignoring TraceTag with incompatible serverId in initRequest: %d, this agent is connected to "
                         "server with id: %d",
                         tag.getServerId(), sender.getServerId());
        startUntaggedRootPath(sender);
        return;
    }
    // incoming is what the tag wrote into the entry attachment during start.
    if (incoming.blocked) {
        sender.addStartLinkedRootPath(tag.getAgentId(), tag.getTagId(), tag.getEventNumber(), tag.getRootAgentId(),
                                      tag.getRootTagId(), origin, 0, nullptr);
    } else {
        sender.addStartPath(tag.getAgentId(), tag.getTagId(), tag.getEventNumber(), tag.getRootAgentId(),
                            tag.getRootTagId(), origin, 0, nullptr);
    }
}

// The sampling interval after a configuration change, and the request's autosensor stack.
void startAutosensor(PhpModuleGlobals& g, const technology::ws::config::SnapshotRef& configuration, bool changed) {
    // Returns the process's factory, made with the core when there is none yet.
    autosensor::Factory* factory = autosensor::Factory::getInstance(g.core);
    if (changed) {
        // The rate is in stack traces per second and becomes an interval in microseconds: 100
        // gives 10000, 2000000 gives 0 and is raised to 1, and a rate of 0 or less gives 0.
        long rate = configuration->phpConfig.autosensorRate.value;
        // The ini value overrides the configuration only under this debug flag and only when
        // positive.
        if (debugFlag(technology::ws::DEBUG_FLAG_OVERRIDE_AUTOSENSOR_RATE)) {
            const char* name = PhpIniSettings::AUTOSENSOR_RATE;
            const long ini = zend_ini_long(const_cast<char*>(name), static_cast<zend_uint>(std::strlen(name) + 1), 0);
            if (ini > 0) {
                rate = ini;
                util::Log::logTo(log(), util::Log::DEBUG,
                                 "overriding autosensor rate; new rate = %d stack traces per second",
                                 static_cast<int>(rate));
            }
        }
        // Above a million samples a second the division gives 0, which would read as "off".
        factory->setSamplingInterval(rate > 0 ? std::max(1L, 1000000L / rate) : 0);
    }
    // A PHPUnit run (mode 2) gets no autosensor stack.
    if (g.whitelistMode == 0) {
        g.stackTrace = factory->createStackTrace(g.eventSender->getTagId(), configuration, nullptr, nullptr, nullptr);
    }
}

// Every way a request ends gives its autosensor stack back: a stack left registered would be
// sampled, and sent, for a trace that is over.
void releaseStackTrace(PhpModuleGlobals& g) noexcept {
    autosensor::StackTrace* stack = g.stackTrace;
    if (stack == nullptr) {
        return;
    }
    // Cleared before release, so a second call does nothing. When the factory is already gone, the
    // pointer is just dropped.
    g.stackTrace = nullptr;
    if (autosensor::Factory* factory = autosensor::Factory::getExisting()) {
        factory->releaseStackTrace(stack);
    }
}

// The configuration check comes first, then the request data and the tag. The rules are rebuilt
// only when monitoring is on, and the path and entry events are sent last.
void start(PhpModuleGlobals& g TSRMLS_DC) {
    technology::ws::SubAgentCore* core = g.core;
    g.exceptionPending = false;
    // A change counts when an update arrived, or when the revision check, given the thread's seen
    // revision and timestamp, reports false.
    bool changed = core->checkForUpdate(false);
    if (!changed) {
        changed = !core->checkConfigurationRevision(&g.seenRevision, &g.seenTimestamp);
    }
    // Set before any early return, so postDeactivate runs end even for a request without
    // configuration.
    g.requestInitialised = true;
    g.ruleFlags = 0;
    // Each thread's first request counts as a change, so its own rules are built once and its
    // cache gets the process's reserved slot.
    if (g.firstRequest) {
        g.firstRequest = false;
        changed = true;
        g.funcNameCache->setReservedIndex(PhpModule::getReservedSlotIndex());
        // A nonzero zend_loader.enable turns on the suppression debug flag, which then also skips
        // the cache's map mode.
        if (!debugFlag(technology::ws::DEBUG_FLAG_SUPPRESS_OPCODE_MANIPULATION) &&
            zend_ini_long(const_cast<char*>("zend_loader.enable"), sizeof("zend_loader.enable"), 0) != 0) {
            technology::ws::setDebugFlagBits(technology::ws::DEBUG_FLAG_SUPPRESS_OPCODE_MANIPULATION, true);
        }
        if (!debugFlag(technology::ws::DEBUG_FLAG_SUPPRESS_OPCODE_MANIPULATION)) {
            // The cache's map mode follows opcache.enable.
            g.funcNameCache->setMapMode(zend_ini_long(const_cast<char*>("opcache.enable"), sizeof("opcache.enable"), 0) != 0);
        }
    }
    // Without a configuration there is nothing to report to: the request runs unmonitored.
    technology::ws::config::SnapshotRef configuration = core->getConfiguration();
    // Returned before beginRequest: with active and requestStarted false, end only ends a sender
    // that is still active.
    if (!configuration) {
        g.active = false;
        g.requestStarted = false;
        return;
    }
    g.eventSender->beginRequest(core);

    // ListOwner deletes every attachment in the list however start leaves, exceptions included.
    // The entry moves from the unique_ptr into the list, so it has one owner at any time.
    AttachmentList attachments(1);
    std::unique_ptr<agent::WebRequestEntryAttachment> owned(new agent::WebRequestEntryAttachment(true));
    agent::WebRequestEntryAttachment& entry = *owned;
    attachments.add(owned.release());
    struct ListOwner {
        AttachmentList& list;
        ~ListOwner() {
            for (size_t i = 0; i < list.size(); ++i) {
                delete list.get(i);
            }
        }
    } listOwner{attachments};

    util::Url url;
    PhpTag& tag = *g.tag;
    tag.reset();
    util::String uri(UNKNOWN_URI);
    zval* server = serverArray(TSRMLS_C);
    if (server != nullptr) {
        const char* requestUri = serverString(server, "REQUEST_URI");
        if (requestUri != nullptr) {
            // The URI is split at its first '?': "/a/b.php?x=1" gives path "/a/b.php" and query
            // "x=1".
            const char* question = std::strchr(requestUri, '?');
            if (question != nullptr) {
                uri = util::String(requestUri, static_cast<int>(question - requestUri));
                entry.setQuery(util::String(question + 1));
                url.setQuery(util::String(question + 1));
            } else {
                uri = util::String(requestUri);
            }
            url.setPath(uri);
        } else if (const char* translated = serverString(server, "PATH_TRANSLATED")) {
            uri = util::String(translated);
            url.setPath(uri);
        }
        if (const char* address = serverString(server, "REMOTE_ADDR")) {
            entry.setClientAddress(util::String(address));
        }
        if (const char* method = serverString(server, "REQUEST_METHOD")) {
            entry.setRequestMethod(util::String(method));
        }
        if (const char* name = serverString(server, "SERVER_NAME")) {
            entry.setServerName(util::String(name));
            url.setHost(util::String(name));
            // The scheme is https when SERVER_PORT and HTTPS are both present, whatever their
            // values.
            const bool https = serverString(server, "SERVER_PORT") != nullptr && serverString(server, "HTTPS") != nullptr;
            url.setScheme(util::String(https ? "https" : "http"));
        }
        if (g.apacheVersion == APACHE_VERSION_UNKNOWN) {
            detectApacheVersion(g, server);
        }
        const char* tagText = incomingTagText(g, server TSRMLS_CC);
        // An empty tag text counts as no tag.
        if (tagText != nullptr && tagText[0] != '\0') {
            entry.setTraceTagHeader(util::String(tagText));
            tag.parse(core->getLog(), tagText, g.eventSender->getServerId());
            // An invalid tag is reset, but the entry keeps the raw header text set just above.
            if (!tag.hasTag()) {
                util::Log::logTo(log(), util::Log::DEBUG, "incoming tag '%s' is invalid", tagText);
                tag.reset();
            }
            // An own blocked tag is neither written into the entry nor applied to the sender.
            if (!(tag.hasOwnTag() && tag.isBlocked())) {
                tag.fillEntryAttachment(entry);
                tag.applyToSender(*g.eventSender);
            }
        }
    }
    entry.setRequestUri(uri);
    const technology::php::config::PhpConfig& php = configuration->phpConfig;
    g.whitelistMode = endsWith(uri, PHPUNIT_SUFFIX) && php.phpUnitSensorEnabled.value ? 2 : 0;
    if (debugFlag(technology::ws::DEBUG_FLAG_REQUESTS)) {
        util::Log::logTo(log(), util::Log::DEBUG, "Request started for %s", url.getText().c_str());
    }
    // A name request is answered even when monitoring is off, since this runs before that check.
    if (tag.hasNameTag()) {
        answerNameRequest(g, tag, *configuration TSRMLS_CC);
    }
    // In mode 2, requestStarted stays false, so end takes its first branch.
    if (g.whitelistMode == 0) {
        g.requestStarted = true;
    }
    // With monitoring off, requestStarted may stay true, so end still ends the sender's request.
    if (!php.monitoringEnabled.value) {
        g.active = false;
        return;
    }
    g.active = true;
    startAutosensor(g, configuration, changed);
    // The document root is read again at every monitored request.
    readDocumentRoot(TSRMLS_C);
    if (changed) {
        rebuildRules(g, *configuration TSRMLS_CC);
    }
    if (g.whitelistMode == 0) {
        // A blocked path of this server runs unmonitored, and no entry event is sent for it.
        if (tag.hasOwnTag() && tag.isBlocked() && tag.getTagId() >= 0 &&
            tag.getServerId() == g.eventSender->getServerId()) {
            util::Log::logTo(log(), util::Log::FINE, "Blocked path arrived. tag: %s",
                             entry.getTraceTagHeader().c_str());
            g.active = false;
            return;
        }
        startPath(g, tag, entry);
    }
    // Cleared here; whatever sets it during the request hands its attachment to end, which sends
    // it.
    g.requestExitAttachment = nullptr;
    if (g.whitelist->getSessionSwitch()) {
        g.sessionCaptured = PhpHelper::captureSessionAttributes(entry TSRMLS_CC);
    }
    if (g.whitelistMode == 0) {
        // end uses rootEntryId to send the matching method exit.
        g.rootEntryId = g.eventSender->addRequestEntry(&attachments, nullptr);
    }
}

void end(PhpModuleGlobals& g TSRMLS_DC) {
    // Covers requests start left before requestStarted was set, and PHPUnit runs.
    if (!g.requestStarted) {
        // The sender may hold a request of its own (a unit-test run or an unmonitored one).
        if (g.eventSender->isActive()) {
            g.eventSender->endRequest();
        }
        return;
    }
    // Cleared first, so a second call only ends a sender that is still active.
    g.requestStarted = false;
    if (!g.active) {
        if (g.eventSender->isActive()) {
            g.eventSender->endRequest();
        }
        return;
    }
    // Room for the exit attachment and the memory attachment.
    AttachmentList attachments(2);
    struct ListOwner {
        AttachmentList& list;
        ~ListOwner() {
            for (size_t i = 0; i < list.size(); ++i) {
                delete list.get(i);
            }
        }
    } listOwner{attachments};
    if (g.requestExitAttachment != nullptr) {
        // Ownership passes to the list, and the field is cleared so the attachment is not deleted
        // twice.
        attachments.add(static_cast<agent::Attachment*>(g.requestExitAttachment));
        g.requestExitAttachment = nullptr;
    }
    std::unique_ptr<agent::MemUsageAttachment> memory(new agent::MemUsageAttachment());
    // memoryAtStart was recorded by the module's request start.
    memory->setMemoryAtStart(static_cast<apr_uint64_t>(g.memoryAtStart));
    memory->setPeakMemory(zend_memory_peak_usage(0 TSRMLS_CC));
    attachments.add(memory.release());
    g.memoryAtStart = 0;
    // The exit, end of path and end of request are sent only while the sender's request is active.
    if (g.eventSender->isActive()) {
        g.eventSender->addMethodExit(g.rootEntryId, &attachments, nullptr);
        g.eventSender->addEndPath();
        g.eventSender->endRequest();
    }
    // Sensor state and connections are reset even when nothing was sent.
    g.sensors->resetRequest();
    g.connectionRegistry->clearConnections();
    if (!debugFlag(technology::ws::DEBUG_FLAG_SUPPRESS_OPCODE_MANIPULATION)) {
        g.funcNameCache->dropCompiledFiles();
    }
}

}  // namespace

// Turns 1-based positions into 0-based indexes. A 0 sets captureAll and stops: [2,0,3] gives {1}
// with captureAll true, and 3 is never added.
void addArgumentIndexes(std::set<int>& indexes, const util::ArrayList<int>& positions, bool& captureAll) {
    for (size_t i = 0; i < positions.size(); ++i) {
        const int position = positions.get(i);
        if (position == 0) {
            captureAll = true;
            return;
        }
        indexes.insert(position - 1);
    }
}

// Frees the last request's copy before reading again. A missing or empty DOCUMENT_ROOT leaves an
// empty string, and an allocation failure leaves null.
void readDocumentRoot(TSRMLS_D) {
    PhpModuleGlobals& g = *PhpModule::globals(TSRMLS_C);
    util::freeMemory(g.documentRoot);
    g.documentRoot = nullptr;
    zval* server = serverArray(TSRMLS_C);
    const char* root = serverString(server, "DOCUMENT_ROOT");
    std::string text = root != nullptr ? root : "";
    if (!text.empty()) {
        // realpath resolves links; with a null buffer it allocates with malloc, hence std::free.
        // When it fails, the raw text is kept.
        char* resolved = ::realpath(text.c_str(), nullptr);
        if (resolved != nullptr) {
            text = resolved;
            std::free(resolved);
        }
    }
    // "/var/www/" becomes "/var/www"; a root of "/" becomes the empty string.
    if (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    char* copy = static_cast<char*>(util::allocateMemory(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    g.documentRoot = copy;
}

int initRequest(TSRMLS_D) {
    return BX_BOUNDARY(SUCCESS, [&] {
        PhpModuleGlobals& g = *PhpModule::globals(TSRMLS_C);
        // Without a core (an inert module) or a sender, the request is only marked initialised.
        if (g.core == nullptr || g.eventSender == nullptr) {
            g.requestInitialised = true;
            return SUCCESS;
        }
        // A stack whose request never reached its end is not carried into this one.
        releaseStackTrace(g);
        // The exception is rethrown to the surrounding boundary after the cleanup below.
        try {
            start(g TSRMLS_CC);
        } catch (...) {
            // A request start that failed halfway leaves no half-open request behind.
            g.active = false;
            releaseStackTrace(g);
            throw;
        }
        return SUCCESS;
    });
}

int postDeactivate() {
    return BX_BOUNDARY(SUCCESS, [&] {
        // The engine gives post-deactivate no thread context, so it is fetched here.
        TSRMLS_FETCH();
        PhpModuleGlobals& g = *PhpModule::globals(TSRMLS_C);
        // Skipped for a disabled command line, for a request start that never ran, and without a
        // sender.
        if ((g.disabled && !g.cmdLineAllowed) || !g.requestInitialised || g.eventSender == nullptr) {
            return SUCCESS;
        }
        try {
            end(g TSRMLS_CC);
        } catch (...) {
            // Whatever failed, the sender's request ends here: nothing of it reaches the next.
            releaseStackTrace(g);
            g.requestStarted = false;
            if (g.eventSender->isActive()) {
                g.eventSender->endRequest();
            }
            throw;
        }
        // The stack is given back after a normal end as well.
        releaseStackTrace(g);
        return SUCCESS;
    });
}

}  // namespace phprequest
