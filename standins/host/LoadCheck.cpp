// A plain host process that loads libraries the way PHP and the bootstrap library do, with dlopen,
// and then lives with them: it checks that each library loads (RTLD_LAZY, and
// RTLD_LAZY | RTLD_GLOBAL | RTLD_DEEPBIND as PHP loads extensions), that the host's malloc is
// still the C library's, whose heap the library's own blocks come from, that allocation traffic
// of host and library in several threads stays sound, and that unloading the library while a
// thread that used it is still running does not bring that thread down when it ends.
//
// Every load runs in a child process of its own, so each starts from a process that has loaded
// nothing, and a crash is reported instead of ending the check.
//
//   bx_loadcheck [--threads N] [--rounds N] [--private-heap PREFIX] LIBRARY...
//
// With --private-heap, a library whose file name begins with PREFIX must keep its own blocks out
// of the host's heap (where the host's heap can be measured: a checking allocator such as the C
// library's MALLOC_CHECK_ mode hides it). One line per library; the exit status is 0 when every
// library passed.
#include <dlfcn.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    int threads = 8;
    int rounds = 2000;
    std::string privateHeapPrefix;
    std::vector<std::string> libraries;
};

struct Mode {
    int flags;
    const char* name;
};

const Mode MODES[] = {
    {RTLD_LAZY, "RTLD_LAZY"},
    {RTLD_LAZY | RTLD_GLOBAL | RTLD_DEEPBIND, "RTLD_LAZY|RTLD_GLOBAL|RTLD_DEEPBIND"},
};

// The entry points every deliverable exports.
typedef void* (*GetModule)();
typedef void (*SetAgentCorePath)(const char*);
typedef void (*SetBootstrapped)(int32_t, int32_t, int32_t, int32_t);
typedef void (*SetWaitConsumed)(int64_t);

struct Library {
    void* handle = nullptr;
    GetModule getModule = nullptr;
    SetAgentCorePath setAgentCorePath = nullptr;
    SetBootstrapped setBootstrapped = nullptr;
    SetWaitConsumed setWaitConsumed = nullptr;
};

