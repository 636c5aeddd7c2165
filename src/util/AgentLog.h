#ifndef BX_UTIL_AGENTLOG_H
#define BX_UTIL_AGENTLOG_H

#include <apr_pools.h>

#include "util/AprPool.h"
#include "util/Log.h"

namespace util {

// A log that owns its pool: the pool (a child of the one given, a root pool when none) is
// built first and the log part lives in it.
class AgentLog : public AprPool, public Log {
public:
    explicit AgentLog(apr_pool_t* parent = nullptr);
    ~AgentLog() override;
};

}  // namespace util

#endif
