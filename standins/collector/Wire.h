#ifndef BX_STANDINS_COLLECTOR_WIRE_H
#define BX_STANDINS_COLLECTOR_WIRE_H

#include <cstdint>
#include <functional>
#include <string>

namespace collector {

class Stream;

// The collector's own big-endian codec, written from the wire format alone and sharing no
// code with the agent's connection class, so that a fault common to the agent's writer and
// reader still shows here.
//
// The string forms differ by direction: the agent sends a 16-bit character-set id, a 32-bit
// length (-1 for null) and the bytes; the collector sends a 16-bit length and the bytes.

// A string as the agent sends it.
struct WireString {
    uint16_t ccsid = 0;
    int32_t length = 0;  // -1 for a null string
    std::string bytes;
};

// A blob as both sides send it: length, parity (length XOR 0xAAAAAAAA) and the bytes.
struct WireBlob {
    int32_t length = 0;
    uint32_t parity = 0;
    std::string bytes;
    bool parityMatches() const { return parity == (static_cast<uint32_t>(length) ^ 0xAAAAAAAAu); }
};

// Collects bytes to send.
class WireWriter {
public:
    static constexpr uint32_t PARITY_MASK = 0xAAAAAAAAu;

    WireWriter& byte(uint8_t value);
    WireWriter& int16(int16_t value);
    WireWriter& int32(int32_t value);
    WireWriter& int64(int64_t value);
    WireWriter& raw(const std::string& bytes);
    // int16 length and the bytes: the form the agent reads strings in.
    WireWriter& shortString(const std::string& text);
    // int16 id, int32 length and the bytes: the form the agent writes strings in.
    WireWriter& taggedString(uint16_t ccsid, const std::string& text);
    // A blob with its correct parity; blobWithParity for a wrong one.
    WireWriter& blob(const std::string& bytes);
    WireWriter& blobWithParity(int32_t length, uint32_t parity, const std::string& bytes);
    // int32 bit count and count / 8 bytes.
    WireWriter& bitset(int32_t bits, const std::string& bytes);

    const std::string& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }
    void clear() { bytes_.clear(); }

private:
    std::string bytes_;
};

// Reads typed values from a stream; every byte read is also handed to the capture function.
class WireReader {
public:
    using Capture = std::function<void(const std::string&)>;

    WireReader(Stream& stream, Capture capture) : stream_(stream), capture_(std::move(capture)) {}

    std::string raw(size_t n);
    uint8_t byte();
    int16_t int16();
    int32_t int32();
    int64_t int64();
    WireString taggedString();
    // The bytes are read only when the parity matches and the length is above 0 and at most
    // maxBytes; otherwise none are.
    WireBlob blob(size_t maxBytes = 1 << 26);
    // int32 bit count, then count / 8 bytes; a count outside 0..maxBits reads no bytes.
    std::string bitset(int32_t& bits, int32_t maxBits = 1 << 24);

private:
    uint64_t bigEndian(size_t n);

    Stream& stream_;
    Capture capture_;
};

// Bytes in the agent's string form, for building expected byte sequences in tests.
std::string encodeTaggedString(uint16_t ccsid, const std::string& text);
std::string encodeInt32(int32_t value);
std::string encodeInt64(int64_t value);
std::string encodeInt16(int16_t value);

}  // namespace collector

#endif
