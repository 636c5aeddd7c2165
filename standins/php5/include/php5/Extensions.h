// Structures of bundled extensions that sensors read: PDO statements and handles, the SOAP
// client's parsed service description.
#pragma once

#include "php5/Globals.h"

extern "C" {

// ---- PDO (driver API 20080721 in every level) ----
typedef struct _pdo_driver_t {
  // Registration entry of a PDO driver, reached through pdo_dbh_t::driver. driver_name is paired
  // with driver_name_len.
  const char *driver_name;
  unsigned long driver_name_len;
  unsigned long api_version;
  void *db_handle_factory;
} pdo_driver_t;

#if BX_PHP_MINOR == 3
// At level 3 the object header is spelled out as a class pointer, a property table and a packed
// word. Later levels embed zend_object, which moves every following field by 8 bytes (methods at
// 24 versus 32).
#define BX_PDO_OBJECT_HEADER  \
  zend_class_entry *ce;       \
  HashTable *properties;      \
  unsigned int is_persistent_or_refs_bits
#else
#define BX_PDO_OBJECT_HEADER zend_object std
#endif

typedef struct _pdo_dbh_t {
  BX_PDO_OBJECT_HEADER;
  void *methods;
  void *driver_data;
  const char *username;
  const char *password;
  unsigned int flags_bits;  // is_persistent, auto_commit, is_closed, ... as bit-fields
  const char *data_source;  // the DSN after the driver prefix
  unsigned long data_source_len;
  // error_code holds a five-character SQLSTATE plus its terminator.
  char error_code[6];
  int error_mode;
  int native_case;
  int desired_case;
  const char *persistent_id;
  int persistent_id_len;
  unsigned int refcount;
  HashTable *cls_methods[2];
  pdo_driver_t *driver;
} pdo_dbh_t;

typedef struct _pdo_stmt_t {
  BX_PDO_OBJECT_HEADER;
  void *methods;
  void *driver_data;
  unsigned int executed_bits;  // executed:1, supports_placeholders:2
  int column_count;
  void *columns;
  // database_object_handle and lazy_object_ref are embedded zvals, not pointers, so their size
  // sets the offsets of everything after them.
  zval database_object_handle;
  pdo_dbh_t *dbh;
  HashTable *bound_params;
  HashTable *bound_param_map;
  HashTable *bound_columns;
  long row_count;
  // query_string is paired with query_stringlen. They sit at 120 and 128 at level 3, and at 128
  // and 136 later.
  char *query_string;
  int query_stringlen;
  char *active_query_string;
  int active_query_stringlen;
  char error_code[6];
  zval lazy_object_ref;
  unsigned long refcount;
  int default_fetch_type;
  // The tail brings the statement to 352 bytes at level 3 and 360 later, the size the asserts
  // require.
  char bx_tail[156];  // the fetch modes and the row template
} pdo_stmt_t;

// PDO_PARAM_INPUT_OUTPUT is a flag bit ORed into a param_type. It must be masked off before
// comparing the rest against these values.
enum pdo_param_type { PDO_PARAM_NULL, PDO_PARAM_INT, PDO_PARAM_STR, PDO_PARAM_LOB, PDO_PARAM_STMT, PDO_PARAM_BOOL, PDO_PARAM_ZVAL };
#define PDO_PARAM_INPUT_OUTPUT 0x80000000

// Stored by value in bound_params: named ones under ":name" with the key length excluding the
// NUL, positional ones under their 0-based number.
typedef struct _pdo_bound_param_data {
  // paramno is the position used for positional parameters. name and namelen carry the ":name"
  // form for named ones.
  long paramno;
  char *name;
  int namelen;
  long max_value_len;
  zval *parameter;
  int param_type;
  zval *driver_params;
  void *driver_data;
  pdo_stmt_t *stmt;
  int is_param;
} pdo_bound_param_data;

// ---- SOAP ----
typedef struct _sdlBinding {
  char *name;
  char *location;
  // location is the endpoint address of the binding.
  int bindingType;  // 1 SOAP, 2 HTTP
  void *bindingAttributes;
} sdlBinding;

typedef struct _sdlFunction {
  char *functionName;
  char *requestName;
  char *responseName;
  void *requestParameters;
  void *responseParameters;
  sdlBinding *binding;
  void *bindingAttributes;  // SOAP bindings: starts with the soapAction text
  HashTable *faults;
} sdlFunction;

typedef struct _sdl {
  HashTable functions;  // lower-cased name (with NUL) -> sdlFunction *
  HashTable *types;
  HashTable *elements;
  HashTable *encoders;
  HashTable *bindings;
  HashTable *requests;
  HashTable *groups;
  char *target_ns;
  char *source;
  zend_bool is_persistent;
} sdl;

}  // extern "C"

#if BX_PHP_MINOR == 3
// Each level has its own offsets because of the object header size. Every field from methods on
// sits 8 bytes later from level 4.
static_assert(offsetof(pdo_stmt_t, methods) == 24 && offsetof(pdo_stmt_t, dbh) == 80 &&
                  offsetof(pdo_stmt_t, bound_params) == 88 && offsetof(pdo_stmt_t, query_string) == 120 &&
                  offsetof(pdo_stmt_t, query_stringlen) == 128 && offsetof(pdo_stmt_t, error_code) == 148 &&
                  offsetof(pdo_stmt_t, refcount) == 184 && sizeof(pdo_stmt_t) == 352,
              "PDO statement 5.3");
static_assert(offsetof(pdo_dbh_t, data_source) == 64 && offsetof(pdo_dbh_t, error_code) == 80 &&
                  offsetof(pdo_dbh_t, driver) == 136, "PDO handle 5.3");
#else
static_assert(offsetof(pdo_stmt_t, methods) == 32 && offsetof(pdo_stmt_t, dbh) == 88 &&
                  offsetof(pdo_stmt_t, bound_params) == 96 && offsetof(pdo_stmt_t, query_string) == 128 &&
                  offsetof(pdo_stmt_t, query_stringlen) == 136 && offsetof(pdo_stmt_t, error_code) == 156 &&
                  offsetof(pdo_stmt_t, refcount) == 192 && sizeof(pdo_stmt_t) == 360,
              "PDO statement 5.4+");
static_assert(offsetof(pdo_dbh_t, username) == 48 && offsetof(pdo_dbh_t, data_source) == 72 &&
                  offsetof(pdo_dbh_t, error_code) == 88 && offsetof(pdo_dbh_t, driver) == 144, "PDO handle 5.4+");
#endif
static_assert(sizeof(pdo_bound_param_data) == 80 && offsetof(pdo_bound_param_data, parameter) == 32 &&
                  offsetof(pdo_bound_param_data, is_param) == 72, "PDO bound parameter");
static_assert(sizeof(sdl) == 144 && offsetof(sdl, requests) == 104 && offsetof(sdl, source) == 128, "sdl");
// The asserts fix binding at byte 40 of an sdlFunction and location at byte 8 of an sdlBinding,
// the offsets read when following a function to its endpoint.
static_assert(sizeof(sdlFunction) == 64 && offsetof(sdlFunction, binding) == 40, "sdlFunction");
static_assert(sizeof(sdlBinding) == 32 && offsetof(sdlBinding, location) == 8, "sdlBinding");
