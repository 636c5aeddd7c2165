// Internal functions: registration from function entries, argument access, and the engine's
// own built-in functions the scenarios call.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "State.h"

namespace {

void **argumentTop(TSRMLS_D) { return EG(argument_stack)->top - 1; }

zval *argumentAt(int i, int argc TSRMLS_DC) {
  return static_cast<zval *>(argumentTop(TSRMLS_C)[i - argc]);
}

}  // namespace

extern "C" {

namespace php5 {
namespace engine {
// Registers function entries into a table as the engine's loader does; false on a NULL handler.
int bx_register_functions(HashTable *table, const zend_function_entry *functions, zend_class_entry *scope,
                          zend_module_entry *module) {
  for (const zend_function_entry *e = functions; e && e->fname; ++e) {
    if (!e->handler) {
      zend_error(E_CORE_WARNING, "Function %s() cannot be a NULL function", e->fname);
      return FAILURE;
    }
    zend_function fn;
    std::memset(&fn, 0, sizeof fn);
    zend_internal_function &f = fn.internal_function;
    f.type = ZEND_INTERNAL_FUNCTION;
    f.function_name = const_cast<char *>(e->fname);
    f.scope = scope;
    f.handler = e->handler;
    f.module = module;
    f.fn_flags = e->flags ? e->flags : ZEND_ACC_PUBLIC;
    if (e->arg_info) {
      f.arg_info = const_cast<zend_arg_info *>(e->arg_info + 1);
      f.num_args = e->num_args;
#if BX_PHP_MINOR == 3
      const zend_arg_info *head = e->arg_info;
      f.required_num_args = head->required_num_args == -1 ? e->num_args : static_cast<zend_uint>(head->required_num_args);
      f.pass_rest_by_reference = head->pass_by_reference;
      f.return_reference = head->return_reference;
#else
      const zend_internal_function_info *head = reinterpret_cast<const zend_internal_function_info *>(e->arg_info);
      f.required_num_args = head->required_num_args == static_cast<zend_uint>(-1) ? e->num_args : head->required_num_args;
      if (head->return_reference) f.fn_flags |= ZEND_ACC_RETURN_REFERENCE;
#if BX_PHP_MINOR <= 5
      if (head->pass_rest_by_reference) {
        f.fn_flags |= head->pass_rest_by_reference == 1 ? ZEND_ACC_PASS_REST_BY_REFERENCE : ZEND_ACC_PASS_REST_PREFER_REF;
      }
#endif
#endif
    }
    size_t len = std::strlen(e->fname);
    char *key = static_cast<char *>(std::malloc(len + 1));
    for (size_t i = 0; i <= len; ++i) key[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(e->fname[i])));
    int rc = _zend_hash_add_or_update(table, key, static_cast<zend_uint>(len + 1), &fn, sizeof fn, nullptr, HASH_ADD);
    std::free(key);
    if (rc != SUCCESS) {
      zend_error(E_CORE_WARNING, "Function registration failed - duplicate name - %s", e->fname);
      return FAILURE;
    }
  }
  return SUCCESS;
}
}  // namespace engine
}  // namespace php5

int _zend_get_parameters_array_ex(int param_count, zval ***argument_array TSRMLS_DC) {
  void **p = argumentTop(TSRMLS_C);
  int argc = static_cast<int>(reinterpret_cast<zend_uintptr_t>(*p));
  if (param_count > argc) return FAILURE;
  for (int i = 0; i < param_count; ++i) argument_array[i] = reinterpret_cast<zval **>(&p[i - argc]);
  return SUCCESS;
}

