#ifndef BX_UTIL_MEMORY_H
#define BX_UTIL_MEMORY_H

#include <cstddef>

namespace util {

// The agent's own heap: every block the agent allocates for itself (strings, lists, blobs,
// caches, the throwing helpers of Exceptions.h) comes from here and goes back here, and nothing
// else does. Blocks of the C library (strdup, getline, realpath), APR and OpenSSL go back to
// their own release functions, never to freeMemory; blocks from here never go to free().
//
// The PHP agent builds bind these to their private allocator (PrivateMemory.cpp), so that the
// host's malloc is neither used nor replaced. Everything else (the bootstrap library, tests,
// sanitizer builds, where the sanitizers must see every block) keeps the C library's allocator
// given in Memory.cpp.

// A block of at least size bytes (size 0 gives a block of its own); null when exhausted.
void* allocateMemory(std::size_t size) noexcept;

// The block grown or shrunk to size bytes, its bytes kept up to the smaller size; a null block
// allocates. Null when exhausted, and the block is then left as it was.
void* reallocateMemory(void* block, std::size_t size) noexcept;

// Gives a block of allocateMemory or reallocateMemory back; null is ignored.
void freeMemory(void* block) noexcept;

// "private allocator" or "C library", for start-up banners and benchmark reports.
const char* memoryAllocatorName() noexcept;

// A deleter for std::unique_ptr holding a block of this heap.
struct MemoryDeleter {
    void operator()(void* block) const noexcept { freeMemory(block); }
};

}  // namespace util

#endif
