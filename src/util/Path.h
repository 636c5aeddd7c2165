#ifndef BX_UTIL_PATH_H
#define BX_UTIL_PATH_H

#include <apr_errno.h>
#include <apr_file_info.h>
#include <apr_pools.h>

#include "util/String.h"

namespace util {

// Static helpers on path texts. The separator is "/"; a leading drive prefix of one letter and
// ":" (C:) counts as part of the root, and backslashes are read as separators. Permission values
// are APR permission bits (0x400 user read ... 0x001 others execute).
//
// A root is "/" alone or a drive root such as "C:/". Nothing here keeps state.
class Path {
public:
    // Called with the path of every directory makeDirectories creates; its status may become
    // the result of makeDirectories.
    typedef apr_status_t (*DirectoryCallback)(const String& path);

    // Not empty and starting with "/", or with a letter and ":".
    static bool isAbsolute(const String& path);

    // One "/" per run of separators, no trailing separator (but for a root), "." and
    // resolvable ".." components removed. An absolute path never normalises to less than its
    // root: /.. gives /, C: gives C:/. The empty path stays empty.
    static String normalize(const String& path);

    // Removes "." components and every ".." that follows a real component. A ".." that stands
    // right after the root is dropped; one that follows "." or ".." stays.
    static String resolveDotSegments(const String& path);

    // The normalised path when it is absolute, else normalize(base + "/" + path).
    static String absolutize(const String& path, const String& base);

    // The normalised working directory; AprException with the errno when it cannot be read.
    static String currentDirectory();

    // Path relative to root when it lies below it, else the normalised path. A root that is
    // not absolute raises IllegalStateException.
    static String relativize(const String& path, const String& root);

    // Last component of the normalised path; the whole path for a root or a path without "/".
    static String fileName(const String& path);

    // The normalised path before its last "/", keeping the separator of a root (/a gives /,
    // C:/a gives C:/). A path without "/" comes back whole.
    static String parent(const String& path);

    // The path opens for reading as a file or, failing that, as a directory.
    static bool exists(const String& path, apr_pool_t* pool);

    // Creates the directory and every missing ancestor, each with the permissions set
    // explicitly afterwards, so the umask does not reduce them. The others-write bit is never
    // given: a directory created below a world-writable one (/tmp) must not be world-writable
    // itself. An existing directory counts as success (also one created concurrently).
    // Statuses: 0; 17 for an empty path; 2 when the missing part reaches up to the root; 22
    // for a missing path without "/"; otherwise APR's status of the failing step.
    static apr_status_t makeDirectories(const String& path, apr_fileperms_t permissions, apr_pool_t* pool,
                                        DirectoryCallback callback = nullptr, bool useCallbackResult = false);

    // Protection bits of the path (stat follows links); false for an empty path or when they
    // cannot be read.
    static bool getPermissions(const String& path, apr_fileperms_t& out, apr_pool_t* pool);
    static bool getPermissions(const String& path, apr_fileperms_t& out);

    // Permissions of the path or of its nearest existing ancestor; 0x777 when none can be read.
    static apr_fileperms_t nearestExistingPermissions(const String& path, apr_pool_t* pool);
    static apr_fileperms_t nearestExistingPermissions(const String& path);

    // Permissions for a new entry at path, derived from the nearest existing ancestor: a
    // directory gets an execute bit for every read bit, a file loses the execute bits.
    // The work uses a temporary pool of its own; the pool argument is not used.
    static apr_fileperms_t permissionsForNewEntry(const String& path, apr_pool_t* pool, bool directory);
    static apr_fileperms_t permissionsForNewEntry(const String& path, bool directory);

private:
    Path() = delete;
};

}  // namespace util

#endif
