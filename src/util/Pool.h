#ifndef BX_UTIL_POOL_H
#define BX_UTIL_POOL_H

#include <cstdint>
#include <memory>
#include <new>

#include "util/Factory.h"

namespace util {

// A bounded stack of reusable objects: acquire takes the one released last, or a new one from
// the factory when the stack is empty; release pushes an object back. The slot array starts at
// the given capacity and doubles up to the limit; a release that finds the stack at its limit
// deletes the object and the upper half of the stack, so a burst is given back in one step
// instead of object by object. Not locked: owners that share a pool between threads guard it.
template <typename T>
class Pool {
public:
    // The factory is not owned; its destroy runs once when the pool ends. The capacity is kept
    // between 1 and the limit, and the limit at least 1, so a release always has a slot.
    Pool(Factory<T>* factory, uint64_t capacity, uint64_t limit)
        : capacity_(0), count_(0), factory_(factory), items_(), limit_(limit < 1 ? 1 : limit) {
        capacity_ = capacity < 1 ? 1 : (capacity > limit_ ? limit_ : capacity);
        items_.reset(new T*[capacity_]);
    }

    virtual ~Pool() {
        for (uint64_t i = 0; i < count_; ++i) {
            delete items_[i];
        }
        count_ = 0;
        items_.reset();
        if (factory_ != nullptr) {
            factory_->destroy();
        }
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Never null: a failed creation raises what the factory raises.
    virtual T* acquire() {
        if (count_ > 0) {
            return items_[--count_];
        }
        return factory_->create();
    }

    // Null is ignored.
    virtual void release(T* item) {
        if (item == nullptr) {
            return;
        }
        if (count_ < capacity_) {
            items_[count_++] = item;
            return;
        }
        if (count_ >= limit_) {
            delete item;
            const uint64_t keep = limit_ / 2;
            for (uint64_t i = keep; i < count_; ++i) {
                delete items_[i];
            }
            count_ = keep;
            return;
        }
        const uint64_t grown = capacity_ * 2 < limit_ ? capacity_ * 2 : limit_;
        T** larger = new (std::nothrow) T*[grown];
        if (larger == nullptr) {
            // No room to keep it: the object goes instead of the pool failing its caller.
            delete item;
            return;
        }
        for (uint64_t i = 0; i < count_; ++i) {
            larger[i] = items_[i];
        }
        items_.reset(larger);
        capacity_ = grown;
        items_[count_++] = item;
    }

    // The same as release, for owners that hand objects back under another name.
    virtual void recycle(T* item) { release(item); }

    uint64_t getCapacity() const noexcept { return capacity_; }
    uint64_t getCount() const noexcept { return count_; }
    uint64_t getLimit() const noexcept { return limit_; }

private:
    uint64_t capacity_;
    uint64_t count_;
    Factory<T>* factory_;
    std::unique_ptr<T*[]> items_;
    uint64_t limit_;
};

}  // namespace util

#endif
