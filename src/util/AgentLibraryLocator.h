#ifndef BX_UTIL_AGENTLIBRARYLOCATOR_H
#define BX_UTIL_AGENTLIBRARYLOCATOR_H

#include <apr_errno.h>
#include <apr_pools.h>

#include <cstddef>

#include "util/String.h"

namespace util {

// Finds the agent library on disk, from which the agent's installation directory follows.
//
// Statuses: 0 found; 20014 not found (or no room for the path); 70015 nothing set in the
// environment; else the status of the failed test-open of the candidate.

// The bootstrap library hands the chosen agent library path to the agent core, which keeps it.
// The foundation library does not depend on the core, so the core registers how to ask for it;
// until it does, the locator knows of no hand-over.
typedef bool (*AgentPathHandedOverFunction)();
typedef const String& (*AgentPathFunction)();
// Both null forgets the registration.
void setAgentPathHandOver(AgentPathHandedOverFunction handedOver, AgentPathFunction path) noexcept;

// 1. the handed-over path; 2. the file of the shared object this code is built into;
// 3. the process's command line; 4. the environment (extension "so").
// The library name takes no part in the search.
apr_status_t findAgentLibrary(const char* libraryName, apr_pool_t* pool, char* buffer, size_t size);

// The path after the last "-agentpath:" before the '=' that follows "libbxagent", when it
// opens for reading. root (null for the running system) is put in front of /proc.
apr_status_t findAgentLibraryFromCommandLine(char* buffer, size_t size, apr_pool_t* pool,
                                             const char* root = nullptr);

// BX_HOME or BXD_HOME + "/agent/lib64/libbxagent." + extension, or BX_AGENTLIBRARY as it is;
// made absolute and test-opened. Notes on standard error say which variable was used.
apr_status_t findAgentLibraryFromEnvironment(char* buffer, size_t size, const char* extension, apr_pool_t* pool);

// findAgentLibrary made absolute against the working directory; a failure raises
// AprException with the status.
void getAgentLibraryPath(String& out, const char* libraryName, apr_pool_t* pool);

}  // namespace util

#endif
