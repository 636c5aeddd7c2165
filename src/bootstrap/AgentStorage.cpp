/*
 * Keeps agent binaries on disk below the storage root. getAgentPath builds a download path and
 * keeps it inside the downloads directory. store writes the bytes to a pid-suffixed temporary
 * file, checks its MD5 when a hash is given, and renames it over the old binary.
 * scanLatestAgentVersion and findLatestAgent pick the newest readable stored version, falling back
 * to a local module. checkBinaryPermissions checks a binary and the directories above it before it
 * is loaded. The file operations log through the shared log_ and report failure as a status or an
 * empty path.
 */
#include "bootstrap/AgentStorage.h"

#include <apr_file_info.h>
#include <apr_file_io.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "agent/Configuration.h"
#include "util/AprFile.h"
#include "util/Log.h"
#include "util/Md5.h"
#include "util/Path.h"
#include "util/Platform.h"

namespace {

// Joined under the storage root as <root>/agent/downloads; findLatestAgent scans velmora/native
// and native below it.
const char* const DOWNLOADS = "agent/downloads";
// Matched anywhere in a path by isUnisentryPath; the slash at each end means only a whole
// uni/sentry directory pair, as kindDirectory names it, matches.
const char* const UNISENTRY_MARK = "/uni/sentry/";

// APR permission bits (0x400 user read ... 0x001 others execute) as a Unix mode.
mode_t toMode(apr_fileperms_t permissions) {
    // Each three-bit APR group sits on a hex digit, but a Unix group sits on an octal digit, so
    // the shifts move them: APR 0x0644 gives (0x600>>2)=0600, (0x040>>1)=040 and 04, together
    // 0644. Bits above 0x700 are dropped.
    mode_t mode = 0;
    mode |= (permissions & 0x700) >> 2;  // 0x400 -> 0400
    mode |= (permissions & 0x070) >> 1;  // 0x040 -> 0040
    mode |= (permissions & 0x007);
    return mode;
}

// The '/' added before the prefix test stops "/data/bx" from counting "/data/bx2/x" as below it;
// the root itself is not below itself. An empty root has nothing below it, which
// checkBinaryPermissions relies on when there is no storage root.
bool isBelow(const util::String& path, const util::String& root) {
    if (root.isEmpty()) {
        return false;
    }
    util::String prefix = util::String::copyOf(root);
    if (!root.endsWith("/")) {
        prefix.append('/');
    }
    return path.startsWith(prefix);
}

// A relative path is resolved against the working directory; when that lookup throws, the path is
// only normalised and stays relative.
util::String absolute(const util::String& path) {
    if (util::Path::isAbsolute(path)) {
        return util::Path::normalize(path);
    }
    try {
        return util::Path::absolutize(path, util::Path::currentDirectory());
    } catch (const std::exception&) {
        return util::Path::normalize(path);
    }
}

}  // namespace

AgentStorage::AgentStorage(util::Log* bootstrapLog, bool verbose, const util::String& storageRoot,
                           const util::String& installRoot, apr_pool_t* pool)
    : pool_(pool, "AgentStorage_pool"),
      log_(bootstrapLog),
      verbose_(verbose),
      storageRoot_(storageRoot),
      installRoot_(installRoot) {
    util::Log::logTo(log_, util::Log::INFO, "Using %s as Agent storage", storageRoot_.c_str());
}

// Delegates with the storage root and install root that the configuration derives in the given
// pool.
AgentStorage::AgentStorage(util::Log* bootstrapLog, bool verbose, agent::Configuration& configuration, apr_pool_t* pool)
    : AgentStorage(bootstrapLog, verbose, configuration.getStoragePath(pool),
                   configuration.getStorageFromAgentPath(pool), pool) {}

AgentStorage::~AgentStorage() = default;

// No slash is trimmed: root "/s/" gives "/s//agent/downloads", which getAgentPath normalises
// before its bound check.
util::String AgentStorage::getDownloadsDirectory() const {
    util::String directory = util::String::copyOf(storageRoot_);
    directory.append('/').append(DOWNLOADS);
    return directory;
}

