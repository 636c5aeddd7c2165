/*
 * Maps a file into memory shared between processes, creating the file when absent. attachOrCreate
 * first drops any earlier mapping. It opens the file, or creates it exclusively, without following
 * links. It checks that the file is regular, sets its permission bits only when this process owns
 * it, grows it to the requested size when new or shorter, and maps size bytes read-write. Every
 * failure after the open goes through fail, which unmaps and closes. detach also runs in the
 * destructor, so one object can be attached to another path later.
 */
#include "util/SharedMemory.h"

#include <apr_errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "util/AprPool.h"
#include "util/Log.h"

namespace util {

namespace {

// Called after attachOrCreate decides whether the file exists and before it opens it; null means
// no call. Acquire pairs with the release in the setter, so a hook installed on another thread is
// seen.
std::atomic<detail::SharedMemoryExistenceHook> existenceHook{nullptr};

void afterExistenceTest(const char* path, bool exists) {
    if (detail::SharedMemoryExistenceHook hook = existenceHook.load(std::memory_order_acquire)) {
        hook(path, exists);
    }
}

// Converts an errno value into APR's message text through APR's OS-error offset.
String systemErrorText(int error) {
    return aprErrorString(APR_FROM_OS_ERROR(error));
}

}  // namespace

void detail::setSharedMemoryExistenceHook(SharedMemoryExistenceHook hook) noexcept {
    existenceHook.store(hook, std::memory_order_release);
}

SharedMemory::SharedMemory(Log* log) : log_(log), fd_(-1), address_(nullptr), length_(0) {}

SharedMemory::~SharedMemory() {
    detach();
}

// Releases the mapping and then the descriptor, and resets every field, so it does nothing harmful
// on an object never attached or already detached.
void SharedMemory::detach() noexcept {
    if (address_ != nullptr) {
        munmap(address_, static_cast<size_t>(length_));
        address_ = nullptr;
    }
    if (fd_ != -1) {
        close(fd_);
        fd_ = -1;
    }
    length_ = 0;
}

// Lets the failures after the open release the descriptor and return false in one statement.
bool SharedMemory::fail() noexcept {
    detach();
    return false;
}

bool SharedMemory::attachOrCreate(const String& path, uint64_t size, unsigned int mode) {
    detach();
    path_ = path;
    // name points into path_, which stays unchanged for the rest of the call.
    const char* name = path_.c_str();
    // 0 selects DEFAULT_MODE; any mode is compared with the file's low nine permission bits only.
    if (mode == 0) {
        mode = DEFAULT_MODE;
    }

    // The path itself is never followed: a link planted there must not redirect the mapping,
    // the growth or the permission change to some other file.
    const int openFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    struct stat info;
    bool mustGrow = false;
    // lstat sees a link at the path as a link, and it is refused below as not a regular file. Any
    // error other than a missing file, such as EACCES, fails without creating.
    if (lstat(name, &info) != 0) {
        int error = errno;
        if (error != ENOENT) {
            if (log_ != nullptr) {
                log_->log(Log::WARNING, "SharedMemory::attachOrCreate: Could not access file %s: %s", name,
                          systemErrorText(error).c_str());
            }
            return false;
        }
        afterExistenceTest(name, false);
        // Exclusive: of processes that all found the file missing, exactly one creates it.
        // No permission bits yet; they are set below, independent of the umask.
        fd_ = open(name, openFlags | O_CREAT | O_EXCL, 0);
        // When another process creates the file between the lstat and this open, O_EXCL fails and
        // this call returns false instead of attaching.
        if (fd_ == -1) {
            if (log_ != nullptr) {
                log_->log(Log::WARNING, "SharedMemory::attachOrCreate: Could not create file %s", name);
            }
            return false;
        }
        // A freshly created file has length 0 and must be extended to size.
        mustGrow = true;
    } else {
        if (!S_ISREG(info.st_mode)) {
            if (log_ != nullptr) {
                log_->log(Log::WARNING,
                          "SharedMemory::attachOrCreate: File %s already exists and is not a regular file.", name);
            }
            return false;
        }
        afterExistenceTest(name, true);
        fd_ = open(name, openFlags);
        if (fd_ == -1) {
            if (log_ != nullptr) {
                log_->log(Log::WARNING, "SharedMemory::attachOrCreate: Could not open already existing file");
            }
            return false;
        }
    }

    // What counts is the file actually opened, not the one seen a moment earlier.
    if (fstat(fd_, &info) != 0) {
        if (log_ != nullptr) {
            log_->log(Log::WARNING, "SharedMemory::attachOrCreate: Could not stat %s", name);
        }
        return fail();
    }
    if (!S_ISREG(info.st_mode)) {
        if (log_ != nullptr) {
            log_->log(Log::WARNING, "SharedMemory::attachOrCreate: File %s already exists and is not a regular file.",
                      name);
        }
        return fail();
    }
    // Example: a 4096-byte file with size 8192 is grown to 8192; a 16384-byte file is kept as it
    // is and only its first 8192 bytes are mapped.
    if (!mustGrow && static_cast<uint64_t>(info.st_size) < size) {
        if (log_ != nullptr) {
            log_->log(Log::FINE,
                      "SharedMemory::attachOrCreate: The size of %s is %lu, which does not match the current "
                      "configuration size %lu",
                      name, static_cast<unsigned long>(info.st_size), static_cast<unsigned long>(size));
        }
        mustGrow = true;
    }

    // Example: st_mode 0100644 masked with 0777 gives 0644; with mode 0600 they differ, so fchmod
    // runs if this effective user owns the file.
    const unsigned int current = static_cast<unsigned int>(info.st_mode) & 0777u;
    if (current != mode) {
        if (info.st_uid != geteuid()) {
            // Loosening (or tightening) another user's file is not this process's call, even
            // where the system would allow it.
            if (log_ != nullptr) {
                log_->log(Log::WARNING,
                          "SharedMemory::attachOrCreate: %s belongs to user %lu; its permissions 0%o are not "
                          "changed to 0%o",
                          name, static_cast<unsigned long>(info.st_uid), current, mode);
            }
            return fail();
        }
        // A failed fchmod is only logged; the attach goes on with the file's current permissions.
        if (fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
            int error = errno;
            if (log_ != nullptr) {
                log_->log(Log::WARNING,
                          "SharedMemory::attachOrCreate: Could not change the file access permissions of %s to "
                          "0%o: %s",
                          name, mode, systemErrorText(error).c_str());
            }
        }
    }

    // Extending with ftruncate makes the new bytes read as zero, so a fresh region starts zeroed.
    if (mustGrow && ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (log_ != nullptr) {
            log_->log(Log::WARNING, "SharedMemory::attachOrCreate: Could not truncate file to desired length");
        }
        return fail();
    }

    // The mapped length is size, not the file's length, and detach unmaps exactly length_; the
    // descriptor stays open in fd_ until detach.
    void* address = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (address == MAP_FAILED) {
        int error = errno;
        if (log_ != nullptr) {
            log_->log(Log::WARNING, "SharedMemory::attachOrCreate: Could not mmap %lu bytes: %s",
                      static_cast<unsigned long>(size), systemErrorText(error).c_str());
        }
        return fail();
    }
    address_ = address;
    length_ = size;
    return true;
}

}  // namespace util
