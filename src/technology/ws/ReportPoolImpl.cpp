#include "technology/ws/ReportPoolImpl.h"

#include "technology/ws/ReportFactory.h"
#include "util/AutoLock.h"

namespace technology {
namespace ws {

ReportPoolImpl::ReportPoolImpl(ReportFactory* factory, uint64_t slaveAgentId, apr_pool_t* aprPool)
    : lock_(aprPool, "ReportPool"), pool_(factory, CAPACITY, LIMIT), slaveAgentId_(slaveAgentId) {}

// The embedded pool deletes the reports and ends the factory (and with it the sink) before
// the lock goes.
ReportPoolImpl::~ReportPoolImpl() = default;

ReportProtocol* ReportPoolImpl::acquire() {
    util::AutoLock<util::Mutex> guard(&lock_);
    return pool_.acquire();
}

void ReportPoolImpl::release(ReportProtocol* report) {
    util::AutoLock<util::Mutex> guard(&lock_);
    pool_.release(report);
}

uint64_t ReportPoolImpl::getPooledCount() {
    util::AutoLock<util::Mutex> guard(&lock_);
    return pool_.getCount();
}

uint64_t ReportPoolImpl::getCapacity() {
    util::AutoLock<util::Mutex> guard(&lock_);
    return pool_.getCapacity();
}

}  // namespace ws
}  // namespace technology
