/* A fake agent build for the bootstrap library's tests and the main job: it exports what a PHP
 * agent build exports for the loader (the hand-over setters and get_module) and records every
 * call, in order, with its arguments. bxfake_calls() answers the record, one call per line.
 *
 * Built once per build name (BX_FAKE_BUILD, e.g. "56_ts"); the variants leave out
 * setWaitConsumed (BX_FAKE_NO_WAIT), setBootstrapAgentPath (BX_FAKE_NO_AGENT_PATH) or
 * get_module (BX_FAKE_NO_MODULE). */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

#ifndef BX_FAKE_BUILD
#define BX_FAKE_BUILD "56"
#endif

static char calls[8192];

static void record(const char* format, ...) {
    size_t used = strlen(calls);
    va_list args;
    if (used + 1 >= sizeof(calls)) {
        return;
    }
    va_start(args, format);
    vsnprintf(calls + used, sizeof(calls) - used, format, args);
    va_end(args);
    used = strlen(calls);
    if (used + 1 < sizeof(calls)) {
        calls[used] = '\n';
        calls[used + 1] = '\0';
    }
}

FAKE_EXPORT const char* bxfake_calls(void) { return calls; }

FAKE_EXPORT void setBootstrapped(int major, int minor, int revision, int build) {
    record("setBootstrapped %d.%d.%d.%d", major, minor, revision, build);
}

FAKE_EXPORT void setBootstrapped2(int major, int minor, int revision, int build, const char* text) {
    record("setBootstrapped2 %d.%d.%d.%d '%s'", major, minor, revision, build, text != NULL ? text : "(null)");
}

FAKE_EXPORT void setAgentCorePath(const char* path) { record("setAgentCorePath %s", path != NULL ? path : "(null)"); }

#ifndef BX_FAKE_NO_WAIT
FAKE_EXPORT void setWaitConsumed(long long microseconds) { record("setWaitConsumed %lld", microseconds); }
#endif

#ifndef BX_FAKE_NO_AGENT_PATH
FAKE_EXPORT void setBootstrapAgentPath(const char* path) {
    record("setBootstrapAgentPath %s", path != NULL ? path : "(null)");
}
#endif

#ifndef BX_FAKE_NO_MODULE
/* The PHP 5 module entry's first fields (its name at byte 32), the rest left zero: enough
 * for a test to tell which build answered. */
struct FakeModuleEntry {
    unsigned short size;
    unsigned int api;
    unsigned char debug;
    unsigned char zts;
    const void* ini;
    const void* dependencies;
    const char* name;
    char rest[128];
};

static struct FakeModuleEntry entry = {168, 1, 0, 0, NULL, NULL, "fake bxphpagent" BX_FAKE_BUILD, {0}};

FAKE_EXPORT void* get_module(void) {
    record("get_module");
    return &entry;
}
#endif
