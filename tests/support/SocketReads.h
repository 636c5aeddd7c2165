#ifndef BX_TESTS_SUPPORT_SOCKETREADS_H
#define BX_TESTS_SUPPORT_SOCKETREADS_H

#include <apr_errno.h>

#include <cstddef>
#include <string>

#include "util/Socket.h"

namespace bxtest {

// Receives until n bytes have come or a receive fails (*status: that status, else 0); the
// bytes that came either way.
std::string receiveExact(util::Socket& socket, size_t n, apr_status_t* status);

}  // namespace bxtest

#endif
