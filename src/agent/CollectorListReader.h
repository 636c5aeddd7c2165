#ifndef BX_AGENT_COLLECTORLISTREADER_H
#define BX_AGENT_COLLECTORLISTREADER_H

#include <cstddef>

#include "agent/EndPoint.h"
#include "agent/Configuration.h"
#include "util/String.h"

namespace util {
class Connection;
class Log;
}  // namespace util

namespace agent {

// Collector groups as a collector sends them: an int16 group count, then per group one string
// of end points joined by "|", each a host optionally followed by ":" and a port (9998 when
// missing). The load-balancing channel and the controller read them here.
//
// The hosts end up in the collector peer list file, one group per line, so only end points
// that file can hold are kept: a host of 1 to 255 printable characters without blank, '|' or
// '#', and a port of 1 to 65535. Others are skipped with a warning, and a group left without
// end points is skipped with them: an empty group cannot be connected to.
class CollectorListReader {
public:
    static constexpr int MAX_HOST_LENGTH = 255;

    // Whether the peer list file can hold the end point.
    static bool isValidHost(const util::String& host);
    static bool isValidEndPoint(const EndPoint& endPoint);

    // Appends the valid end points of one group line to group; answers how many it kept.
    static size_t parseGroup(Configuration& configuration, const util::String& line,
                             Configuration::CollectorGroup& group, util::Log* log);

    // Reads the count and the group lines from the connection into groups.
    static void read(util::Connection& connection, Configuration& configuration,
                     Configuration::CollectorGroups& groups, util::Log* log);
};

}  // namespace agent

#endif
