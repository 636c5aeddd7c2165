#include "technology/ws/config/SharedCounters.h"

#include <apr_atomic.h>

namespace technology {
namespace ws {
namespace config {
namespace sharedcounters {

namespace {

// Puts a cell that went past the limit back to 0. Only a cell still past the limit is reset:
// when two processes cross the top together, the second one must not reset a cycle the first
// one has already restarted and drawn from, or a value would be handed out twice.
void resetPastLimit(volatile apr_uint32_t* cell) noexcept {
    for (;;) {
        const apr_uint32_t seen = apr_atomic_read32(cell);
        if (seen <= WRAP_LIMIT || apr_atomic_cas32(cell, 0, seen) == seen) {
            return;
        }
    }
}

}  // namespace

apr_uint32_t nextWrapping(volatile apr_uint32_t* cell) noexcept {
    for (;;) {
        const apr_uint32_t previous = apr_atomic_inc32(cell);
        if (previous <= WRAP_LIMIT) {
            return previous;
        }
        resetPastLimit(cell);
    }
}

apr_uint32_t nextNonZeroWrapping(volatile apr_uint32_t* cell) noexcept {
    for (;;) {
        const apr_uint32_t value = nextWrapping(cell);
        if (value != 0) {
            return value;
        }
    }
}

void raiseChangeCounter(volatile apr_uint32_t* cell) noexcept {
    static const apr_uint32_t UNKNOWN = 0xffffffffu;
    for (;;) {
        const apr_uint32_t seen = apr_atomic_read32(cell);
        apr_uint32_t next = seen + 1;
        while (next == UNKNOWN || next == 0) {
            ++next;
        }
        if (apr_atomic_cas32(cell, next, seen) == seen) {
            return;
        }
    }
}

}  // namespace sharedcounters
}  // namespace config
}  // namespace ws
}  // namespace technology
