#ifndef BX_UTIL_FORKABLELOG_H
#define BX_UTIL_FORKABLELOG_H

#include <apr_pools.h>
#include <apr_shm.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "util/AgentLog.h"
#include "util/AprPool.h"

namespace util {

class InterprocessMutex;

// A log shared by a process and the workers it forks afterwards. The byte count of each of the
// five files and the index of the file in use live in a 72-byte block of anonymous shared
// memory, so all processes rotate once, together, at the same total size: the first one that
// finds the current file full (under the block's process-shared mutex) empties the next file
// and publishes its index; the others notice the new index at their next line and append to
// that file. Every stream has the append flag, so lines of different processes interleave whole.
//
// The creating process opens the first file as soon as the file is set, before any worker is
// forked; every other opening by a process that is not rotating appends, so no process ever
// empties a file that another one is writing.
class ForkableLog : public AgentLog {
public:
    // Throws AprException when the shared block cannot be created.
    explicit ForkableLog(apr_pool_t* parent = nullptr);
    ~ForkableLog() override;

    // Adds n to the shared counter of this process's current file.
    void addBytesWritten(uint32_t n) override;
    // Opens, follows and performs the shared rotation.
    void checkFile() override;

    // The shared state as every process sees it.
    uint32_t getSharedIndex() const noexcept;
    uint32_t getSharedCounter(int index) const noexcept;
    // Opening a file failed; the log no longer opens or rotates files.
    bool hasFailed() const noexcept { return failed_; }

    static constexpr size_t BLOCK_SIZE = 72;

protected:
    void fileWasSet() override;
    // The process-shared mutex that guards rotation (inside the shared block).
    InterprocessMutex* blockMutex() const noexcept;

private:
    struct RotationBlock;

    // Reopens the file of the current index for every process to append to; "w+" empties it.
    void openSharedFile(const char* mode);

    AprPool shmPool_;
    apr_shm_t* shm_;
    RotationBlock* block_;
    bool warned_;
    bool failed_;
    pid_t creatorPid_;
};

}  // namespace util

#endif
