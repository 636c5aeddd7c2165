// The stand-in engine's own interface for hosts and tests: start-up, modules, requests, the
// scenario model the compiler builds op arrays from, and what the engine observed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "php5/Api.h"

#define BX_ENGINE_EXPORT __attribute__((visibility("default")))

namespace php5 {

// One constant argument of a scripted call.
struct Value {
  bool isLong = false;
  long number = 0;
  std::string text;
  static Value of(long n) {
    Value v;
    v.isLong = true;
    v.number = n;
    return v;
  }
  static Value of(const std::string &s) {
    Value v;
    v.text = s;
    return v;
  }
};

// One statement of a scripted file or function.
struct Statement {
  // Call: a function, or "Class::method" on a fresh object of that class.
  enum Kind { Call, Include, IncludeOnce, Require, RequireOnce, Eval, Exit };
  Kind kind = Call;
  std::string target;  // function name, file name, or the eval'd code's name
  bool catches = false;  // a call whose exceptions are caught right after it
  std::vector<Value> args;
  unsigned line = 0;  // 0: its position in the body
};

// The program a request runs: files by name, user functions by name (declared for every
// request; "Class::method" declares a method of a user class of that name), eval code by its
// source text, and files whose compilation fails with a parse error (the error's message).
struct Scenario {
  std::map<std::string, std::vector<Statement>> files;
  std::map<std::string, std::vector<Statement>> functions;
  std::map<std::string, std::vector<Statement>> evals;
  std::map<std::string, std::string> parseErrors;
};

struct RequestInfo {
  std::string method = "GET";
  std::string uri = "/index.php";
  std::string queryString;
  std::string script = "/index.php";
  std::map<std::string, std::string> server;   // $_SERVER beyond the defaults
  std::map<std::string, std::string> headers;  // HTTP_* server variables
  // Under the Apache handler: Apache's request record behind the server context, in the 2.0/2.2
  // layout (22) or the 2.4 one (24); 0 for none. Its incoming header table holds headersIn.
  int apacheLayout = 0;
  std::map<std::string, std::string> headersIn;
  long memoryLimit = 128L * 1024 * 1024;
};

struct RequestResult {
  bool bailedOut = false;
  int exitStatus = 0;
  long leakedBlocks = 0;
  int responseCode = 0;
  std::vector<std::string> headers;  // the response headers as sent
  std::string output;  // displayed errors and printed text
};

class BX_ENGINE_EXPORT Engine {
 public:
  static int apiNumber();
  static bool threadSafe();
  static const char *buildId();

  // Process start-up: globals, tables, the built-in functions and classes.
  static void startup(const std::map<std::string, std::string> &iniSettings);
  // Registers a module as the engine's loader does: API and build-id checks, the engine's copy,
  // its functions. Returns an empty string or the refusal.
  static std::string registerModule(zend_module_entry *entry, void *handle);
  // Globals and MINIT of every registered module; false when one failed.
  static bool startModules();
  static void setScenario(const Scenario &scenario);
  // The opcode cache (also switched on by the php.ini setting "opcache.enable"): files compiled
  // once are served to later requests as copies of the cached op array (same opcodes, reserved
  // slots cleared) without compiling; an invalidated file is compiled anew at its next use.
  static void setOpcodeCache(bool on);
  static void invalidateCachedFile(const std::string &name);

  // Request: RINIT, the script, RSHUTDOWN, executor shutdown, post-deactivate, heap release.
  static void requestStartup(const RequestInfo &info);
  static void executeScript(RequestResult &result);
  static void requestShutdown(RequestResult &result);

  // MSHUTDOWN, globals release; returns the dlopen handles to close.
  static std::vector<void *> shutdown();
  // Thread-safe builds: releases the calling thread's globals.
  static void threadEnd();
  // The server API the SAPI module names ("cli" by default, "fpm-fcgi", "cgi-fcgi", ...); set
  // before the modules start.
  static void setServerApiName(const std::string &name);
  // The module calls made since the last take, in order: "MINIT <module>", "RINIT <module>",
  // "RSHUTDOWN <module>", "post-deactivate <module>", "MSHUTDOWN <module>".
  static std::vector<std::string> takeJournal();

  // The information page: each started module's name, then what its MINFO prints.
  static std::string moduleInfo();

  // Observations for tests.
  static std::string takeOutput();
  static std::vector<std::string> headers();
  static int responseCode();
  static void setSessionValue(const std::string &name, const std::string &value);
  static zend_executor_globals *executorGlobals();

  // Runs fn under a fresh bail-out target; false when it bailed out. fn must be C-style.
  static bool guarded(void (*fn)(void *), void *arg);
};

}  // namespace php5
