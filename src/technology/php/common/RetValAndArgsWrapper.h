#ifndef BX_TECHNOLOGY_PHP_COMMON_RETVALANDARGSWRAPPER_H
#define BX_TECHNOLOGY_PHP_COMMON_RETVALANDARGSWRAPPER_H

#include <apr.h>

#include <cstdint>
#include <memory>

#include "util/Factory.h"
#include "util/Pool.h"

// One pooled text buffer for a captured value the agent builds itself (an array, object or
// resource text): room for the maximum value length and a terminating zero.
class RetValAndArgsWrapper {
public:
    explicit RetValAndArgsWrapper(apr_int32_t maxValueLength);
    char* getBuffer() { return buffer_.get(); }
    size_t getSize() const { return size_; }

private:
    size_t size_;
    std::unique_ptr<char[]> buffer_;
};

// Makes buffers of the current maximum value length. Owned by the module globals, so the
// pool's clean-up hook leaves it alone.
class RetValAndArgsWrapperFactory : public util::Factory<RetValAndArgsWrapper> {
public:
    static constexpr apr_int32_t DEFAULT_MAX_VALUE_LENGTH = 250;

    explicit RetValAndArgsWrapperFactory(apr_int32_t maxValueLength = DEFAULT_MAX_VALUE_LENGTH);
    RetValAndArgsWrapper* create() override;
    void destroy() override {}

    // Negative lengths count as 0.
    void setMaxValueLength(apr_int32_t maxValueLength);
    apr_int32_t getMaxValueLength() const { return maxValueLength_; }

private:
    apr_int32_t maxValueLength_;
};

// The thread's stack of free buffers: room for one at first, doubling up to 128; releasing
// into a full pool frees the upper half at once. A changed maximum length needs a new pool
// over the same factory, so that buffers of the old size are not handed out again.
class RetValAndArgsWrapperPool : public util::Pool<RetValAndArgsWrapper> {
public:
    static constexpr uint64_t LIMIT = 128;

    explicit RetValAndArgsWrapperPool(RetValAndArgsWrapperFactory* factory);
    RetValAndArgsWrapperFactory* getFactory() const { return factory_; }

private:
    RetValAndArgsWrapperFactory* factory_;
};

#endif
