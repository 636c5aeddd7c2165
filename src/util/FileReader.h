#ifndef BX_UTIL_FILEREADER_H
#define BX_UTIL_FILEREADER_H

#include <cstddef>
#include <cstdint>

#include "util/AprFile.h"
#include "util/AprPool.h"
#include "util/Bin.h"
#include "util/String.h"

namespace util {

class Log;

// Reads one file, whole or in part, through APR. Every lookup under /proc and /sys goes
// through it. Never throws for file trouble: failures answer false and, when the reader is
// verbose, leave a debug line in the log.
class FileReader {
public:
    FileReader(Log* log, bool verbose);
    // Opens the path at once; isOpen() tells whether that worked.
    FileReader(const String& path, Log* log, bool verbose);
    ~FileReader();

    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Closes any open file first. An empty path fails.
    bool open(const String& path);
    void close() noexcept;

    // Up to *size bytes at offset with a single read; *size becomes the count read.
    bool read(void* buffer, size_t* size, int64_t offset);
    // Empties the blob, then appends the file from offset in 4096-byte chunks up to the end,
    // or at most max bytes when max is not 0. True when the blob is not empty.
    bool readInto(Bin& blob, size_t max, int64_t offset);
    // readInto, every NUL but a final one replaced by nulReplacement, cut at the first
    // remaining NUL and trimmed. True when the text is not empty.
    bool readString(String& out, char nulReplacement, size_t max, int64_t offset);

    bool isOpen() const noexcept { return file_.isOpen(); }
    const String& getPath() const noexcept { return path_; }

    static constexpr size_t CHUNK_SIZE = 4096;

private:
    bool seek(int64_t offset);
    void debug(const char* format, ...);

    bool verbose_;
    Log* log_;
    AprPool pool_;
    AprFile file_;
    String path_;
};

}  // namespace util

#endif
