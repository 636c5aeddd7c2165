// Event encoding: the ints, longs and strings of one small event put into a ByteBuffer, beside a
// bare big-endian store loop into a plain array that writes the same bytes with the same room
// checks. The buffer is put to through its concrete type (what per-event encoders take) and
// through the WriteBuffer interface (the virtual path). Bytes per second are wire bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>

#include "agent/communication/ByteBuffer.h"
#include "agent/communication/WriteBuffer.h"

namespace {

using agent::communication::ByteBuffer;
using agent::communication::WriteBuffer;

const apr_uint32_t CAPACITY = 64 * 1024;
const char* const METHOD = "GET";
const char* const URI = "/shop/cart/checkout.php";
const apr_uint32_t NO_LIMIT = 0xFFFFFFFFu;
// Four ints, two longs and two strings (tag, length, bytes).
const apr_uint32_t EVENT_BYTES = 4 * 4 + 2 * 8 + 2 * 6 + 3 + 23;

// The per-event work, kept out of line so that the caller cannot see the buffer's dynamic type.
template <typename Target>
__attribute__((noinline)) void encodeEvent(Target& buffer, apr_int32_t id, apr_int64_t stamp) {
    buffer.putInt(id);
    buffer.putInt(id + 1);
    buffer.putLong(stamp);
    buffer.putUTF8(METHOD, NO_LIMIT);
    buffer.putInt(200);
    buffer.putLong(stamp + 17);
    buffer.putUTF8(URI, NO_LIMIT);
    buffer.putInt(-1);
}

// The same bytes stored by hand into an array, each put checking its room as the buffer does.
class BareBuffer {
public:
    void clear() { position_ = 0; }
    apr_uint32_t remaining() const { return CAPACITY - position_; }

    void putInt(apr_int32_t value) {
        room(4);
        apr_uint32_t v = static_cast<apr_uint32_t>(value);
        apr_byte_t* p = bytes_ + position_;
        p[0] = static_cast<apr_byte_t>(v >> 24);
        p[1] = static_cast<apr_byte_t>(v >> 16);
        p[2] = static_cast<apr_byte_t>(v >> 8);
        p[3] = static_cast<apr_byte_t>(v);
        position_ += 4;
    }
    void putLong(apr_int64_t value) {
        room(8);
        apr_uint64_t v = static_cast<apr_uint64_t>(value);
        apr_byte_t* p = bytes_ + position_;
        for (int i = 0; i < 8; ++i) {
            p[i] = static_cast<apr_byte_t>(v >> (56 - 8 * i));
        }
        position_ += 8;
    }
    void putUTF8(const char* text, apr_uint32_t maxBytes) {
        apr_uint32_t n = static_cast<apr_uint32_t>(strnlen(text, maxBytes));
        room(static_cast<apr_uint64_t>(n) + 6);
        apr_byte_t* p = bytes_ + position_;
        p[0] = 0x04;
        p[1] = 0xB9;
        p[2] = static_cast<apr_byte_t>(n >> 24);
        p[3] = static_cast<apr_byte_t>(n >> 16);
        p[4] = static_cast<apr_byte_t>(n >> 8);
        p[5] = static_cast<apr_byte_t>(n);
        std::memcpy(p + 6, text, n);
        position_ += n + 6;
    }
    const apr_byte_t* data() const { return bytes_; }

private:
    void room(apr_uint64_t n) const {
        if (n > remaining()) {
            throw std::overflow_error("bare buffer overflow");
        }
    }

    apr_byte_t bytes_[CAPACITY];
    apr_uint32_t position_ = 0;
};

template <typename Target, typename Buffer>
void run(benchmark::State& state, Buffer& buffer) {
    apr_int32_t id = 0;
    for (auto _ : state) {
        if (buffer.remaining() < EVENT_BYTES) {
            buffer.clear();
        }
        encodeEvent<Target>(buffer, id, 1700000000000LL + id);
        ++id;
    }
    benchmark::ClobberMemory();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * EVENT_BYTES);
}

void BM_Encode_Bare(benchmark::State& state) {
    static BareBuffer buffer;
    buffer.clear();
    run<BareBuffer>(state, buffer);
    benchmark::DoNotOptimize(buffer.data());
}

void BM_Encode_ByteBuffer(benchmark::State& state) {
    ByteBuffer buffer(CAPACITY);
    run<ByteBuffer>(state, buffer);
    benchmark::DoNotOptimize(buffer.array());
}

void BM_Encode_WriteBufferInterface(benchmark::State& state) {
    ByteBuffer buffer(CAPACITY);
    run<WriteBuffer>(state, buffer);
    benchmark::DoNotOptimize(buffer.array());
}

}  // namespace

BENCHMARK(BM_Encode_Bare);
BENCHMARK(BM_Encode_ByteBuffer);
BENCHMARK(BM_Encode_WriteBufferInterface);
