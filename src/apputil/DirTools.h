#ifndef BX_APPUTIL_DIRTOOLS_H
#define BX_APPUTIL_DIRTOOLS_H

#include <apr_errno.h>
#include <apr_pools.h>

#include <cstddef>

#include "util/String.h"

namespace util {
class Log;
}

namespace apputil {

// Directory and copy operations of the launchers. The copy counters add up over the calls of
// one instance.
class DirTools {
public:
    // Status of a copy whose target directory could not be made.
    static constexpr apr_status_t MAKE_DIRECTORY_FAILED = 20008;

    explicit DirTools(util::Log* log = nullptr);
    ~DirTools();
    DirTools(const DirTools&) = delete;
    DirTools& operator=(const DirTools&) = delete;

    static bool changeDirectory(const char* path);
    // Removes the path and, for a directory, everything below it. Symbolic links are removed
    // themselves, never followed. True when anything failed (false on full success).
    static bool removeTree(const char* path);
    // The path with every missing parent; nothing for a null or empty path.
    apr_status_t makeDirectories(const char* path);
    static bool homeDirectory(char* buffer, size_t size);
    static util::String currentDirectory();
    static bool exists(const char* path);

    apr_status_t copyFile(const char* from, const char* to);
    // Entries whose names begin with "." are left out; stops at the first failure.
    apr_status_t copyTree(const char* from, const char* to);
    // Makes the target's directory, then copies the file.
    apr_status_t copyFileInto(const char* from, const char* to);

    int getCopiedDirectories() const { return directories_; }
    int getCopiedFiles() const { return files_; }
    int getDeepestLevel() const { return deepest_; }

private:
    apr_status_t copyTree(const util::String& from, const util::String& to, int level);

    util::Log* log_;
    apr_pool_t* pool_;
    int directories_;
    int files_;
    int deepest_;
};

}  // namespace apputil

#endif
