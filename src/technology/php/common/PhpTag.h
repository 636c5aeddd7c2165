#ifndef BX_TECHNOLOGY_PHP_COMMON_PHPTAG_H
#define BX_TECHNOLOGY_PHP_COMMON_PHPTAG_H

#include <apr.h>

#include "technology/ws/WsaTag.h"

namespace agent {
class WebRequestEntryAttachment;
}  // namespace agent

class PhpEventSender;

// The PHP module's trace tag: the incoming tag of the thread's current request, parsed at
// request start and reused. One per thread in the module globals.
class PhpTag : public technology::ws::WsaTag {
public:
    PhpTag();
    ~PhpTag() override;

    // getServerId and getTagId give the parsed numbers of the path tag.

    // Copies the tag's values into the request's entry attachment; nothing without a tag id.
    // The server id goes along only for another server's tag (-1 otherwise).
    void fillEntryAttachment(agent::WebRequestEntryAttachment& attachment) const;
    // Continues the caller's path: hands the root ids of a tag of this server to the sender;
    // nothing without a tag id or for another server's tag.
    void applyToSender(PhpEventSender& sender) const;
};

#endif
