#ifndef BX_UTIL_SHAREDMEMORY_H
#define BX_UTIL_SHAREDMEMORY_H

#include <cstdint>

#include "util/String.h"

namespace util {

class Log;

// The file every agent process on a host maps to share the live configuration. Attaching
// creates the file when it is missing (exclusively, so one process wins), grows it to the
// requested size (a larger file is kept as it is), gives it the configured permissions and maps
// it shared and writable. The contents are someone else's business.
//
// The path is opened without following a symbolic link and must be a regular file. Length and
// permissions are changed through the open descriptor, never through the path. A file owned by
// another user whose permissions differ from the configured ones is left alone and not attached:
// the caller then works on private data.
//
// No lock: one object is attached and detached by the thread that owns it.
class SharedMemory {
public:
    static constexpr unsigned int DEFAULT_MODE = 0666;

    // log may be null; it is not owned.
    explicit SharedMemory(Log* log);
    virtual ~SharedMemory();

    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Maps size bytes of the file at path; mode holds Unix permission bits (0: 0666). False,
    // with a warning in the log, when the file cannot be created, opened, grown or mapped.
    // An earlier attachment of this object is detached first.
    bool attachOrCreate(const String& path, uint64_t size, unsigned int mode);
    void detach() noexcept;

    void* getAddress() const noexcept { return address_; }
    uint64_t getLength() const noexcept { return length_; }
    const String& getPath() const noexcept { return path_; }
    int getFileDescriptor() const noexcept { return fd_; }

private:
    bool fail() noexcept;

    Log* log_;
    String path_;
    int fd_;
    void* address_;
    uint64_t length_;
};

namespace detail {
// Seam for tests: called right after the existence test (exists: whether it found a file) and
// before the file is created or opened, so that processes can be lined up at that point or the
// path swapped under the attach. Null removes it.
using SharedMemoryExistenceHook = void (*)(const char* path, bool exists);
void setSharedMemoryExistenceHook(SharedMemoryExistenceHook hook) noexcept;
}  // namespace detail
}  // namespace util

#endif
