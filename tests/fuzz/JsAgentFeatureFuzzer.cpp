// JavaScript agent bodies from the shared-memory segment: any bytes read into a feature or
// raise the buffer's exception; a feature read back from what it writes carries a digest that
// verifies and writes the same bytes again.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "agent/JsAgentFeature.h"
#include "agent/communication/ByteBuffer.h"
#include "util/Bin.h"

namespace comm = agent::communication;

namespace {

std::string written(const agent::JsAgentFeature& feature, apr_uint32_t capacity) {
    comm::ByteBuffer buffer(capacity);
    feature.write(buffer);
    return std::string(reinterpret_cast<const char*>(buffer.array()), buffer.position());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    agent::JsAgentFeature feature;
    try {
        comm::ByteBuffer buffer(util::Bin(data, static_cast<unsigned>(size)));
        feature.read(buffer);
    } catch (const std::exception&) {
        return 0;
    }
    (void)feature.verifyDigest();
    feature.dump(bxfuzz::log());

    // A rewritten feature is never larger than what was read plus a fresh 16-byte digest.
    const apr_uint32_t capacity = static_cast<apr_uint32_t>(size) + 64;
    const std::string first = written(feature, capacity);
    agent::JsAgentFeature again;
    comm::ByteBuffer buffer(util::Bin(reinterpret_cast<const unsigned char*>(first.data()),
                                      static_cast<unsigned>(first.size())));
    again.read(buffer);
    BXFUZZ_CHECK(buffer.remaining() == 0);
    BXFUZZ_CHECK(again.verifyDigest());
    BXFUZZ_CHECK(written(again, capacity) == first);
    return 0;
}
