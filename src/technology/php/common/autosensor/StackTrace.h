#ifndef BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_STACKTRACE_H
#define BX_TECHNOLOGY_PHP_COMMON_AUTOSENSOR_STACKTRACE_H

#include <apr.h>

#include <atomic>
#include <cstdint>

#include "technology/ws/config/SnapshotRef.h"

namespace util {
class Log;
}  // namespace util

namespace autosensor {

class Factory;
struct SnapShot;

// The shadow call stack of one monitored request: the executor hook pushes and pops a method id
// on every PHP call while the sampler thread copies the frames at its own pace. Only the
// request's thread writes; the sampler reads depth and frames through atomics, so a frame that
// changes under the copy yields the old or the new id, never a torn or undefined read.
// Frames beyond MAX_FRAMES are counted but not stored.
class StackTrace {
public:
    static constexpr uint32_t MAX_FRAMES = 1024;

    // Made by Factory::createStackTrace, which registers it for sampling.
    StackTrace(Factory* factory, util::Log* log, apr_int32_t tagId,
               technology::ws::config::SnapshotRef configuration, apr_int32_t revision);
    StackTrace(const StackTrace&) = delete;
    StackTrace& operator=(const StackTrace&) = delete;

    // One frame. id, idSet and generation belong to the caller's per-function record: the
    // method is hashed and registered with the factory the first time the record is seen, and
    // again whenever the factory has emptied its method map since (generation differs).
    void push(const char* file, const char* className, const char* method, uint8_t frameFlag, apr_int32_t& id,
              bool& idSet, apr_uint32_t& generation) {
        if (tracing_) {
            logPush(file, className, method);
        }
        if (!idSet || generation != generation_->load(std::memory_order_relaxed)) {
            registerMethod(file, className, method, id, idSet, generation);
        }
        const uint32_t depth = depth_.load(std::memory_order_relaxed);
        if (depth < MAX_FRAMES) {
            methodIds_[depth].store(id, std::memory_order_relaxed);
            frameFlags_[depth].store(frameFlag, std::memory_order_relaxed);
        }
        // Release: a sampler that sees the new depth sees the frame written before it.
        depth_.store(depth + 1, std::memory_order_release);
    }

    void pop() {
        if (tracing_) {
            logPop();
        }
        const uint32_t depth = depth_.load(std::memory_order_relaxed);
        // An unbalanced pop never wraps the depth to four billion frames.
        if (depth > 0) {
            depth_.store(depth - 1, std::memory_order_release);
        }
    }

    uint32_t getDepth() const noexcept { return depth_.load(std::memory_order_acquire); }
    apr_int32_t getTagId() const noexcept { return tagId_; }
    apr_int32_t getRevision() const noexcept { return revision_; }
    const technology::ws::config::SnapshotRef& getConfiguration() const noexcept { return configuration_; }

    // Copies the frames into snapshot (sampler thread); false when the stack is empty.
    bool copyTo(SnapShot& snapshot) const noexcept;

    // Drops the configuration reference (before the stack is deleted).
    void releaseConfiguration() noexcept { configuration_.release(); }

private:
    void registerMethod(const char* file, const char* className, const char* method, apr_int32_t& id, bool& idSet,
                        apr_uint32_t& generation);
    void logPush(const char* file, const char* className, const char* method) const;
    void logPop() const;

    util::Log* log_;
    // The debug flag comes from the ini file read before the core exists: looked up once per
    // stack, not on every call.
    bool tracing_;
    std::atomic<uint32_t> depth_;
    std::atomic<apr_int32_t> methodIds_[MAX_FRAMES];
    std::atomic<uint8_t> frameFlags_[MAX_FRAMES];
    apr_int32_t tagId_;
    technology::ws::config::SnapshotRef configuration_;
    apr_int32_t revision_;
    Factory* factory_;
    const std::atomic<apr_uint32_t>* generation_;
};

}  // namespace autosensor

#endif
