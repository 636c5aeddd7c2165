#ifndef BX_TECHNOLOGY_WS_CONFIG_IWEBSERVERCONFIGURATIONHOST_H
#define BX_TECHNOLOGY_WS_CONFIG_IWEBSERVERCONFIGURATIONHOST_H

#include <apr.h>

#include "technology/ws/WebserverDirectives.h"

namespace util {
class Mutex;
}  // namespace util

namespace technology {
namespace ws {
namespace config {

// What a configuration root needs of the shared-memory host that reads and writes it: the
// master agent's ini settings, the writer, the lock that guards the current snapshot and the
// segment's process-wide counters. The root holds its host through this interface only.
class IWebserverConfigurationHost {
public:
    virtual ~IWebserverConfigurationHost() = default;

    // A copy of the master agent's ini settings ("removetag", "compressinjectedresponse", ...).
    virtual WebserverDirectives getDirectives() = 0;
    // Writes the host's collection (the configuration) into the segment: 0 when written or
    // nothing to do, 7 when the segment is too small, 13 when someone else changed it.
    virtual apr_int32_t updated() = 0;
    // Guards the host's current snapshot and its reading and writing.
    virtual util::Mutex& getConfigurationLock() = 0;
    // The segment's shared sequence: 0 .. 0x7ffffffe, then 0 again; 0xffffffff (-1) without a
    // segment.
    virtual apr_uint32_t nextSharedSequence() = 0;
    // Raises the segment's change counter; it never takes -1 or, once raised, 0. Nothing
    // without a segment.
    virtual void trigger() = 0;
    // The segment's change counter; 0 without a segment.
    virtual apr_int32_t getChangeCounter() = 0;

protected:
    IWebserverConfigurationHost() = default;
    IWebserverConfigurationHost(const IWebserverConfigurationHost&) = default;
    IWebserverConfigurationHost& operator=(const IWebserverConfigurationHost&) = default;
};

}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
