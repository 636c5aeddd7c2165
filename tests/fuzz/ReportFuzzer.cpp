// Sub-agent reports as a datagram brings them, read by the agent's own reader (every report of
// the datagram, in turn) and by the master-agent stand-in's decoder, which shares no code with
// it. Each reader gives only its own errors and never reads past the datagram, and where both
// read one whole report they agree on its id and size.
#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "agent/communication/Buffer.h"
#include "masteragent/ReportDecoder.h"
#include "support/RecordingVisitor.h"
#include "technology/ws/ReportProtocol.h"
#include "util/Exceptions.h"

using agent::communication::Buffer;
using technology::ws::ReportProtocol;

namespace {

// The bytes past the datagram are out of bounds for the reader while it runs.
class Poisoned {
public:
    Poisoned(const void* start, size_t size) : start_(start), size_(size) { ASAN_POISON_MEMORY_REGION(start_, size_); }
    ~Poisoned() { ASAN_UNPOISON_MEMORY_REGION(start_, size_); }
    Poisoned(const Poisoned&) = delete;
    Poisoned& operator=(const Poisoned&) = delete;

private:
    const void* start_;
    size_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();

    // The agent's reader, over the datagram in its receive buffer.
    ReportProtocol reader(bxfuzz::log(), nullptr);
    uint32_t capacity = 0;
    apr_byte_t* storage = reader.receiveBuffer(&capacity);
    const uint32_t n = size < capacity ? static_cast<uint32_t>(size) : capacity;
    std::memcpy(storage, data, n);
    reader.setReceivedLength(n);
    bxtest::RecordingVisitor visitor;
    int read = 0;
    bool failed = false;
    int32_t firstSize = 0;
    uint32_t firstRemaining = 0;
    {
        Poisoned past(storage + n, capacity - n);
        uint32_t remaining = n;
        try {
            while (remaining > 0) {
                const uint32_t before = reader.buffer().position();
                const int32_t reportSize = reader.parse(&visitor, &remaining);
                BXFUZZ_CHECK(reportSize >= static_cast<int32_t>(ReportProtocol::HEADER_SIZE));
                BXFUZZ_CHECK(reader.buffer().position() == before + static_cast<uint32_t>(reportSize));
                BXFUZZ_CHECK(remaining == n - reader.buffer().position());
                if (read++ == 0) {
                    firstSize = reportSize;
                    firstRemaining = remaining;
                }
            }
        } catch (const util::ConnectionError&) {
            failed = true;
        } catch (const Buffer::BufferCorruptionException&) {
            failed = true;
        }
    }
    // Every report read was handed on whole, one boundary call each.
    BXFUZZ_CHECK(visitor.reports.size() == static_cast<size_t>(read));

    // The stand-in's decoder, over exactly the datagram's bytes.
    const std::string datagram(reinterpret_cast<const char*>(data), n);
    masteragent::DecodedReport decoded;
    std::string error;
    const bool decodedOk = masteragent::ReportDecoder::decode(datagram, decoded, error);
    BXFUZZ_CHECK(decodedOk || !error.empty());
    if (decodedOk) {
        (void)masteragent::ReportDecoder::describe(decoded);
    }
    // The agent's reader passes over bytes a fixed-size report does not use; the stand-in
    // refuses them, so only what both read is compared.
    if (decodedOk && !failed && read == 1 && firstRemaining == 0) {
        BXFUZZ_CHECK(decoded.size == firstSize);
        const std::string prefix = "report " + std::to_string(decoded.id) + " ";
        BXFUZZ_CHECK(visitor.reports[0].compare(0, prefix.size(), prefix) == 0);
    }
    return 0;
}
