// Storage root discovery and the directories below it.

#include "agent/StorageLocation.h"

#include <apr_errno.h>
#include <apr_file_io.h>
#include <apr_strings.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <utility>

#include "util/AprFile.h"
#include "util/AprPool.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/Path.h"

namespace agent {

// Joined with "/" to the system temporary directory to form a candidate root, so "/tmp" gives
// "/tmp/Brennoxil".
const char* const TEMPORARY_STORAGE_NAME = "Brennoxil";

namespace {

// Has no leading slash, unlike the two below: validateStoragePath adds an explicit "/", while the
// conf and log names are appended to the root as they stand. Root "/opt/bx" thus gives
// "/opt/bx/agent/downloads", "/opt/bx/agent/conf" and "/opt/bx/log".
const char* const DOWNLOADS_SUBDIRECTORY = "agent/downloads";
const char* const CONF_SUBDIRECTORY = "/agent/conf";
const char* const LOG_SUBDIRECTORY = "/log";
// A fresh storage root in the temporary directory is for this user alone.
const apr_fileperms_t PRIVATE_DIRECTORY_PERMISSIONS = APR_FPROT_UREAD | APR_FPROT_UWRITE | APR_FPROT_UEXECUTE;

// Loaded afresh on each temporaryDirectory call, so a function set through the test seam takes
// effect at the next candidate check. Null means apr_temp_dir_get.
std::atomic<detail::TemporaryDirectoryFunction> gTemporaryDirectoryFunction(nullptr);
// Shared by every StorageLocation in the process, so the non-standard deployment warning is
// written at most once until the test seam clears it.
std::atomic<bool> gNonStandardDeploymentWarned(false);

util::String aprErrorText(apr_status_t status) {
    char buffer[256];
    apr_strerror(status, buffer, sizeof(buffer));
    return util::String(buffer);
}

// Empty when the lookup fails or yields no directory. Empty switches off both the temporary
// candidate and the in-temporary-directory checks.
util::String temporaryDirectory(apr_pool_t* pool) {
    detail::TemporaryDirectoryFunction fn = gTemporaryDirectoryFunction.load();
    const char* directory = nullptr;
    apr_status_t status = fn != nullptr ? fn(&directory, pool) : apr_temp_dir_get(&directory, pool);
    if (status != APR_SUCCESS || directory == nullptr) {
        return util::String();
    }
    return util::String(directory);
}

// The path made absolute against the working directory, for comparisons only.
util::String absoluteForComparison(const util::String& path) {
    // An empty path stays empty. A path that cannot be made absolute, because currentDirectory or
    // absolutize threw, comes back only normalised, so a later isAbsolute test on it fails.
    util::String normalized = util::Path::normalize(path);
    if (normalized.isEmpty() || util::Path::isAbsolute(normalized)) {
        return normalized;
    }
    try {
        return util::Path::absolutize(normalized, util::Path::currentDirectory());
    } catch (const std::exception&) {
        return normalized;
    }
}

// Makes the directory unless it exists; false, with a warning, when it cannot be made. A
// private directory is made for this user alone. label names it at the start of a message,
// lowerLabel inside one.
bool ensureDirectory(util::Log* log, bool debug, const util::String& path, bool privateDirectory, apr_pool_t* pool,
                     const char* label, const char* lowerLabel) {
    // Borrows the caller's tag so these debug lines read as part of validateStoragePath. debug
    // only comes from isDebug, which requires a log, so the debug branches need no null check, but
    // the warning branch does.
    static const char* const FN = "validateStoragePath";
    if (util::Path::exists(path, pool)) {
        if (debug) {
            log->log(util::Log::DEBUG, "[%s] %s '%s' already exists", FN, label, path.c_str());
        }
        return true;
    }
    // A root inside the temporary directory gets owner-only bits. Any other directory, the
    // downloads tree included, takes the permissions util::Path chooses for a new entry at that
    // path.
    apr_fileperms_t permissions =
        privateDirectory ? PRIVATE_DIRECTORY_PERMISSIONS : util::Path::permissionsForNewEntry(path, pool, true);
    apr_status_t status = util::Path::makeDirectories(path, permissions, pool);
    if (status != APR_SUCCESS) {
        if (log != nullptr) {
            log->log(util::Log::WARNING, "Unable to create %s '%s': %s", lowerLabel, path.c_str(),
                     aprErrorText(status).c_str());
        }
        return false;
    }
    if (debug) {
        log->log(util::Log::DEBUG, "[%s] Creating %s '%s' succeeded", FN, lowerLabel, path.c_str());
    }
    return true;
}

}  // namespace

namespace detail {

void setTemporaryDirectoryFunction(TemporaryDirectoryFunction fn) noexcept { gTemporaryDirectoryFunction.store(fn); }

void resetNonStandardDeploymentWarning() noexcept { gNonStandardDeploymentWarned.store(false); }

}  // namespace detail

// Compares normalised text only and never touches the file system. "/tmp/x" lies below "/tmp";
// "/tmpx" does not, because the character after the prefix must be '/'. With dir "/", which ends
// in a slash, every path starting with "/" counts. An empty side is never below anything.
bool isPathBelow(const util::String& path, const util::String& dir) {
    util::String p = util::Path::normalize(path);
    util::String d = util::Path::normalize(dir);
    if (p.isEmpty() || d.isEmpty()) {
        return false;
    }
    if (p == d) {
        return true;
    }
    if (d.endsWith("/")) {  // a root
        return p.startsWith(d);
    }
    return p.length() > d.length() && p.startsWith(d) && p.charAt(d.length()) == '/';
}

// Uses lstat, so a symbolic link counts as a non-directory and is refused with ENOTDIR instead of
// being followed. path itself is checked even when it equals stop. Otherwise the walk ends just
// before stop, or at the file system root, where parent returns the same path. "/tmp/Brennoxil"
// with stop "/tmp" checks only "/tmp/Brennoxil".
apr_status_t checkPrivateDirectory(const util::String& path, const util::String& temporaryDirectory) {
    util::String current = util::Path::normalize(path);
    const util::String stop = util::Path::normalize(temporaryDirectory);
    const uid_t self = geteuid();
    for (;;) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0) {
            return errno;
        }
        if (!S_ISDIR(info.st_mode)) {
            return ENOTDIR;
        }
        if (info.st_uid != self || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return EPERM;
        }
        if (current == stop) {
            return APR_SUCCESS;
        }
        util::String up = util::Path::parent(current);
        if (up == stop || up == current) {
            return APR_SUCCESS;
        }
        current = up;
    }
}

