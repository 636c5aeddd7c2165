#include "AprAddress.h"

#include <stdexcept>
#include <string>

namespace bxtest {

apr_sockaddr_t* loopbackAddress(apr_pool_t* pool, uint16_t port) {
    apr_sockaddr_t* address = nullptr;
    apr_status_t status = apr_sockaddr_info_get(&address, "127.0.0.1", APR_INET, port, 0, pool);
    if (status != APR_SUCCESS || address == nullptr) {
        throw std::runtime_error("apr_sockaddr_info_get failed: " + std::to_string(status));
    }
    return address;
}

uint16_t portOf(const apr_sockaddr_t* address) {
    // A null address yields port 0.
    return address != nullptr ? static_cast<uint16_t>(address->port) : 0;
}

}  // namespace bxtest
