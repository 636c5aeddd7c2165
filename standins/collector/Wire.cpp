/*
 * All numbers go over the wire big-endian. WireWriter builds a byte string that callers send;
 * WireReader pulls from a Stream, and every read ends in raw, which also passes the bytes to
 * capture_ when one is set. Tagged strings are an int16 CCSID and an int32 length before the text;
 * blobs carry an int32 length and an int32 parity before the bytes.
 */
#include "Wire.h"

#include "Stream.h"

namespace collector {

namespace {

// Most significant byte first: value 0x0102 with n 2 gives 0x01 then 0x02.
void putBigEndian(std::string& out, uint64_t value, size_t n) {
    for (size_t i = n; i > 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * (i - 1))) & 0xFF));
    }
}

}  // namespace

std::string encodeInt16(int16_t value) {
    std::string out;
    putBigEndian(out, static_cast<uint16_t>(value), 2);
    return out;
}

std::string encodeInt32(int32_t value) {
    std::string out;
    putBigEndian(out, static_cast<uint32_t>(value), 4);
    return out;
}

std::string encodeInt64(int64_t value) {
    std::string out;
    putBigEndian(out, static_cast<uint64_t>(value), 8);
    return out;
}

// CCSID 1209 with "ab" gives 04 B9, 00 00 00 02, then the two letters.
std::string encodeTaggedString(uint16_t ccsid, const std::string& text) {
    return encodeInt16(static_cast<int16_t>(ccsid)) + encodeInt32(static_cast<int32_t>(text.size())) + text;
}

// ---- writer ----

WireWriter& WireWriter::byte(uint8_t value) {
    bytes_.push_back(static_cast<char>(value));
    return *this;
}

WireWriter& WireWriter::int16(int16_t value) {
    putBigEndian(bytes_, static_cast<uint16_t>(value), 2);
    return *this;
}

WireWriter& WireWriter::int32(int32_t value) {
    putBigEndian(bytes_, static_cast<uint32_t>(value), 4);
    return *this;
}

WireWriter& WireWriter::int64(int64_t value) {
    putBigEndian(bytes_, static_cast<uint64_t>(value), 8);
    return *this;
}

WireWriter& WireWriter::raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

WireWriter& WireWriter::shortString(const std::string& text) {
    int16(static_cast<int16_t>(text.size()));
    return raw(text);
}

WireWriter& WireWriter::taggedString(uint16_t ccsid, const std::string& text) {
    return raw(encodeTaggedString(ccsid, text));
}

WireWriter& WireWriter::blob(const std::string& bytes) {
    const int32_t length = static_cast<int32_t>(bytes.size());
    // The parity is the length XORed with PARITY_MASK; blobWithParity lets callers send any other
    // pair.
    return blobWithParity(length, static_cast<uint32_t>(length) ^ PARITY_MASK, bytes);
}

WireWriter& WireWriter::blobWithParity(int32_t length, uint32_t parity, const std::string& bytes) {
    int32(length);
    int32(static_cast<int32_t>(parity));
    return raw(bytes);
}

WireWriter& WireWriter::bitset(int32_t bits, const std::string& bytes) {
    int32(bits);
    return raw(bytes);
}

// ---- reader ----

std::string WireReader::raw(size_t n) {
    // Every read funnels through here, so capture_ sees each byte in order.
    std::string bytes(n, '\0');
    if (n > 0) {
        stream_.readExact(&bytes[0], n);
    }
    if (capture_) {
        capture_(bytes);
    }
    return bytes;
}

uint64_t WireReader::bigEndian(size_t n) {
    const std::string bytes = raw(n);
    uint64_t value = 0;
    for (unsigned char c : bytes) {
        // Bytes 00 00 01 00 give 256.
        value = (value << 8) | c;
    }
    return value;
}

uint8_t WireReader::byte() { return static_cast<uint8_t>(bigEndian(1)); }

// The uint16 cast keeps the sign: FF FF reads as -1.
int16_t WireReader::int16() { return static_cast<int16_t>(static_cast<uint16_t>(bigEndian(2))); }

int32_t WireReader::int32() { return static_cast<int32_t>(static_cast<uint32_t>(bigEndian(4))); }

int64_t WireReader::int64() { return static_cast<int64_t>(bigEndian(8)); }

WireString WireReader::taggedString() {
    WireString text;
    text.ccsid = static_cast<uint16_t>(int16());
    text.length = int32();
    // A length of 0 or below reads no text bytes.
    if (text.length > 0) {
        text.bytes = raw(static_cast<size_t>(text.length));
    }
    return text;
}

WireBlob WireReader::blob(size_t maxBytes) {
    WireBlob blob;
    blob.length = int32();
    blob.parity = static_cast<uint32_t>(int32());
    // The bytes are read only when the parity matches, the length is positive and not above
    // maxBytes; otherwise only the 8 header bytes are consumed.
    if (blob.parityMatches() && blob.length > 0 && static_cast<size_t>(blob.length) <= maxBytes) {
        blob.bytes = raw(static_cast<size_t>(blob.length));
    }
    return blob;
}

std::string WireReader::bitset(int32_t& bits, int32_t maxBits) {
    bits = int32();
    if (bits < 0 || bits > maxBits) {
        return std::string();
    }
    // The byte count truncates: 12 bits read 1 byte.
    return raw(static_cast<size_t>(bits / 8));
}

}  // namespace collector
