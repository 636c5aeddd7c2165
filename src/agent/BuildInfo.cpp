/*
 * Answers fixed build constants and holds values that an outer bootstrap library hands over at
 * load time: its version, a wait time and the core library's path. The handed-over values live in
 * one function-local static store whose atomic flags are written with release after the value and
 * read with acquire, so a reader that sees a flag set also sees the value written before it.
 * Setting the core path also registers this class's two path getters with the library locator.
 */
#include "agent/BuildInfo.h"

#include <atomic>

#include "util/AgentLibraryLocator.h"

namespace agent {

namespace {

// Each value sits beside an atomic flag telling whether it was handed over; the values themselves
// are plain fields.
struct BootstrapStore {
    std::atomic<bool> bootstrapped{false};
    int version[4] = {0, 0, 0, 0};
    std::atomic<bool> waitConsumedSet{false};
    int64_t waitConsumed = 0;
    std::atomic<bool> agentCorePathSet{false};
};

BootstrapStore& store() {
    // Made at first use, so the store exists whenever any getter or setter runs.
    static BootstrapStore instance;
    return instance;
}

// Made at first use and kept to process exit.
util::String& agentCorePath() {
    static util::String path;
    return path;
}

}  // namespace

int BuildInfo::getMajorVersion() { return 7; }

int BuildInfo::getMinorVersion() { return 2; }

int BuildInfo::getRevision() { return 0; }

int BuildInfo::getBuildNumber() { return 1697; }

const char* BuildInfo::getVersionString() { return "7.2.0.1697"; }

const char* BuildInfo::getOsName() { return "Linux"; }

const char* BuildInfo::getArchitecture() { return "x86"; }

int BuildInfo::getBits() { return 64; }

const char* BuildInfo::getBuildDateDotted() { return "2018.10.04"; }

const char* BuildInfo::getBuildDate() { return "Oct  4 2018"; }

const char* BuildInfo::getBuildTime() { return "15:09:55"; }

const char* BuildInfo::getSourceRevision() { return "810176"; }

#ifndef BX_COPYRIGHT
// Used only when the build does not define its own text.
#define BX_COPYRIGHT "Copyright (c) 2008-2018 Brennoxil"
#endif
#ifndef BX_VENDOR_URL
#define BX_VENDOR_URL "https://www.brennoxil.example"
#endif

const char* BuildInfo::getCopyright() { return BX_COPYRIGHT; }

const char* BuildInfo::getVendorName() { return "Brennoxil"; }

const char* BuildInfo::getVendorUrl() { return BX_VENDOR_URL; }

void BuildInfo::setBootstrapVersion(int major, int minor, int revision, int build) {
    BootstrapStore& s = store();
    s.version[0] = major;
    s.version[1] = minor;
    s.version[2] = revision;
    s.version[3] = build;
    // The flag is stored after all four parts, so a reader that sees it true gets the complete
    // version.
    s.bootstrapped.store(true, std::memory_order_release);
}

bool BuildInfo::isBootstrapped() { return store().bootstrapped.load(std::memory_order_acquire); }

void BuildInfo::getBootstrapVersion(int* major, int* minor, int* revision, int* build) {
    const BootstrapStore& s = store();
    // Each out pointer may be null to skip that part.
    if (major != nullptr) *major = s.version[0];
    if (minor != nullptr) *minor = s.version[1];
    if (revision != nullptr) *revision = s.version[2];
    if (build != nullptr) *build = s.version[3];
}

util::String BuildInfo::getBootstrapVersionString() {
    const BootstrapStore& s = store();
    util::String text;
    text.format("%d.%d.%d.%d", s.version[0], s.version[1], s.version[2], s.version[3]);
    return text;
}

void BuildInfo::setWaitConsumed(int64_t microseconds) {
    // Value first, then the flag with release.
    store().waitConsumed = microseconds;
    store().waitConsumedSet.store(true, std::memory_order_release);
}

bool BuildInfo::hasWaitConsumed() { return store().waitConsumedSet.load(std::memory_order_acquire); }

// Does not test the flag: never set, it answers the initial 0.
int64_t BuildInfo::getWaitConsumed() { return store().waitConsumed; }

void BuildInfo::setAgentCorePath(const char* path) {
    // The path is stored before the flag is raised, so hasAgentCorePath true means the text is
    // already there.
    agentCorePath() = util::String(path != nullptr ? path : "");
    store().agentCorePathSet.store(true, std::memory_order_release);
    // The library locator lives below the core and cannot ask it directly.
    util::setAgentPathHandOver(&BuildInfo::hasAgentCorePath, &BuildInfo::getAgentCorePath);
}

// Acquire pairs with the release in setAgentCorePath.
bool BuildInfo::hasAgentCorePath() { return store().agentCorePathSet.load(std::memory_order_acquire); }

const util::String& BuildInfo::getAgentCorePath() { return agentCorePath(); }

}  // namespace agent
