// The PHP agent's private allocator behind the agent's heap: jemalloc, built by the install step
// with the name prefix bxje_, linked statically and exported by nothing. Its non-standard calls
// are used, so the host's malloc and free stay the host's. These definitions replace the weak
// C library ones of Memory.cpp in every program that links this file.
#include "util/Memory.h"

// Only the prefixed names; without this the header would rename malloc, free and the others.
#define JEMALLOC_NO_DEMANGLE
#include <jemalloc/jemalloc.h>

namespace util {

// A size of 0 is not defined for the calls below; one byte gives the block of its own.
void* allocateMemory(std::size_t size) noexcept { return je_mallocx(size == 0 ? 1 : size, 0); }

void* reallocateMemory(void* block, std::size_t size) noexcept {
    if (block == nullptr) {
        return allocateMemory(size);
    }
    return je_rallocx(block, size == 0 ? 1 : size, 0);
}

void freeMemory(void* block) noexcept {
    if (block != nullptr) {
        je_dallocx(block, 0);
    }
}

const char* memoryAllocatorName() noexcept { return "private allocator"; }

}  // namespace util
