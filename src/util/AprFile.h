#ifndef BX_UTIL_APRFILE_H
#define BX_UTIL_APRFILE_H

#include <apr_errno.h>
#include <apr_file_io.h>
#include <apr_pools.h>

#include "util/Bin.h"
#include "util/String.h"

namespace util {

// One APR file handle or none; the handle lives in the pool given to open.
class AprFile {
public:
    AprFile() noexcept : file_(nullptr) {}
    virtual ~AprFile();

    AprFile(const AprFile&) = delete;
    AprFile& operator=(const AprFile&) = delete;

    // A handle already held is closed first.
    apr_status_t open(const char* path, apr_int32_t flags, apr_fileperms_t permissions, apr_pool_t* pool);
    // Closes when a handle is held (else 0) and forgets the handle.
    apr_status_t close() noexcept;

    apr_file_t* getHandle() const noexcept { return file_; }
    bool isOpen() const noexcept { return file_ != nullptr; }

private:
    apr_file_t* file_;
};

// Sets APR permission bits on path; the result is ignored.
void setFilePermissions(const char* path, apr_fileperms_t permissions);

// Renames through APR; failure raises AprException.
void renameFile(const char* from, const char* to, apr_pool_t* pool);

// Writes the bytes to a unique temporary file beside path (path + "XXXXXX"), renames it onto
// path and sets the permissions, so readers see the old file or the whole new one. Answers the
// number of bytes written. Failures raise AprException; the temporary file is removed first.
apr_size_t writeFileAtomically(const char* path, const void* data, apr_size_t length, apr_pool_t* pool,
                               apr_fileperms_t permissions);

// The whole file. Failures of APR raise AprException (a missing file with APR's not-found
// status); a file above 2147483647 bytes raises std::bad_alloc.
Bin readFileToBin(const char* path);
String readFileToString(const char* path);

}  // namespace util

#endif