// What a child tells its parent: one line, the verdict first ("ok" or "fail").
void report(int fd, const std::string& line) {
    std::string text = line + "\n";
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that defines the address, or the empty text.
std::string objectOf(void* address) {
    Dl_info info;
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return baseName(info.dli_fname);
}

bool isCLibrary(const std::string& object) { return object.compare(0, 7, "libc.so") == 0; }

// Bytes the C library's heap holds for the program, mapped blocks included.
size_t hostHeapInUse() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// A path-like text of the length, different for every seed.
std::string pathOfLength(size_t length, unsigned seed) {
    std::string text = "/opt/agent/" + std::to_string(seed) + "/";
    while (text.size() < length) {
        text.push_back(static_cast<char>('a' + (seed + text.size()) % 26));
    }
    text.resize(length);
    return text;
}

// Host blocks made, changed and released while the library is called from the same threads.
// Library calls are serialised: its entry points are meant for one caller at a time.
bool trafficRound(const Library& library, std::mutex& libraryMutex, unsigned seed) {
    size_t size = 16 + (seed * 7919u) % 3000;
    char* host = static_cast<char*>(std::malloc(size));
    if (host == nullptr) {
        return false;
    }
    std::memset(host, static_cast<int>(seed & 0x7f), size);
    char* grown = static_cast<char*>(std::realloc(host, size * 2));
    if (grown == nullptr) {
        std::free(host);
        return false;
    }
    host = grown;
    const std::string path = pathOfLength(8 + (seed * 31u) % 600, seed);
    char* copy = ::strdup(path.c_str());
    {
        std::lock_guard<std::mutex> lock(libraryMutex);
        library.setAgentCorePath(path.c_str());
        library.setWaitConsumed(static_cast<int64_t>(seed));
        library.setBootstrapped(1, 2, 3, static_cast<int32_t>(seed));
    }
    bool sound = copy != nullptr && std::strcmp(copy, path.c_str()) == 0 &&
                 host[size - 1] == static_cast<char>(seed & 0x7f);
    std::free(copy);
    std::free(host);
    return sound;
}

// One load of one library in this (child) process; the verdict goes to fd.
int checkLoad(const std::string& path, const Mode& mode, const Options& options, int fd) {
    Library library;
    library.handle = dlopen(path.c_str(), mode.flags);
    if (library.handle == nullptr) {
        const char* error = dlerror();
        report(fd, std::string("fail did not load (") + mode.name + "): " + (error != nullptr ? error : "?"));
        return 1;
    }
    library.getModule = reinterpret_cast<GetModule>(dlsym(library.handle, "get_module"));
    library.setAgentCorePath = reinterpret_cast<SetAgentCorePath>(dlsym(library.handle, "setAgentCorePath"));
    library.setBootstrapped = reinterpret_cast<SetBootstrapped>(dlsym(library.handle, "setBootstrapped"));
    library.setWaitConsumed = reinterpret_cast<SetWaitConsumed>(dlsym(library.handle, "setWaitConsumed"));
    if (library.getModule == nullptr || library.setAgentCorePath == nullptr || library.setBootstrapped == nullptr ||
        library.setWaitConsumed == nullptr) {
        report(fd, std::string("fail loaded (") + mode.name + ") but lacks an entry point");
        return 1;
    }

    // The host's malloc, as the host and as the library see it, is the C library's.
    const std::string hostMalloc = objectOf(dlsym(RTLD_DEFAULT, "malloc"));
    const std::string libraryMalloc = objectOf(dlsym(library.handle, "malloc"));
    if (!isCLibrary(hostMalloc) || !isCLibrary(libraryMalloc)) {
        report(fd, std::string("fail loaded (") + mode.name + ") but malloc now comes from " + hostMalloc + " / " +
                       libraryMalloc);
        return 1;
    }

    const bool module = library.getModule() != nullptr;

    // Where the library's own blocks live: a 64 KiB text it keeps either grows the host's heap
    // or does not. The first call runs once before, so that one-time set-up is not counted. The
    // host's own 64 KiB copy shows whether the heap can be measured at all (a checking
    // allocator in front of the C library's may not report its blocks).
    library.setAgentCorePath("/opt/agent/warm-up");
    const size_t before = hostHeapInUse();
    const std::string big = pathOfLength(64 * 1024, 1);
    const size_t bigHeld = hostHeapInUse();
    const bool measurable = bigHeld - before >= 64 * 1024;
    library.setAgentCorePath(big.c_str());
    const size_t grown = hostHeapInUse() - bigHeld;
    const bool privateHeap = grown < 32 * 1024;
    if (measurable && !options.privateHeapPrefix.empty() &&
        baseName(path).compare(0, options.privateHeapPrefix.size(), options.privateHeapPrefix) == 0 &&
        !privateHeap) {
        report(fd, std::string("fail loaded (") + mode.name + ") but its blocks come from the host's heap");
        return 1;
    }

    // Traffic from several threads; a thread that used the library is kept alive over the
    // unload and ends afterwards.
    std::mutex libraryMutex;
    std::atomic<bool> sound(true);
    std::vector<std::thread> workers;
    for (int t = 0; t < options.threads; ++t) {
        workers.emplace_back([&, t]() {
            for (int round = 0; round < options.rounds; ++round) {
                if (!trafficRound(library, libraryMutex, static_cast<unsigned>(t * options.rounds + round))) {
                    sound = false;
                }
            }
        });
    }
    std::mutex lingerMutex;
    std::condition_variable lingerWake;
    bool unloaded = false;
    std::thread lingering([&]() {
        if (!trafficRound(library, libraryMutex, 4242u)) {
            sound = false;
        }
        std::unique_lock<std::mutex> lock(lingerMutex);
        lingerWake.wait(lock, [&]() { return unloaded; });
    });
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (!sound) {
        report(fd, std::string("fail loaded (") + mode.name + ") but allocation traffic went wrong");
        return 1;
    }

    dlclose(library.handle);
    {
        std::lock_guard<std::mutex> lock(lingerMutex);
        unloaded = true;
    }
    lingerWake.notify_all();
    lingering.join();
    // The host's heap is still whole after the library has gone.
    for (unsigned i = 0; i < 1000; ++i) {
        void* block = std::malloc(1 + i * 13);
        std::free(block);
    }

    report(fd, std::string("ok ") + (!measurable ? "unmeasured" : privateHeap ? "private" : "host") + ";" +
                   (module ? "module" : "no module"));
    return 0;
}

// Runs one load in a child process; the child's line, or what ended it.
std::string runChild(const std::string& path, const Mode& mode, const Options& options) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return "fail no pipe";
    }
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return "fail no child process";
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        int status = checkLoad(path, mode, options, pipeFds[1]);
        ::close(pipeFds[1]);
        std::_Exit(status);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    if (WIFSIGNALED(status)) {
        return std::string("fail ") + (text.empty() ? "" : text + ", then ") + "the process died of signal " +
               std::to_string(WTERMSIG(status)) + " (" + mode.name + ")";
    }
    if (text.empty()) {
        return std::string("fail the check ended without a verdict (") + mode.name + ")";
    }
    return text;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--threads" || arg == "--rounds" || arg == "--private-heap") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--private-heap") {
                options.privateHeapPrefix = value;
            } else {
                int number = std::atoi(value.c_str());
                if (number <= 0) {
                    return false;
                }
                (arg == "--threads" ? options.threads : options.rounds) = number;
            }
        } else if (arg.compare(0, 2, "--") == 0) {
            return false;
        } else {
            options.libraries.push_back(arg);
        }
    }
    return !options.libraries.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--threads N] [--rounds N] [--private-heap PREFIX] LIBRARY...\n", argv[0]);
        return 2;
    }
    bool allPassed = true;
    for (const std::string& path : options.libraries) {
        std::string failure;
        std::string heap;
        std::string module;
        for (const Mode& mode : MODES) {
            std::string verdict = runChild(path, mode, options);
            if (verdict.compare(0, 3, "ok ") != 0) {
                failure = verdict.compare(0, 5, "fail ") == 0 ? verdict.substr(5) : verdict;
                break;
            }
            // "ok <heap>;<module>"
            size_t separator = verdict.find(';');
            heap = verdict.substr(3, separator - 3);
            module = verdict.substr(separator + 1);
        }
        if (failure.empty()) {
            std::printf("%-26s loaded (RTLD_LAZY; RTLD_LAZY|RTLD_GLOBAL|RTLD_DEEPBIND); own blocks: %s; "
                        "%d threads of allocation traffic and the unload clean; get_module: %s\n",
                        baseName(path).c_str(),
                        heap == "private" ? "private heap" : heap == "host" ? "host heap" : "not measurable here",
                        options.threads,
                        module == "module" ? "a module" : "no module yet");
        } else {
            allPassed = false;
            std::printf("%-26s %s\n", baseName(path).c_str(), failure.c_str());
        }
        std::fflush(stdout);
    }
    return allPassed ? 0 : 1;
}
