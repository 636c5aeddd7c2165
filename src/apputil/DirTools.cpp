/*
 * Wraps POSIX and APR file calls for the launchers: recursive removal through lstat, opendir and
 * readdir, recursive directory creation and copying through APR, and small static helpers. Each
 * instance owns one APR pool, made in the constructor and destroyed in the destructor, that
 * makeDirectories and copyFile allocate from. The copy counters only grow, so they add up over
 * every call on one instance. The public copyTree logs through the optional log and descends
 * through the private recursive overload.
 */
#include "apputil/DirTools.h"

#include <apr_file_info.h>
#include <apr_file_io.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util/Log.h"

namespace apputil {

namespace {

// Closes the handle on every way out of its scope, including the early returns inside copyTree's
// loop; a null handle from a failed opendir is left alone.
struct DirCloser {
    DIR* dir;
    ~DirCloser() {
        if (dir != nullptr) {
            ::closedir(dir);
        }
    }
};

bool isDotOrDotDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

DirTools::DirTools(util::Log* log) : log_(log), pool_(nullptr), directories_(0), files_(0), deepest_(0) {
    if (apr_pool_create(&pool_, nullptr) != APR_SUCCESS) {
        throw std::bad_alloc();
    }
}

DirTools::~DirTools() { apr_pool_destroy(pool_); }

bool DirTools::changeDirectory(const char* path) { return path != nullptr && ::chdir(path) == 0; }

bool DirTools::removeTree(const char* path) {
    if (path == nullptr) {
        return true;
    }
    // lstat, not stat: a link to a directory elsewhere is removed as a link; following it would
    // empty a directory outside the tree.
    struct stat info;
    // When lstat fails, as for a missing path, unlink is still tried, so a missing path reports
    // true.
    if (::lstat(path, &info) != 0 || !S_ISDIR(info.st_mode)) {
        return ::unlink(path) != 0;
    }
    bool failed = false;
    {
        DirCloser dir{::opendir(path)};
        if (dir.dir == nullptr) {
            // An unreadable directory counts as a failure, and rmdir is not tried.
            return true;
        }
        const std::string base(path);
        while (const struct dirent* entry = ::readdir(dir.dir)) {
            if (isDotOrDotDot(entry->d_name)) {
                continue;
            }
            const std::string child = base + "/" + entry->d_name;
            // The recursive call comes before the "||" so an earlier failure cannot short-circuit
            // it; removal goes on and every failure is kept.
            failed = removeTree(child.c_str()) || failed;
        }
    }
    // The directory handle was closed when the block above ended, before this rmdir of the emptied
    // directory.
    failed = ::rmdir(path) != 0 || failed;
    return failed;
}

apr_status_t DirTools::makeDirectories(const char* path) {
    if (path == nullptr || *path == '\0') {
        return APR_SUCCESS;
    }
    return apr_dir_make_recursive(path, APR_OS_DEFAULT, pool_);
}

bool DirTools::homeDirectory(char* buffer, size_t size) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || buffer == nullptr || size < 1) {
        return false;
    }
    // strncpy plus the forced terminator cut a long HOME short: with size 4 and HOME "/home/u" the
    // buffer holds "/ho".
    std::strncpy(buffer, home, size - 1);
    buffer[size - 1] = '\0';
    return true;
}

util::String DirTools::currentDirectory() {
    char buffer[4096];
    // Empty when getcwd fails, including for a current path that does not fit the 4096-byte
    // buffer.
    return util::String(::getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "");
}

bool DirTools::exists(const char* path) {
    if (path == nullptr) {
        return false;
    }
    // A pool of its own lets this method stay static; it is destroyed right after the stat.
    apr_pool_t* pool = nullptr;
    if (apr_pool_create(&pool, nullptr) != APR_SUCCESS) {
        return false;
    }
    apr_finfo_t info;
    const bool found = apr_stat(&info, path, APR_FINFO_TYPE, pool) == APR_SUCCESS;
    apr_pool_destroy(pool);
    return found;
}

apr_status_t DirTools::copyFile(const char* from, const char* to) {
    // APR_FPROT_FILE_SOURCE_PERMS gives the copy the source's permissions; only successful copies
    // count in files_.
    const apr_status_t status = apr_file_copy(from, to, APR_FPROT_FILE_SOURCE_PERMS, pool_);
    if (status == APR_SUCCESS) {
        ++files_;
    }
    return status;
}

apr_status_t DirTools::copyFileInto(const char* from, const char* to) {
    const util::String target(to != nullptr ? to : "");
    const int slash = target.lastIndexOf('/');
    // slash > 0 skips directory creation for a bare name or a file in the root; for "out/a/b.txt"
    // it makes "out/a".
    if (slash > 0) {
        const apr_status_t status = makeDirectories(target.substring(0, slash).c_str());
        if (status != APR_SUCCESS) {
            return status;
        }
    }
    return copyFile(from, to);
}

apr_status_t DirTools::copyTree(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) {
        return APR_EINVAL;
    }
    util::Log::logTo(log_, util::Log::FINEST, "  Copy from: \"%s\"", from);
    util::Log::logTo(log_, util::Log::FINEST, "  Copy to:   \"%s\"", to);
    // The recursion starts at level 0; the totals logged afterwards include earlier calls on this
    // instance.
    const apr_status_t status = copyTree(util::String(from), util::String(to), 0);
    util::Log::logTo(log_, util::Log::FINEST, "  Copied: %d directories, %d files", directories_, files_);
    return status;
}

apr_status_t DirTools::copyTree(const util::String& from, const util::String& to, int level) {
    // Levels count from the source at 0, so copying a directory holding b/c.txt sets deepest_ to
    // 2, since files are counted too.
    if (level > deepest_) {
        deepest_ = level;
    }
    DirCloser dir{::opendir(from.c_str())};
    if (dir.dir == nullptr) {
        // Running out of descriptors is returned as the status; any other opendir failure means
        // the source is copied as a file.
        if (errno == EMFILE || errno == ENFILE) {
            return errno;
        }
        return copyFile(from.c_str(), to.c_str());
    }
    if (makeDirectories(to.c_str()) != APR_SUCCESS) {
        return MAKE_DIRECTORY_FAILED;
    }
    ++directories_;
    while (const struct dirent* entry = ::readdir(dir.dir)) {
        // This also skips "." and ".."; the first failing entry ends the whole copy and leaves
        // what was already copied.
        if (entry->d_name[0] == '.') {
            continue;
        }
        const apr_status_t status =
            copyTree(from + "/" + entry->d_name, to + "/" + entry->d_name, level + 1);
        if (status != APR_SUCCESS) {
            return status;
        }
    }
    return APR_SUCCESS;
}

}  // namespace apputil
