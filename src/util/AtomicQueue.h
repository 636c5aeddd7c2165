#ifndef BX_UTIL_ATOMICQUEUE_H
#define BX_UTIL_ATOMICQUEUE_H

#include <apr_pools.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "util/NonReentrantAtomicLock.h"

namespace util {

// A bounded first-in, first-out queue of pointers for a fixed population: a ring of
// capacity + 1 slots, so that pushing every member of the population never overwrites one
// still queued. Push and pop take a short lock of their own; the size is read without it.
template <class T>
class AtomicQueue {
public:
    // capacity: the most pointers ever queued at once. The lock lives in pool.
    AtomicQueue(apr_pool_t* pool, size_t capacity)
        : slots_(new T*[capacity + 1]()), ringSize_(capacity + 1), read_(0), write_(0), size_(0),
          lock_(pool, "QueueLock") {}

    AtomicQueue(const AtomicQueue&) = delete;
    AtomicQueue& operator=(const AtomicQueue&) = delete;

    // Queues value (not null). False when the ring is full, which a queue sized for its
    // population never is.
    bool push(T* value) {
        lock_.lock();
        if (slots_[write_] != nullptr) {
            lock_.unlock();
            return false;
        }
        slots_[write_] = value;
        write_ = write_ + 1 == ringSize_ ? 0 : write_ + 1;
        size_.fetch_add(1, std::memory_order_relaxed);
        lock_.unlock();
        return true;
    }

    // The oldest pointer, or null when the queue is empty.
    T* pop() {
        lock_.lock();
        T* value = slots_[read_];
        if (value != nullptr) {
            slots_[read_] = nullptr;
            read_ = read_ + 1 == ringSize_ ? 0 : read_ + 1;
            size_.fetch_sub(1, std::memory_order_relaxed);
        }
        lock_.unlock();
        return value;
    }

    // Queued pointers; a snapshot while other threads push and pop.
    size_t size() const noexcept { return size_.load(std::memory_order_relaxed); }
    bool empty() const noexcept { return size() == 0; }

private:
    std::unique_ptr<T*[]> slots_;
    const size_t ringSize_;
    size_t read_;
    size_t write_;
    std::atomic<size_t> size_;
    NonReentrantAtomicLock lock_;
};

}  // namespace util

#endif
