// A fake relay agent library (libbxzagent.so): the loader's hand-over exports and the relay
// service's entries, whose service record follows the script of FakeServiceScript.h. Every
// call is also kept in order (bxfake_calls answers them, one per line) for a test that loads
// it into its own process.
#include <cstdio>
#include <cstring>
#include <string>

#include "FakeServiceScript.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string calls;

void record(const std::string& line) { calls += line + "\n"; }

}  // namespace

FAKE_EXPORT const char* bxfake_calls() { return calls.c_str(); }

FAKE_EXPORT void setBootstrapped(int major, int minor, int revision, int build) {
    char text[96];
    std::snprintf(text, sizeof(text), "setBootstrapped %d.%d.%d.%d", major, minor, revision, build);
    record(text);
}

FAKE_EXPORT void setAgentCorePath(const char* path) {
    record(std::string("setAgentCorePath ") + (path != nullptr ? path : "(null)"));
}

FAKE_EXPORT void setWaitConsumed(long long) { record("setWaitConsumed"); }

FAKE_EXPORT void* getZAgentService(int argc, char** argv) {
    char count[16];
    std::snprintf(count, sizeof(count), "%d", argc);  // not std::to_string: see FakeServiceScript.h
    std::string line = std::string("getZAgentService ") + count;
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        line += (i > 0 ? "|" : " ") + std::string(argv[i] != nullptr ? argv[i] : "(null)");
    }
    record(line);
    return fakeservice::get(argc, argv);
}

FAKE_EXPORT void releaseZAgentService(void* service) {
    record(std::string("releaseZAgentService ") + (service == fakeservice::record() ? "own" : "other"));
    fakeservice::release(service);
}

// The service's own state, for the in-process test.
FAKE_EXPORT int bxfake_stopped() { return fakeservice::stopFlag().load() ? 1 : 0; }