const char* AgentStorage::kindDirectory(const util::Version& version, bool unisentry) {
    if (unisentry) {
        return "uni/sentry";
    }
    return version.compareTo(util::Version(7, 0, 0, 0)) >= 0 ? "velmora/native" : "native";
}

bool AgentStorage::isPlainFileName(const util::String& name) {
    const int length = name.length();
    // strlen stops at the first NUL, so a name with an embedded NUL has a C length shorter than
    // its String length and is refused; the leading-dot test refuses ".", ".." and hidden names.
    if (length == 0 || static_cast<size_t>(length) > MAX_FILE_NAME_LENGTH ||
        std::strlen(name.c_str()) != static_cast<size_t>(length) || name.charAt(0) == '.') {
        return false;
    }
    return name.indexOf('/') < 0 && name.indexOf('\\') < 0;
}

// Used by the public path builders so that every refused name is logged.
bool AgentStorage::checkFileName(const util::String& fileName) {
    if (isPlainFileName(fileName)) {
        return true;
    }
    util::Log::logTo(log_, util::Log::WARNING, "Refusing agent file name '%s': not a plain file name",
                     fileName.c_str());
    return false;
}

bool AgentStorage::isUnisentryPath(const util::String& path) { return path.indexOf(UNISENTRY_MARK) >= 0; }

util::String AgentStorage::getAgentPath(const util::Version& version, bool unisentry, const util::String& fileName,
                                        int32_t osKind, int32_t architectureKind, int32_t bits) {
    if (!checkFileName(fileName)) {
        return util::String();
    }
    util::String path = getDownloadsDirectory();
    path.append('/').append(kindDirectory(version, unisentry)).append('/').append(version.toString());
    path.append('/').append(util::formatPlatformString(osKind, architectureKind, bits));
    path.append('/').append(fileName);
    // The name is plain, so this holds; it is what a binary below the downloads must satisfy.
    if (!isBelow(util::Path::normalize(path), util::Path::normalize(getDownloadsDirectory()))) {
        util::Log::logTo(log_, util::Log::WARNING, "Refusing agent path '%s': outside the agent downloads",
                         path.c_str());
        return util::String();
    }
    return path;
}

// Only the open status is answered; the file object and the scratch pool are locals of this call.
apr_status_t AgentStorage::isReadable(const util::String& path) {
    util::AprPool scratch(pool_, util::String());
    util::AprFile file;
    return file.open(path.c_str(), APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, scratch.getPool());
}

apr_status_t AgentStorage::isUsable(const util::String& path, const util::Bin* expectedHash) {
    // The hash is computed only once the file opens, so a missing file answers its open status
    // rather than HASH_MISMATCH.
    apr_status_t status = isReadable(path);
    if (status == APR_SUCCESS && expectedHash != nullptr) {
        status = checkHash(path, *expectedHash);
    }
    return status;
}

apr_status_t AgentStorage::makeParentDirectories(const util::String& path) {
    // An existing directory counts as success; only success is logged here, and failures are left
    // to the caller to report.
    const util::String parent = util::Path::parent(path);
    util::AprPool scratch(pool_, util::String());
    // makeDirectories never gives the others-write bit, whatever the ancestor has.
    apr_status_t status = util::Path::makeDirectories(
        parent, util::Path::permissionsForNewEntry(parent, scratch.getPool(), true), scratch.getPool());
    if (status == APR_SUCCESS && verbose_) {
        util::Log::logTo(log_, util::Log::DEBUG, "Creating path %s succeeded", parent.c_str());
    }
    return status;
}

