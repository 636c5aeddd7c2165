#ifndef BX_BOOTSTRAP_AGENTSTORAGE_H
#define BX_BOOTSTRAP_AGENTSTORAGE_H

#include <apr_errno.h>
#include <apr_pools.h>

#include <cstddef>
#include <cstdint>

#include "util/AprPool.h"
#include "util/Bin.h"
#include "util/String.h"
#include "util/Version.h"

namespace agent {
class Configuration;
}

namespace util {
class Log;
}

// The agent binaries of a host on disk, below one storage root that every process of the host
// running a bootstrap with that root shares:
//
//   <root>/agent/downloads/<kind>/<version>/<platform>/<file name>
//
// with the kind "uni/sentry" for the newer agent, "velmora/native" from version 7.0.0.0 on and
// "native" below. A binary is stored under a temporary name and renamed into place only after
// its MD5 matched, so no process ever finds a half-written or unchecked binary under the final
// name. Nothing below the root is ever given write permission for other users.
//
// Every operation answers an APR or errno status, or an empty path, and logs its failures;
// none throws. Downloads of one binary are serialised by the caller with a lock file (the
// binary's path + ".lck", util::ProcessMutexGuard).
//
// Global by design, like the other loader classes.
class AgentStorage {
public:
    // The status of a binary whose MD5 differs from the expected one.
    static constexpr apr_status_t HASH_MISMATCH = 70024;
    // A binary that other users could have changed.
    static constexpr apr_status_t UNSAFE_PERMISSIONS = 13;  // EACCES
    static constexpr size_t MAX_FILE_NAME_LENGTH = 255;
    static constexpr size_t HASH_BLOCK_SIZE = 0x10000;

    // log: the bootstrap's log (not owned, may be null); verbose: its debug switch.
    AgentStorage(util::Log* log, bool verbose, const util::String& storageRoot, const util::String& installRoot,
                 apr_pool_t* pool);
    // The storage root and the install root of the configuration (the text before the last
    // "/agent/" of the bootstrap library's path).
    AgentStorage(util::Log* log, bool verbose, agent::Configuration& configuration, apr_pool_t* pool);
    virtual ~AgentStorage();

    AgentStorage(const AgentStorage&) = delete;
    AgentStorage& operator=(const AgentStorage&) = delete;

    // Where this version's binary lives; empty when the file name is not a plain name (see
    // isPlainFileName) or the path would leave the download directory.
    util::String getAgentPath(const util::Version& version, bool unisentry, const util::String& fileName,
                              int32_t osKind, int32_t architectureKind, int32_t bits);

    // The status of opening the file for reading.
    apr_status_t isReadable(const util::String& path);
    // Readable and, with an expected hash, of that MD5.
    apr_status_t isUsable(const util::String& path, const util::Bin* expectedHash);
    // Creates the directories above a file (never writable by others); an existing one counts
    // as success.
    apr_status_t makeParentDirectories(const util::String& path);
    // Writes the bytes under a temporary name beside the path and renames it into place. No
    // bytes at all are refused (EINVAL), leaving any old file.
    apr_status_t storeAgent(const util::String& path, const util::Bin& data);
    // makeParentDirectories, then the store; with an expected hash the temporary file must have
    // that MD5 before it replaces anything (else it is removed and HASH_MISMATCH answered, any
    // old file staying as it was). Without one the bytes are accepted as they are.
    apr_status_t storeAndVerify(const util::String& path, const util::Bin* expectedHash, const util::Bin& data);
    // 0, the status of a failed open or read, or HASH_MISMATCH.
    apr_status_t checkHash(const util::String& path, const util::Bin& expectedHash);

    // The newest "<directory>/<a.b.c.d>/<platform>/<file name>" that opens for reading and lies
    // below upperLimit; empty when there is none.
    util::String scanLatestAgentVersion(const util::String& directory, const util::String& fileName,
                                        const util::String& platform, const util::Version& upperLimit);
    // The newest classic binary: velmora/native, else native below 7.0.0.0, else the local
    // module. The newer agent's directory is not scanned.
    util::String findLatestAgent(const util::String& fileName, const util::String& platform);
    // "<platform>/<file name>" of the working directory, else "<install root>/agent/lib64/<file
    // name>" (the storage root when there is no install root), when it opens; else empty.
    util::String getLocalModulePath(const util::String& fileName, const util::String& platform);

    // Run before every load: refuses (UNSAFE_PERMISSIONS, severe) a binary that other users
    // may write, or that lies in a directory they may write between it and the storage root;
    // warns when its owner is neither this user nor root. 0, or the status of a failed stat.
    apr_status_t checkBinaryPermissions(const util::String& path);

    // The path lies in the newer agent's directory ("/uni/sentry/").
    static bool isUnisentryPath(const util::String& path);
    // Not empty, at most 255 bytes, no '/', '\' or NUL, not starting with '.'.
    static bool isPlainFileName(const util::String& name);
    // "uni/sentry", "velmora/native" or "native".
    static const char* kindDirectory(const util::Version& version, bool unisentry);

    const util::String& getStorageRoot() const { return storageRoot_; }
    const util::String& getInstallRoot() const { return installRoot_; }
    // <root>/agent/downloads
    util::String getDownloadsDirectory() const;
    void setVerbose(bool verbose) { verbose_ = verbose; }

private:
    // Writes the temporary file and, when expectedHash is given, checks it; then replaces the
    // file at path.
    apr_status_t store(const util::String& path, const util::Bin& data, const util::Bin* expectedHash);
    apr_status_t writeTemporary(const util::String& temporary, const util::Bin& data, unsigned permissions);
    bool checkFileName(const util::String& fileName);

    util::AprPool pool_;
    util::Log* log_;
    bool verbose_;
    util::String storageRoot_;
    util::String installRoot_;
};

#endif
