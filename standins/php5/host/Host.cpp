/*
 * Wraps one engine lifetime. The constructor starts the engine with the ini map, and load maps an
 * extension library and hands its module entry to the engine. request runs one request's start-up,
 * script and shutdown in that order. shutdown takes back the library handles the engine returns
 * and closes them. The running_ flag makes shutdown run at most once, whether it is called
 * directly or by the destructor.
 */
#include "host/Host.h"

#include <dlfcn.h>

#include <cstdlib>
#include <thread>

namespace php5 {
namespace host {

namespace {
// The engine loads extensions with RTLD_DEEPBIND; the sanitizer runtime refuses that flag, so
// sanitized test builds load without it (our builds never define engine symbols anyway).
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLoadFlags = RTLD_LAZY | RTLD_GLOBAL;
#else
// RTLD_DEEPBIND makes a loaded library resolve symbols to its own definitions before global ones.
constexpr int kLoadFlags = RTLD_LAZY | RTLD_GLOBAL | RTLD_DEEPBIND;
#endif
}  // namespace

Host::Host(const std::map<std::string, std::string> &ini) { Engine::startup(ini); }

Host::~Host() { shutdown(); }

std::string Host::load(const std::string &path) {
  void *handle = dlopen(path.c_str(), kLoadFlags);
  if (!handle) {
    const char *why = dlerror();
    return "Unable to load dynamic library '" + path + "' - " + (why ? why : "unknown");
  }
  using GetModule = zend_module_entry *(*)();
  void *symbol = dlsym(handle, "get_module");
  // Tries the underscore-prefixed name when the plain one is absent.
  if (!symbol) symbol = dlsym(handle, "_get_module");
  if (!symbol) {
    bool zendExtension = dlsym(handle, "zend_extension_entry") != nullptr;
    dlclose(handle);
    // A library exporting zend_extension_entry gets the zend_extension hint, except at the 5.3 API
    // level, which reports the generic message instead.
    if (zendExtension && Engine::apiNumber() != BX_PHP_API_53) {
      return "Invalid library (appears to be a Zend Extension, try loading using zend_extension=" + path +
             " from php.ini)";
    }
    return "Invalid library (maybe not a PHP library) '" + path + "'";
  }
  zend_module_entry *entry = reinterpret_cast<GetModule>(symbol)();
  // On a refusal the handle is closed here, so a library is kept mapped only when the engine
  // accepts its entry.
  std::string refusal = Engine::registerModule(entry, handle);
  if (!refusal.empty()) {
    dlclose(handle);
    return refusal;
  }
  return "";
}

bool Host::startModules() { return Engine::startModules(); }
void Host::setScenario(const Scenario &scenario) { Engine::setScenario(scenario); }
void Host::setOpcodeCache(bool on) { Engine::setOpcodeCache(on); }

RequestResult Host::request(const RequestInfo &info) {
  RequestResult result;
  Engine::requestStartup(info);
  Engine::executeScript(result);
  Engine::requestShutdown(result);
  return result;
}

void Host::inThreads(int n, const std::function<void(int)> &body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&body, i] {
      body(i);
      // Runs after the body in the same thread, so each thread ends its own engine context.
      Engine::threadEnd();
    });
  }
  for (auto &t : threads) t.join();
}

void Host::shutdown() {
  if (!running_) return;
  running_ = false;
  std::vector<void *> handles = Engine::shutdown();
  // 5.4 and later keep modules mapped when asked to (leak checkers want the symbols).
  bool keep = Engine::apiNumber() != BX_PHP_API_53 && std::getenv("ZEND_DONT_UNLOAD_MODULES");
  // keep is true only when ZEND_DONT_UNLOAD_MODULES exists in the environment, with any value,
  // even empty, and the API is not 5.3; the handles then stay mapped.
  if (!keep) {
    for (void *h : handles) dlclose(h);
  }
}

}  // namespace host
}  // namespace php5
