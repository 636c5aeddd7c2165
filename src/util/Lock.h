#ifndef BX_UTIL_LOCK_H
#define BX_UTIL_LOCK_H

namespace util {

// The common interface of the thread-level locks. The name only identifies the lock; it
// points at a constant text that the lock neither owns nor frees.
class Lock {
public:
    explicit Lock(const char* name = "") noexcept : name_(name != nullptr ? name : "") {}
    virtual ~Lock() = default;

    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    virtual void lock() = 0;
    virtual void unlock() = 0;

    const char* getName() const noexcept { return name_; }

private:
    const char* name_;
};

}  // namespace util

#endif
