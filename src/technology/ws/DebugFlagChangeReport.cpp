/*
 * Takes a snapshot of the debug flags when constructed. report then logs, at DEBUG level, each bit
 * that differs from the snapshot and belongs to a named single-bit spec. report does not update
 * the snapshot, so later calls again report every change made since construction.
 */
#include "technology/ws/DebugFlagChangeReport.h"

#include "technology/ws/WebserverDebugFlags.h"
#include "util/Log.h"

namespace technology {
namespace ws {

namespace {

// Linear search for a spec whose mask is exactly this one bit; a spec with a mask of several bits
// never matches here.
const WebserverDebugFlagsSpec* findByMask(uint64_t mask) {
    const util::ArrayList<WebserverDebugFlagsSpec>& specs = getDebugFlagsSpecs();
    for (size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].mask == mask) {
            return &specs[i];
        }
    }
    return nullptr;
}

}  // namespace

DebugFlagChangeReport::DebugFlagChangeReport(util::Log* log) : log_(log), previous_(getDebugFlags()) {}

void DebugFlagChangeReport::report() const {
    if (log_ == nullptr || !log_->isEnabled(util::Log::DEBUG)) {
        return;
    }
    const uint64_t current = getDebugFlags();
    // Each set bit of the XOR is a flag that flipped since construction.
    const uint64_t changed = current ^ previous_;
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t mask = uint64_t(1) << bit;
        if ((changed & mask) == 0) {
            continue;
        }
        const WebserverDebugFlagsSpec* spec = findByMask(mask);
        if (spec == nullptr) {
            continue;
        }
        // For an inverted switch a set bit means the switch went off.
        bool enabled = ((current & mask) != 0) != spec->inverted;
        log_->log(util::Log::DEBUG, "%s debug flag '%s'", enabled ? "Enabling" : "Disabling", spec->name);
    }
}

}  // namespace ws
}  // namespace technology
