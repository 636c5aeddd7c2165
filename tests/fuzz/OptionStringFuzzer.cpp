// Option strings ("key=value, key=value") as a host process hands them to the agent, and the
// collector peer-list lines read from the storage: any text is applied or skipped with a
// warning; every end point read carries a port from 1 to 65535.
//
// The storage root is the process's scratch directory and the working directory lies inside
// it, so no option can make the run touch files elsewhere by a relative path. The first input
// changes the working directory: give the fuzzer absolute corpus paths (scripts/fuzz does).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "agent/Configuration.h"

using agent::Configuration;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool prepared = [] {
        const std::string& scratch = bxfuzz::scratchDirectory();
        setenv("BX_STORAGE", scratch.c_str(), 1);
        if (chdir(scratch.c_str()) != 0) {
            std::abort();
        }
        return true;
    }();
    (void)prepared;
    const std::string text(reinterpret_cast<const char*>(data), size);

    Configuration configuration(bxfuzz::log(), "bxagent");
    BXFUZZ_CHECK(configuration.parseOptionString(text.c_str()));
    for (const Configuration::CollectorGroup& group : configuration.getCollectorGroups()) {
        for (const agent::EndPoint& endPoint : group) {
            BXFUZZ_CHECK(endPoint.getPort() >= 1 && endPoint.getPort() <= 65535);
        }
    }

    Configuration::CollectorGroup group;
    configuration.parseEndPoints(bxfuzz::text(data, size), group);
    for (const agent::EndPoint& endPoint : group) {
        BXFUZZ_CHECK(endPoint.getPort() >= 1 && endPoint.getPort() <= 65535);
    }
    return 0;
}
