#ifndef BX_TESTS_SUPPORT_APRADDRESS_H
#define BX_TESTS_SUPPORT_APRADDRESS_H

#include <apr_network_io.h>
#include <apr_pools.h>

#include <cstdint>

namespace bxtest {

// 127.0.0.1:port as an APR address in the pool; raises std::runtime_error when APR cannot make it.
apr_sockaddr_t* loopbackAddress(apr_pool_t* pool, uint16_t port);
// The port of an APR address.
uint16_t portOf(const apr_sockaddr_t* address);

}  // namespace bxtest

#endif
