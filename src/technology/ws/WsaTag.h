#ifndef BX_TECHNOLOGY_WS_WSATAG_H
#define BX_TECHNOLOGY_WS_WSATAG_H

#include <apr.h>

#include "util/String.h"

namespace util {
class Log;
}

namespace technology {
namespace ws {

// The web-server sub-agent's trace tag: what the incoming "X-Brennoxil" header said (a path tag
// "FW1;server;agent;tag;event;root agent;root tag;flags" of this or another server, a monitor
// request "MT", a name request "NA=name"), the tag's numbers for reports, and the outgoing tag
// text and the answer to a name request. Reset and parsed once per request and reused; bad
// input leaves it without a tag and is never thrown.
class WsaTag {
public:
    static constexpr apr_int32_t VERSION = 1;
    // Longest text formatTag gives.
    static constexpr size_t MAX_TAG_TEXT = 1023;
    // How much of a refused header a log line shows (before escaping).
    static constexpr int LOGGED_TEXT_LIMIT = 256;

    // Report attribute keys of writeAttributes.
    static constexpr apr_int16_t KEY_TAG_ID = 12;
    static constexpr apr_int16_t KEY_AGENT_ID = 13;
    static constexpr apr_int16_t KEY_EVENT_NUMBER = 14;
    static constexpr apr_int16_t KEY_ROOT_TAG_ID = 15;
    static constexpr apr_int16_t KEY_ROOT_AGENT_ID = 16;
    static constexpr apr_int16_t KEY_BLOCKED = 25;
    static constexpr apr_int16_t KEY_SERVER_ID = 112;

    WsaTag();
    virtual ~WsaTag();

    WsaTag(const WsaTag&) = delete;
    WsaTag& operator=(const WsaTag&) = delete;

    virtual void reset();
    // A path tag of either kind, a monitor or a name request.
    virtual bool hasTag() const { return foreignTag_ || ownTag_ || monitorTag_ || nameTag_; }
    virtual bool hasForeignTag() const { return foreignTag_; }
    virtual bool hasOwnTag() const { return ownTag_; }
    virtual bool hasMonitorTag() const { return monitorTag_; }
    virtual bool hasNameTag() const { return nameTag_; }
    virtual util::String getName() const { return name_; }
    virtual util::String getSecondName() const { return secondName_; }
    // The root agent id for an own, unblocked tag that has one; otherwise defaultValue.
    virtual apr_int32_t getPaValue(apr_int32_t defaultValue) const;
    // The root tag id for an own, unblocked tag that has one; otherwise defaultValue.
    virtual apr_int32_t getPtValue(apr_int32_t defaultValue) const;
    // Resets, then reads text (the header value; null or empty gives no tag). A path tag counts
    // as own when its server id is ownServerId. Only one kind is recognised per text, in the
    // order path tag, monitor request, name request. Refusals go to log (may be null).
    virtual void parse(util::Log* log, const char* text, apr_int32_t ownServerId);
    // Before an outgoing call: without any tag the path starts here (own tag); an own or name
    // tag not yet marked outgoing gets flags 5 (asynchronous) or 3.
    virtual void prepareOutgoing(bool asynchronous);
    virtual bool isAsync() const { return (flags_ & 4) != 0; }
    // The outgoing tag text (at most 1023 characters).
    virtual util::String formatTag(apr_int32_t agentId, apr_int32_t defaultServerId, apr_int32_t tagId,
                                   apr_int32_t eventNumber) const;
    // The answer to a name request: "PT=%d;PA=%d", then ";RS=%s" and ";SP=%s" when those texts
    // are not empty, and ";PS=%d" always.
    virtual util::String formatInfo(apr_int32_t defaultPa, apr_int32_t defaultPt, const util::String& rs,
                                    const util::String& sp, apr_int32_t ps) const;

    // The tag's numbers as integer attribute items of a report (anything with
    // addIntAttribute(int16 key, int32 value)); nothing without a tag id.
    template <class Report>
    void writeAttributes(Report& report) const {
        if (tagId_ < 0) {
            return;
        }
        report.addIntAttribute(KEY_TAG_ID, tagId_);
        report.addIntAttribute(KEY_AGENT_ID, agentId_);
        report.addIntAttribute(KEY_EVENT_NUMBER, eventNumber_);
        report.addIntAttribute(KEY_ROOT_TAG_ID, rootTagId_);
        report.addIntAttribute(KEY_ROOT_AGENT_ID, rootAgentId_);
        report.addIntAttribute(KEY_BLOCKED, blocked_ ? 1 : 0);
        report.addIntAttribute(KEY_SERVER_ID, foreignTag_ ? serverId_ : -1);
    }

    apr_int32_t getServerId() const noexcept { return serverId_; }
    apr_int32_t getAgentId() const noexcept { return agentId_; }
    apr_int32_t getTagId() const noexcept { return tagId_; }
    apr_int32_t getEventNumber() const noexcept { return eventNumber_; }
    apr_int32_t getRootAgentId() const noexcept { return rootAgentId_; }
    apr_int32_t getRootTagId() const noexcept { return rootTagId_; }
    bool isBlocked() const noexcept { return blocked_; }
    apr_int32_t getFlags() const noexcept { return flags_; }

private:
    void parsePathTag(util::Log* log, const char* text, apr_int32_t ownServerId);
    void parseNameRequest(const char* text);

    bool ownTag_;
    bool foreignTag_;
    bool monitorTag_;
    bool nameTag_;
    apr_int32_t serverId_;
    util::String name_;
    util::String secondName_;
    apr_int32_t agentId_;
    apr_int32_t tagId_;
    apr_int32_t eventNumber_;
    apr_int32_t rootAgentId_;
    apr_int32_t rootTagId_;
    bool blocked_;
    apr_int32_t flags_;
};

}  // namespace ws
}  // namespace technology

#endif
