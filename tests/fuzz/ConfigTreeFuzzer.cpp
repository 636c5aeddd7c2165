// The configuration tree any local user can write into the shared-memory segment: any bytes
// read into a root or raise a buffer exception; a root written and read back writes the same
// bytes again.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "agent/communication/ByteBuffer.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/Bin.h"

namespace cfg = technology::ws::config;
namespace comm = agent::communication;

namespace {

// The root's encoding; empty when it does not fit the capacity.
std::string written(const cfg::WebserverConfiguration& root, apr_uint32_t capacity) {
    comm::ByteBuffer buffer(capacity);
    try {
        root.serialize(buffer);
    } catch (const std::exception&) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(buffer.array()), buffer.position());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    // Reading applies the master agent's debug flags to the process: every input starts alike.
    technology::ws::detail::resetDebugFlags(technology::ws::DEFAULT_DEBUG_FLAGS, technology::ws::DEFAULT_DEBUG_FLAGS);
    std::unique_ptr<cfg::WebserverConfiguration> root(new cfg::WebserverConfiguration(bxfuzz::log(), nullptr));
    try {
        comm::ByteBuffer buffer(util::Bin(data, static_cast<unsigned>(size)));
        root->deserialize(buffer);
    } catch (const std::exception&) {
        return 0;
    }
    root->dump(bxfuzz::log());

    const apr_uint32_t capacity = static_cast<apr_uint32_t>(2 * size + 262144);
    const std::string first = written(*root, capacity);
    if (first.empty()) {
        return 0;
    }
    cfg::WebserverConfiguration again(nullptr, nullptr);
    comm::ByteBuffer buffer(util::Bin(first.data(), static_cast<unsigned>(first.size())));
    again.deserialize(buffer);
    BXFUZZ_CHECK(buffer.remaining() == 0);
    BXFUZZ_CHECK(written(again, capacity) == first);
    return 0;
}