// Keeps the pointers rather than the values, so the option and debug flag must outlive this
// object. Nothing is searched until getStoragePath is first called.
StorageLocation::StorageLocation(util::Log* log, const util::String* option, const bool* debug,
                                 AgentLibraryPath agentLibraryPath)
    : log_(log), option_(option), debug_(debug), agentLibraryPath_(std::move(agentLibraryPath)), searched_(false) {}

// Stops at the first candidate validateStoragePath accepts. The result is cached whether or not it
// is empty, so a failed search is never repeated. Later changes to the option or the environment
// are not seen.
util::String StorageLocation::getStoragePath(apr_pool_t* pool) {
    if (searched_) {
        return storagePath_;
    }
    static const char* const FN = "getStoragePath";
    const bool debug = isDebug();
    util::String result;

    const util::String option = option_ != nullptr ? *option_ : util::String();
    if (!option.isEmpty()) {
        if (debug) {
            log_->log(util::Log::DEBUG, "[%s] Trying to use 'storage' configuration option as storage path", FN);
        }
        result = validateStoragePath(pool, option);
    }
    static const struct {
        const char* variable;
        const char* message;
    } VARIABLES[] = {
        {"BX_STORAGE", "[%s] Trying to use BX_STORAGE as storage path"},
        {"BX_HOME", "[%s] Trying to use BX_HOME as storage path"},
        {"BXD_HOME", "[%s] Trying to use BXD_HOME as storage path"},
    };
    // A variable that is set but names an unusable directory falls through to the next one. An
    // unset variable is skipped without a debug line.
    for (const auto& candidate : VARIABLES) {
        if (!result.isEmpty()) {
            break;
        }
        const char* value = std::getenv(candidate.variable);
        if (value == nullptr) {
            continue;
        }
        if (debug) {
            log_->log(util::Log::DEBUG, candidate.message, FN);
        }
        result = validateStoragePath(pool, util::String(value));
    }
    if (result.isEmpty()) {
        if (debug) {
            log_->log(util::Log::DEBUG, "[%s] Trying to determine storage path from agent path", FN);
        }
        // An empty answer from the agent path is rejected at once by validateStoragePath, with no
        // log line.
        result = validateStoragePath(pool, getStorageFromAgentPath(pool));
    }
    if (result.isEmpty()) {
        if (debug) {
            log_->log(util::Log::DEBUG, "[%s] Trying to use temporary directory as storage path", FN);
        }
        util::String temp = temporaryDirectory(pool);
        if (!temp.isEmpty()) {
            result = validateStoragePath(pool, temp + "/" + TEMPORARY_STORAGE_NAME);
        }
    }
    if (result.isEmpty()) {
        if (debug) {
            log_->log(util::Log::DEBUG, "[%s] Trying to use current directory as storage path", FN);
        }
        // Nobody chose the working directory: like a root in the temporary directory, it must
        // be this user's alone before the agent keeps files there, and later loads code from.
        result = validateStoragePath(pool, util::String("."), true);
    }
    searched_ = true;
    if (result.isEmpty()) {
        if (log_ != nullptr) {
            log_->log(util::Log::SEVERE,
                      "No usable storage directory found: agent downloads and persisted state are switched off");
        }
    } else if (debug) {
        log_->log(util::Log::DEBUG, "[%s] Storage path determined: %s", FN, result.c_str());
    }
    storagePath_ = result;
    return storagePath_;
}

