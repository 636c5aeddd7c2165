#include "util/AprFile.h"

#include <apr_strings.h>

#include <new>

#include "util/AprPool.h"
#include "util/Exceptions.h"

namespace util {

AprFile::~AprFile() { close(); }

apr_status_t AprFile::open(const char* path, apr_int32_t flags, apr_fileperms_t permissions, apr_pool_t* pool) {
    close();
    apr_file_t* file = nullptr;
    apr_status_t status = apr_file_open(&file, path, flags, permissions, pool);
    if (status == APR_SUCCESS) {
        file_ = file;
    }
    return status;
}

apr_status_t AprFile::close() noexcept {
    if (file_ == nullptr) {
        return APR_SUCCESS;
    }
    apr_status_t status = apr_file_close(file_);
    file_ = nullptr;
    return status;
}

void setFilePermissions(const char* path, apr_fileperms_t permissions) {
    (void)apr_file_perms_set(path, permissions);
}

void renameFile(const char* from, const char* to, apr_pool_t* pool) {
    AprException::throwOnError(apr_file_rename(from, to, pool));
}

apr_size_t writeFileAtomically(const char* path, const void* data, apr_size_t length, apr_pool_t* pool,
                               apr_fileperms_t permissions) {
    // A child pool keeps the temporary name and handle from piling up in a long-lived pool.
    AprPool scratch(pool, String());
    char* temporary = apr_pstrcat(scratch.getPool(), path, "XXXXXX", static_cast<char*>(nullptr));
    apr_file_t* file = nullptr;
    AprException::throwOnError(apr_file_mktemp(
        &file, temporary, APR_FOPEN_WRITE | APR_FOPEN_CREATE | APR_FOPEN_EXCL, scratch.getPool()));

    apr_size_t written = 0;
    if (length != 0) {
        apr_status_t status = apr_file_write_full(file, data, length, &written);
        if (status != APR_SUCCESS) {
            (void)apr_file_close(file);
            (void)apr_file_remove(temporary, scratch.getPool());
            throw AprException(status);
        }
    }
    (void)apr_file_close(file);

    try {
        renameFile(temporary, path, scratch.getPool());
    } catch (...) {
        // Leave no half-finished file behind for the next writer to trip over.
        (void)apr_file_remove(temporary, scratch.getPool());
        throw;
    }
    setFilePermissions(path, permissions);
    return written;
}

namespace {

// Sizes the result through resize (which answers the buffer to read into) and reads the whole
// file into it.
template <typename Resize>
void readWholeFile(const char* path, Resize resize) {
    AprPool pool(nullptr, String());
    apr_finfo_t info;
    apr_status_t status = apr_stat(&info, path, APR_FINFO_SIZE, pool.getPool());
    if (status != APR_SUCCESS && !(status == APR_INCOMPLETE && (info.valid & APR_FINFO_SIZE) != 0)) {
        throw AprException(status);
    }
    AprFile file;
    AprException::throwOnError(file.open(path, APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, pool.getPool()));
    if (info.size < 0 || info.size > 0x7fffffff) {
        throw std::bad_alloc();
    }
    const apr_size_t size = static_cast<apr_size_t>(info.size);
    void* buffer = resize(size);
    if (size > 0) {
        AprException::throwOnError(apr_file_read_full(file.getHandle(), buffer, size, nullptr));
    }
    file.close();
}

}  // namespace

Bin readFileToBin(const char* path) {
    Bin result;
    readWholeFile(path, [&result](apr_size_t size) -> void* {
        result.setLength(static_cast<unsigned>(size));
        return result.getData();
    });
    return result;
}

String readFileToString(const char* path) {
    String result;
    readWholeFile(path, [&result](apr_size_t size) -> void* {
        result.setLength(static_cast<int>(size));
        return result.getBuffer();
    });
    return result;
}

}  // namespace util
