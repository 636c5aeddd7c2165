/*
 * Sets the SDK's defaults on the bootstrap configuration and names the agent after the running
 * program's file when its path can be read.
 */
#include "technology/sdk/SDKConfiguration.h"

#include "util/Memory.h"
#include "util/Platform.h"

namespace technology {
namespace sdk {

SDKConfiguration::SDKConfiguration(util::Log* log, const util::String& name) : BootstrapConfiguration(log, name) {
    setDefaultTransformation(30, 10);
    const util::String program = executableName();
    if (!program.isEmpty()) {
        setDefaultAgentName(program);
    }
}

SDKConfiguration::~SDKConfiguration() = default;

util::String SDKConfiguration::executableName() {
    char* path = nullptr;
    size_t length = 0;
    if (util::getExecutablePath(&path, &length) != 0 || path == nullptr) {
        return util::String();
    }
    const util::String full(path);
    // The path buffer is released once it has been copied into full.
    util::freeMemory(path);
    // Keeps only the part after the last '/', so /usr/bin/app gives app.
    return full.substring(full.lastIndexOf('/') + 1);
}

}  // namespace sdk
}  // namespace technology
