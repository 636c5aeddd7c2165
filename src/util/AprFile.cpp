#include "util/AprFile.h"

#include <apr_portable.h>
#include <apr_strings.h>
#include <sys/stat.h>

#include <new>

#include "util/AprPool.h"
#include "util/Exceptions.h"

namespace util {

namespace {

// APR permission bits as the mode bits of the system.
mode_t unixMode(apr_fileperms_t permissions) {
    static const struct {
        apr_fileperms_t apr;
        mode_t mode;
    } BITS[] = {
        {APR_FPROT_USETID, S_ISUID}, {APR_FPROT_UREAD, S_IRUSR},  {APR_FPROT_UWRITE, S_IWUSR},
        {APR_FPROT_UEXECUTE, S_IXUSR}, {APR_FPROT_GSETID, S_ISGID}, {APR_FPROT_GREAD, S_IRGRP},
        {APR_FPROT_GWRITE, S_IWGRP}, {APR_FPROT_GEXECUTE, S_IXGRP}, {APR_FPROT_WSTICKY, S_ISVTX},
        {APR_FPROT_WREAD, S_IROTH},  {APR_FPROT_WWRITE, S_IWOTH},  {APR_FPROT_WEXECUTE, S_IXOTH},
    };
    mode_t mode = 0;
    for (const auto& bit : BITS) {
        if ((permissions & bit.apr) != 0) {
            mode |= bit.mode;
        }
    }
    return mode;
}

}  // namespace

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

    // Whatever goes wrong before the rename, the temporary file does not stay behind.
    const auto discard = [&file, &temporary, &scratch](apr_status_t status) {
        (void)apr_file_close(file);
        (void)apr_file_remove(temporary, scratch.getPool());
        throw AprException(status);
    };
    apr_size_t written = 0;
    if (length != 0) {
        apr_status_t status = apr_file_write_full(file, data, length, &written);
        if (status != APR_SUCCESS) {
            discard(status);
        }
    }
    // The mode goes on the open file before it takes the name: set by path after the rename, it
    // would land on whatever the name has come to stand for in the meantime. Should it fail, the
    // file keeps the temporary file's owner-only mode.
    apr_os_file_t descriptor = -1;
    if (apr_os_file_get(&descriptor, file) == APR_SUCCESS) {
        (void)fchmod(descriptor, unixMode(permissions));
    }
    (void)apr_file_close(file);

    try {
        renameFile(temporary, path, scratch.getPool());
    } catch (...) {
        // Leave no half-finished file behind for the next writer to trip over.
        (void)apr_file_remove(temporary, scratch.getPool());
        throw;
    }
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
