#ifndef BX_AGENT_COMMUNICATION_CALLWEAVESKIPPEDEVENTS_H
#define BX_AGENT_COMMUNICATION_CALLWEAVESKIPPEDEVENTS_H

#include <apr.h>

namespace agent {
namespace communication {

// A path whose end event could not be written: its tag id and how many of its events were
// dropped. The next ping carries it, so the collector still learns that the path ended.
struct CallweaveSkippedEvents {
    apr_int32_t tagId;
    apr_int32_t skippedEvents;
};

}  // namespace communication
}  // namespace agent

#endif
