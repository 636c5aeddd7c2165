#ifndef BX_AGENT_STORAGELOCATION_H
#define BX_AGENT_STORAGELOCATION_H

#include <apr_errno.h>
#include <apr_pools.h>

#include <functional>

#include "util/String.h"

namespace util {
class Log;
}

namespace agent {

// Where an agent keeps its files: the storage root, found once among the "storage" setting,
// BX_STORAGE, BX_HOME, BXD_HOME, the agent library's own installation, a private directory in
// the system temporary directory and the working directory, and the directories below it
// (downloads, configuration, logs). A root is only taken when its download directory can be
// made and written.
class StorageLocation {
public:
    // Where the agent library lies; raises util::AprException when it cannot be found.
    typedef std::function<util::String(apr_pool_t*)> AgentLibraryPath;

    // option and debug are read at each search: the settings that hold them change while
    // options are applied.
    StorageLocation(util::Log* log, const util::String* option, const bool* debug, AgentLibraryPath agentLibraryPath);

    // The storage root, searched once; empty when no candidate is usable: the agent then has
    // no storage, and downloads and persisted state are off.
    util::String getStoragePath(apr_pool_t* pool);
    // Below the storage root; empty without storage.
    util::String getLogDirectory(apr_pool_t* pool);
    util::String getConfDirectory(apr_pool_t* pool);
    static util::String getDownloadsSubdirectory();
    // The root an agent library at ".../agent/..." belongs to; otherwise three levels up, with
    // a warning once per process.
    util::String getStorageFromAgentPath(apr_pool_t* pool);
    // The candidate normalised when usable, else empty. A root that must be private is owned
    // by this user and writable by nobody else, or refused before anything is made in it.
    util::String validateStoragePath(apr_pool_t* pool, const util::String& candidate, bool mustBePrivate = false);
    static apr_status_t isDirectoryWritable(const util::String& directory);

private:
    bool isDebug() const { return log_ != nullptr && debug_ != nullptr && *debug_; }

    util::Log* log_;
    const util::String* option_;
    const bool* debug_;
    AgentLibraryPath agentLibraryPath_;
    util::String storagePath_;
    bool searched_;
};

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
