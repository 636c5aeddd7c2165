#ifndef BX_TECHNOLOGY_WS_CONFIG_SHAREDCOUNTERS_H
#define BX_TECHNOLOGY_WS_CONFIG_SHAREDCOUNTERS_H

#include <apr.h>

namespace technology {
namespace ws {
namespace config {

// Counters that live as 32-bit cells in the shared-memory segment and are drawn by every
// process of the host at once (the master agent included). They change only through APR's
// 32-bit atomics, so each draw answers a value no other draw of the same cycle answers.
namespace sharedcounters {

// Highest value a wrapping counter hands out.
constexpr apr_uint32_t WRAP_LIMIT = 0x7ffffffe;

// 0, 1, ... 0x7ffffffe, then 0 again. One atomic increment per draw; a draw that finds the
// cell past the limit puts it back to 0 and draws again.
apr_uint32_t nextWrapping(volatile apr_uint32_t* cell) noexcept;

// As nextWrapping, but 0 is never answered (1 .. 0x7ffffffe), so 0 can stand for "none".
apr_uint32_t nextNonZeroWrapping(volatile apr_uint32_t* cell) noexcept;

// Raises a change counter by one, stepping over -1 and 0: readers take -1 for "unknown" and 0
// for "never changed". Several processes raise it, so the step is a compare-and-swap loop and
// no raise is lost.
void raiseChangeCounter(volatile apr_uint32_t* cell) noexcept;

}  // namespace sharedcounters
}  // namespace config
}  // namespace ws
}  // namespace technology

#endif
