// The C library binding of the agent's heap. It is the default of every program that links the
// foundation library; the PHP agent builds link PrivateMemory.cpp, whose definitions take the
// place of these weak ones, so that one seam serves both without a call through a pointer.
#include "util/Memory.h"

#include <cstdlib>

namespace util {

__attribute__((weak)) void* allocateMemory(std::size_t size) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}

__attribute__((weak)) void* reallocateMemory(void* block, std::size_t size) noexcept {
    return std::realloc(block, size == 0 ? 1 : size);
}

__attribute__((weak)) void freeMemory(void* block) noexcept { std::free(block); }

__attribute__((weak)) const char* memoryAllocatorName() noexcept { return "C library"; }

}  // namespace util
