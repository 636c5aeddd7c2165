#ifndef BX_TESTS_FUZZ_FUZZSUPPORT_H
#define BX_TESTS_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/String.h"

namespace util {
class Log;
}

// What every harness shares: APR set up once, a scratch directory of the process, a log that
// formats every level into a bounded file there, and checks that end the run with a message.
namespace bxfuzz {

// Initialises APR and the scratch directory once; every harness calls it on each input.
void initialize();

// The process's scratch directory (removed at exit).
const std::string& scratchDirectory();

// A log at level finest writing into the scratch directory (at most a few small files).
util::Log* log();

// The input as a string of exactly its bytes (NUL bytes kept).
inline util::String text(const uint8_t* data, size_t size) {
    return util::String(reinterpret_cast<const char*>(data), static_cast<int>(size));
}

inline std::string bytes(const util::String& text) {
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

// Prints the failed property and aborts, which the fuzzer reports with the input.
[[noreturn]] void fail(const char* file, int line, const char* condition);

}  // namespace bxfuzz

#define BXFUZZ_CHECK(condition)                                 \
    do {                                                        \
        if (!(condition)) {                                     \
            ::bxfuzz::fail(__FILE__, __LINE__, #condition);     \
        }                                                       \
    } while (0)

#endif
