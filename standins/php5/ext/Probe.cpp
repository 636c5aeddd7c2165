// A small extension with what the agent's internal-call instrumentation meets in real ones:
// functions and an internal class whose methods declare how many arguments they require. Each
// prints what it did, so a test sees that the extension's own handler ran.
//   probe_sum(a, b)            requires 2; prints "probe_sum <a+b>", returns a+b
//   probe_fail()               ends the request with a fatal error
//   probe_nop()                does nothing (the cheapest internal call)
//   ProbeClient::query(sql)    requires 1; prints "query <sql>", returns the text's length
//   ProbeClient::close()       returns true
#include <cstring>

#include "Registry.h"

namespace php5 {
namespace ext {

namespace {

// The first element of an argument array is its header, which carries the required count.
#if BX_PHP_MINOR == 3
#define BX_PROBE_ARGS(required) {nullptr, 0, nullptr, 0, 0, 0, 0, 0, required}
#define BX_PROBE_ARG(name) {name, sizeof(name) - 1, nullptr, 0, 0, 0, 0, 0, 0}
#elif BX_PHP_MINOR <= 5
#define BX_PROBE_ARGS(required) {nullptr, 0, nullptr, required, 0, 0, 0}
#define BX_PROBE_ARG(name) {name, sizeof(name) - 1, nullptr, 0, 0, 0, 0}
#else
#define BX_PROBE_ARGS(required) {nullptr, 0, nullptr, required, 0, 0, 0, 0}
#define BX_PROBE_ARG(name) {name, sizeof(name) - 1, nullptr, 0, 0, 0, 0, 0}
#endif

const zend_arg_info g_sumArgs[] = {BX_PROBE_ARGS(2), BX_PROBE_ARG("a"), BX_PROBE_ARG("b")};
const zend_arg_info g_queryArgs[] = {BX_PROBE_ARGS(1), BX_PROBE_ARG("sql")};
const zend_arg_info g_noArgs[] = {BX_PROBE_ARGS(0)};

void fnSum(INTERNAL_FUNCTION_PARAMETERS) {
  long a = 0, b = 0;
  if (zend_parse_parameters(ht TSRMLS_CC, "ll", &a, &b) == FAILURE) return;
  php_printf("probe_sum %ld\n", a + b);
  ZVAL_LONG(return_value, a + b);
}

void fnFail(INTERNAL_FUNCTION_PARAMETERS) { zend_error(E_ERROR, "probe failed"); }

void fnNop(INTERNAL_FUNCTION_PARAMETERS) {}

void methodQuery(INTERNAL_FUNCTION_PARAMETERS) {
  char *sql = nullptr;
  int len = 0;
  if (zend_parse_parameters(ht TSRMLS_CC, "s", &sql, &len) == FAILURE) return;
  php_printf("query %s\n", sql);
  ZVAL_LONG(return_value, len);
}

void methodClose(INTERNAL_FUNCTION_PARAMETERS) { ZVAL_BOOL(return_value, 1); }

const zend_function_entry g_functions[] = {
    {"probe_sum", fnSum, g_sumArgs, 2, 0},
    {"probe_fail", fnFail, g_noArgs, 0, 0},
    {"probe_nop", fnNop, g_noArgs, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

const zend_function_entry g_clientMethods[] = {
    {"query", methodQuery, g_queryArgs, 1, ZEND_ACC_PUBLIC},
    {"close", methodClose, g_noArgs, 0, ZEND_ACC_PUBLIC},
    {nullptr, nullptr, nullptr, 0, 0},
};

int startup(int, int TSRMLS_DC) {
  zend_class_entry ce;
  std::memset(&ce, 0, sizeof ce);
  ce.name = zend_strndup("ProbeClient", 11);
  ce.name_length = 11;
  ce.BX_CLASS_METHODS_FIELD = g_clientMethods;
  zend_register_internal_class(&ce TSRMLS_CC);
  return SUCCESS;
}

zend_module_entry g_module = {
    sizeof(zend_module_entry), ZEND_MODULE_API_NO, 0, BX_PHP_ZTS, nullptr, nullptr, "probe", g_functions,
    startup, nullptr, nullptr, nullptr, nullptr, "1.0", 0,
    nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, ZEND_MODULE_BUILD_ID};

}  // namespace

zend_module_entry *probeModule() { return &g_module; }

}  // namespace ext
}  // namespace php5
