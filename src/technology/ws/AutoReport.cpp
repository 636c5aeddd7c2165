#include "technology/ws/AutoReport.h"

#include "technology/ws/ReportPool.h"

namespace technology {
namespace ws {

AutoReport::AutoReport(ReportPool* pool) : pool_(pool), report_(nullptr) {
    if (pool_ != nullptr) {
        report_ = pool_->acquire();
    }
}

AutoReport::~AutoReport() {
    try {
        release();
    } catch (...) {
        // Nothing leaves a destructor; the report is lost rather than the process.
    }
}

void AutoReport::release() {
    ReportPool* pool = pool_;
    ReportProtocol* report = report_;
    pool_ = nullptr;
    report_ = nullptr;
    if (pool != nullptr && report != nullptr) {
        pool->release(report);
    }
}

}  // namespace ws
}  // namespace technology
