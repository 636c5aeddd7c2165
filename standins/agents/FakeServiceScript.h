#ifndef BX_STANDINS_AGENTS_FAKESERVICESCRIPT_H
#define BX_STANDINS_AGENTS_FAKESERVICESCRIPT_H

// The service record of a fake agent library, as the launcher runs it, driven by environment
// variables read at each call:
//
//   BX_FAKE_SERVICE_SCRIPT  one step per run call, comma-separated: "<exit code>" returns at
//                           once, "<exit code>@<milliseconds>" after that long, "<exit code>@stop"
//                           when stop was called; a stop ends any wait early (run then answers
//                           0). After the last step run answers 0.
//   BX_FAKE_SERVICE_START   "fail": start answers false.
//   BX_FAKE_SERVICE_NULL    "1": the get entry answers null.
//   BX_FAKE_SERVICE_LOG     a file each call is appended to, one line per call ("get <name>
//                           <argc> <args joined by |>", "start", "run <code>", "stop",
//                           "release own|other stopped|running"), for launchers in other
//                           processes.
//
// stop only sets a lock-free atomic flag: it is called from a signal handler.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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
    static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");
    return flag;
}

inline std::atomic<int>& runCount() {
    static std::atomic<int> count(0);
    return count;
}

inline void logLine(const std::string& line) {
    const char* path = std::getenv("BX_FAKE_SERVICE_LOG");
    if (path == nullptr || *path == '\0') {
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

// The step for the n-th run (0-based): code and wait ("" none, "stop", or milliseconds).
inline bool step(int n, int& code, std::string& wait) {
    const char* script = std::getenv("BX_FAKE_SERVICE_SCRIPT");
    if (script == nullptr) {
        return false;
    }
    std::string text(script);
    size_t start = 0;
    for (int i = 0; i < n; ++i) {
        start = text.find(',', start);
        if (start == std::string::npos) {
            return false;
        }
        ++start;
    }
    const size_t end = text.find(',', start);
    const std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (item.empty()) {
        return false;
    }
    const size_t at = item.find('@');
    code = std::atoi(item.substr(0, at).c_str());
    wait = at == std::string::npos ? std::string() : item.substr(at + 1);
    return true;
}

inline bool start(void*) {
    logLine("start");
    const char* mode = std::getenv("BX_FAKE_SERVICE_START");
    return !(mode != nullptr && std::strcmp(mode, "fail") == 0);
}

inline int run(void*) {
    int code = 0;
    std::string wait;
    if (!step(runCount().fetch_add(1), code, wait)) {
        logLine("run 0");
        return 0;
    }
    if (!wait.empty()) {
        const bool untilStop = wait == "stop";
        long left = untilStop ? 0 : std::atol(wait.c_str());
        while ((untilStop || left > 0) && !stopFlag().load()) {
            struct timespec pause = {0, 1000000};
            ::nanosleep(&pause, nullptr);
            --left;
        }
        if (stopFlag().load()) {
            code = 0;
        }
    }
    logLine("run " + std::to_string(code));
    return code;
}

inline void stop(void*) { stopFlag().store(true); }

inline ServiceRecord* record() {
    static ServiceRecord service = {nullptr, &start, &run, &stop};
    return &service;
}

// The get entry's answer, logged with the entry's name and arguments.
inline void* get(const char* entry, int argc, char** argv) {
    std::string line = std::string("get ") + entry + " " + std::to_string(argc) + " ";
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        line += (i > 0 ? "|" : "") + std::string(argv[i] != nullptr ? argv[i] : "(null)");
    }
    logLine(line);
    const char* none = std::getenv("BX_FAKE_SERVICE_NULL");
    if (none != nullptr && std::strcmp(none, "1") == 0) {
        return nullptr;
    }
    return record();
}

inline void release(void* service) {
    logLine(std::string("release ") + (service == record() ? "own" : "other") +
            (stopFlag().load() ? " stopped" : " running"));
}

}  // namespace fakeservice

#endif
