/*
 * Appends values to a growing byte buffer in big-endian order, each method returning the writer so
 * calls chain; every integer goes out through byte and every text through raw, and length-prefixed
 * forms write their count before the payload.
 */
#include "masteragent/WireWriter.h"

namespace masteragent {

WireWriter& WireWriter::byte(uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

WireWriter& WireWriter::int16(int16_t value) {
    // Casting to unsigned first keeps the shifts well defined for negatives: -2 goes out as 0xff
    // 0xfe.
    const uint16_t bits = static_cast<uint16_t>(value);
    return byte(static_cast<uint8_t>(bits >> 8)).byte(static_cast<uint8_t>(bits & 0xff));
}

WireWriter& WireWriter::int32(int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    // Most significant byte first, so 0x01020304 is written as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) {
        byte(static_cast<uint8_t>((bits >> shift) & 0xff));
    }
    return *this;
}

WireWriter& WireWriter::int64(int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) {
        byte(static_cast<uint8_t>((bits >> shift) & 0xff));
    }
    return *this;
}

WireWriter& WireWriter::raw(const void* data, size_t length) {
    const uint8_t* begin = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + length);
    return *this;
}

WireWriter& WireWriter::rawText(const std::string& text) {
    // The length counts bytes, not characters, and an empty text writes just four zero bytes.
    int32(static_cast<int32_t>(text.size()));
    return raw(text.data(), text.size());
}

WireWriter& WireWriter::utf8(const std::string& text) {
    // Differs from rawText only by the leading int16 tag, so a reader must know which form a field
    // uses.
    int16(UTF8_TAG);
    int32(static_cast<int32_t>(text.size()));
    return raw(text.data(), text.size());
}

WireWriter& WireWriter::utf8List(const std::vector<std::string>& texts) {
    // An empty list is four zero bytes; each element carries its own tag and length.
    int32(static_cast<int32_t>(texts.size()));
    for (const std::string& text : texts) {
        utf8(text);
    }
    return *this;
}

WireWriter& WireWriter::int32List(const std::vector<int32_t>& values) {
    int32(static_cast<int32_t>(values.size()));
    for (int32_t value : values) {
        int32(value);
    }
    return *this;
}

WireWriter& WireWriter::append(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
}

}  // namespace masteragent