// Root "/opt/bx" gives "/opt/bx/log". Without storage the empty root is returned as it is, never a
// bare "/log".
util::String StorageLocation::getLogDirectory(apr_pool_t* pool) {
    const util::String root = getStoragePath(pool);
    return root.isEmpty() ? root : root + LOG_SUBDIRECTORY;
}

util::String StorageLocation::getConfDirectory(apr_pool_t* pool) {
    const util::String root = getStoragePath(pool);
    return root.isEmpty() ? root : root + CONF_SUBDIRECTORY;
}

util::String StorageLocation::getDownloadsSubdirectory() { return util::String(DOWNLOADS_SUBDIRECTORY); }

// Uses the last "/agent/" in the normalised library path, so "/opt/bx/agent/lib64/libbx.so" gives
// "/opt/bx". Without one it goes three parents up, so "/usr/lib/bx/libbx.so" gives "/usr". Any
// exception gives empty, and it is logged only when debugging.
util::String StorageLocation::getStorageFromAgentPath(apr_pool_t* pool) {
    static const char* const FN = "getStorageFromAgentPath";
    const bool debug = isDebug();
    try {
        util::String path = util::Path::normalize(agentLibraryPath_(pool));
        if (debug) {
            log_->log(util::Log::DEBUG, "[%s] Current agent path: %s", FN, path.c_str());
        }
        int at = path.lastIndexOf(util::String("/agent/"));
        if (at >= 0) {
            return path.substring(0, at);
        }
        util::String result = util::Path::parent(util::Path::parent(util::Path::parent(path)));
        // The flag records a written warning: without a log it stays for a later configuration.
        if (log_ != nullptr && !gNonStandardDeploymentWarned.exchange(true)) {
            log_->log(util::Log::WARNING, "Non-standard deployment detected - assuming '%s' as storage",
                      result.c_str());
        }
        return result;
    } catch (const util::AprException& e) {
        if (debug) {
            log_->log(util::Log::DEBUG, "[%s] Current agent path failed to be determined: %s", FN, e.what());
        }
    } catch (const std::exception& e) {
        if (debug) {
            log_->log(util::Log::DEBUG, "[%s] Calculating storage path failed: %s", FN, e.what());
        }
    }
    return util::String();
}

