#include "technology/ws/config/SnapshotRef.h"

#include "technology/ws/config/WebserverConfiguration.h"

namespace technology {
namespace ws {
namespace config {

SnapshotCell* SnapshotCell::create(WebserverConfiguration* configuration) {
    return new SnapshotCell(configuration);
}

void SnapshotCell::release() noexcept {
    // acq_rel: whatever a holder did with the configuration happens before its deletion.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete configuration_;
        delete this;
    }
}

}  // namespace config
}  // namespace ws
}  // namespace technology
