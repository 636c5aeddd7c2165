/*
 * Reads exactly n bytes from a socket unless a receive fails first.
 */
#include "SocketReads.h"

#include <algorithm>

namespace bxtest {

std::string receiveExact(util::Socket& socket, size_t n, apr_status_t* status) {
    std::string out;
    *status = APR_SUCCESS;
    while (out.size() < n && *status == APR_SUCCESS) {
        char buffer[256];
        // Each receive asks only for what is still missing: n=300 asks 256, then 44.
        apr_size_t length = std::min(sizeof(buffer), n - out.size());
        *status = socket.receive(buffer, &length);
        out.append(buffer, length);
    }
    return out;
}

}  // namespace bxtest
