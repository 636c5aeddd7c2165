// Agent ini files and the directives read from them: any file content is read into a tree or
// refused with the reader's exception; every typed getter answers a value or its default, and
// the web-server settings taken from the tree stay inside their limits.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "FuzzSupport.h"
#include "agent/EndPoint.h"
#include "agent/config/ConfigFile.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/WebserverDirectives.h"
#include "util/Log.h"

using agent::config::ConfigFile;
using agent::config::Directive;
using technology::ws::WebserverDirectives;

namespace {

void walk(const Directive& entry, int depth) {
    BXFUZZ_CHECK(depth < 64);
    for (Directive* child = entry.getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        BXFUZZ_CHECK(child->getParent() == &entry);
        (void)child->getInt(-1);
        (void)child->getSize(-1);
        (void)child->getBool(false);
        (void)child->getLogLevel(-1);
        (void)child->getEndPoint(agent::EndPoint());
        BXFUZZ_CHECK(entry.findDirective(child->getName()) != nullptr);
        walk(*child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    static const std::string path = bxfuzz::scratchDirectory() + "/agent.ini";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }

    ConfigFile ini;
    WebserverDirectives::registerKnownDirectives(ini);
    technology::ws::registerDebugFlagDirectives(ini);
    // A block of its own, as the host blocks of a master agent's file are.
    ini.addKnownDirective("host", true, true);
    try {
        ini.read(util::String(path.c_str()), bxfuzz::log());
    } catch (const std::exception&) {
        return 0;
    }
    walk(ini, 0);
    ini.dump(bxfuzz::log(), util::Log::INFO, 0);

    WebserverDirectives directives;
    try {
        directives.read(bxfuzz::log(), ini);
    } catch (const std::exception&) {
    }
    BXFUZZ_CHECK(directives.sharedMemoryHeapSize >= WebserverDirectives::MIN_HEAP_SIZE);
    BXFUZZ_CHECK(directives.sharedMemoryHeapSize < WebserverDirectives::HEAP_SIZE_LIMIT);
    BXFUZZ_CHECK(directives.sharedMemoryPermissions >= 0 &&
                 directives.sharedMemoryPermissions <= WebserverDirectives::MAX_PERMISSIONS);
    technology::ws::applyDebugFlags(bxfuzz::log(), &ini);
    technology::ws::detail::resetDebugFlags(technology::ws::DEFAULT_DEBUG_FLAGS, technology::ws::DEFAULT_DEBUG_FLAGS);
    return 0;
}
