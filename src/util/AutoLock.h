#ifndef BX_UTIL_AUTOLOCK_H
#define BX_UTIL_AUTOLOCK_H

#include <type_traits>
#include <utility>

namespace util {

// Scope guard for the write side (or only side) of a lock. A null lock makes a guard that takes
// and releases nothing, so code can guard with "no lock at all". The holder may release early;
// the destructor then does nothing. A failing release in the destructor is dropped there
// (nothing leaves a destructor) and the guard still counts as holding.
template <class L>
class AutoLock {
public:
    explicit AutoLock(L* lock) : lock_(lock), held_(false) {
        if (lock_ != nullptr) {
            lock_->lock();
            held_ = true;
        }
    }

    virtual ~AutoLock() {
        try {
            release();
        } catch (...) {
        }
    }

    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;

    void release() {
        if (held_ && lock_ != nullptr) {
            lock_->unlock();
            held_ = false;
        }
    }

    bool isHeld() const noexcept { return held_; }

private:
    L* lock_;
    bool held_;
};

namespace detail {

template <class L, class = void>
struct HasReadUnlock : std::false_type {};

template <class L>
struct HasReadUnlock<L, std::void_t<decltype(std::declval<L&>().readUnlock())>>
    : std::true_type {};

}  // namespace detail

// Scope guard for the read side of a reader/writer lock. Locks with a readUnlock release
// through it; the others (ReadWriteLock) release either side with unlock.
template <class L>
class AutoReadLock {
public:
    explicit AutoReadLock(L* lock) : lock_(lock), held_(false) {
        if (lock_ != nullptr) {
            lock_->readLock();
            held_ = true;
        }
    }

    virtual ~AutoReadLock() {
        try {
            release();
        } catch (...) {
        }
    }

    AutoReadLock(const AutoReadLock&) = delete;
    AutoReadLock& operator=(const AutoReadLock&) = delete;

    void release() {
        if (held_ && lock_ != nullptr) {
            if constexpr (detail::HasReadUnlock<L>::value) {
                lock_->readUnlock();
            } else {
                lock_->unlock();
            }
            held_ = false;
        }
    }

    bool isHeld() const noexcept { return held_; }

private:
    L* lock_;
    bool held_;
};

}  // namespace util

#endif
