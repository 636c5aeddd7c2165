#ifndef BX_TESTS_SUPPORT_BYTES_H
#define BX_TESTS_SUPPORT_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace bxtest {

// Printable form of raw bytes for failure messages: printable ASCII as it is, \r \n \t \\ and
// \" escaped, everything else as \xNN.
std::string escapeBytes(const std::string& bytes);
// Big-endian encodings, for building expected wire bytes.
std::string bigEndian16(uint16_t value);
std::string bigEndian32(uint32_t value);
std::string bigEndian64(uint64_t value);

}  // namespace bxtest

#endif
