// A fake agent library for the bootstrap library's entries other than PHP: one source that
// exports what the Apache module, the nginx agent, the agent core (JVM, host agent, SDK), the
// web-server agent and the broker agent export for the loader, recording every call in order
// with its arguments (bxfake_calls answers the record, one call per line). A test copies it
// into the agent storage under the name the entry asks for.
//
// Variants: the Apache record's directive table is the classic agent's node-name directive
// (default), none (BX_FAKE_NO_CMDS), an empty table (BX_FAKE_EMPTY_CMDS), a TAKE1 "UnisentryConfig" as the newer module has it
// (BX_FAKE_UNISENTRY) or one declared with raw arguments (BX_FAKE_UNISENTRY_RAW);
// BX_FAKE_NO_PRELOAD leaves getnginxpreload out; BX_FAKE_THROW makes every forwarded entry
// throw, as a faulty agent might.
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

char calls[16384];

void record(const char* format, ...) {
    size_t used = std::strlen(calls);
    if (used + 2 >= sizeof(calls)) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(calls + used, sizeof(calls) - used - 1, format, args);
    va_end(args);
    used = std::strlen(calls);
    calls[used] = '\n';
    calls[used + 1] = '\0';
}

const char* text(const char* value) { return value != nullptr ? value : "(null)"; }

void failIfAsked(const char* entry) {
#ifdef BX_FAKE_THROW
    record("%s throws", entry);
    throw std::runtime_error(std::string("fake agent failure in ") + entry);
#else
    (void)entry;
#endif
}

// The launcher's service record.
struct ServiceRecord {
    void* context;
    bool (*start)(void* context);
    int (*run)(void* context);
    void (*stop)(void* context);
};

// The service's run follows BX_FAKE_SERVICE_SCRIPT, one item per run of the process (the
// launcher loads the library afresh for each run, so the position is kept in the environment,
// BX_FAKE_SERVICE_RUNS): "<code>" returns the code, "<code>@<ms>" after a delay, "stop" sends
// the process SIGTERM and waits for the launcher to stop the service, then asks for a restart
// (23) to show that a stopped host does not restart. Without a script run returns 0.
// BX_FAKE_SERVICE_START=fail makes start fail. Each step is written to standard output as
// "service: ..." lines.
std::atomic<bool> stopRequested(false);
static_assert(std::atomic<bool>::is_always_lock_free, "stop runs in a signal handler");

void say(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::printf("service: %s\n", line);
    std::fflush(stdout);
}

std::string scriptItem() {
    const char* script = std::getenv("BX_FAKE_SERVICE_SCRIPT");
    const char* runs = std::getenv("BX_FAKE_SERVICE_RUNS");
    int index = runs != nullptr ? std::atoi(runs) : 0;
    // Not std::to_string: its digit table is a unique symbol, which would keep this library
    // loaded after dlclose, and the tests rely on a release unloading it.
    char next[16];
    std::snprintf(next, sizeof(next), "%d", index + 1);
    setenv("BX_FAKE_SERVICE_RUNS", next, 1);
    std::string rest = script != nullptr ? script : "";
    for (; index > 0 && !rest.empty(); --index) {
        const size_t comma = rest.find(',');
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    }
    return rest.substr(0, rest.find(','));
}

// BX_FAKE_SERVICE_GET=null: the get entries answer no service.
bool noService() {
    const char* get = std::getenv("BX_FAKE_SERVICE_GET");
    return get != nullptr && std::strcmp(get, "null") == 0;
}

bool serviceStart(void* context) {
    record("start %s", static_cast<const char*>(context));
    const char* start = std::getenv("BX_FAKE_SERVICE_START");
    const bool ok = start == nullptr || std::strcmp(start, "fail") != 0;
    say("start %s %s", static_cast<const char*>(context), ok ? "ok" : "failed");
    return ok;
}

int serviceRun(void* context) {
    record("run %s", static_cast<const char*>(context));
    const std::string item = scriptItem();
    if (item == "stop") {
        say("run %s until stopped", static_cast<const char*>(context));
        kill(getpid(), SIGTERM);
        for (int waited = 0; waited < 10000 && !stopRequested.load(); ++waited) {
            usleep(1000);
        }
        say("stopped %s", stopRequested.load() ? "by the flag" : "never");
        return 23;
    }
    const int code = item.empty() ? 0 : std::atoi(item.c_str());
    const size_t at = item.find('@');
    if (at != std::string::npos) {
        usleep(static_cast<useconds_t>(std::atoi(item.c_str() + at + 1)) * 1000);
    }
    say("run %s returns %d", static_cast<const char*>(context), code);
    return code;
}

