#ifndef BX_TESTS_SUPPORT_ALLOCATIONCOUNT_H
#define BX_TESTS_SUPPORT_ALLOCATIONCOUNT_H

#include <cstddef>

// The sanitizer runtime reports every allocation to installed hooks; without it the symbol is
// absent and the counter reports itself unavailable.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void*, size_t),
    void (*freeHook)(const volatile void*)) __attribute__((weak));

namespace bxtest {

// Counts the allocations the calling thread makes while an instance is alive, so a test can
// show that a hot path allocates nothing. Other threads' allocations are not counted.
class AllocationCount {
public:
    AllocationCount() {
        count() = 0;
        recording() = available();
    }
    ~AllocationCount() { recording() = false; }
    AllocationCount(const AllocationCount&) = delete;
    AllocationCount& operator=(const AllocationCount&) = delete;

    static bool available() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                      __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        return installed;
    }

    size_t allocations() const { return count(); }

private:
    static bool& recording() {
        static thread_local bool flag = false;
        return flag;
    }
    static size_t& count() {
        static thread_local size_t value = 0;
        return value;
    }
    static void onMalloc(const volatile void*, size_t) {
        if (recording()) {
            ++count();
        }
    }
    static void onFree(const volatile void*) {}
};

}  // namespace bxtest

#endif
