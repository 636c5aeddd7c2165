// The Apache handler's server context for a request that names an Apache layout: the handler's
// record, Apache's request record (2.0/2.2 or 2.4 layout, 64-bit file offsets) and its incoming
// header table, made with the host's APR and released at request end.
#pragma once

#include "Engine.h"

namespace php5 {
namespace engine {

// Null for a request without an Apache layout.
void *apacheContextStart(const RequestInfo &info);
void apacheContextEnd(void *context);

}  // namespace engine
}  // namespace php5
