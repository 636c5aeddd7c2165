// Mainframe log files delivered by another agent: any bytes are either refused as a corrupt
// header, leaving the file as it was, or converted into the header and at most the text the
// header announces, never longer than what came in.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "agent/LogFileRequestHandler.h"
#include "util/Bin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    static agent::LogFileRequestHandler handler(bxfuzz::log());
    util::Bin file(data, static_cast<unsigned>(size));
    const bool converted = handler.convertNearlaneLogFile(file);
    const std::string before(reinterpret_cast<const char*>(data), size);
    const std::string after(reinterpret_cast<const char*>(file.getData()), file.getLength());
    if (!converted) {
        BXFUZZ_CHECK(after == before);
    } else {
        BXFUZZ_CHECK(after.size() <= before.size());
        BXFUZZ_CHECK(!after.empty() && after[0] != '\0');
    }
    return 0;
}