// Called by the launcher from its signal handler: only the flag.
void serviceStop(void*) { stopRequested.store(true); }

char hostContext[] = "host";
char webserverContext[] = "webserver";
ServiceRecord hostService = {hostContext, &serviceStart, &serviceRun, &serviceStop};
ServiceRecord webserverService = {webserverContext, &serviceStart, &serviceRun, &serviceStop};

// What getADK hands out: a handle whose function lives in this library, so a host can tell
// whether the library is still mapped.
struct AdkHandle {
    int (*ping)();
    int value;
};
int adkPing() { return 4711; }
AdkHandle adkHandle = {&adkPing, 0};

}  // namespace

FAKE_EXPORT const char* bxfake_calls() { return calls; }

// ---- the hand-over every agent library takes ----

FAKE_EXPORT void setBootstrapped(int major, int minor, int revision, int build) {
    record("setBootstrapped %d.%d.%d.%d", major, minor, revision, build);
}

FAKE_EXPORT void setBootstrapped2(int major, int minor, int revision, int build, const char* extra) {
    record("setBootstrapped2 %d.%d.%d.%d '%s'", major, minor, revision, build, text(extra));
}

FAKE_EXPORT void setAgentCorePath(const char* path) { record("setAgentCorePath %s", text(path)); }

FAKE_EXPORT void setWaitConsumed(long long microseconds) { record("setWaitConsumed %lld", microseconds); }

FAKE_EXPORT void setBootstrapAgentPath(const char* path) { record("setBootstrapAgentPath %s", text(path)); }

// ---- Apache ----

struct CommandRecord {
    const char* name;
    const char* (*handler)(void* parameters, void* config, const char* value);
    void* cmdData;
    int reqOverride;
    int argsHow;
    const char* errmsg;
};

struct ModuleRecord {
    int version;
    int minorVersion;
    int moduleIndex;
    const char* name;
    void* dynamicLoadHandle;
    ModuleRecord* next;
    unsigned long magic;
    void (*rewriteArgs)(void*);
    void* (*createDirConfig)(void*, char*);
    void* (*mergeDirConfig)(void*, void*, void*);
    void* (*createServerConfig)(void*, void*);
    void* (*mergeServerConfig)(void*, void*, void*);
    const CommandRecord* cmds;
    void (*registerHooks)(void* pool);
};
static_assert(sizeof(ModuleRecord) == 104, "the server's module record");
static_assert(sizeof(CommandRecord) == 40, "the server's command record");

#define FAKE_DATA __attribute__((visibility("default")))

extern "C" {
FAKE_DATA ModuleRecord* moduleToUse = nullptr;
}

namespace {

// The classic directive's cmd_data, so that a test can tell its entry was copied.
int directiveData = 0;

const char* classicNodeName(void*, void*, const char* value) {
    record("classic ApacheNodeName %s", text(value));
    return nullptr;
}

const char* unisentryConfig(void* parameters, void* config, const char* value) {
    record("UnisentryConfig %s%s", text(value), parameters == nullptr && config == nullptr ? "" : " (with context)");
    return nullptr;
}

const char* otherDirective(void*, void*, const char* value) {
    record("UnisentryOther %s", text(value));
    return nullptr;
}

#if defined(BX_FAKE_UNISENTRY) || defined(BX_FAKE_UNISENTRY_RAW)
#ifdef BX_FAKE_UNISENTRY
const int OPTIONS_HOW = 1;  // TAKE1
#else
const int OPTIONS_HOW = 0;  // RAW_ARGS
#endif
const CommandRecord commands[] = {
    {"UnisentryOther", &otherDirective, nullptr, 0x1f, 1, "another directive"},
    {"UnisentryConfig", &unisentryConfig, nullptr, 0x1f, OPTIONS_HOW, "the newer agent's options"},
    {nullptr, nullptr, nullptr, 0, 0, nullptr},
};
#elif defined(BX_FAKE_EMPTY_CMDS)
const CommandRecord commands[] = {
    {nullptr, nullptr, nullptr, 0, 0, nullptr},
};
#else
const CommandRecord commands[] = {
    {"ApacheNodeName", &classicNodeName, &directiveData, 0x8, 1, "classic node name"},
    {nullptr, nullptr, nullptr, 0, 0, nullptr},
};
#endif

void registerHooks(void* pool) {
    const ModuleRecord* used = moduleToUse;
    (void)&otherDirective;
    (void)&unisentryConfig;
    (void)&classicNodeName;
    (void)&directiveData;
    record("register_hooks pool=%s moduleToUse=%s magic=%lx", pool != nullptr ? "set" : "null",
           used != nullptr ? text(used->name) : "(none)", used != nullptr ? used->magic : 0UL);
}

}  // namespace

