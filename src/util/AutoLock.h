#ifndef BX_UTIL_AUTOLOCK_H
#define BX_UTIL_AUTOLOCK_H

#include <type_traits>
#include <utility>

namespace util {

namespace detail {

template <class L, class = void>
struct HasReadUnlock : std::false_type {};

template <class L>
struct HasReadUnlock<L, std::void_t<decltype(std::declval<L&>().readUnlock())>>
    : std::true_type {};

// The scope guard behind AutoLock (write side) and AutoReadLock (read side). A null lock makes
// a guard that takes and releases nothing, so code can guard with "no lock at all". The holder
// may release early; the destructor then does nothing. A failing release in the destructor is
// dropped there (nothing leaves a destructor) and the guard still counts as holding.
template <class L, bool ReadSide>
class ScopeLock {
public:
    explicit ScopeLock(L* lock) : lock_(lock), held_(false) {
        if (lock_ != nullptr) {
            if constexpr (ReadSide) {
                lock_->readLock();
            } else {
                lock_->lock();
            }
            held_ = true;
        }
    }

    virtual ~ScopeLock() {
        try {
            release();
        } catch (...) {
        }
    }

    ScopeLock(const ScopeLock&) = delete;
    ScopeLock& operator=(const ScopeLock&) = delete;

    void release() {
        if (held_ && lock_ != nullptr) {
            // Locks without a readUnlock (ReadWriteLock) release either side with unlock.
            if constexpr (ReadSide && HasReadUnlock<L>::value) {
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

}  // namespace detail

// Scope guard for the write side (or only side) of a lock.
template <class L>
class AutoLock : public detail::ScopeLock<L, false> {
public:
    using detail::ScopeLock<L, false>::ScopeLock;
};

// Scope guard for the read side of a reader/writer lock.
template <class L>
class AutoReadLock : public detail::ScopeLock<L, true> {
public:
    using detail::ScopeLock<L, true>::ScopeLock;
};

}  // namespace util

#endif
