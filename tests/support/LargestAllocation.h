#ifndef BX_TESTS_SUPPORT_LARGESTALLOCATION_H
#define BX_TESTS_SUPPORT_LARGESTALLOCATION_H

#include <atomic>
#include <cstddef>

// The sanitizer runtime reports every allocation to installed hooks; without it the symbol is
// absent and the probe reports itself unavailable.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t),
    void (*freeHook)(const volatile void*)) __attribute__((weak));

namespace bxtest {

// Records the largest single allocation made while an instance is alive, so a test can show
// that a hostile length was refused before anything was sized by it.
class LargestAllocation {
public:
    LargestAllocation() {
        largest().store(0);
        recording().store(available());
    }
    ~LargestAllocation() { recording().store(false); }
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    static bool available() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                      __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        return installed;
    }

    size_t bytes() const { return largest().load(); }

private:
    static std::atomic<bool>& recording() {
        static std::atomic<bool> flag(false);
        return flag;
    }
    static std::atomic<size_t>& largest() {
        static std::atomic<size_t> value(0);
        return value;
    }
    static void onMalloc(const volatile void*, size_t size) {
        if (!recording().load(std::memory_order_relaxed)) {
            return;
        }
        size_t seen = largest().load(std::memory_order_relaxed);
        while (size > seen && !largest().compare_exchange_weak(seen, size)) {
        }
    }
    static void onFree(const volatile void*) {}
};

}  // namespace bxtest

#endif
