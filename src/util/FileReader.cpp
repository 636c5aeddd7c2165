/*
 * Reads one file through APR, with the file held in the reader's own pool. open records the path
 * only for the file it tries. Every read first seeks to an absolute offset, and readString builds
 * on readInto. Trouble answers false and, when verbose with a log, leaves a debug line.
 */
#include "util/FileReader.h"

#include <apr_file_io.h>

#include <cstdarg>
#include <cstring>

#include "util/Log.h"

namespace util {

FileReader::FileReader(Log* log, bool verbose) : verbose_(verbose), log_(log), pool_(nullptr, String()) {}

FileReader::FileReader(const String& path, Log* log, bool verbose)
    : verbose_(verbose), log_(log), pool_(nullptr, String()) {
    open(path);
}

FileReader::~FileReader() { close(); }

void FileReader::debug(const char* format, ...) {
    // Nothing is formatted unless the reader is verbose and has a log.
    if (!verbose_ || log_ == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    log_->vlog(Log::DEBUG, format, args);
    va_end(args);
}

bool FileReader::open(const String& path) {
    // Starts from a closed reader, so a failed open keeps neither the old file nor its path.
    close();
    if (path.isEmpty()) {
        debug("Invalid file path (empty)!");
        return false;
    }
    path_ = path;
    apr_status_t status = file_.open(path.c_str(), APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, pool_.getPool());
    if (status != APR_SUCCESS) {
        debug("Failed to open file '%s': %s", path.c_str(), aprErrorStringWithCode(status).c_str());
        // Clears path_ again, so getPath is empty after a failed open.
        close();
    }
    return file_.isOpen();
}

void FileReader::close() noexcept {
    path_.clear();
    file_.close();
}

bool FileReader::seek(int64_t offset) {
    if (!file_.isOpen()) {
        debug("FileReader for file '%s' not successfully initialized !", path_.c_str());
        return false;
    }
    apr_off_t position = static_cast<apr_off_t>(offset);
    // APR_SET counts the offset from the file start, so each read is independent of earlier ones.
    apr_status_t status = apr_file_seek(file_.getHandle(), APR_SET, &position);
    if (status != APR_SUCCESS) {
        // APR hands the system's error number through for a failed seek.
        debug("Failed to seek offset 0x%lx in file '%s': %s (%d)", static_cast<unsigned long>(offset), path_.c_str(),
              std::strerror(static_cast<int>(status)), static_cast<int>(status));
        return false;
    }
    return true;
}

bool FileReader::read(void* buffer, size_t* size, int64_t offset) {
    if (!seek(offset)) {
        return false;
    }
    apr_size_t count = *size;
    apr_status_t status = apr_file_read(file_.getHandle(), buffer, &count);
    if (status != APR_SUCCESS) {
        debug("Failed to read %u bytes from file '%s' at offset %ld!", static_cast<unsigned>(*size), path_.c_str(),
              static_cast<long>(offset));
        *size = count;
        return false;
    }
    *size = count;
    return true;
}

bool FileReader::readInto(Bin& blob, size_t max, int64_t offset) {
    blob.clear();
    if (!seek(offset)) {
        return false;
    }
    unsigned char chunk[CHUNK_SIZE];
    size_t total = 0;
    for (;;) {
        apr_size_t count = sizeof(chunk);
        if (apr_file_read(file_.getHandle(), chunk, &count) != APR_SUCCESS) {
            break;  // end of file included
        }
        // Caps the last chunk to what max leaves: with max 5000 the second 4096-byte chunk is cut
        // to 904 bytes and the loop stops.
        if (max != 0 && count > max - total) {
            count = max - total;
        }
        blob.append(chunk, static_cast<unsigned>(count));
        total += count;
        if (max != 0 && total >= max) {
            break;
        }
    }
    return !blob.isEmpty();
}

bool FileReader::readString(String& out, char nulReplacement, size_t max, int64_t offset) {
    out.clear();
    Bin blob;
    // Its result is not needed: an empty blob means failure either way.
    readInto(blob, max, offset);
    uint32_t length = blob.getLength();
    if (length == 0) {
        return false;
    }
    char* data = reinterpret_cast<char*>(blob.getData());
    // A final NUL is the terminator many /proc files carry; every other one separates texts.
    for (uint32_t i = 0; i + 1 < length; ++i) {
        if (data[i] == '\0') {
            data[i] = nulReplacement;
        }
    }
    uint32_t textLength = length;
    // The text ends at the first NUL still present, which is the final one unless nulReplacement
    // is itself NUL.
    const void* nul = std::memchr(data, '\0', length);
    if (nul != nullptr) {
        textLength = static_cast<uint32_t>(static_cast<const char*>(nul) - data);
    }
    out = String(data, static_cast<int>(textLength));
    // An all-blank text trims to empty and answers false.
    out.trim();
    return !out.isEmpty();
}

}  // namespace util
