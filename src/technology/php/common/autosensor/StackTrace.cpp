/*
 * Keeps a request's shadow call stack and hands the sampler thread a copy of it. The inline push
 * and pop in the header call out here only to register a method with the factory or to log. copyTo
 * is the sampler's one way in: it reads the published depth first and then only the frames below
 * it.
 */
#include "technology/php/common/autosensor/StackTrace.h"

#include "technology/php/common/autosensor/Factory.h"
#include "technology/php/common/autosensor/SnapShot.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "util/Log.h"

namespace autosensor {

// The stack keeps a pointer to the factory's generation counter, so the factory must outlive every
// stack it makes.
StackTrace::StackTrace(Factory* factory, util::Log* log, apr_int32_t tagId,
                       technology::ws::config::SnapshotRef configuration, apr_int32_t revision)
    : log_(log),
      tracing_(technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_AUTOSENSOR)),
      depth_(0),
      tagId_(tagId),
      configuration_(std::move(configuration)),
      revision_(revision),
      factory_(factory),
      generation_(&factory->generation_) {
    // Every slot starts at 0 so no frame holds an indeterminate value. Relaxed stores are enough
    // here because the factory has not yet registered the stack for sampling.
    for (uint32_t i = 0; i < MAX_FRAMES; ++i) {
        methodIds_[i].store(0, std::memory_order_relaxed);
        frameFlags_[i].store(0, std::memory_order_relaxed);
    }
}

bool StackTrace::copyTo(SnapShot& snapshot) const noexcept {
    // Acquire pairs with the release store in push and pop, so every frame below the depth read
    // here was written before that depth was published.
    const uint32_t depth = depth_.load(std::memory_order_acquire);
    if (depth == 0) {
        return false;
    }
    // A stack 1500 calls deep copies only its first 1024 frames, since deeper pushes only raise
    // the depth.
    const uint32_t count = depth < MAX_FRAMES ? depth : MAX_FRAMES;
    snapshot.frameCount = count;
    // Each copy restarts readIndex at 0, whatever an earlier copy into the same snapshot left
    // there.
    snapshot.readIndex = 0;
    for (uint32_t i = 0; i < count; ++i) {
        snapshot.methodIds[i] = methodIds_[i].load(std::memory_order_relaxed);
        snapshot.frameFlags[i] = frameFlags_[i].load(std::memory_order_relaxed);
    }
    snapshot.tagId = tagId_;
    snapshot.revision = revision_;
    return true;
}

void StackTrace::registerMethod(const char* file, const char* className, const char* method, apr_int32_t& id,
                                bool& idSet, apr_uint32_t& generation) {
    // A method the map could not take stays unset and is tried again on its next call.
    idSet = factory_->registerMethod(file, className, method, id, generation);
}

void StackTrace::logPush(const char* file, const char* className, const char* method) const {
    // The level check comes before any formatting, and null names print as empty strings.
    if (log_ != nullptr && log_->isEnabled(util::Log::FINER)) {
        log_->log(util::Log::FINER, "pushing(%d): %s %s::%s", static_cast<int>(depth_.load(std::memory_order_relaxed)),
                  file != nullptr ? file : "", className != nullptr ? className : "", method != nullptr ? method : "");
    }
}

void StackTrace::logPop() const {
    if (log_ != nullptr && log_->isEnabled(util::Log::FINER)) {
        // This runs before pop checks the depth, so an unbalanced pop at depth 0 logs -1.
        log_->log(util::Log::FINER, "pop(%d)", static_cast<int>(depth_.load(std::memory_order_relaxed)) - 1);
    }
}

}  // namespace autosensor