extern "C" {
FAKE_DATA ModuleRecord bxagent_module = {
    20120211, 0, -1, "fake apache agent", nullptr, nullptr, 0x41503234UL, nullptr, nullptr, nullptr, nullptr, nullptr,
#ifdef BX_FAKE_NO_CMDS
    nullptr,
#else
    commands,
#endif
    &registerHooks};
}

// ---- nginx ----

#ifndef BX_FAKE_NO_PRELOAD
FAKE_EXPORT int getnginxpreload(pid_t (*realGetpid)()) {
    const bool real = realGetpid != nullptr && realGetpid() == static_cast<pid_t>(::syscall(SYS_getpid));
    record("getnginxpreload %s", real ? "real" : "wrong");
    return 0;
}
#endif

// ---- the agent core: JVM, host agent, SDK ----

FAKE_EXPORT int Agent_OnLoad(void* vm, char* options, void*) {
    record("Agent_OnLoad vm=%s options=%s", vm != nullptr ? "set" : "null", text(options));
    failIfAsked("Agent_OnLoad");
    return 42;
}

FAKE_EXPORT int Agent_OnAttach(void* vm, char* options, void*) {
    record("Agent_OnAttach vm=%s options=%s", vm != nullptr ? "set" : "null", text(options));
    failIfAsked("Agent_OnAttach");
    return 44;
}

FAKE_EXPORT void Agent_OnUnload(void* vm) {
    record("Agent_OnUnload vm=%s", vm != nullptr ? "set" : "null");
    failIfAsked("Agent_OnUnload");
}

FAKE_EXPORT int JVM_OnLoad(void* vm, char* options, void*) {
    record("JVM_OnLoad vm=%s options=%s", vm != nullptr ? "set" : "null", text(options));
    failIfAsked("JVM_OnLoad");
    return 43;
}

FAKE_EXPORT void* getHostAgentService(int argc, char** argv) {
    char joined[1024] = "";
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        std::strncat(joined, i > 0 ? "|" : "", sizeof(joined) - std::strlen(joined) - 1);
        std::strncat(joined, text(argv[i]), sizeof(joined) - std::strlen(joined) - 1);
    }
    record("getHostAgentService %d %s", argc, joined);
    failIfAsked("getHostAgentService");
    return noService() ? nullptr : &hostService;
}

FAKE_EXPORT void releaseHostAgentService(void* service) {
    record("releaseHostAgentService %s", service == &hostService ? "own" : "other");
}

FAKE_EXPORT void* getADK(int value, int count, const char** options) {
    record("getADK %d %d %s", value, count, count > 0 && options != nullptr ? text(options[0]) : "-");
    failIfAsked("getADK");
    adkHandle.value = value;
    return &adkHandle;
}

FAKE_EXPORT int reinitializeADK(void* handle) {
    record("reinitializeADK %s", handle == &adkHandle ? "own" : "other");
    return 5;
}

FAKE_EXPORT void releaseADK(void* handle) { record("releaseADK %s", handle == &adkHandle ? "own" : "other"); }

// ---- the web-server agent service ----

FAKE_EXPORT void* getWebserverAgentService(int argc, char** argv) {
    record("getWebserverAgentService %d %s", argc, argc > 0 && argv != nullptr ? text(argv[0]) : "-");
    failIfAsked("getWebserverAgentService");
    return noService() ? nullptr : &webserverService;
}

FAKE_EXPORT int releaseWebserverAgentService(void* service) {
    record("releaseWebserverAgentService %s", service == &webserverService ? "own" : "other");
    return 9;
}

// ---- the broker ----

FAKE_EXPORT void bipInitializeUserExits() {
    record("bipInitializeUserExits BX_CONNECTION_POINT=%s BX_AGENTNAME=%s", text(std::getenv("BX_CONNECTION_POINT")),
           text(std::getenv("BX_AGENTNAME")));
    failIfAsked("bipInitializeUserExits");
}

FAKE_EXPORT void bipTerminateUserExits() { record("bipTerminateUserExits"); }
