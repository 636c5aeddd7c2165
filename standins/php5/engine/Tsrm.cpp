// Thread context: per-thread storage arrays indexed by resource id (thread-safe builds), and the
// engine's globals themselves.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "State.h"

namespace php5 {
namespace engine {

// Each thread gets its own state, created on its first call.
ThreadState &thread() {
  static thread_local ThreadState state;
  return state;
}

}  // namespace engine
}  // namespace php5

#if BX_PHP_ZTS
namespace {

// Capacity of the registry and of each thread's storage array: ids 1 to 64 map to slots 0 to 63.
constexpr int kMaxIds = 64;

// A slot whose live flag is false was freed and can be handed out again.
struct Resource {
  size_t size = 0;
  ts_allocate_ctor ctor = nullptr;
  ts_allocate_dtor dtor = nullptr;
  bool live = false;
};

// Function-local statics are initialised on first use, whatever the order of static
// initialisation.
std::mutex &lock() {
  static std::mutex m;
  return m;
}
Resource g_resources[kMaxIds];
int g_count = 0;
// Storage arrays of every thread that has called ts_resource_ex and not yet run threadStorageEnd.
std::vector<void **> &liveThreads() {
  static std::vector<void **> threads;
  return threads;
}

// A zeroed block, with at least 1 byte so the slot is never null for a live id; callers hold the
// lock.
void construct(void **storage, int index) {
  Resource &r = g_resources[index];
  storage[index] = std::calloc(1, r.size ? r.size : 1);
}

}  // namespace

extern "C" {

// On a thread's first call its storage is allocated, listed and filled under the lock, and
// constructors run after the lock is released. Id 0 returns the address of the storage pointer;
// any other id n returns slot n - 1, e.g. id 3 gives storage[2].
void *ts_resource_ex(ts_rsrc_id id, void *) {
  php5::engine::ThreadState &t = php5::engine::thread();
  if (!t.storage) {
    t.storage = static_cast<void **>(std::calloc(kMaxIds, sizeof(void *)));
    std::vector<int> ready;
    {
      std::lock_guard<std::mutex> g(lock());
      liveThreads().push_back(t.storage);
      for (int i = 0; i < g_count; ++i) {
        if (g_resources[i].live) {
          construct(t.storage, i);
          ready.push_back(i);
        }
      }
    }
    for (int i : ready) {
      if (g_resources[i].ctor) g_resources[i].ctor(t.storage[i], &t.storage);
    }
  }
  if (id == 0) return &t.storage;
  return t.storage[id - 1];
}

ts_rsrc_id ts_allocate_id(ts_rsrc_id *rsrc_id, size_t size, ts_allocate_ctor ctor, ts_allocate_dtor dtor) {
  // Makes sure the calling thread has storage, so it is listed and receives the new resource
  // below.
  ts_resource_ex(0, nullptr);
  std::vector<void **> threads;
  int index;
  {
    std::lock_guard<std::mutex> g(lock());
    // Freed ids are handed out again, as a process may start the engine more than once.
    index = 0;
    while (index < g_count && g_resources[index].live) ++index;
    if (index == kMaxIds) {
      *rsrc_id = 0;
      return 0;
    }
    if (index == g_count) ++g_count;
    g_resources[index] = Resource{size, ctor, dtor, true};
    threads = liveThreads();
    for (void **storage : threads) construct(storage, index);
  }
  *rsrc_id = index + 1;
  // Constructors run for the calling thread; other live threads get theirs constructed too, with
  // their own context.
  for (void **&storage : liveThreads()) {
    if (ctor) ctor(storage[index], &storage);
  }
  return *rsrc_id;
}

void ts_free_id(ts_rsrc_id id) {
  int index = id - 1;
  std::lock_guard<std::mutex> g(lock());
  // Out-of-range or already freed ids are ignored.
  if (index < 0 || index >= g_count || !g_resources[index].live) return;
  for (void **&storage : liveThreads()) {
    if (storage[index]) {
      if (g_resources[index].dtor) g_resources[index].dtor(storage[index], &storage);
      std::free(storage[index]);
      storage[index] = nullptr;
    }
  }
  g_resources[index].live = false;
}

}  // extern "C"

namespace php5 {
namespace engine {
// Releases the calling thread's storage, newest resource first.
void threadStorageEnd() {
  // Live ids are collected under the lock, destructors run without it in reverse order, and the
  // blocks are freed and the thread unlisted under the lock again.
  ThreadState &t = thread();
  if (!t.storage) return;
  std::vector<int> live;
  {
    std::lock_guard<std::mutex> g(lock());
    for (int i = 0; i < g_count; ++i) {
      if (g_resources[i].live) live.push_back(i);
    }
  }
  for (auto it = live.rbegin(); it != live.rend(); ++it) {
    if (g_resources[*it].dtor && t.storage[*it]) g_resources[*it].dtor(t.storage[*it], &t.storage);
  }
  std::lock_guard<std::mutex> g(lock());
  for (int i : live) {
    std::free(t.storage[i]);
  }
  auto &threads = liveThreads();
  for (auto it = threads.begin(); it != threads.end(); ++it) {
    if (*it == t.storage) {
      threads.erase(it);
      break;
    }
  }
  std::free(t.storage);
  t.storage = nullptr;
}
}  // namespace engine
}  // namespace php5

extern "C" {
// Thread-safe builds reach each global structure through one of these resource ids.
int executor_globals_id;
int compiler_globals_id;
int core_globals_id;
int sapi_globals_id;
int file_globals_id;
int ps_globals_id;
}
#else
namespace php5 {
namespace engine {
void threadStorageEnd() {}
}  // namespace engine
}  // namespace php5

extern "C" {
// Builds without thread safety keep each global structure as a single process-wide object.
zend_executor_globals executor_globals;
zend_compiler_globals compiler_globals;
php_core_globals core_globals;
sapi_globals_struct sapi_globals;
php_file_globals file_globals;
php_ps_globals ps_globals;
}
#endif

extern "C" {
// Only the name and pretty name are set; every other member is zero-initialised.
sapi_module_struct sapi_module = {const_cast<char *>("cli"), const_cast<char *>("Command Line Interface"), {}};
}
