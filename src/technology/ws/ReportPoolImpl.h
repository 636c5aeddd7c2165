#ifndef BX_TECHNOLOGY_WS_REPORTPOOLIMPL_H
#define BX_TECHNOLOGY_WS_REPORTPOOLIMPL_H

#include <apr_pools.h>

#include <cstdint>

#include "technology/ws/ReportPool.h"
#include "technology/ws/ReportProtocol.h"
#include "util/Mutex.h"
#include "util/Pool.h"

namespace technology {
namespace ws {

class ReportFactory;

// The process's report pool: up to 128 reports kept for reuse (room for 100 at first), shared
// by the request threads, the keepalive thread and the sampler under one lock.
class ReportPoolImpl : public ReportPool {
public:
    static constexpr uint64_t CAPACITY = 100;
    static constexpr uint64_t LIMIT = 128;

    // Takes the factory, which the pool ends when it ends; the lock is made on aprPool.
    ReportPoolImpl(ReportFactory* factory, uint64_t slaveAgentId, apr_pool_t* aprPool);
    ~ReportPoolImpl() override;

    ReportPoolImpl(const ReportPoolImpl&) = delete;
    ReportPoolImpl& operator=(const ReportPoolImpl&) = delete;

    ReportProtocol* acquire() override;
    void release(ReportProtocol* report) override;
    uint64_t getSlaveAgentId() const override { return slaveAgentId_; }

    // In a forked child: the pool lock is made anew (a parent thread may have held it at the
    // fork). Runs before any other thread of the child uses the pool.
    void reinitializeAfterFork() { lock_.recreate(); }

    // Reports waiting in the pool, and the room of its slot array.
    uint64_t getPooledCount();
    uint64_t getCapacity();

private:
    util::Mutex lock_;
    util::Pool<ReportProtocol> pool_;
    uint64_t slaveAgentId_;
};

}  // namespace ws
}  // namespace technology

#endif
