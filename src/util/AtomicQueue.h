#ifndef BX_UTIL_ATOMICQUEUE_H
#define BX_UTIL_ATOMICQUEUE_H

#include <atomic>
#include <cstddef>
#include <memory>

#include <sched.h>

namespace util {

// A bounded first-in, first-out queue of pointers for a fixed population: a ring of
// capacity + 1 slots, so that pushing every member of the population never overwrites one
// still queued. Push and pop take a short lock of their own; the size is read without it.
//
// The lock spins and then yields the processor: its critical sections are a few stores, so a
// waiter that went to sleep (as a general-purpose lock's waiters do after a short spin) would
// cost far more than the wait, and the queue sits on the path of every event written.
template <class T>
class AtomicQueue {
public:
    // capacity: the most pointers ever queued at once.
    explicit AtomicQueue(size_t capacity)
        : slots_(new T*[capacity + 1]()), ringSize_(capacity + 1), read_(0), write_(0), size_(0), lock_(false) {}

    AtomicQueue(const AtomicQueue&) = delete;
    AtomicQueue& operator=(const AtomicQueue&) = delete;

    // Queues value (not null). False when the ring is full, which a queue sized for its
    // population never is. sizeAfter, when given, receives the number queued right after.
    bool push(T* value, size_t* sizeAfter = nullptr) {
        lock();
        if (slots_[write_] != nullptr) {
            unlock();
            return false;
        }
        slots_[write_] = value;
        write_ = write_ + 1 == ringSize_ ? 0 : write_ + 1;
        const size_t after = size_.fetch_add(1, std::memory_order_relaxed) + 1;
        unlock();
        if (sizeAfter != nullptr) {
            *sizeAfter = after;
        }
        return true;
    }

    // Queues n values (none null) under one hold of the lock; false when they did not all fit
    // (those that fit are queued).
    bool pushMany(T* const* values, size_t n) {
        lock();
        size_t i = 0;
        for (; i < n && slots_[write_] == nullptr; ++i) {
            slots_[write_] = values[i];
            write_ = write_ + 1 == ringSize_ ? 0 : write_ + 1;
        }
        size_.fetch_add(i, std::memory_order_relaxed);
        unlock();
        return i == n;
    }

    // Up to max of the oldest pointers into out, under one hold of the lock; the count.
    size_t popMany(T** out, size_t max) {
        lock();
        size_t i = 0;
        for (; i < max && slots_[read_] != nullptr; ++i) {
            out[i] = slots_[read_];
            slots_[read_] = nullptr;
            read_ = read_ + 1 == ringSize_ ? 0 : read_ + 1;
        }
        size_.fetch_sub(i, std::memory_order_relaxed);
        unlock();
        return i;
    }

    // The oldest pointer, or null when the queue is empty.
    T* pop() {
        lock();
        T* value = slots_[read_];
        if (value != nullptr) {
            slots_[read_] = nullptr;
            read_ = read_ + 1 == ringSize_ ? 0 : read_ + 1;
            size_.fetch_sub(1, std::memory_order_relaxed);
        }
        unlock();
        return value;
    }

    // Queued pointers; a snapshot while other threads push and pop.
    size_t size() const noexcept { return size_.load(std::memory_order_relaxed); }
    bool empty() const noexcept { return size() == 0; }

private:
    static constexpr int SPINS_BEFORE_YIELD = 100;

    void lock() noexcept {
        int spins = 0;
        while (lock_.exchange(true, std::memory_order_acquire)) {
            while (lock_.load(std::memory_order_relaxed)) {
                if (++spins > SPINS_BEFORE_YIELD) {
                    sched_yield();
                    spins = 0;
                }
            }
        }
    }
    void unlock() noexcept { lock_.store(false, std::memory_order_release); }

    std::unique_ptr<T*[]> slots_;
    const size_t ringSize_;
    size_t read_;
    size_t write_;
    std::atomic<size_t> size_;
    std::atomic<bool> lock_;
};

}  // namespace util

#endif
