// The bootstrap library's getpid, which nginx calls through on every getpid of the process
// once the library is preloaded, beside the C library's own and the raw system call. The
// library is loaded as a host loads it; its first call has decided about the bootstrap (this
// process is no nginx), so what is measured is the path every later call takes.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

typedef pid_t GetPid();

GetPid* loaderGetpid() {
    static GetPid* function = []() -> GetPid* {
        void* library = ::dlopen(BX_LOADER_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
        if (library == nullptr) {
            return nullptr;
        }
        GetPid* found = reinterpret_cast<GetPid*>(::dlsym(library, "getpid"));
        if (found != nullptr) {
            (void)found();  // the first call: resolves the real function, decides about the bootstrap
        }
        return found;
    }();
    return function;
}

void BM_LoaderGetpid(benchmark::State& state) {
    GetPid* function = loaderGetpid();
    if (function == nullptr) {
        state.SkipWithError("libbxagent not loadable");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(function());
    }
}
BENCHMARK(BM_LoaderGetpid);

void BM_LibcGetpid(benchmark::State& state) {
    GetPid* function = reinterpret_cast<GetPid*>(::dlsym(RTLD_NEXT, "getpid"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(function());
    }
}
BENCHMARK(BM_LibcGetpid);

void BM_SystemCallGetpid(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(::syscall(SYS_getpid));
    }
}
BENCHMARK(BM_SystemCallGetpid);

}  // namespace
