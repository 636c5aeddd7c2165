#ifndef BX_TESTS_SUPPORT_WIREBYTES_H
#define BX_TESTS_SUPPORT_WIREBYTES_H

#include <apr.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "agent/communication/ByteBuffer.h"
#include "technology/ws/config/AttributeBase.h"
#include "util/ArrayList.h"

namespace bxtest {

using Bytes = std::vector<unsigned char>;

// An encoder of its own for the configuration stream, written from the format rather than from
// the attribute code, so that a fault shared by writer and reader still shows.
class Wire {
public:
    Wire& u8(unsigned value) {
        bytes_.push_back(static_cast<unsigned char>(value));
        return *this;
    }
    Wire& i16(int value) {
        uint16_t v = static_cast<uint16_t>(value);
        return u8(v >> 8).u8(v & 0xff);
    }
    Wire& i32(int64_t value) {
        uint32_t v = static_cast<uint32_t>(value);
        return u8(v >> 24).u8((v >> 16) & 0xff).u8((v >> 8) & 0xff).u8(v & 0xff);
    }
    Wire& i64(int64_t value) {
        uint64_t v = static_cast<uint64_t>(value);
        return i32(static_cast<int64_t>(v >> 32)).i32(static_cast<int64_t>(v & 0xffffffffu));
    }
    Wire& raw(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        return *this;
    }
    // Raw text: int32 length and bytes.
    Wire& text(const std::string& text) { return i32(static_cast<int64_t>(text.size())).raw(text); }
    // UTF-8 text: tag 1209, int32 length, bytes.
    Wire& utf8(const std::string& text) {
        return i16(1209).i32(static_cast<int64_t>(text.size())).raw(text);
    }
    Wire& append(const Bytes& more) {
        bytes_.insert(bytes_.end(), more.begin(), more.end());
        return *this;
    }
    Wire& repeat(unsigned value, size_t count) {
        bytes_.insert(bytes_.end(), count, static_cast<unsigned char>(value));
        return *this;
    }
    Bytes bytes() const { return bytes_; }
    operator Bytes() const { return bytes_; }  // NOLINT: reads naturally in case tables

private:
    Bytes bytes_;
};

// An int list of the agent's own kind (rule argument positions, logger levels).
inline util::ArrayList<int> ints(std::initializer_list<int> items) {
    util::ArrayList<int> out;
    for (int item : items) {
        out.add(item);
    }
    return out;
}

inline std::string hex(const Bytes& bytes) {
    std::string out;
    char cell[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
        if (i > 0) {
            out += ' ';
        }
        out += cell;
    }
    return out;
}

inline Bytes writtenBy(const technology::ws::config::AttributeBase& attribute) {
    agent::communication::ByteBuffer buffer(65536);
    attribute.serialize(buffer);
    return Bytes(buffer.array(), buffer.array() + buffer.position());
}

// A buffer holding exactly the given bytes, positioned at their start.
inline std::unique_ptr<agent::communication::ByteBuffer> readerOf(const Bytes& bytes) {
    auto buffer = std::make_unique<agent::communication::ByteBuffer>(
        static_cast<apr_uint32_t>(bytes.size() == 0 ? 1 : bytes.size()));
    if (!bytes.empty()) {
        buffer->put(bytes.data(), static_cast<apr_uint32_t>(bytes.size()));
    }
    buffer->flip();
    return buffer;
}

}  // namespace bxtest

#endif
