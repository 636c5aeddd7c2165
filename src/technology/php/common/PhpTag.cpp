/*
 * Passes the parsed incoming tag of the thread's current request on in two directions: all its
 * values into the request's entry attachment, and, for a tag of this server, the root ids to the
 * event sender. Both do nothing while the tag id is negative.
 */
#include "technology/php/common/PhpTag.h"

#include "agent/WebRequestEntryAttachment.h"
#include "technology/php/common/PhpEventSender.h"

PhpTag::PhpTag() = default;

PhpTag::~PhpTag() = default;

void PhpTag::fillEntryAttachment(agent::WebRequestEntryAttachment& attachment) const {
    if (getTagId() < 0) {
        return;
    }
    agent::WebRequestEntryAttachment::IncomingTag tag;
    tag.agentId = getAgentId();
    tag.serverId = hasForeignTag() ? getServerId() : -1;
    tag.tagId = getTagId();
    tag.eventNumber = getEventNumber();
    tag.rootTagId = getRootTagId();
    tag.rootAgentId = getRootAgentId();
    tag.blocked = isBlocked();
    tag.foreign = hasForeignTag();
    attachment.setIncomingTag(tag);
}

void PhpTag::applyToSender(PhpEventSender& sender) const {
    if (getTagId() < 0 || hasForeignTag()) {
        return;
    }
    sender.setRootTagId(getRootTagId());
    sender.setRootAgentId(getRootAgentId());
}
