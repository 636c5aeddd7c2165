#include "util/ForkableLog.h"

#include <apr_atomic.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>

#include "util/AutoLock.h"
#include "util/Exceptions.h"
#include "util/InterprocessMutex.h"

namespace util {

// The layout every process of the family reads; it must not change.
struct ForkableLog::RotationBlock {
    volatile apr_uint32_t counters[FILE_COUNT];  // bytes written into each file by all processes
    volatile apr_uint32_t index;                 // the file all processes write
    alignas(8) unsigned char mutex[InterprocessMutex::SIZE];
};

ForkableLog::ForkableLog(apr_pool_t* parent)
    : AgentLog(parent),
      shmPool_(nullptr, "AprShm"),
      shm_(nullptr),
      block_(nullptr),
      warned_(false),
      failed_(false),
      creatorPid_(getpid()) {
    static_assert(sizeof(RotationBlock) == BLOCK_SIZE, "72-byte rotation block");
    static_assert(offsetof(RotationBlock, index) == 20, "index at 20");
    static_assert(offsetof(RotationBlock, mutex) == 24, "mutex at 24");
    AprException::throwOnError(apr_shm_create(&shm_, BLOCK_SIZE, nullptr, shmPool_.getPool()));
    void* base = apr_shm_baseaddr_get(shm_);
    if (base != nullptr) {
        RotationBlock* block = static_cast<RotationBlock*>(base);
        for (int i = 0; i < FILE_COUNT; ++i) {
            apr_atomic_set32(&block->counters[i], 0);
        }
        apr_atomic_set32(&block->index, 0);
        try {
            new (block->mutex) InterprocessMutex();
        } catch (...) {
            apr_shm_destroy(shm_);
            throw;
        }
        block_ = block;
    }
}

ForkableLog::~ForkableLog() {
    if (block_ != nullptr) {
        // Only the creating process really destroys the mutex.
        blockMutex()->~InterprocessMutex();
        block_ = nullptr;
    }
    if (shm_ != nullptr) {
        apr_shm_destroy(shm_);
        shm_ = nullptr;
    }
}

InterprocessMutex* ForkableLog::blockMutex() const noexcept {
    return reinterpret_cast<InterprocessMutex*>(block_->mutex);
}

uint32_t ForkableLog::getSharedIndex() const noexcept {
    return block_ != nullptr ? apr_atomic_read32(&block_->index) : 0;
}

uint32_t ForkableLog::getSharedCounter(int index) const noexcept {
    if (block_ == nullptr || index < 0 || index >= FILE_COUNT) {
        return 0;
    }
    return apr_atomic_read32(&block_->counters[index]);
}

void ForkableLog::addBytesWritten(uint32_t n) {
    if (block_ != nullptr) {
        apr_atomic_add32(&block_->counters[getFileIndex()], n);
    }
}

void ForkableLog::fileWasSet() {
    // Workers forked from here on inherit the open stream instead of each opening (and
    // emptying) the first file on their own.
    if (currentFile() == nullptr) {
        checkFile();
    }
}

void ForkableLog::openSharedFile(const char* mode) {
    closeCurrentFile();
    if (openFile(mode) == APR_SUCCESS) {
        std::setvbuf(currentFile(), nullptr, _IOLBF, 8192);
        // "w+" does not append: every process's line must land at the current end.
        int fd = fileno(currentFile());
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_APPEND) == 0) {
            fcntl(fd, F_SETFL, flags | O_APPEND);
        }
    } else {
        failed_ = true;  // before logging: the message comes back through checkFile
        log(WARNING, "Unable to open next log file");
    }
}

void ForkableLog::checkFile() {
    if (basePath().isEmpty() || failed_ || block_ == nullptr) {
        return;
    }
    if (currentFile() == nullptr) {
        if (getpid() == creatorPid_ && isFirstOpenPending()) {
            clearFirstOpenPending();
            openSharedFile("w+");
        } else {
            // Other processes may be writing the current file: join it, never empty it.
            clearFirstOpenPending();
            setFileIndex(static_cast<int>(apr_atomic_read32(&block_->index)));
            openSharedFile("a");
        }
        if (currentFile() == nullptr) {
            return;
        }
    }

    uint32_t maxSize = static_cast<uint32_t>(getMaxFileSize());
    int own = getFileIndex();
    if (apr_atomic_read32(&block_->index) == static_cast<uint32_t>(own) &&
        apr_atomic_read32(&block_->counters[own]) < maxSize) {
        return;
    }

    try {
        AutoLock<InterprocessMutex> guard(blockMutex());
        uint32_t shared = apr_atomic_read32(&block_->index);
        if (shared != static_cast<uint32_t>(getFileIndex())) {
            setFileIndex(static_cast<int>(shared));
            openSharedFile("a");
        }
        int current = getFileIndex();
        if (!failed_ && apr_atomic_read32(&block_->counters[current]) >= maxSize) {
            int next = current + 1 >= FILE_COUNT ? 1 : current + 1;
            setFileIndex(next);
            openSharedFile("w+");
            apr_atomic_set32(&block_->counters[next], 0);
            apr_atomic_set32(&block_->index, static_cast<apr_uint32_t>(next));
        }
    } catch (const std::exception& e) {
        if (!warned_) {
            warned_ = true;  // before logging: the message comes back through checkFile
            log(WARNING, "Unable to rotate log file: %s (suppressing this warning)", e.what());
        }
    }
}

}  // namespace util
