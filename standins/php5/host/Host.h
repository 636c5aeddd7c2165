// A PHP host for one build variant: loads extensions as the engine's loader does and drives
// requests through the stand-in engine.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Engine.h"

namespace php5 {
namespace host {

class Host {
 public:
  explicit Host(const std::map<std::string, std::string> &ini = {});
  ~Host();
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // dlopen, get_module, the API-number and build-id checks; "" or the engine's refusal.
  std::string load(const std::string &path);
  // Module globals and MINIT of the loaded extensions.
  bool startModules();
  void setScenario(const Scenario &scenario);
  void setOpcodeCache(bool on);
  // One request: start-up (RINIT), the script, RSHUTDOWN, post-deactivate.
  RequestResult request(const RequestInfo &info = RequestInfo());
  // Thread-safe builds: runs body(i) in n threads, each with its own engine context.
  static void inThreads(int n, const std::function<void(int)> &body);
  // MSHUTDOWN and unloading; the destructor does it when not called.
  void shutdown();

 private:
  bool running_ = true;
};

}  // namespace host
}  // namespace php5