// The subset of the format language the stand-in's callers use: l d b s z a r, '|' and '!'.
#if BX_PHP_ZTS
int zend_parse_parameters(int num_args, void ***tsrm_ls, const char *type_spec, ...) {
#else
int zend_parse_parameters(int num_args, const char *type_spec, ...) {
#endif
  int min = 0, max = 0;
  bool optional = false;
  for (const char *c = type_spec; *c; ++c) {
    if (*c == '|') {
      optional = true;
    } else if (std::isalpha(static_cast<unsigned char>(*c))) {
      ++max;
      if (!optional) ++min;
    }
  }
  if (num_args < min || num_args > max) {
    zend_error(E_WARNING, "%s() expects %s %d parameter%s, %d given", get_active_function_name(TSRMLS_C),
               min == max ? "exactly" : num_args < min ? "at least" : "at most", num_args < min ? min : max,
               (num_args < min ? min : max) == 1 ? "" : "s", num_args);
    return FAILURE;
  }
  va_list va;
  va_start(va, type_spec);
  int i = 0;
  for (const char *c = type_spec; *c; ++c) {
    if (!std::isalpha(static_cast<unsigned char>(*c))) continue;
    bool present = i < num_args;
    zval *arg = present ? argumentAt(i, num_args TSRMLS_CC) : nullptr;
    bool nullable = c[1] == '!';
    switch (*c) {
      case 'l': {
        long *out = va_arg(va, long *);
        if (present) *out = arg->type == IS_STRING ? std::strtol(arg->value.str.val, nullptr, 10) : arg->value.lval;
        break;
      }
      case 'd': {
        double *out = va_arg(va, double *);
        if (present) *out = arg->type == IS_DOUBLE ? arg->value.dval : static_cast<double>(arg->value.lval);
        break;
      }
      case 'b': {
        zend_bool *out = va_arg(va, zend_bool *);
        if (present) *out = arg->value.lval != 0;
        break;
      }
      case 's': {
        char **out = va_arg(va, char **);
        int *len = va_arg(va, int *);
        if (present) {
          if (arg->type != IS_STRING) {
            va_end(va);
            zend_error(E_WARNING, "%s() expects parameter %d to be string", get_active_function_name(TSRMLS_C), i + 1);
            return FAILURE;
          }
          *out = arg->value.str.val;
          *len = arg->value.str.len;
        }
        break;
      }
      case 'z':
      case 'a':
      case 'r': {
        zval **out = va_arg(va, zval **);
        if (present) *out = (nullable && arg->type == IS_NULL) ? nullptr : arg;
        break;
      }
      default:
        break;
    }
    ++i;
  }
  va_end(va);
  return SUCCESS;
}

int call_user_function_ex(HashTable *function_table, zval **object_pp, zval *function_name, zval **retval_ptr_ptr,
                          zend_uint param_count, zval **params[], int, HashTable * TSRMLS_DC) {
  zval *args[32];
  if (param_count > 32) return FAILURE;
  for (zend_uint i = 0; i < param_count; ++i) args[i] = *params[i];
  zval *result;
  MAKE_STD_ZVAL(result);
  ZVAL_NULL(result);
  if (call_user_function(function_table, object_pp, function_name, result, param_count, args TSRMLS_CC) != SUCCESS) {
    _efree(result);
    *retval_ptr_ptr = nullptr;
    return FAILURE;
  }
  *retval_ptr_ptr = result;
  return SUCCESS;
}

int zend_call_function(zend_fcall_info *fci, zend_fcall_info_cache * TSRMLS_DC) {
  return call_user_function_ex(fci->function_table, fci->object_ptr ? &fci->object_ptr : nullptr, fci->function_name,
                               fci->retval_ptr_ptr, fci->param_count, fci->params, fci->no_separation,
                               fci->symbol_table TSRMLS_CC);
}

zend_bool zend_is_callable(zval *callable, zend_uint, char **callable_name TSRMLS_DC) {
  if (callable->type != IS_STRING) return 0;
  if (callable_name) *callable_name = _estrndup(callable->value.str.val, static_cast<unsigned>(callable->value.str.len));
  char key[256];
  size_t len = static_cast<size_t>(callable->value.str.len);
  if (len >= sizeof key) return 0;
  for (size_t i = 0; i < len; ++i) {
    key[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(callable->value.str.val[i])));
  }
  key[len] = '\0';
  return zend_hash_exists(EG(function_table), key, static_cast<zend_uint>(len + 1)) ? 1 : 0;
}

zend_bool zend_is_auto_global(const char *name, zend_uint name_len TSRMLS_DC) {
  return zend_hash_exists(&EG(symbol_table), name, name_len + 1) ? 1 : 0;
}

}  // extern "C"