// A private candidate outside the temporary directory is checked before anything is made in it. A
// root inside the temporary directory is made owner-only and then checked, because it may already
// exist under another owner. Only then is the downloads tree made and probed. Every failure gives
// empty, and the search moves on to its next candidate.
util::String StorageLocation::validateStoragePath(apr_pool_t* pool, const util::String& candidate,
                                                 bool mustBePrivate) {
    static const char* const FN = "validateStoragePath";
    if (candidate.isEmpty()) {
        return util::String();
    }
    const bool debug = isDebug();
    const bool hasLog = log_ != nullptr;
    util::String path = util::Path::normalize(candidate);
    if (debug) {
        log_->log(util::Log::DEBUG, "[%s] Checking directory '%s' for usability", FN, path.c_str());
    }

    // Anyone may create entries in the temporary directory, so a root there must be ours alone.
    const util::String temp = temporaryDirectory(pool);
    // The absolute form is only needed for the temporary-directory comparison or the privacy
    // check; when neither applies, it stays empty.
    const util::String absolute = temp.isEmpty() && !mustBePrivate ? util::String() : absoluteForComparison(path);
    const bool inTemporaryDirectory = !temp.isEmpty() && isPathBelow(absolute, temp);

    // For "." the absolute form is the working directory, and its parent as the stop means only
    // that one directory is checked. A path that could not be made absolute is refused with
    // APR_EINVAL.
    if (mustBePrivate && !inTemporaryDirectory) {
        // An existing directory the user did not choose: checked before anything is made in it.
        apr_status_t status = util::Path::isAbsolute(absolute)
                                  ? checkPrivateDirectory(absolute, util::Path::parent(absolute))
                                  : APR_EINVAL;
        if (status != APR_SUCCESS) {
            if (hasLog) {
                log_->log(util::Log::WARNING,
                          "Storage directory '%s' is not private to this user (owner, permissions or link): %s",
                          path.c_str(), aprErrorText(status).c_str());
            }
            return util::String();
        }
    }
    // An existing directory passes untouched, so a root in the temporary directory must be checked
    // after this call; its creation bits prove nothing.
    if (!ensureDirectory(log_, debug, path, inTemporaryDirectory, pool, "Storage directory", "storage directory")) {
        return util::String();
    }
    if (inTemporaryDirectory) {
        apr_status_t status = checkPrivateDirectory(absolute, temp);
        if (status != APR_SUCCESS) {
            if (hasLog) {
                log_->log(util::Log::WARNING,
                          "Storage directory '%s' in the temporary directory is not private to this user "
                          "(owner, permissions or link): %s",
                          path.c_str(), aprErrorText(status).c_str());
            }
            return util::String();
        }
    }

    // The downloads tree is made with ordinary new-entry permissions, even below a private root.
    util::String downloads = path + "/" + DOWNLOADS_SUBDIRECTORY;
    if (!ensureDirectory(log_, debug, downloads, false, pool, "Agent download directory",
                         "agent download directory")) {
        return util::String();
    }

    // The root is only accepted when a file can really be created in downloads; an existing but
    // unwritable directory fails here, not in ensureDirectory.
    apr_status_t status = isDirectoryWritable(downloads);
    if (status != APR_SUCCESS) {
        if (hasLog) {
            log_->log(util::Log::WARNING, "Agent download directory '%s' not writable: %s", downloads.c_str(),
                      aprErrorText(status).c_str());
        }
        return util::String();
    }
    if (debug) {
        log_->log(util::Log::DEBUG, "[%s] Agent download directory '%s' is writable", FN, downloads.c_str());
    }
    return path;
}

// The probe is named after the process id, e.g. "/opt/bx/agent/downloads/4312". The answer is the
// errno of the failed open, or success once the probe has been made, closed and removed.
apr_status_t StorageLocation::isDirectoryWritable(const util::String& directory) {
    util::String probe;
    probe.format("%s/%i", directory.c_str(), static_cast<int>(getpid()));
    // Exclusive and without following a link: the probe must never open or truncate a file
    // that someone placed under this name.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(probe.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) {
        // A probe left behind by an earlier process with the same id; remove the name (never
        // what a link points to) and try once more.
        unlink(probe.c_str());
        // There is only one retry: if the name is taken again, or the unlink failed, the errno of
        // this open is the answer.
        fd = open(probe.c_str(), flags, 0666);
    }
    if (fd < 0) {
        return errno;
    }
    close(fd);
    unlink(probe.c_str());
    return APR_SUCCESS;
}

}  // namespace agent
