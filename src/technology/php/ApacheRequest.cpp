/*
 * Finds the request's incoming header table under the Apache handler. It reads the request pointer
 * from the handler context and picks a record layout by Apache version and offset width. The
 * static_asserts pin each layout's header-table offset at compile time.
 */
#include "technology/php/ApacheRequest.h"

#include <cstddef>

static_assert(offsetof(ApacheRequest::Record22<int64_t>, headersIn) == 240, "2.2 request record, 64-bit offsets");
static_assert(offsetof(ApacheRequest::Record24<int64_t>, headersIn) == 232, "2.4 request record, 64-bit offsets");
static_assert(offsetof(ApacheRequest::Record22<int32_t>, headersIn) == 216, "2.2 request record, 32-bit offsets");
static_assert(offsetof(ApacheRequest::Record24<int32_t>, headersIn) == 216, "2.4 request record, 32-bit offsets");
static_assert(offsetof(ApacheRequest::HandlerContext, request) == 8, "handler context");

namespace {

template <typename Offset>
apr_table_t* tableOf(const void* request, int version) {
    // Only '4' selects the 2.4 layout; '0' and '2' share the 2.2 layout.
    if (version == '4') {
        return static_cast<const ApacheRequest::Record24<Offset>*>(request)->headersIn;
    }
    return static_cast<const ApacheRequest::Record22<Offset>*>(request)->headersIn;
}

}  // namespace

apr_table_t* ApacheRequest::headersIn(const void* serverContext, int version, int variant) {
    // Any other version character has no known layout, so null is returned before the context is
    // read.
    if (serverContext == nullptr || (version != '0' && version != '2' && version != '4')) {
        return nullptr;
    }
    const void* request = static_cast<const HandlerContext*>(serverContext)->request;
    if (request == nullptr) {
        return nullptr;
    }
    // The variant gives the byte width of the server's file offsets and selects the Offset type;
    // widths other than 8 and 4 give null.
    if (variant == 8) {
        return tableOf<int64_t>(request, version);
    }
    if (variant == 4) {
        return tableOf<int32_t>(request, version);
    }
    return nullptr;
}

const char* ApacheRequest::header(const void* serverContext, int version, int variant, const char* name) {
    const apr_table_t* table = headersIn(serverContext, version, variant);
    return table != nullptr ? apr_table_get(table, name) : nullptr;
}
