// A tiny extension of our own that the stand-in host loads: it proves the load and lifecycle
// path and, when its ini entry asks for it, hooks the executor to record frames and to carry an
// engine bail-out through a hook. Its record is a C-style text buffer: hooks run between a
// setjmp and its longjmp.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "php5/Api.h"

namespace {

// Fixed-size record that every hook and lifecycle step appends to; g_used counts the bytes written
// so far, not counting the terminating NUL.
char g_log[32768];
size_t g_used = 0;
std::mutex g_logLock;  // locked and unlocked by hand: no guard object lives across a bail-out

void record(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Appends one formatted line under the lock, truncating at the end of the buffer. For example,
// with g_used 32760 and 8 bytes left, a 20-character line is cut to 7 characters plus NUL and
// g_used becomes 32767. From then on every call returns at the size check without writing.
void record(const char *format, ...) {
  g_logLock.lock();
  if (g_used >= sizeof g_log - 1) {
    g_logLock.unlock();
    return;
  }
  va_list args;
  va_start(args, format);
  int n = vsnprintf(g_log + g_used, sizeof g_log - g_used, format, args);
  va_end(args);
  // vsnprintf returns the length it would have written, so a truncated write advances g_used only
  // to the last byte before the terminating NUL.
  if (n > 0) g_used += static_cast<size_t>(n) < sizeof g_log - g_used ? static_cast<size_t>(n) : sizeof g_log - g_used - 1;
  g_logLock.unlock();
}

struct TestGlobals {
  long requests;
  long hook;
};

#if BX_PHP_ZTS
ts_rsrc_id g_globalsId;
#define TG(v) TSRMG(g_globalsId, TestGlobals *, v)
#else
TestGlobals g_globals;
#define TG(v) (g_globals.v)
#endif

// A null function prints as "-". A named function prints its name, eval code prints "(eval)", and
// a script's top-level op array prints its file name.
const char *nameOf(zend_function *f) {
  if (!f) return "-";
  if (f->common.function_name) return f->common.function_name;
  return f->type == ZEND_EVAL_CODE ? "(eval)" : f->op_array.filename;
}

// The slot holds the argument count stored as a pointer-sized integer, so the pointer value itself
// is the count. A missing slot gives -1.
long argumentCount(void **countSlot) {
  return countSlot ? static_cast<long>(reinterpret_cast<zend_uintptr_t>(*countSlot)) : -1;
}

// ---- executor hooks ----
#if BX_PHP_MINOR <= 4
void (*g_savedExecute)(zend_op_array *op_array TSRMLS_DC);
void (*g_savedInternal)(zend_execute_data *ex, int return_value_used TSRMLS_DC);

void hookExecute(zend_op_array *op_array TSRMLS_DC) {
  zend_execute_data *caller = EG(current_execute_data);
  record("enter %s caller=%s args=%ld\n", nameOf(reinterpret_cast<zend_function *>(op_array)),
         caller ? nameOf(reinterpret_cast<zend_function *>(caller->op_array)) : "none",
         caller ? argumentCount(caller->function_state.arguments) : -1);
  // The hook puts its own jump buffer in front of the engine's, so a bail-out inside the wrapped
  // executor lands in the else branch below, where it is recorded.
  JMP_BUF *outer = EG(bailout);
  JMP_BUF mine;
  EG(bailout) = &mine;
  if (setjmp(mine) == 0) {
    g_savedExecute(op_array TSRMLS_CC);
    // The outer buffer is restored before the next step in both branches. Otherwise a later
    // bail-out, or the zend_bailout call below, would jump back into this frame after it has
    // returned.
    EG(bailout) = outer;
    record("leave %s\n", nameOf(reinterpret_cast<zend_function *>(op_array)));
  } else {
    EG(bailout) = outer;
    record("bailout %s\n", nameOf(reinterpret_cast<zend_function *>(op_array)));
    // Re-raises the bail-out, which now jumps to the outer buffer, so the engine's own handling
    // goes on as if the hook were not there.
    zend_bailout();
  }
}

void hookInternal(zend_execute_data *ex, int return_value_used TSRMLS_DC) {
  record("internal %s args=%ld used=%d\n", nameOf(ex->function_state.function),
         argumentCount(ex->function_state.arguments), return_value_used);
  // The engine may have no internal-call hook installed. The saved pointer is then null and the
  // engine's own execute_internal is called instead.
  if (g_savedInternal) {
    g_savedInternal(ex, return_value_used TSRMLS_CC);
  } else {
    execute_internal(ex, return_value_used TSRMLS_CC);
  }
}
#else
void (*g_savedExecuteEx)(zend_execute_data *ex TSRMLS_DC);
void (*g_savedInternal)(zend_execute_data *ex, zend_fcall_info *fci, int return_value_used TSRMLS_DC);

void hookExecuteEx(zend_execute_data *ex TSRMLS_DC) {
  // From 5.5 on, the caller is the frame's previous execute data. "current" shows whether the
  // engine already points its current frame at the frame being entered.
  zend_execute_data *caller = ex->prev_execute_data;
  record("enter %s caller=%s args=%ld nested=%d current=%s\n", nameOf(reinterpret_cast<zend_function *>(ex->op_array)),
         caller ? nameOf(reinterpret_cast<zend_function *>(caller->op_array)) : "none",
         caller ? argumentCount(caller->function_state.arguments) : -1, ex->nested,
         EG(current_execute_data) == ex ? "callee" : "other");
  JMP_BUF *outer = EG(bailout);
  JMP_BUF mine;
  EG(bailout) = &mine;
  if (setjmp(mine) == 0) {
    g_savedExecuteEx(ex TSRMLS_CC);
    EG(bailout) = outer;
    record("leave %s\n", nameOf(reinterpret_cast<zend_function *>(ex->op_array)));
  } else {
    EG(bailout) = outer;
    record("bailout %s\n", nameOf(reinterpret_cast<zend_function *>(ex->op_array)));
    zend_bailout();
  }
}

void hookInternal(zend_execute_data *ex, zend_fcall_info *fci, int return_value_used TSRMLS_DC) {
  // When the call arrives with call info, its parameter count is recorded; otherwise the count
  // comes from the frame's argument slot.
  record("internal %s args=%ld used=%d fci=%d\n", nameOf(ex->function_state.function),
         fci ? static_cast<long>(fci->param_count) : argumentCount(ex->function_state.arguments), return_value_used,
         fci != nullptr);
  if (g_savedInternal) {
    g_savedInternal(ex, fci, return_value_used TSRMLS_CC);
  } else {
    execute_internal(ex, fci, return_value_used TSRMLS_CC);
  }
}
#endif

void (*g_savedThrowHook)(zval *ex TSRMLS_DC);

void hookThrow(zval *ex TSRMLS_DC) {
  // A null zval is recorded as "again", any other as "new". The previous hook, if any, is then
  // called as well.
  record("throw %s\n", ex ? "new" : "again");
  if (g_savedThrowHook) g_savedThrowHook(ex TSRMLS_CC);
}

// ---- ini ----
int onHook(zend_ini_entry *, char *new_value, zend_uint, void *, void *, void *, int stage TSRMLS_DC) {
  // Only records the value and stage and accepts every value. The value itself is read once,
  // through zend_ini_long, in moduleStartup.
  record("ini bxtest.hook=%s stage=%d\n", new_value ? new_value : "", stage);
#if BX_PHP_ZTS
  (void)tsrm_ls;
#endif
  return SUCCESS;
}

// bxtest.hook defaults to "0", so the hooks stay off unless the host sets it. The all-zero entry
// ends the table.
zend_ini_entry g_ini[] = {
    {0, ZEND_INI_ALL, const_cast<char *>("bxtest.hook"), sizeof("bxtest.hook"), onHook, nullptr, nullptr, nullptr,
     const_cast<char *>("0"), 1, nullptr, 0, 0, 0, nullptr},
    {0, ZEND_INI_ALL, const_cast<char *>("bxtest.greeting"), sizeof("bxtest.greeting"), nullptr, nullptr, nullptr,
     nullptr, const_cast<char *>("hello"), 5, nullptr, 0, 0, 0, nullptr},
    {0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, 0, 0, nullptr},
};

// ---- functions ----
void fnGreeting(INTERNAL_FUNCTION_PARAMETERS) {
  // Reads the current value of bxtest.greeting, whose default is "hello", and returns a copy of it
  // as the PHP string.
  char *text = zend_ini_string(const_cast<char *>("bxtest.greeting"), sizeof("bxtest.greeting"), 0);
  ZVAL_STRINGL(return_value, text, std::strlen(text), 1);
  record("greeting args=%d\n", ht);
}

void fnCount(INTERNAL_FUNCTION_PARAMETERS) {
  long a = 0, b = 0;
  // One long is required and a second is optional. For example, bxtest_count(2, 3) returns 5 and
  // bxtest_count(2) returns 2, because b keeps its 0. On a parse failure, return_value is left as
  // it is.
  if (zend_parse_parameters(ht TSRMLS_CC, "l|l", &a, &b) == FAILURE) return;
  record("count %ld %ld of %d\n", a, b, ht);
  ZVAL_LONG(return_value, a + b);
}

// The record as a PHP string, for checking the hooks by hand in another engine.
void fnRecord(INTERNAL_FUNCTION_PARAMETERS) { ZVAL_STRINGL(return_value, g_log, g_used, 1); }

void methodGreet(INTERNAL_FUNCTION_PARAMETERS) {
  // A call with no object, such as a static call, records "none" as the class.
  zend_class_entry *ce = this_ptr ? zend_get_class_entry(this_ptr TSRMLS_CC) : nullptr;
  record("method greet of %s args=%d\n", ce ? ce->name : "none", ht);
}

const zend_function_entry g_methods[] = {
    {"greet", methodGreet, nullptr, 0, ZEND_ACC_PUBLIC},
    {nullptr, nullptr, nullptr, 0, 0},
};

const zend_function_entry g_functions[] = {
    {"bxtest_record", fnRecord, nullptr, 0, 0},
    {"bxtest_greeting", fnGreeting, nullptr, 0, 0},
    {"bxtest_count", fnCount, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// ---- lifecycle ----
void globalsCtor(void *p TSRMLS_DC) {
  // Zeroes the struct so each globals copy starts with requests at 0.
  std::memset(p, 0, sizeof(TestGlobals));
  record("globals ctor\n");
}

void globalsDtor(void * TSRMLS_DC) { record("globals dtor\n"); }

int moduleStartup(int type, int module_number TSRMLS_DC) {
  record("MINIT type=%d number=%d\n", type, module_number);
  // The ini entries are registered first, so that the zend_ini_long read of bxtest.hook further
  // down finds the entry.
  zend_register_ini_entries(g_ini, module_number TSRMLS_CC);
  zend_class_entry ce;
  std::memset(&ce, 0, sizeof ce);
  ce.name = zend_strndup("BxTestClass", 11);  // the engine keeps and frees it
  ce.name_length = 11;
#if BX_PHP_MINOR == 3
  ce.builtin_functions = g_methods;
#else
  ce.info.internal.builtin_functions = g_methods;
#endif
  zend_register_internal_class(&ce TSRMLS_CC);
  // The hooks are chained only when bxtest.hook is nonzero. Each previous pointer is saved so the
  // hooks can call through it and moduleShutdown can put it back.
  if (zend_ini_long(const_cast<char *>("bxtest.hook"), sizeof("bxtest.hook"), 0)) {
#if BX_PHP_MINOR <= 4
    g_savedExecute = zend_execute;
    zend_execute = hookExecute;
#else
    g_savedExecuteEx = zend_execute_ex;
    zend_execute_ex = hookExecuteEx;
#endif
    g_savedInternal = zend_execute_internal;
    zend_execute_internal = hookInternal;
    g_savedThrowHook = zend_throw_exception_hook;
    zend_throw_exception_hook = hookThrow;
  }
  return SUCCESS;
}

int moduleShutdown(int, int module_number TSRMLS_DC) {
  record("MSHUTDOWN\n");
  zend_unregister_ini_entries(module_number TSRMLS_CC);
#if BX_PHP_MINOR <= 4
  if (g_savedExecute) zend_execute = g_savedExecute;
#else
  if (g_savedExecuteEx) zend_execute_ex = g_savedExecuteEx;
#endif
  // The internal-call hook is restored when there was a previous one, or when the one in place is
  // ours. This way a null previous value is also put back.
  if (g_savedInternal || zend_execute_internal == hookInternal) zend_execute_internal = g_savedInternal;
  // The throw hook is put back only if ours is still the one installed, so a hook set later by
  // someone else is left alone.
  if (zend_throw_exception_hook == hookThrow) zend_throw_exception_hook = g_savedThrowHook;
  return SUCCESS;
}

int requestStartup(int, int TSRMLS_DC) {
  // Counts requests in this thread's globals (ZTS) or the process's globals, so the first request
  // records "RINIT 1".
  TG(requests)++;
  record("RINIT %ld\n", TG(requests));
  return SUCCESS;
}

int requestShutdown(int, int TSRMLS_DC) {
  record("RSHUTDOWN\n");
  return SUCCESS;
}

int postDeactivate(void) {
  record("post-deactivate\n");
  return SUCCESS;
}

void moduleInfo(zend_module_entry * TSRMLS_DC) {
  php_info_print_table_start();
  php_info_print_table_row(2, "bxtest", "enabled");
  php_info_print_table_end();
}

// The size and pointer of the globals let the engine allocate TestGlobals and run globalsCtor and
// globalsDtor on it.
zend_module_entry g_module = {
    sizeof(zend_module_entry), ZEND_MODULE_API_NO, 0, BX_PHP_ZTS, nullptr, nullptr, "bxtest", g_functions,
    moduleStartup, moduleShutdown, requestStartup, requestShutdown, moduleInfo, "1.0", sizeof(TestGlobals),
#if BX_PHP_ZTS
    &g_globalsId,
#else
    &g_globals,
#endif
    globalsCtor, globalsDtor, postDeactivate, 0, 0, nullptr, 0, ZEND_MODULE_BUILD_ID};

}  // namespace

// The symbol the host looks up after loading the library to get the module entry.
extern "C" __attribute__((visibility("default"))) zend_module_entry *get_module(void) { return &g_module; }

// The test reads and clears the record through these.
extern "C" __attribute__((visibility("default"))) const char *bxtest_record(void) { return g_log; }
extern "C" __attribute__((visibility("default"))) void bxtest_clear(void) {
  // A guard object is fine here because no bail-out can pass through this function. Resetting
  // g_used and the first byte makes bxtest_record return an empty string.
  std::lock_guard<std::mutex> g(g_logLock);
  g_used = 0;
  g_log[0] = '\0';
}
