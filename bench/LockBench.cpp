// Uncontended lock and unlock of every lock kind beside std::mutex and a bare compare-and-swap
// in the same run: the spinning and atomic locks should cost about one atomic operation, the
// APR-based ones about a std::mutex. Plus a contended pair (2 and 4 threads, tiny sections) for
// the general mutex, the non-reentrant atomic lock and the spin lock.
#include <apr_atomic.h>
#include <apr_general.h>
#include <apr_pools.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>

#include "util/AtomicFlagGuard.h"
#include "util/AtomicReadWriteLock.h"
#include "util/InterprocessMutex.h"
#include "util/Mutex.h"
#include "util/NonReentrantAtomicLock.h"
#include "util/SpinLock.h"

namespace {

// Made on first use, after the entry point has initialised APR.
apr_pool_t* benchPool() {
    static apr_pool_t* pool = [] {
        apr_pool_t* made = nullptr;
        if (apr_pool_create(&made, nullptr) != APR_SUCCESS) {
            std::abort();
        }
        return made;
    }();
    return pool;
}

// One uncontended lock and unlock per iteration.
template <class L>
void lockUnlock(benchmark::State& state, L& lock) {
    for (auto _ : state) {
        lock.lock();
        lock.unlock();
    }
}

void BM_Baseline_StdMutex(benchmark::State& state) {
    std::mutex mutex;
    lockUnlock(state, mutex);
}

void BM_Baseline_CompareAndSwap(benchmark::State& state) {
    volatile apr_uint32_t word = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(apr_atomic_cas32(&word, 1, 0));
        apr_atomic_set32(&word, 0);
    }
}

void BM_Mutex(benchmark::State& state) {
    util::Mutex mutex(benchPool());
    lockUnlock(state, mutex);
}

void BM_NonReentrantAtomicLock(benchmark::State& state) {
    util::NonReentrantAtomicLock lock(benchPool());
    lockUnlock(state, lock);
}

void BM_SpinLock(benchmark::State& state) {
    util::SpinLock lock;
    lockUnlock(state, lock);
}

void BM_AtomicReadWriteLock_Read(benchmark::State& state) {
    util::AtomicReadWriteLock lock;
    for (auto _ : state) {
        lock.readLock();
        lock.readUnlock();
    }
}

void BM_AtomicReadWriteLock_Write(benchmark::State& state) {
    util::AtomicReadWriteLock lock;
    lockUnlock(state, lock);
}

void BM_AtomicFlagGuard(benchmark::State& state) {
    volatile apr_uint32_t word = 0;
    for (auto _ : state) {
        util::AtomicFlagGuard guard(&word);
        benchmark::DoNotOptimize(guard.tryLock(1));
    }
}

void BM_InterprocessMutex(benchmark::State& state) {
    util::InterprocessMutex mutex;
    lockUnlock(state, mutex);
}

// Shared between the threads of one contended run; the locks are made once, on first use.
std::mutex gStdMutex;
util::SpinLock gSpinLock;
long gCounter = 0;

template <class L>
void contended(benchmark::State& state, L& lock) {
    for (auto _ : state) {
        lock.lock();
        ++gCounter;
        lock.unlock();
    }
}

void BM_Contended_StdMutex(benchmark::State& state) {
    contended(state, gStdMutex);
}

void BM_Contended_Mutex(benchmark::State& state) {
    static util::Mutex* mutex = new util::Mutex(benchPool());
    contended(state, *mutex);
}

void BM_Contended_NonReentrantAtomicLock(benchmark::State& state) {
    static util::NonReentrantAtomicLock* lock = new util::NonReentrantAtomicLock(benchPool());
    contended(state, *lock);
}

void BM_Contended_SpinLock(benchmark::State& state) {
    contended(state, gSpinLock);
}

}  // namespace

BENCHMARK(BM_Baseline_StdMutex);
BENCHMARK(BM_Baseline_CompareAndSwap);
BENCHMARK(BM_Mutex);
BENCHMARK(BM_NonReentrantAtomicLock);
BENCHMARK(BM_SpinLock);
BENCHMARK(BM_AtomicReadWriteLock_Read);
BENCHMARK(BM_AtomicReadWriteLock_Write);
BENCHMARK(BM_AtomicFlagGuard);
BENCHMARK(BM_InterprocessMutex);
BENCHMARK(BM_Contended_StdMutex)->Threads(2)->Threads(4);
BENCHMARK(BM_Contended_Mutex)->Threads(2)->Threads(4);
BENCHMARK(BM_Contended_NonReentrantAtomicLock)->Threads(2)->Threads(4);
BENCHMARK(BM_Contended_SpinLock)->Threads(2)->Threads(4);
