/*
 * Constructs the pool base first, so the log part can allocate in it.
 */
#include "util/AgentLog.h"

namespace util {

AgentLog::AgentLog(apr_pool_t* parent) : AprPool(parent, ""), Log(AprPool::getPool()) {}

AgentLog::~AgentLog() = default;

}  // namespace util