apr_status_t AgentStorage::checkHash(const util::String& path, const util::Bin& expectedHash) {
    util::AprPool scratch(pool_, util::String());
    util::AprFile file;
    apr_status_t status =
        file.open(path.c_str(), APR_FOPEN_READ | APR_FOPEN_BINARY, APR_FPROT_OS_DEFAULT, scratch.getPool());
    util::Md5 md5;
    if (status == APR_SUCCESS) {
        // The block is heap allocated for the whole loop and freed by the unique_ptr when the
        // function returns.
        std::unique_ptr<unsigned char[]> block(new unsigned char[HASH_BLOCK_SIZE]);
        for (;;) {
            apr_size_t read = HASH_BLOCK_SIZE;
            status = apr_file_read(file.getHandle(), block.get(), &read);
            // Bytes delivered together with APR_EOF are hashed before the status is looked at, so
            // the last short block is not lost.
            if (read > 0) {
                md5.update(block.get(), static_cast<int>(read));
            }
            if (status == APR_EOF) {
                status = APR_SUCCESS;
                break;
            }
            if (status != APR_SUCCESS) {
                break;
            }
        }
    }
    // An open failure skips the loop and ends here too, answering the open status.
    if (status != APR_SUCCESS) {
        util::Log::logTo(log_, util::Log::WARNING, "checkHash(): unable to hash downloaded Agent: %s",
                         util::aprErrorString(status).c_str());
        return status;
    }
    unsigned char digest[util::Md5::DIGEST_SIZE];
    md5.final(digest);
    // An expected hash of any length other than the MD5 digest size is a mismatch without
    // comparing bytes, so memcmp never reads past it.
    if (expectedHash.getLength() != util::Md5::DIGEST_SIZE ||
        std::memcmp(expectedHash.getData(), digest, sizeof(digest)) != 0) {
        util::Log::logTo(log_, util::Log::WARNING, "checkHash(): downloaded Agent has different hash");
        return HASH_MISMATCH;
    }
    return APR_SUCCESS;
}

