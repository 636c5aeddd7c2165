/*
 * Handles slash-separated path texts and a few file-system queries built on them. normalize is the
 * hub: it folds separator runs, drops a trailing separator and hands "." and ".." handling to the
 * recursive resolveDotSegments, while absolutize, relativize, fileName and parent all normalise
 * their input first. makeDirectories climbs through parent until it can create an ancestor, then
 * creates downward again. The permission helpers climb through parent to the nearest entry whose
 * bits can be read. No call keeps state for the next one.
 */
#include "util/Path.h"

#include <apr_file_io.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "util/AprPool.h"
#include "util/Exceptions.h"

namespace util {

namespace {

// Only the first two characters are checked, so "C:" and "C:abc" both count as having a drive
// prefix.
bool hasDrivePrefix(const String& path) {
    return path.length() >= 2 && std::isalpha(static_cast<unsigned char>(path.c_str()[0])) &&
           path.c_str()[1] == ':';
}

// Gives 3 ("C:/") for a drive prefix and 1 otherwise, also for relative paths, so it only serves
// length comparisons.
int rootLength(const String& path) { return hasDrivePrefix(path) ? 3 : 1; }

// A bare "C:" is not a root; normalize turns it into "C:/" first.
bool isRoot(const String& path) {
    if (path.length() == 1) {
        return path.c_str()[0] == '/';
    }
    return path.length() == 3 && hasDrivePrefix(path) && path.c_str()[2] == '/';
}

bool endsWithText(const String& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    // The length test keeps memcmp from reading before the start of the text.
    return static_cast<size_t>(text.length()) >= n &&
           std::memcmp(text.c_str() + text.length() - n, suffix, n) == 0;
}

}  // namespace

bool Path::isAbsolute(const String& path) {
    return !path.isEmpty() && (path.c_str()[0] == '/' || hasDrivePrefix(path));
}

String Path::normalize(const String& path) {
    if (path.isEmpty()) {
        return path;
    }
    String copy;
    const char* text = path.c_str();
    bool lastWasSeparator = false;
    // Example: "a\\b//./c/" becomes "a/b/./c/" here, since backslashes turn into "/" before runs
    // are folded.
    for (int i = 0; i < path.length(); ++i) {
        char ch = text[i] == '\\' ? '/' : text[i];
        if (ch == '/') {
            if (lastWasSeparator) {
                continue;
            }
            lastWasSeparator = true;
        } else {
            lastWasSeparator = false;
        }
        copy.append(ch);
    }
    // Only a trailing separator beyond the root goes: "/" and "C:/" keep theirs, "a/" becomes "a".
    if (copy.length() > rootLength(copy) && copy.c_str()[copy.length() - 1] == '/') {
        copy.setLength(copy.length() - 1);
    }
    String result = resolveDotSegments(copy);
    // resolveDotSegments can shrink an absolute path to nothing or to a bare drive ("/a/.." gives
    // "", "C:/a/.." gives "C:"), so the root's separator is added back here.
    if (isAbsolute(path) && result.length() < rootLength(result)) {
        result.append('/');
    }
    return result;
}

// Works from the last component backwards: everything before the last "/" is resolved recursively,
// then a "/." tail is dropped, an ordinary tail is appended, or a "/.." tail cancels the last
// component of the resolved head.
String Path::resolveDotSegments(const String& path) {
    if (isRoot(path)) {
        return path;
    }
    int i = path.lastIndexOf('/');
    if (i < 0) {
        return path;
    }
    String head = path.substring(0, i);
    String tail = path.substring(i);
    if (std::strcmp(tail.c_str(), "/.") == 0) {
        return resolveDotSegments(head);
    }
    if (std::strcmp(tail.c_str(), "/..") != 0) {
        String result = resolveDotSegments(head);
        result.append(tail);
        return result;
    }
    // d is the resolved head plus the "..", so its last separator and prefix can be checked;
    // "/a/b/.." gives d = "/a/b/.." and j = 4.
    String d = resolveDotSegments(head);
    d.append("/..");
    int j = d.lastIndexOf('/');
    int r = hasDrivePrefix(d) ? 2 : 0;
    if (j <= r) {
        // The ".." stands right after the root: nothing above it.
        return d.substring(0, j + 1);
    }
    // A ".." after an unresolved "." or ".." cannot cancel anything and is kept: "../.." stays
    // "../..", and "a/../.." gives "./..".
    const char* dt = d.c_str();
    if (std::strcmp(dt, "./..") == 0 || std::strcmp(dt, "../..") == 0 || endsWithText(d, "/./..") ||
        endsWithText(d, "/../..")) {
        return d;
    }
    // Drops the "/.." and then the last component: "/a/b/.." gives "/a/b", then "/a". A single
    // relative component cancels to ".", so "a/.." gives ".".
    String resolvedHead = d.substring(0, j);
    int k = resolvedHead.lastIndexOf('/');
    if (k >= 0) {
        return resolvedHead.substring(0, k);
    }
    return String(".");
}

String Path::absolutize(const String& path, const String& base) {
    String normalized = normalize(path);
    if (isAbsolute(normalized)) {
        return normalized;
    }
    String joined(base);
    joined.append('/');
    joined.append(normalized);
    return normalize(joined);
}

String Path::currentDirectory() {
    char buffer[4096];
    if (getcwd(buffer, sizeof(buffer)) == nullptr) {
        throw AprException(errno);
    }
    return normalize(String(buffer));
}

String Path::relativize(const String& path, const String& root) {
    String base = normalize(root);
    if (!isAbsolute(base)) {
        throw IllegalStateException("Path::relativize(): potential_root must be absolute");
    }
    String normalized = normalize(path);
    if (!isAbsolute(normalized)) {
        return normalized;
    }
    // The separator keeps "/ab" from counting as below "/a". A path equal to the root itself is
    // returned whole, since "/a" does not start with "/a/".
    if (base.c_str()[base.length() - 1] != '/') {
        base.append('/');
    }
    // Example: "/a/b/c" with root "/a" gives "b/c".
    if (normalized.startsWith(base)) {
        return normalized.substring(base.length());
    }
    return normalized;
}

String Path::fileName(const String& path) {
    String normalized = normalize(path);
    int i = normalized.lastIndexOf('/');
    // A root has no component after its separator, so "/" and "C:/" come back whole, while "/a/b"
    // gives "b".
    if (normalized.length() <= rootLength(normalized) || i < 0) {
        return normalized;
    }
    return normalized.substring(i + 1);
}

String Path::parent(const String& path) {
    String normalized = normalize(path);
    int i = normalized.lastIndexOf('/');
    if (i < 0) {
        return normalized;
    }
    // i is 0 for "/a" and for "/" itself, so the parent of "/" is "/".
    if (i == 0 || (i == 2 && hasDrivePrefix(normalized))) {
        return normalized.substring(0, i + 1);
    }
    return normalized.substring(0, i);
}

bool Path::exists(const String& path, apr_pool_t* pool) {
    apr_file_t* file = nullptr;
    // A failure of both opens, whatever its cause (a denied permission too), gives false; each
    // handle is closed at once.
    if (apr_file_open(&file, path.c_str(), APR_FOPEN_READ, APR_OS_DEFAULT, pool) == APR_SUCCESS) {
        apr_file_close(file);
        return true;
    }
    apr_dir_t* dir = nullptr;
    if (apr_dir_open(&dir, path.c_str(), pool) == APR_SUCCESS) {
        apr_dir_close(dir);
        return true;
    }
    return false;
}

namespace {

// *created tells the caller whether this call made the directory, which separates a failing
// callback status from a failing apr_dir_make.
apr_status_t createOne(const String& path, apr_fileperms_t permissions, apr_pool_t* pool,
                       Path::DirectoryCallback callback, bool useCallbackResult, bool* created) {
    *created = false;
    apr_status_t status = apr_dir_make(path.c_str(), permissions, pool);
    if (status != APR_SUCCESS) {
        return status;
    }
    *created = true;
    // mkdir applied the umask; the caller asked for exactly these bits.
    apr_file_perms_set(path.c_str(), permissions);
    if (callback != nullptr) {
        apr_status_t result = callback(path);
        if (useCallbackResult) {
            return result;
        }
    }
    return APR_SUCCESS;
}

}  // namespace

apr_status_t Path::makeDirectories(const String& path, apr_fileperms_t permissions, apr_pool_t* pool,
                                   DirectoryCallback callback, bool useCallbackResult) {
    if (path.isEmpty()) {
        return EEXIST;
    }
    // A directory below /tmp would otherwise inherit its others-write bit.
    permissions &= ~static_cast<apr_fileperms_t>(APR_FPROT_WWRITE);
    bool created = false;
    apr_status_t status = createOne(path, permissions, pool, callback, useCallbackResult, &created);
    // The directory was made: status is APR_SUCCESS or, with useCallbackResult, the callback's
    // result, returned unchanged.
    if (created) {
        return status;
    }
    // Already there, also when another process made it between the checks.
    if (APR_STATUS_IS_EEXIST(status)) {
        return APR_SUCCESS;
    }
    if (!APR_STATUS_IS_ENOENT(status)) {
        return status;
    }
    // Only ENOENT, a missing ancestor, leads upward. Example: "/a/b/c" with only "/a" present: c
    // fails with ENOENT, the recursion makes "/a/b", then c is tried again.
    String parentPath = parent(path);
    if (isRoot(parentPath)) {
        return ENOENT;
    }
    // parent gives a path without "/" back whole, and recursing on it would never end.
    if (std::strcmp(parentPath.c_str(), path.c_str()) == 0) {
        return EINVAL;
    }
    // Ancestors are created, and their callbacks run, before path; with useCallbackResult a
    // failing ancestor callback stops the creation of everything below it.
    status = makeDirectories(parentPath, permissions, pool, callback, useCallbackResult);
    if (status != APR_SUCCESS) {
        return status;
    }
    status = createOne(path, permissions, pool, callback, useCallbackResult, &created);
    if (created) {
        return status;
    }
    if (APR_STATUS_IS_EEXIST(status)) {
        return APR_SUCCESS;
    }
    return status;
}

bool Path::getPermissions(const String& path, apr_fileperms_t& out, apr_pool_t* pool) {
    if (path.isEmpty()) {
        return false;
    }
    apr_finfo_t info;
    apr_status_t status = apr_stat(&info, path.c_str(), APR_FINFO_PROT, pool);
    // APR_INCOMPLETE still counts when the protection bits were among the fields filled in.
    if (status != APR_SUCCESS && !(status == APR_INCOMPLETE && (info.valid & APR_FINFO_PROT) != 0)) {
        return false;
    }
    out = info.protection;
    return true;
}

bool Path::getPermissions(const String& path, apr_fileperms_t& out) {
    AprPool pool(nullptr, "");
    return getPermissions(path, out, pool.getPool());
}

apr_fileperms_t Path::nearestExistingPermissions(const String& path, apr_pool_t* pool) {
    String given = path;
    // The working directory is needed only for a relative path.
    String current = isAbsolute(normalize(path)) ? String() : currentDirectory();
    // a is always absolute: "b/c" with working directory "/w" becomes "/w/b/c".
    String a = absolutize(path, current);
    // Every step shortens an absolute path until it reaches its root, so this ends.
    for (;;) {
        if (a.isEmpty()) {
            return 0x777;
        }
        apr_fileperms_t permissions = 0;
        if (getPermissions(a, permissions, pool)) {
            return permissions;
        }
        // given is this round's path before absolutising, so a root passed in stops after its own
        // lookup.
        if (isRoot(given)) {
            return 0x777;
        }
        // Example: "/a/b" with only "/a" readable: "/a/b" fails, up is "/a", and its bits are
        // returned.
        String up = parent(a);
        // parent gives "/" and a drive root back unchanged, which ends the walk.
        if (std::strcmp(up.c_str(), a.c_str()) == 0) {
            return 0x777;
        }
        given = up;
        a = absolutize(up, current);
    }
}

apr_fileperms_t Path::nearestExistingPermissions(const String& path) {
    AprPool pool(nullptr, "");
    return nearestExistingPermissions(path, pool.getPool());
}

apr_fileperms_t Path::permissionsForNewEntry(const String& path, apr_pool_t* /*pool*/, bool directory) {
    return permissionsForNewEntry(path, directory);
}

apr_fileperms_t Path::permissionsForNewEntry(const String& path, bool directory) {
    // Example: nearest bits 0x644 give 0x755 for a directory and 0x644 for a file; 0x755 gives
    // 0x644 for a file.
    apr_fileperms_t p = nearestExistingPermissions(path);
    if (directory) {
        if ((p & 0x400) != 0) {
            p |= 0x100;
        }
        if ((p & 0x040) != 0) {
            p |= 0x010;
        }
        if ((p & 0x004) != 0) {
            p |= 0x001;
        }
        return p;
    }
    return p & ~static_cast<apr_fileperms_t>(0x111);
}

}  // namespace util
