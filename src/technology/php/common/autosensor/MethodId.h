#ifndef BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_METHODID_H
#define BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_METHODID_H

#include <apr.h>

namespace autosensor {

// The id of a PHP method on the wire: 961 x h(file) + 31 x h(class) + h(method) in 32-bit
// arithmetic with wrap-around, h being the agent's word hash of the zero-terminated text. A
// missing text hashes as the empty one. The master agent computes the same id from the names
// it is sent once, so the formula is part of the protocol.
apr_int32_t methodId(const char* file, const char* className, const char* method) noexcept;

}  // namespace autosensor

#endif