// ---- the engine's own functions ----
namespace {

void fnTriggerError(INTERNAL_FUNCTION_PARAMETERS) {
  char *message;
  int len;
  long level = E_USER_NOTICE;
  if (zend_parse_parameters(ht TSRMLS_CC, "s|l", &message, &len, &level) == FAILURE) return;
  zend_error(static_cast<int>(level), "%s", message);
  ZVAL_BOOL(return_value, 1);
}

void fnThrow(INTERNAL_FUNCTION_PARAMETERS) {
  char *message;
  int len;
  if (zend_parse_parameters(ht TSRMLS_CC, "s", &message, &len) == FAILURE) return;
  zend_throw_exception(nullptr, message, 0 TSRMLS_CC);
}

// Holds a request-heap block until request end: drives the memory limit.
void fnAlloc(INTERNAL_FUNCTION_PARAMETERS) {
  long bytes;
  if (zend_parse_parameters(ht TSRMLS_CC, "l", &bytes) == FAILURE) return;
  if (bytes > 0) _emalloc(static_cast<size_t>(bytes));
}

void fnHeader(INTERNAL_FUNCTION_PARAMETERS) {
  char *line;
  int len;
  zend_bool replace = 1;
  long code = 0;
  if (zend_parse_parameters(ht TSRMLS_CC, "s|bl", &line, &len, &replace, &code) == FAILURE) return;
  sapi_header_line ctr{line, static_cast<zend_uint>(len), code};
  sapi_header_op(replace ? SAPI_HEADER_REPLACE : SAPI_HEADER_ADD, &ctr TSRMLS_CC);
}

void fnResponseCode(INTERNAL_FUNCTION_PARAMETERS) {
  long code;
  if (zend_parse_parameters(ht TSRMLS_CC, "l", &code) == FAILURE) return;
  sapi_header_op(SAPI_HEADER_SET_STATUS, reinterpret_cast<void *>(code) TSRMLS_CC);
}

void fnIniSet(INTERNAL_FUNCTION_PARAMETERS) {
  char *name, *value;
  int nlen, vlen;
  if (zend_parse_parameters(ht TSRMLS_CC, "ss", &name, &nlen, &value, &vlen) == FAILURE) return;
  int rc = zend_alter_ini_entry(name, static_cast<zend_uint>(nlen) + 1, value, static_cast<zend_uint>(vlen),
                                ZEND_INI_USER, ZEND_INI_STAGE_RUNTIME);
  ZVAL_BOOL(return_value, rc == SUCCESS);
}

// Sets an option on the default stream context, creating it as the engine does on first use.
void fnContextOption(INTERNAL_FUNCTION_PARAMETERS) {
  char *wrapper, *option;
  int wlen, olen;
  zval *value;
  if (zend_parse_parameters(ht TSRMLS_CC, "ssz", &wrapper, &wlen, &option, &olen, &value) == FAILURE) return;
  if (!FG(default_context)) {
#if BX_PHP_MINOR == 3
    FG(default_context) = php_stream_context_alloc();
#else
    FG(default_context) = php_stream_context_alloc(TSRMLS_C);
#endif
  }
  php_stream_context_set_option(FG(default_context), wrapper, option, value);
}

void fnCallUser(INTERNAL_FUNCTION_PARAMETERS) {
  char *name;
  int len;
  if (zend_parse_parameters(ht TSRMLS_CC, "s", &name, &len) == FAILURE) return;
  zval fn;
  fn.type = IS_STRING;
  fn.value.str.val = name;
  fn.value.str.len = len;
  call_user_function(EG(function_table), nullptr, &fn, return_value, 0, nullptr TSRMLS_CC);
}

const zend_function_entry kBuiltins[] = {
    {"trigger_error", fnTriggerError, nullptr, 0, 0},
    {"bx_throw", fnThrow, nullptr, 0, 0},
    {"bx_alloc", fnAlloc, nullptr, 0, 0},
    {"header", fnHeader, nullptr, 0, 0},
    {"http_response_code", fnResponseCode, nullptr, 0, 0},
    {"ini_set", fnIniSet, nullptr, 0, 0},
    {"bx_context_option", fnContextOption, nullptr, 0, 0},
    {"call_user_func", fnCallUser, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

namespace php5 {
namespace engine {
void registerBuiltins(HashTable *table) { bx_register_functions(table, kBuiltins, nullptr, nullptr); }
}  // namespace engine
}  // namespace php5