apr_status_t AgentStorage::writeTemporary(const util::String& temporary, const util::Bin& data, unsigned permissions) {
    // Created new, never through a link planted at the name. A leftover of an earlier process
    // with our id (or a planted link) is removed once.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int descriptor = ::open(temporary.c_str(), flags, permissions);
    if (descriptor < 0 && errno == EEXIST) {
        (void)::unlink(temporary.c_str());
        descriptor = ::open(temporary.c_str(), flags, permissions);
    }
    if (descriptor < 0) {
        return errno;
    }
    const unsigned char* bytes = data.getData();
    size_t left = data.getLength();
    // write may take fewer bytes than asked, so the loop advances by what it took (100000 bytes,
    // 65536 written, leaves 34464); EINTR retries the same slice. On a failed write the partial
    // file is removed so it is never taken for a binary.
    while (left > 0) {
        ssize_t written = ::write(descriptor, bytes, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(descriptor);
            (void)::unlink(temporary.c_str());
            return error;
        }
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    // The umask must not decide who may read the binary; the mode is set on the descriptor.
    if (::fchmod(descriptor, permissions) != 0) {
        util::Log::logTo(log_, util::Log::WARNING, "Error setting permissions on Agent library: %s",
                         util::aprErrorString(errno).c_str());
    }
    // close can report a deferred write error, so a failure removes the file just as a write error
    // does.
    if (::close(descriptor) != 0) {
        const int error = errno;
        (void)::unlink(temporary.c_str());
        return error;
    }
    return APR_SUCCESS;
}

apr_status_t AgentStorage::store(const util::String& path, const util::Bin& data, const util::Bin* expectedHash) {
    // An empty answer is no library: refusing it keeps any old file and the fallbacks.
    if (data.getLength() == 0) {
        util::Log::logTo(log_, util::Log::WARNING, "Refusing to store an empty Agent library as %s", path.c_str());
        return APR_EINVAL;
    }
    util::String temporary;
    // Example: <path> and pid 4242 give <path>.4242 in the same directory, so the rename below
    // stays within one file system.
    temporary.format("%s.%d", path.c_str(), static_cast<int>(::getpid()));
    util::AprPool scratch(pool_, util::String());
    // The directory's permissions without the execute bits, and never writable by others: a
    // storage below /tmp must not hand the binary to every user.
    const apr_fileperms_t permissions = util::Path::permissionsForNewEntry(path, scratch.getPool(), false) &
                                        ~static_cast<apr_fileperms_t>(APR_FPROT_WWRITE);

    // toMode turns the APR bits into the mode that open and fchmod take.
    apr_status_t status = writeTemporary(temporary, data, toMode(permissions));
    if (status != APR_SUCCESS) {
        return status;
    }
    if (expectedHash != nullptr) {
        // The hash is checked on the written file, not the buffer, so what gets renamed into place
        // is what was verified on disk.
        status = checkHash(temporary, *expectedHash);
        if (status != APR_SUCCESS) {
            (void)apr_file_remove(temporary.c_str(), scratch.getPool());
            return status;
        }
    }
    // A missing old file is no error; an old file that cannot be removed is kept, and the
    // temporary is dropped.
    status = apr_file_remove(path.c_str(), scratch.getPool());
    if (status != APR_SUCCESS && !APR_STATUS_IS_ENOENT(status)) {
        (void)apr_file_remove(temporary.c_str(), scratch.getPool());
        return status;
    }
    // If the rename fails, the temporary is removed so no pid-named leftover stays beside the
    // binary.
    status = apr_file_rename(temporary.c_str(), path.c_str(), scratch.getPool());
    if (status != APR_SUCCESS) {
        (void)apr_file_remove(temporary.c_str(), scratch.getPool());
    }
    return status;
}

// No hash check and no directory creation: the caller must already have made the parent
// directories.
apr_status_t AgentStorage::storeAgent(const util::String& path, const util::Bin& data) {
    return store(path, data, nullptr);
}

apr_status_t AgentStorage::storeAndVerify(const util::String& path, const util::Bin* expectedHash,
                                          const util::Bin& data) {
    apr_status_t status = makeParentDirectories(path);
    if (status != APR_SUCCESS) {
        return status;
    }
    return store(path, data, expectedHash);
}

util::String AgentStorage::scanLatestAgentVersion(const util::String& directory, const util::String& fileName,
                                                  const util::String& platform, const util::Version& upperLimit) {
    if (verbose_) {
        util::Log::logTo(log_, util::Log::DEBUG, "scanning directory %s for latest agent version", directory.c_str());
    }
    if (!checkFileName(fileName)) {
        return util::String();
    }
    util::AprPool scratch(pool_, util::String());
    apr_dir_t* dir = nullptr;
    // A directory that cannot be opened gives an empty result; only verbose runs log it.
    apr_status_t status = apr_dir_open(&dir, directory.c_str(), scratch.getPool());
    if (status != APR_SUCCESS) {
        if (verbose_) {
            util::Log::logTo(log_, util::Log::DEBUG, "scanning directory %s for latest agent version failed: %s",
                             directory.c_str(), util::aprErrorString(status).c_str());
        }
        return util::String();
    }
    // best rises with each better readable candidate and bestPath follows it; bestPath stays empty
    // when nothing qualifies.
    util::Version best;
    util::String bestPath;
    apr_finfo_t entry;
    for (;;) {
        status = apr_dir_read(&entry, APR_FINFO_NAME | APR_FINFO_TYPE, dir);
        // APR_INCOMPLETE still delivers an entry with only some fields valid, so the type bit is
        // tested below before the entry is used.
        if (status != APR_SUCCESS && status != APR_INCOMPLETE) {
            break;
        }
        // Only directories named as four-part versions such as 7.2.0.1697 are considered; plain
        // files and other names are skipped.
        if (entry.name == nullptr || (entry.valid & APR_FINFO_TYPE) == 0 || entry.filetype != APR_DIR ||
            !util::Version::isValid(entry.name, 4)) {
            continue;
        }
        const util::Version candidateVersion(entry.name);
        util::String candidate = util::String::copyOf(directory);
        candidate.append('/').append(entry.name).append('/').append(platform).append('/').append(fileName);
        if (candidateVersion.compareTo(best) > 0 && candidateVersion.compareTo(upperLimit) < 0 &&
            isReadable(candidate) == APR_SUCCESS) {
            best = candidateVersion;
            bestPath = candidate;
        }
    }
    // A full listing ends with an ENOENT status; any other status stopped it early and is logged,
    // but the best found so far is still answered.
    if (!APR_STATUS_IS_ENOENT(status)) {
        util::Log::logTo(log_, util::Log::SEVERE, "scanLastestAgentVersion(%s): %s", directory.c_str(),
                         util::aprErrorString(status).c_str());
    }
    (void)apr_dir_close(dir);
    if (verbose_) {
        util::Log::logTo(log_, util::Log::DEBUG, "latest agent version in %s is %s", directory.c_str(),
                         best.toString().c_str());
    }
    return bestPath;
}

util::String AgentStorage::findLatestAgent(const util::String& fileName, const util::String& platform) {
    const util::String downloads = getDownloadsDirectory();
    // All four parts are at the largest int, so every stored velmora version lies below the limit.
    const util::Version unlimited(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF);
    util::String path = scanLatestAgentVersion(downloads + "/velmora/native", fileName, platform, unlimited);
    if (path.isEmpty()) {
        path = scanLatestAgentVersion(downloads + "/native", fileName, platform, util::Version(7, 0, 0, 0));
    }
    if (path.isEmpty()) {
        path = getLocalModulePath(fileName, platform);
    }
    return path;
}

util::String AgentStorage::getLocalModulePath(const util::String& fileName, const util::String& platform) {
    if (!checkFileName(fileName)) {
        return util::String();
    }
    util::String local = util::String::copyOf(platform);
    local.append('/').append(fileName);
    if (isReadable(local) == APR_SUCCESS) {
        return local;
    }
    util::String installed;
    installed.format("%s/agent/lib%s/%s", (installRoot_.isEmpty() ? storageRoot_ : installRoot_).c_str(),
                     util::getAddressBits() == 64 ? "64" : "", fileName.c_str());
    if (isReadable(installed) == APR_SUCCESS) {
        return installed;
    }
    return util::String();
}

apr_status_t AgentStorage::checkBinaryPermissions(const util::String& path) {
    // The path is made absolute first, so the directory walk has parents to climb and compares
    // against an absolute root.
    const util::String binary = absolute(path);
    struct stat info;
    if (::stat(binary.c_str(), &info) != 0) {
        const int error = errno;
        util::Log::logTo(log_, util::Log::SEVERE, "Cannot check agent binary %s: %s", binary.c_str(),
                         util::aprErrorString(error).c_str());
        return error;
    }
    // The binary itself may never be writable by others, sticky bit or not.
    if ((info.st_mode & S_IWOTH) != 0) {
        util::Log::logTo(log_, util::Log::SEVERE, "Refusing agent binary %s: it is writable by other users",
                         binary.c_str());
        return UNSAFE_PERMISSIONS;
    }
    // A foreign owner only draws a warning; the load is not refused.
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        util::Log::logTo(log_, util::Log::WARNING, "Agent binary %s belongs to user %ld, neither this user nor root",
                         binary.c_str(), static_cast<long>(info.st_uid));
    }

    // With no storage root, inStorage is false and only the binary's own directory is checked
    // below.
    const util::String root = storageRoot_.isEmpty() ? util::String() : absolute(storageRoot_);
    const bool inStorage = isBelow(binary, root);
    util::String directory = util::Path::parent(binary);
    for (;;) {
        struct stat directoryInfo;
        if (::stat(directory.c_str(), &directoryInfo) != 0) {
            const int error = errno;
            util::Log::logTo(log_, util::Log::SEVERE, "Cannot check directory %s of agent binary %s: %s",
                             directory.c_str(), binary.c_str(), util::aprErrorString(error).c_str());
            return error;
        }
        const bool atRoot = !inStorage || directory.equals(root);
        // Inside the storage nothing may be writable by others; the root itself and a
        // directory outside the storage may be a shared one with the sticky bit (/tmp), where
        // others cannot replace what they do not own.
        const bool sticky = (directoryInfo.st_mode & S_ISVTX) != 0;
        if ((directoryInfo.st_mode & S_IWOTH) != 0 && !(atRoot && sticky)) {
            util::Log::logTo(log_, util::Log::SEVERE,
                             "Refusing agent binary %s: directory %s is writable by other users", binary.c_str(),
                             directory.c_str());
            return UNSAFE_PERMISSIONS;
        }
        if (atRoot) {
            return APR_SUCCESS;
        }
        const util::String up = util::Path::parent(directory);
        // The parent of the top directory is the directory itself, so stopping there keeps the
        // loop finite.
        if (up.equals(directory)) {
            return APR_SUCCESS;
        }
        directory = up;
    }
}
