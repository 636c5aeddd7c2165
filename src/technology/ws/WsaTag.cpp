/*
 * Turns the text of an incoming trace-tag header into a WsaTag's fields and builds the outgoing
 * tag text and the answer to a name request. parse always resets first, then picks one reader by
 * the first two characters: parsePathTag for "FW", a bare monitor flag for "MT", otherwise
 * parseNameRequest. parsePathTag accepts only exactly eight numbers of the supported version and
 * decides own or foreign by comparing the server id with the caller's. prepareOutgoing then
 * formatTag produce the text sent onward, with getPaValue and getPtValue falling back to the
 * caller's ids when the tag gives no usable root.
 */
#include "technology/ws/WsaTag.h"

#include <apr_strings.h>

#include <cstring>
#include <strings.h>

#include "agent/TagFields.h"
#include "technology/ws/LogText.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "util/Log.h"

namespace technology {
namespace ws {

namespace {

// The eight numbers after "FW": version, server, agent, tag, event, root agent, root tag and
// flags; parsePathTag refuses any other count.
const int TEXT_FIELDS = 8;
// Bit 0 is clear, so prepareOutgoing will still give a fresh own or name tag its outgoing flags.
const apr_int32_t NO_FLAGS = 2;

// A refused header for one log line: cut to a bounded length and with its control bytes
// escaped, so a hostile header can neither flood the log nor forge lines in it.
util::String loggable(const char* text) {
    const size_t length = std::strlen(text);
    // The limit applies before escaping. For example, a 300-character header shows its first 256
    // characters escaped, then "...", so the logged text can exceed 256 characters.
    const bool cut = length > static_cast<size_t>(WsaTag::LOGGED_TEXT_LIMIT);
    util::String shown = escapeForLog(util::String(text, cut ? WsaTag::LOGGED_TEXT_LIMIT : static_cast<int>(length)));
    if (cut) {
        shown.append("...");
    }
    return shown;
}

// Refusals are logged at debug level only when there is a log, the requests debug flag is set, and
// debug lines are enabled.
bool debugRequests(util::Log* log) {
    return log != nullptr && isDebugFlagSet(DEBUG_FLAG_REQUESTS) && log->isEnabled(util::Log::DEBUG);
}

}  // namespace

// Starts in the state reset gives: no tag of any kind, ids -1 or 0, flags NO_FLAGS.
WsaTag::WsaTag() : name_(""), secondName_("") { WsaTag::reset(); }

WsaTag::~WsaTag() = default;

void WsaTag::reset() {
    ownTag_ = false;
    foreignTag_ = false;
    monitorTag_ = false;
    nameTag_ = false;
    // -1 means "no server id", so formatTag uses its defaultServerId instead.
    serverId_ = -1;
    name_ = util::String();
    secondName_ = util::String();
    agentId_ = 0;
    // A negative tag id makes writeAttributes write nothing; a negative root tag id makes
    // getPtValue return its default.
    tagId_ = -1;
    eventNumber_ = 0;
    rootAgentId_ = 0;
    rootTagId_ = -1;
    blocked_ = false;
    flags_ = NO_FLAGS;
}

// For example, an own, unblocked tag with root agent 7 gives 7; a foreign tag, a blocked one, or
// root agent 0 gives defaultValue.
apr_int32_t WsaTag::getPaValue(apr_int32_t defaultValue) const {
    if (foreignTag_ || blocked_ || rootAgentId_ == 0) {
        return defaultValue;
    }
    return rootAgentId_;
}

apr_int32_t WsaTag::getPtValue(apr_int32_t defaultValue) const {
    if (foreignTag_ || blocked_ || rootTagId_ < 0) {
        return defaultValue;
    }
    return rootTagId_;
}

void WsaTag::parse(util::Log* log, const char* text, apr_int32_t ownServerId) {
    reset();
    if (text == nullptr) {
        return;
    }
    // An empty text matches neither prefix and reaches parseNameRequest, which finds no "NA=" and
    // so leaves no tag.
    if (text[0] == 'F' && text[1] == 'W') {
        parsePathTag(log, text, ownServerId);
    } else if (text[0] == 'M' && text[1] == 'T') {
        monitorTag_ = true;
    } else {
        parseNameRequest(text);
    }
}

void WsaTag::parsePathTag(util::Log* log, const char* text, apr_int32_t ownServerId) {
    apr_int32_t fields[TEXT_FIELDS];
    bool outOfRange = false;
    // On a wrong count the state stays as reset left it, so the request carries no tag.
    if (agent::scanTagFields(text + 2, fields, TEXT_FIELDS, &outOfRange) != TEXT_FIELDS) {
        if (debugRequests(log)) {
            log->log(util::Log::DEBUG, "Ignoring invalid TraceTag: %s", loggable(text).c_str());
        }
        return;
    }
    if (fields[0] != VERSION) {
        if (debugRequests(log)) {
            log->log(util::Log::DEBUG, "Ignoring TraceTag with unsupported version: %d", fields[0]);
        }
        return;
    }
    // Unlike the other refusals, this one is logged as a warning, with no debug flag needed.
    if (fields[2] == -1) {
        if (log != nullptr && log->isEnabled(util::Log::WARNING)) {
            log->log(util::Log::WARNING, "Ignoring incoming tag for agent id -1: %s", loggable(text).c_str());
        }
        return;
    }
    const size_t length = std::strlen(text);
    // The check looks at the last five characters of the whole raw text, ignoring case.
    blocked_ = length >= 5 && strcasecmp(text + length - 5, ";true") == 0;
    serverId_ = fields[1];
    agentId_ = fields[2];
    tagId_ = fields[3];
    eventNumber_ = fields[4];
    rootAgentId_ = fields[5];
    rootTagId_ = fields[6];
    // Only an own tag keeps the incoming flags and blocked state. A foreign tag keeps NO_FLAGS and
    // is never blocked.
    if (serverId_ == ownServerId) {
        ownTag_ = true;
        foreignTag_ = false;
        flags_ = fields[7];
    } else {
        ownTag_ = false;
        foreignTag_ = true;
        blocked_ = false;
    }
}

void WsaTag::parseNameRequest(const char* text) {
    // Only a name request that opens the text or a ';'-separated part of it counts.
    for (const char* at = std::strstr(text, "NA="); at != nullptr; at = std::strstr(at + 1, "NA=")) {
        // A match preceded by anything other than ';' is skipped: "X=1;NA=shop" counts, "XNA=shop"
        // does not. The search then resumes one character later, and the first accepted occurrence
        // wins.
        if (at != text && at[-1] != ';') {
            continue;
        }
        const char* begin = at + 3;
        const char* end = std::strchr(begin, ';');
        // The name runs to the next ';' or to the end, then is trimmed: "NA= shop ;PS=1" gives
        // "shop".
        const int length = static_cast<int>(end != nullptr ? end - begin : std::strlen(begin));
        name_ = util::String(begin, length);
        name_.trim();
        nameTag_ = true;
        return;
    }
}

void WsaTag::prepareOutgoing(bool asynchronous) {
    if (!hasTag()) {
        reset();
        ownTag_ = true;
    }
    // 5 sets bits 0 and 2, so isAsync becomes true; 3 sets bits 0 and 1. Foreign and monitor tags,
    // and flags with bit 0 already set, keep their flags.
    if ((ownTag_ || nameTag_) && (flags_ & 1) == 0) {
        flags_ = asynchronous ? 5 : 3;
    }
}

util::String WsaTag::formatTag(apr_int32_t agentId, apr_int32_t defaultServerId, apr_int32_t tagId,
                               apr_int32_t eventNumber) const {
    // A foreign tag's server id is never passed on; the default replaces it.
    const apr_int32_t serverId = !foreignTag_ && serverId_ != -1 ? serverId_ : defaultServerId;
    char text[MAX_TAG_TEXT + 1];
    // Bit 0 is always set in the text sent. Without usable roots, the root fields repeat this
    // call's agentId and tagId. apr_snprintf stops at the buffer, which bounds the text at 1023
    // characters.
    apr_snprintf(text, sizeof(text), "FW%d;%d;%d;%d;%d;%d;%d;%d", VERSION, serverId, agentId, tagId, eventNumber,
                 getPaValue(agentId), getPtValue(tagId), flags_ | 1);
    return util::String(text);
}

util::String WsaTag::formatInfo(apr_int32_t defaultPa, apr_int32_t defaultPt, const util::String& rs,
                                const util::String& sp, apr_int32_t ps) const {
    char number[64];
    // Unlike getPaValue and getPtValue, this answer uses the stored roots even for a foreign or
    // blocked tag.
    apr_snprintf(number, sizeof(number), "PT=%d;PA=%d", rootTagId_ >= 0 ? rootTagId_ : defaultPt,
                 rootAgentId_ != 0 ? rootAgentId_ : defaultPa);
    util::String info(number);
    if (!rs.isEmpty()) {
        info.append(";RS=");
        info.append(rs);
    }
    if (!sp.isEmpty()) {
        info.append(";SP=");
        info.append(sp);
    }
    apr_snprintf(number, sizeof(number), ";PS=%d", ps);
    info.append(number);
    return info;
}

}  // namespace ws
}  // namespace technology
