#ifndef BX_AGENT_CONFIGURATIONSTORAGE_H
#define BX_AGENT_CONFIGURATIONSTORAGE_H

#include <apr_errno.h>
#include <apr_pools.h>

#include "util/String.h"

// Process-wide pieces of the storage discovery of agent::Configuration (the member functions
// themselves are declared in Configuration.h and defined in ConfigurationStorage.cpp).
namespace agent {

// Name of the storage root below the system temporary directory.
extern const char* const TEMPORARY_STORAGE_NAME;

// True when path (normalised) is the directory dir or lies below it.
bool isPathBelow(const util::String& path, const util::String& dir);

// A storage root inside the temporary directory is only used when every directory from the
// root up to (not including) the temporary directory is a real directory (no link), owned by
// the effective user and writable by nobody else: the agent later loads code from below it.
// Answers 0 when the tree is private; otherwise EPERM for a foreign owner or a group/other
// write bit, ENOTDIR for a link or a non-directory, or the status of the failed lstat.
apr_status_t checkPrivateDirectory(const util::String& path, const util::String& temporaryDirectory);

namespace detail {
// Seam for tests: where the system temporary directory is asked for (apr_temp_dir_get by
// default, which keeps its first answer for the life of the process). Null restores it.
typedef apr_status_t (*TemporaryDirectoryFunction)(const char** directory, apr_pool_t* pool);
void setTemporaryDirectoryFunction(TemporaryDirectoryFunction fn) noexcept;

// Seam for tests: forget that the non-standard deployment warning was written.
void resetNonStandardDeploymentWarning() noexcept;
}  // namespace detail

}  // namespace agent

#endif
