// A shared library with the agent library locator built in, as the agent library has it: the
// locator must name this file. (.cc so the test program's own source glob leaves it out.)
#include <apr_pools.h>

#include <cstddef>

#include "util/AgentLibraryLocator.h"

extern "C" __attribute__((visibility("default"))) int bxTestLocateAgentLibrary(char* buffer, size_t size) {
    apr_pool_t* pool = nullptr;
    if (apr_pool_create(&pool, nullptr) != APR_SUCCESS) {
        return -1;
    }
    int status = util::findAgentLibrary("bxagent", pool, buffer, size);
    apr_pool_destroy(pool);
    return status;
}
