// The posix extension's process functions, as far as tests need them: a script that sends its
// own process a signal (posix_kill(posix_getpid(), 11)) crashes the way a faulty extension does,
// with the script's frames live.
#include <signal.h>
#include <unistd.h>

#include "Registry.h"

namespace php5 {
namespace ext {

namespace {

void fnGetpid(INTERNAL_FUNCTION_PARAMETERS) { ZVAL_LONG(return_value, static_cast<long>(getpid())); }

void fnKill(INTERNAL_FUNCTION_PARAMETERS) {
  long pid = 0, sig = 0;
  if (zend_parse_parameters(ht TSRMLS_CC, "ll", &pid, &sig) == FAILURE) return;
  ZVAL_BOOL(return_value, kill(static_cast<pid_t>(pid), static_cast<int>(sig)) == 0);
}

const zend_function_entry g_functions[] = {
    {"posix_getpid", fnGetpid, nullptr, 0, 0},
    {"posix_kill", fnKill, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

zend_module_entry g_module = {
    sizeof(zend_module_entry), ZEND_MODULE_API_NO, 0, BX_PHP_ZTS, nullptr, nullptr, "posix", g_functions,
    nullptr, nullptr, nullptr, nullptr, nullptr, "1.0", 0,
    nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, ZEND_MODULE_BUILD_ID};

}  // namespace

zend_module_entry *posixModule() { return &g_module; }

}  // namespace ext
}  // namespace php5
