#ifndef BX_STANDINS_MASTERAGENT_WIREWRITER_H
#define BX_STANDINS_MASTERAGENT_WIREWRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace masteragent {

using Bytes = std::vector<uint8_t>;

// The master agent's encoder for the configuration stream, written from the format alone and
// sharing no code with the agent's buffers, so that a fault common to the agent's writer and
// reader still shows when the agent reads what this writes. Big-endian, no alignment.
class WireWriter {
public:
    static const int16_t UTF8_TAG = 1209;

    WireWriter& byte(uint8_t value);
    WireWriter& boolean(bool value) { return byte(value ? 1 : 0); }
    WireWriter& int16(int16_t value);
    WireWriter& int32(int32_t value);
    WireWriter& int64(int64_t value);
    WireWriter& raw(const void* data, size_t length);
    // int32 length and the bytes (a single text of the tree).
    WireWriter& rawText(const std::string& text);
    // Tag 1209, int32 length and the bytes (texts inside lists and records).
    WireWriter& utf8(const std::string& text);
    // int32 count and every text as UTF-8.
    WireWriter& utf8List(const std::vector<std::string>& texts);
    WireWriter& int32List(const std::vector<int32_t>& values);
    WireWriter& append(const Bytes& more);

    const Bytes& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

private:
    Bytes bytes_;
};

}  // namespace masteragent

#endif
