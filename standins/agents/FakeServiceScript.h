#ifndef BX_STANDINS_AGENTS_FAKESERVICESCRIPT_H
#define BX_STANDINS_AGENTS_FAKESERVICESCRIPT_H

// The service record of a fake agent library, as a launcher runs it, driven by environment
// variables read at each call (the same ones the fake entry agent's services follow):
//
//   BX_FAKE_SERVICE_SCRIPT  one item per run of the process, comma-separated: "<code>" returns
//                           the code, "<code>@<ms>" after a delay, "stop" sends the process
//                           SIGTERM, waits (at most 10 s) for the launcher to stop the service and
//                           then asks for a restart (23), to show that a stopped host does not
//                           restart. Without an item run returns 0. The launcher loads the
//                           library afresh for each run, so the position is kept in the
//                           environment (BX_FAKE_SERVICE_RUNS).
//   BX_FAKE_SERVICE_START   "fail": start answers false.
//   BX_FAKE_SERVICE_GET     "null": the get entry answers no service.
//   BX_FAKE_SERVICE_LOG     a file the "service: ..." lines are appended to as well (they go to
//                           standard output): "get <argc> <args joined by |>", "start ok|failed",
//                           "run returns <code>", "run until stopped", "stopped by the flag|never",
//                           "release own|other stopped|running".
//
// stop only sets a lock-free atomic flag: the launcher calls it from its signal handler.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fakeservice {

struct ServiceRecord {
    void* context;
    bool (*start)(void* context);
    int (*run)(void* context);
    void (*stop)(void* context);
};

inline std::atomic<bool>& stopFlag() {
    static std::atomic<bool> flag(false);
    static_assert(std::atomic<bool>::is_always_lock_free, "stop runs in a signal handler");
    return flag;
}

inline void say(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::printf("service: %s\n", line);
    std::fflush(stdout);
    const char* path = std::getenv("BX_FAKE_SERVICE_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const std::string text = std::string(line) + "\n";
    const ssize_t written = ::write(fd, text.data(), text.size());
    (void)written;
    ::close(fd);
}

// This run's item; the position moves on in the environment.
inline std::string scriptItem() {
    const char* script = std::getenv("BX_FAKE_SERVICE_SCRIPT");
    const char* runs = std::getenv("BX_FAKE_SERVICE_RUNS");
    int index = runs != nullptr ? std::atoi(runs) : 0;
    // Not std::to_string: its digit table is a unique symbol, which keeps the library from
    // ever being unloaded.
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

inline bool start(void*) {
    const char* mode = std::getenv("BX_FAKE_SERVICE_START");
    const bool ok = mode == nullptr || std::strcmp(mode, "fail") != 0;
    say("start %s", ok ? "ok" : "failed");
    return ok;
}

inline int run(void*) {
    const std::string item = scriptItem();
    if (item == "stop") {
        say("run until stopped");
        ::kill(::getpid(), SIGTERM);
        for (int waited = 0; waited < 10000 && !stopFlag().load(); ++waited) {
            ::usleep(1000);
        }
        say("stopped %s", stopFlag().load() ? "by the flag" : "never");
        return 23;
    }
    const int code = item.empty() ? 0 : std::atoi(item.c_str());
    const size_t at = item.find('@');
    if (at != std::string::npos) {
        ::usleep(static_cast<useconds_t>(std::atoi(item.c_str() + at + 1)) * 1000);
    }
    say("run returns %d", code);
    return code;
}

inline void stop(void*) { stopFlag().store(true); }

inline ServiceRecord* record() {
    static ServiceRecord service = {nullptr, &start, &run, &stop};
    return &service;
}

// The get entry's answer.
inline void* get(int argc, char** argv) {
    std::string joined;
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        joined += (i > 0 ? "|" : "") + std::string(argv[i] != nullptr ? argv[i] : "(null)");
    }
    say("get %d %s", argc, joined.c_str());
    const char* mode = std::getenv("BX_FAKE_SERVICE_GET");
    if (mode != nullptr && std::strcmp(mode, "null") == 0) {
        return nullptr;
    }
    return record();
}

inline void release(void* service) {
    say("release %s %s", service == record() ? "own" : "other", stopFlag().load() ? "stopped" : "running");
}

}  // namespace fakeservice

#endif
