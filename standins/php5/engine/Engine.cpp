// Start-up, module registry, request lifecycle and shutdown of the stand-in engine.
#include "Engine.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ApacheContext.h"
#include "Compiler.h"
#include "Registry.h"
#include "State.h"

namespace php5 {
namespace engine {
std::string &output();
std::map<std::string, std::string> &iniFile();
void resourcesStartup();
void registerBuiltins(HashTable *table);
void threadStorageEnd();
extern "C" void bx_class_table_dtor(void *pDest);
extern "C" void bx_run_main(void *arg);
// The ini directive table; executor globals point at it through g_directivesPtr, which is null
// before startup and after shutdown.
HashTable g_directivesStorage;
HashTable *g_directivesPtr = nullptr;

namespace {

HashTable g_functions;  // the process's function table
HashTable g_classes;
// Set at the end of startup. compilerGlobalsCtor uses it to tell the first globals block, which
// shares the process tables, from blocks for later threads.
bool g_started = false;
// The engine's own copies of registered module entries, in registration order; startup loops walk
// it forwards and shutdown loops backwards.
std::vector<zend_module_entry *> &modules() {
  static std::vector<zend_module_entry *> m;
  return m;
}

// The module calls in the order the engine made them, for tests of an extension's lifecycle.
std::mutex g_journalLock;
std::vector<std::string> &journalEntries() {
  static std::vector<std::string> entries;
  return entries;
}
// Each entry reads "<call> <module name>", for example "MINIT foo"; takeJournal hands the list
// over and empties it.
void journal(const char *call, const zend_module_entry *m) {
  std::lock_guard<std::mutex> g(g_journalLock);
  journalEntries().push_back(std::string(call) + " " + m->name);
}

// The server API's name as the SAPI module carries it ("cli" unless a host says otherwise).
std::string &serverApiName() {
  static std::string name = "cli";
  return name;
}

// Per-thread storage for the request's strings; SG(request_info) points into these, so they must
// outlive the request.
struct RequestStrings {
  std::string method, uri, query, script;
};
RequestStrings &requestStrings() {
  static thread_local RequestStrings s;
  return s;
}

// Per-thread construction of each globals block (thread-safe builds run these for every
// thread; the others once on the static blocks).
void compilerGlobalsCtor(void *p TSRMLS_DC) {
  zend_compiler_globals *cg = static_cast<zend_compiler_globals *>(p);
  if (!g_started) {
    cg->function_table = &g_functions;
    cg->class_table = &g_classes;
    return;
  }
  // Later threads get their own tables holding the process's functions and classes, so user
  // functions declared by one request thread are not seen by another.
  cg->function_table = static_cast<HashTable *>(std::malloc(sizeof(HashTable)));
  // The copied tables have no destructor, so destroying them later drops only the copies and
  // leaves the process's entries alone.
  zend_hash_init(cg->function_table, g_functions.nNumOfElements, nullptr, nullptr, 1);
  for (Bucket *b = g_functions.pListHead; b; b = b->pListNext) {
    _zend_hash_add_or_update(cg->function_table, b->arKey, b->nKeyLength, b->pData, sizeof(zend_function), nullptr,
                             HASH_ADD);
  }
  cg->class_table = static_cast<HashTable *>(std::malloc(sizeof(HashTable)));
  zend_hash_init(cg->class_table, g_classes.nNumOfElements, nullptr, nullptr, 1);
  for (Bucket *b = g_classes.pListHead; b; b = b->pListNext) {
    // Only class pointers are copied; the classes themselves stay shared.
    _zend_hash_add_or_update(cg->class_table, b->arKey, b->nKeyLength, b->pData, sizeof(void *), nullptr, HASH_ADD);
  }
}

void compilerGlobalsDtor(void *p TSRMLS_DC) {
  zend_compiler_globals *cg = static_cast<zend_compiler_globals *>(p);
  // Frees only tables the ctor allocated; a block pointing at the process tables leaves them for
  // shutdown to destroy.
  if (cg->function_table && cg->function_table != &g_functions) {
    zend_hash_destroy(cg->function_table);
    std::free(cg->function_table);
    zend_hash_destroy(cg->class_table);
    std::free(cg->class_table);
  }
  cg->function_table = cg->class_table = nullptr;
}

void executorGlobalsCtor(void *p TSRMLS_DC) {
  zend_executor_globals *eg = static_cast<zend_executor_globals *>(p);
  eg->uninitialized_zval.type = IS_NULL;
  eg->uninitialized_zval.refcount__gc = 1;
  eg->uninitialized_zval_ptr = &eg->uninitialized_zval;
  eg->error_zval.type = IS_NULL;
  eg->error_zval.refcount__gc = 1;
  eg->error_zval_ptr = &eg->error_zval;
  eg->error_reporting = E_ALL;
  for (zend_op &op : eg->exception_op) op.opcode = ZEND_HANDLE_EXCEPTION;
  // Reads the compiler globals, so those must already be constructed; startup allocates them
  // first.
  eg->function_table = CG(function_table);
  eg->class_table = CG(class_table);
  eg->ini_directives = g_directivesPtr;
}

void coreGlobalsCtor(void *p TSRMLS_DC) {
  php_core_globals *pg = static_cast<php_core_globals *>(p);
  pg->display_errors = 1;
  pg->log_errors = 1;
  pg->log_errors_max_len = 1024;
}

void coreGlobalsDtor(void *p TSRMLS_DC) {
  php_core_globals *pg = static_cast<php_core_globals *>(p);
  std::free(pg->last_error_message);
  std::free(pg->last_error_file);
  pg->last_error_message = pg->last_error_file = nullptr;
}

void sessionGlobalsCtor(void *p TSRMLS_DC) { static_cast<php_ps_globals *>(p)->session_status = PHP_SESSION_NONE; }

void noop(void * TSRMLS_DC) {}

std::string lower(const char *s) {
  // A null name lowers to the empty string.
  std::string r(s ? s : "");
  for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

zval *stringValue(const std::string &s) {
  zval *z;
  MAKE_STD_ZVAL(z);
  // The final 1 makes ZVAL_STRINGL duplicate the bytes, so the zval owns its own copy.
  ZVAL_STRINGL(z, s.data(), s.size(), 1);
  return z;
}

// Builds $_SERVER from RequestInfo: fixed keys first, then each header as HTTP_ plus the name
// upper-cased with dashes turned to underscores ("user-agent" becomes HTTP_USER_AGENT), then
// info.server entries, which overwrite any key of the same name.
void buildServer(const RequestInfo &info TSRMLS_DC) {
  zval *server;
  MAKE_STD_ZVAL(server);
  array_init(server);
  auto put = [&](const std::string &k, const std::string &v) {
    add_assoc_zval_ex(server, k.c_str(), static_cast<zend_uint>(k.size() + 1), stringValue(v));
  };
  put("REQUEST_METHOD", info.method);
  put("REQUEST_URI", info.uri);
  put("QUERY_STRING", info.queryString);
  put("SCRIPT_FILENAME", info.script);
  put("SCRIPT_NAME", info.script);
  put("PHP_SELF", info.script);
  add_assoc_long_ex(server, "REQUEST_TIME", sizeof("REQUEST_TIME"), static_cast<long>(std::time(nullptr)));
  for (const auto &h : info.headers) {
    std::string name = "HTTP_";
    for (char c : h.first) name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    put(name, h.second);
  }
  for (const auto &s : info.server) put(s.first, s.second);
  PG(http_globals)[TRACK_VARS_SERVER] = server;
  // The array has two holders, PG(http_globals) and the symbol table, so its refcount is raised
  // once; requestShutdown drops the first and destroying the symbol table drops the second.
  server->refcount__gc++;
  zend_hash_update(&EG(symbol_table), "_SERVER", sizeof("_SERVER"), &server, sizeof(zval *), nullptr);
}

template <typename Ctor, typename Dtor>
void allocateGlobals(int *id, void *block, size_t size, Ctor ctor, Dtor dtor) {
#if BX_PHP_ZTS
  (void)block;
  // Thread-safe builds hand the block to TSRM, which runs ctor for each thread; otherwise the
  // static block is zeroed and constructed once here, and dtor is left to the caller.
  ts_allocate_id(id, size, ctor, dtor);
#else
  (void)id;
  (void)size;
  (void)dtor;
  std::memset(block, 0, size);
  ctor(block);
#endif
}

}  // namespace

}  // namespace engine

using namespace engine;

int Engine::apiNumber() { return ZEND_MODULE_API_NO; }
bool Engine::threadSafe() { return BX_PHP_ZTS != 0; }
const char *Engine::buildId() { return ZEND_MODULE_BUILD_ID; }

void Engine::startup(const std::map<std::string, std::string> &iniSettings) {
  iniFile() = iniSettings;
  errorsSetDefault();
  zend_hash_init(&g_functions, 64, nullptr, nullptr, 1);
  // Only the class table releases its entries, through bx_class_table_dtor; the other two tables
  // have no destructor.
  zend_hash_init(&g_classes, 16, nullptr, bx_class_table_dtor, 1);
  zend_hash_init(&g_directivesStorage, 64, nullptr, nullptr, 1);
  g_directivesPtr = &g_directivesStorage;
#if BX_PHP_ZTS
  int *cgId = &compiler_globals_id, *egId = &executor_globals_id, *pgId = &core_globals_id;
  int *sgId = &sapi_globals_id, *fgId = &file_globals_id, *psId = &ps_globals_id;
  void *cg = nullptr, *eg = nullptr, *pg = nullptr, *sg = nullptr, *fg = nullptr, *ps = nullptr;
#else
  int *cgId = nullptr, *egId = nullptr, *pgId = nullptr, *sgId = nullptr, *fgId = nullptr, *psId = nullptr;
  void *cg = &compiler_globals, *eg = &executor_globals, *pg = &core_globals, *sg = &sapi_globals,
       *fg = &file_globals, *ps = &ps_globals;
#endif
  // Compiler globals come before executor globals because executorGlobalsCtor reads CG's tables.
  allocateGlobals(cgId, cg, sizeof(zend_compiler_globals), compilerGlobalsCtor, compilerGlobalsDtor);
  allocateGlobals(egId, eg, sizeof(zend_executor_globals), executorGlobalsCtor, noop);
  allocateGlobals(pgId, pg, sizeof(php_core_globals), coreGlobalsCtor, coreGlobalsDtor);
  allocateGlobals(sgId, sg, sizeof(sapi_globals_struct), noop, noop);
  allocateGlobals(fgId, fg, sizeof(php_file_globals), noop, noop);
  allocateGlobals(psId, ps, sizeof(php_ps_globals), sessionGlobalsCtor, noop);
  TSRMLS_FETCH();
  for (const auto &s : iniSettings) {
    if (s.first == "error_reporting") EG(error_reporting) = std::atoi(s.second.c_str());
    // Only "1" and "On" count as true; any other text, such as "on" or "true", gives false.
    if (s.first == "display_errors") PG(display_errors) = s.second == "1" || s.second == "On";
    if (s.first == "ignore_repeated_errors") PG(ignore_repeated_errors) = s.second == "1" || s.second == "On";
  }
  registerBuiltins(&g_functions);
  ext::opcacheStartup(TSRMLS_C);
  classesStartup(TSRMLS_C);
  resourcesStartup();
  // From here on, a new thread's compiler globals get copies of the tables filled above.
  g_started = true;
  // Error messages from registering these modules are not checked.
  for (zend_module_entry *m : ext::simulatedModules()) registerModule(m, nullptr);
}

std::string Engine::registerModule(zend_module_entry *entry, void *handle) {
  TSRMLS_FETCH();
  // The API number and the build ID must match exactly; on a mismatch the message is returned and
  // nothing is registered.
  if (entry->zend_api != ZEND_MODULE_API_NO) {
    return "Module compiled with module API=" + std::to_string(entry->zend_api) +
           ", PHP compiled with module API=" + std::to_string(ZEND_MODULE_API_NO);
  }
  if (!entry->build_id || std::strcmp(entry->build_id, ZEND_MODULE_BUILD_ID) != 0) {
    return std::string("Module compiled with build ID=") + (entry->build_id ? entry->build_id : "") +
           ", PHP compiled with build ID=" + ZEND_MODULE_BUILD_ID;
  }
  std::string name = lower(entry->name);
  // Names compare case-insensitively, and the new module's conflict list is checked against each
  // loaded module.
  for (zend_module_entry *m : modules()) {
    if (lower(m->name) == name) return "Module '" + std::string(entry->name) + "' already loaded";
    for (const zend_module_dep *d = entry->deps; d && d->name; ++d) {
      if (d->type == MODULE_DEP_CONFLICTS && lower(d->name) == lower(m->name)) {
        return "Cannot load module '" + std::string(entry->name) + "' because conflicting module '" + d->name +
               "' is already loaded";
      }
    }
  }
  entry->type = MODULE_PERSISTENT;
  // Module numbers start at 1 and follow registration order.
  entry->module_number = static_cast<int>(modules().size()) + 1;
  entry->handle = handle;
  // From here on the engine works with its own copy of the entry.
  zend_module_entry *copy = static_cast<zend_module_entry *>(std::malloc(sizeof(zend_module_entry)));
  *copy = *entry;
  // current_module lets function registration tag each internal function with its module, and
  // shutdown later removes functions by that tag.
  EG(current_module) = copy;
  int rc = bx_register_functions(CG(function_table), copy->functions, nullptr, copy);
  EG(current_module) = nullptr;
  if (rc != SUCCESS) {
    std::free(copy);
    return "Unable to register functions, unable to load";
  }
  modules().push_back(copy);
  return "";
}

bool Engine::startModules() {
  TSRMLS_FETCH();
  bool ok = true;
  for (zend_module_entry *m : modules()) {
    // Modules already started are skipped, so a second call starts only modules registered since
    // the first.
    if (m->module_started) continue;
    if (m->globals_size) {
#if BX_PHP_ZTS
      ts_allocate_id(m->globals_id_ptr, m->globals_size, reinterpret_cast<ts_allocate_ctor>(m->globals_ctor),
                     reinterpret_cast<ts_allocate_dtor>(m->globals_dtor));
#else
      if (m->globals_ctor) m->globals_ctor(m->globals_ptr);
#endif
    }
    EG(current_module) = m;
    if (m->module_startup_func) journal("MINIT", m);
    // A failed MINIT is journaled, reported as a core error and leaves module_started at 0, so
    // that module gets no RINIT, RSHUTDOWN or MSHUTDOWN.
    if (m->module_startup_func && m->module_startup_func(m->type, m->module_number TSRMLS_CC) != SUCCESS) {
      zend_error(E_CORE_ERROR, "Unable to start %s module", m->name);
      ok = false;
    } else {
      m->module_started = 1;
    }
    EG(current_module) = nullptr;
  }
  return ok;
}

void Engine::setScenario(const Scenario &scenario) { Compiler::setScenario(scenario); }
void Engine::setOpcodeCache(bool on) { Compiler::setCache(on); }
void Engine::invalidateCachedFile(const std::string &name) { Compiler::invalidate(name.c_str()); }

void Engine::requestStartup(const RequestInfo &info) {
  TSRMLS_FETCH();
  memoryRequestStart();
  PG(memory_limit) = info.memoryLimit;
  executorRequestStart(TSRMLS_C);
  resourcesRequestStart(TSRMLS_C);
  objectsRequestStart(TSRMLS_C);
  sapiRequestStart(TSRMLS_C);
  // Null unless the request names Apache layout 22 or 24.
  SG(server_context) = apacheContextStart(info);
  RequestStrings &s = requestStrings();
  s.method = info.method;
  s.uri = info.uri;
  s.query = info.queryString;
  s.script = info.script;
  // These point into the thread-local copies rather than into info, so they stay valid after the
  // caller's RequestInfo is gone.
  SG(request_info).request_method = s.method.c_str();
  SG(request_info).request_uri = &s.uri[0];
  SG(request_info).query_string = &s.query[0];
  SG(request_info).path_translated = &s.script[0];
#if BX_PHP_MINOR == 3
  SG(global_request_time) = std::time(nullptr);
#else
  SG(global_request_time) = static_cast<double>(std::time(nullptr));
#endif
  EG(exit_status) = 0;
  // The symbol table's destructor releases each stored zval pointer when the table is destroyed at
  // request end.
  zend_hash_init(&EG(symbol_table), 32, nullptr, bx_zval_ptr_dtor_wrapper, 0);
  EG(active_symbol_table) = &EG(symbol_table);
  zend_hash_init(&EG(included_files), 8, nullptr, nullptr, 0);
  buildServer(info TSRMLS_CC);
  // User functions are declared before any module's RINIT runs.
  Compiler::declareFunctions(EG(function_table));
  for (zend_module_entry *m : modules()) {
    if (m->module_started && m->request_startup_func) {
      EG(current_module) = m;
      journal("RINIT", m);
      m->request_startup_func(m->type, m->module_number TSRMLS_CC);
      EG(current_module) = nullptr;
    }
  }
}

void Engine::executeScript(RequestResult &result) {
  TSRMLS_FETCH();
  // bailedOut is true when the script long-jumped out through the bailout target; exitStatus is
  // read in either case.
  result.bailedOut = !guarded(bx_run_main, &requestStrings().script[0]);
  result.exitStatus = EG(exit_status);
}

namespace {
struct ModuleCall {
  zend_module_entry *module;
};
extern "C" void bx_call_rshutdown(void *arg) {
  TSRMLS_FETCH();
  zend_module_entry *m = static_cast<ModuleCall *>(arg)->module;
  m->request_shutdown_func(m->type, m->module_number TSRMLS_CC);
}
extern "C" void bx_call_post_deactivate(void *arg) { static_cast<ModuleCall *>(arg)->module->post_deactivate_func(); }
// Run under guarded, so a bailout while the symbols are destroyed returns to requestShutdown and
// later steps still run.
extern "C" void bx_destroy_symbols(void *) {
  TSRMLS_FETCH();
  zend_hash_destroy(&EG(symbol_table));
  EG(active_symbol_table) = nullptr;
}
}  // namespace

void Engine::requestShutdown(RequestResult &result) {
  TSRMLS_FETCH();
  // Module request shutdown, then the executor, then post-deactivate, then the request heap.
  for (auto it = modules().rbegin(); it != modules().rend(); ++it) {
    ModuleCall call{*it};
    if ((*it)->module_started && (*it)->request_shutdown_func) {
      journal("RSHUTDOWN", *it);
      // Modules go in reverse registration order, and each RSHUTDOWN is guarded so a bailout in
      // one does not stop the rest.
      guarded(bx_call_rshutdown, &call);
    }
  }
  // Drops the http_globals reference taken in buildServer; the symbol table's reference goes with
  // bx_destroy_symbols.
  if (PG(http_globals)[TRACK_VARS_SERVER]) zval_ptr_dtor(&PG(http_globals)[TRACK_VARS_SERVER]);
  guarded(bx_destroy_symbols, nullptr);
  // The last error's texts belong to the request: freed after the super-globals, before the
  // executor shuts down and post-deactivate runs (its type and line stay, as the engine's do).
  std::free(PG(last_error_message));
  std::free(PG(last_error_file));
  PG(last_error_message) = PG(last_error_file) = nullptr;
  objectsRequestEnd(TSRMLS_C);
  resourcesRequestEnd(TSRMLS_C);
  iniRequestEnd(TSRMLS_C);
  // Declared user functions leave the function table before the op arrays they point at are freed.
  Compiler::requestEnd(EG(function_table));
  zend_hash_destroy(&EG(included_files));
  // Headers and the response code are copied out before sapiRequestEnd runs.
  result.headers = headers();
  result.responseCode = responseCode();
  sapiRequestEnd(TSRMLS_C);
  executorRequestEnd(TSRMLS_C);
  for (auto it = modules().rbegin(); it != modules().rend(); ++it) {
    ModuleCall call{*it};
    if ((*it)->module_started && (*it)->post_deactivate_func) {
      journal("post-deactivate", *it);
      guarded(bx_call_post_deactivate, &call);
    }
  }
  // The Apache context is released only after post-deactivate, so modules can still reach it
  // during that step.
  apacheContextEnd(SG(server_context));
  SG(server_context) = nullptr;
  // Leaks are counted only after everything request-scoped above has been freed.
  result.leakedBlocks = memoryRequestEnd();
  result.output += takeOutput();
}

std::vector<void *> Engine::shutdown() {
  TSRMLS_FETCH();
  std::vector<void *> handles;
  // Modules shut down in reverse registration order: MSHUTDOWN, their globals, their ini entries
  // and their internal functions, then the engine's copy of the entry.
  for (auto it = modules().rbegin(); it != modules().rend(); ++it) {
    zend_module_entry *m = *it;
    EG(current_module) = m;
    if (m->module_started && m->module_shutdown_func) journal("MSHUTDOWN", m);
    if (m->module_started && m->module_shutdown_func) m->module_shutdown_func(m->type, m->module_number TSRMLS_CC);
    if (m->globals_size) {
#if BX_PHP_ZTS
      ts_free_id(*m->globals_id_ptr);
#else
      if (m->globals_dtor) m->globals_dtor(m->globals_ptr);
#endif
    }
    zend_unregister_ini_entries(m->module_number TSRMLS_CC);
    Bucket *b = g_functions.pListHead;
    while (b) {
      // next is saved first because zend_hash_del frees the current bucket.
      Bucket *next = b->pListNext;
      zend_function *f = static_cast<zend_function *>(b->pData);
      if (f->type == ZEND_INTERNAL_FUNCTION && f->internal_function.module == m) {
        zend_hash_del(&g_functions, b->arKey, b->nKeyLength);
      }
      b = next;
    }
    EG(current_module) = nullptr;
    // Library handles are returned for the caller to close, once no module code is left to run.
    if (m->handle) handles.push_back(m->handle);
    std::free(m);
  }
  modules().clear();
  classesShutdown(TSRMLS_C);
  Compiler::shutdown();
  iniShutdown(TSRMLS_C);
#if BX_PHP_ZTS
  for (int *id : {&ps_globals_id, &file_globals_id, &sapi_globals_id, &core_globals_id, &executor_globals_id,
                  &compiler_globals_id}) {
    ts_free_id(*id);
  }
#else
  coreGlobalsDtor(&core_globals);
#endif
  // The process tables go last, after module functions and classes have been removed from them.
  zend_hash_destroy(&g_classes);
  zend_hash_destroy(&g_functions);
  zend_hash_destroy(&g_directivesStorage);
  g_directivesPtr = nullptr;
  // Cleared so that the first compiler globals of a later startup use the process tables again.
  g_started = false;
  // The hooks go back to the engine's own routines for a later start-up in this process.
#if BX_PHP_MINOR <= 4
  zend_execute = execute;
#else
  zend_execute_ex = execute_ex;
#endif
  zend_execute_internal = nullptr;
  zend_compile_file = compile_file;
  zend_compile_string = compile_string;
  zend_throw_exception_hook = nullptr;
  zend_error_cb = nullptr;
  return handles;
}

void Engine::threadEnd() { threadStorageEnd(); }

void Engine::setServerApiName(const std::string &name) {
  serverApiName() = name;
  // sapi_module.name points into the function-local static string, which lives as long as the
  // process.
  sapi_module.name = &serverApiName()[0];
}

std::vector<std::string> Engine::takeJournal() {
  std::lock_guard<std::mutex> g(g_journalLock);
  std::vector<std::string> entries;
  entries.swap(journalEntries());
  return entries;
}

std::string Engine::moduleInfo() {
  TSRMLS_FETCH();
  // Output so far is set aside and restored afterwards, so the page is returned alone and the
  // request's output is unchanged.
  std::string saved = takeOutput();
  for (zend_module_entry *m : modules()) {
    if (!m->module_started) continue;
    output() += std::string(m->name) + "\n";
    if (m->info_func) m->info_func(m TSRMLS_CC);
  }
  std::string page = takeOutput();
  output() = saved;
  return page;
}

std::string Engine::takeOutput() {
  std::string text;
  text.swap(output());
  return text;
}

std::vector<std::string> Engine::headers() {
  TSRMLS_FETCH();
  std::vector<std::string> lines;
  for (zend_llist_element *e = SG(sapi_headers).headers.head; e; e = e->next) {
    const sapi_header_struct *h = reinterpret_cast<const sapi_header_struct *>(e->data);
    lines.emplace_back(h->header, h->header_len);
  }
  return lines;
}

int Engine::responseCode() {
  TSRMLS_FETCH();
  return SG(sapi_headers).http_response_code;
}

void Engine::setSessionValue(const std::string &name, const std::string &value) {
  TSRMLS_FETCH();
  // $_SESSION is created on first use, stored in the symbol table, and the session is marked
  // active; later calls add to the same array.
  if (!PS(http_session_vars)) {
    MAKE_STD_ZVAL(PS(http_session_vars));
    array_init(PS(http_session_vars));
    zend_hash_update(&EG(symbol_table), "_SESSION", sizeof("_SESSION"), &PS(http_session_vars), sizeof(zval *),
                     nullptr);
    PS(session_status) = PHP_SESSION_ACTIVE;
  }
  // An existing key of the same name is replaced.
  add_assoc_zval_ex(PS(http_session_vars), name.c_str(), static_cast<zend_uint>(name.size() + 1), stringValue(value));
}

zend_executor_globals *Engine::executorGlobals() {
  TSRMLS_FETCH();
#if BX_PHP_ZTS
  return static_cast<zend_executor_globals *>(BX_TSRMG_BASE(tsrm_ls, executor_globals_id));
#else
  return &executor_globals;
#endif
}

// Installs a local jump target as EG(bailout), runs fn, and puts the previous target back whether
// fn returned or bailed out, so guarded calls can nest. Returns 0 when fn returns normally and -1
// after a long jump to this target.
extern "C" int bx_engine_guarded(void (*fn)(void *), void *arg) {
  TSRMLS_FETCH();
  JMP_BUF *outer = EG(bailout);
  JMP_BUF target;
  int rc = 0;
  EG(bailout) = &target;
  if (setjmp(target) == 0) {
    fn(arg);
  } else {
    rc = -1;
  }
  EG(bailout) = outer;
  return rc;
}

// True when fn ran to its end without bailing out.
bool Engine::guarded(void (*fn)(void *), void *arg) { return bx_engine_guarded(fn, arg) == 0; }

}  // namespace php5
