#ifndef BX_UTIL_ARRAYLIST_H
#define BX_UTIL_ARRAYLIST_H

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "util/Exceptions.h"
#include "util/Memory.h"

namespace util {

// Growable array that stores copies of its elements in raw storage and constructs and
// destroys them in place. Growth is capacity * 3 / 2 + 1 until the new count fits; the array
// never shrinks. Owners serialise access.
template <typename T>
class ArrayList {
public:
    explicit ArrayList(size_t capacity = 16) : count_(0), storage_(nullptr), capacity_(capacity) {
        allocateStorage();
    }

    ArrayList(const ArrayList& other)
        : count_(0), storage_(nullptr), capacity_(other.count_) {
        allocateStorage();
        for (size_t i = 0; i < other.count_; ++i) {
            setAt(i, other.storage_[i]);
            ++count_;
        }
    }

    ArrayList(ArrayList&& other) noexcept
        : count_(other.count_), storage_(other.storage_), capacity_(other.capacity_) {
        other.count_ = 0;
        other.storage_ = nullptr;
        other.capacity_ = 0;
    }

    ArrayList& operator=(const ArrayList& other) {
        if (this == &other) {
            return *this;
        }
        destroyAll();
        if (capacity_ < other.count_) {
            grow(other.count_);  // nothing left to move
        }
        for (size_t i = 0; i < other.count_; ++i) {
            setAt(i, other.storage_[i]);
            ++count_;
        }
        return *this;
    }

    ArrayList& operator=(ArrayList&& other) noexcept {
        if (this != &other) {
            destroyAll();
            release(storage_);
            count_ = other.count_;
            storage_ = other.storage_;
            capacity_ = other.capacity_;
            other.count_ = 0;
            other.storage_ = nullptr;
            other.capacity_ = 0;
        }
        return *this;
    }

    // The virtual operations are declared in their table order: allocateStorage, destroyAt,
    // setAt, the destructor, add.

    // Replaces the storage pointer by fresh storage for capacity elements; copies nothing.
    virtual void allocateStorage() { storage_ = rawStorage(capacity_); }

    // Destroys the element at index in place; the count is left to the caller.
    virtual void destroyAt(size_t index) {
        if (index >= count_) {
            throw OutOfRangeException("Out of range");
        }
        if (!std::is_trivially_destructible<T>::value) {
            storage_[index].~T();
        }
    }

    // Copy-constructs into an unconstructed slot; the count is left to the caller.
    virtual void setAt(size_t index, const T& element) { new (&storage_[index]) T(element); }

    virtual ~ArrayList() {
        destroyAll();
        release(storage_);
        storage_ = nullptr;
    }

    virtual void add(const T& element) {
        if (count_ + 1 > capacity_) {
            // The element may live inside this list: copy it before the storage moves.
            T copy(element);
            grow(count_ + 1);
            setAt(count_, copy);
        } else {
            setAt(count_, element);
        }
        ++count_;
    }

    size_t size() const { return count_; }
    bool isEmpty() const { return count_ == 0; }
    size_t getCapacity() const { return capacity_; }

    T& operator[](size_t index) { return storage_[index]; }
    const T& operator[](size_t index) const { return storage_[index]; }

    T& get(size_t index) {
        checkIndex(index);
        return storage_[index];
    }
    const T& get(size_t index) const {
        checkIndex(index);
        return storage_[index];
    }

    // Removes the element at index; later elements move down one slot, keeping their order.
    void removeAt(size_t index) {
        checkIndex(index);
        for (size_t i = index; i + 1 < count_; ++i) {
            storage_[i] = storage_[i + 1];
        }
        destroyAt(count_ - 1);
        --count_;
    }

    // Destroys every element; the storage stays for reuse.
    void clear() { destroyAll(); }

    T* begin() { return storage_; }
    T* end() { return storage_ + count_; }
    const T* begin() const { return storage_; }
    const T* end() const { return storage_ + count_; }

private:
    static T* rawStorage(size_t capacity) {
        if (capacity == 0) {
            return nullptr;
        }
        if (capacity > static_cast<size_t>(-1) / sizeof(T)) {
            throw std::bad_alloc();
        }
        void* block = allocateMemory(capacity * sizeof(T));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    }

    static void release(T* storage) { freeMemory(storage); }

    void checkIndex(size_t index) const {
        if (index >= count_) {
            throw OutOfRangeException("Out of range");
        }
    }

    void destroyAll() {
        for (size_t i = 0; i < count_; ++i) {
            destroyAt(i);
        }
        count_ = 0;
    }

    void grow(size_t needed) {
        size_t newCapacity = capacity_;
        while (newCapacity < needed) {
            newCapacity = newCapacity * 3 / 2 + 1;
        }
        T* old = storage_;
        size_t oldCapacity = capacity_;
        capacity_ = newCapacity;
        try {
            allocateStorage();
        } catch (...) {
            storage_ = old;
            capacity_ = oldCapacity;
            throw;
        }
        T* fresh = storage_;
        size_t moved = 0;
        try {
            for (; moved < count_; ++moved) {
                new (&fresh[moved]) T(old[moved]);
            }
        } catch (...) {
            for (size_t i = 0; i < moved; ++i) {
                fresh[i].~T();
            }
            release(fresh);
            storage_ = old;
            capacity_ = oldCapacity;
            throw;
        }
        for (size_t i = 0; i < count_; ++i) {
            old[i].~T();
        }
        release(old);
    }

    size_t count_;
    T* storage_;
    size_t capacity_;
};

}  // namespace util

#endif
