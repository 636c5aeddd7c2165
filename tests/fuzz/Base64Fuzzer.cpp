// Base64 of the state cookie: decoding any text answers success or failure, never reads past
// it; whatever decodes, encoded again and decoded, gives the same bytes, and every byte string
// survives encoding and strict decoding.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "technology/ws/Base64.h"
#include "util/Memory.h"

namespace b64 = technology::ws::base64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    const util::String input = bxfuzz::text(data, size);

    // The raw decoder on exactly the input's bytes (the fuzzer's copy ends where the input does).
    unsigned char* raw = nullptr;
    size_t rawLength = 0;
    const bool rawDecoded = b64::decode(reinterpret_cast<const char*>(data), size, &raw, &rawLength);
    BXFUZZ_CHECK(rawDecoded == (raw != nullptr));
    BXFUZZ_CHECK(rawDecoded || rawLength == 0);

    for (bool lenient : {false, true}) {
        util::String decoded;
        if (!b64::decodeString(input, lenient, decoded)) {
            continue;
        }
        if (!lenient && raw != nullptr) {
            BXFUZZ_CHECK(static_cast<size_t>(decoded.length()) == rawLength);
        }
        util::String encoded;
        BXFUZZ_CHECK(b64::encodeStringPadded(decoded, encoded));
        util::String again;
        BXFUZZ_CHECK(b64::decodeStringStrict(encoded, again));
        BXFUZZ_CHECK(bxfuzz::bytes(again) == bxfuzz::bytes(decoded));
    }
    util::freeMemory(raw);

    // The input as data: both encodings read back to it.
    for (bool strip : {false, true}) {
        util::String encoded;
        BXFUZZ_CHECK(b64::encodeString(input, strip, encoded));
        BXFUZZ_CHECK(encoded.indexOf('=') < 0 || !strip);
        util::String back;
        BXFUZZ_CHECK(b64::decodeString(encoded, strip, back));
        BXFUZZ_CHECK(bxfuzz::bytes(back) == bxfuzz::bytes(input));
    }
    BXFUZZ_CHECK(bxfuzz::bytes(technology::ws::decodeBase64Lenient(technology::ws::encodeBase64NoPadding(input))) ==
                 bxfuzz::bytes(input));
    return 0;
}
