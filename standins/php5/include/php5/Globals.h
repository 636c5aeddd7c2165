// The engine's globals: executor (EG), compiler (CG), core (PG), SAPI (SG), file (FG) and
// session (PS) globals, and their accessors. Fields nobody reads are kept as padding so every
// listed field sits where the engine has it.
#pragma once

#include <ctime>

#include "php5/Module.h"

extern "C" {

// Growable pointer stack, 32 bytes: top counts entries, max is the capacity, and top_element
// points one past the last entry.
typedef struct _zend_ptr_stack {
  int top, max;
  void **elements;
  void **top_element;
  zend_bool persistent;
} zend_ptr_stack;

typedef struct _zend_stack {
  int top, max;
  void **elements;
} zend_stack;

// The payload starts at data and runs for the owning list's size bytes, so data[1] only marks
// where a longer block begins.
typedef struct _zend_llist_element {
  struct _zend_llist_element *next;
  struct _zend_llist_element *prev;
  char data[1];
} zend_llist_element;

// Doubly linked list, 56 bytes. count gives the number of elements, size the payload bytes of
// each, and dtor is applied to a payload when it is removed.
typedef struct _zend_llist {
  zend_llist_element *head;
  zend_llist_element *tail;
  size_t count;
  size_t size;
  void (*dtor)(void *);
  unsigned char persistent;
  zend_llist_element *traverse_ptr;
} zend_llist;

// Only the fields up to saved_fpu_cw are laid out in full. arg_types_stack exists only up to level
// 4, which is why every later offset is 32 bytes lower from level 5 on (symtable_cache at 104
// versus 72).
typedef struct _zend_executor_globals {
  zval **return_value_ptr_ptr;
  zval uninitialized_zval;
  zval *uninitialized_zval_ptr;
  zval error_zval;
  zval *error_zval_ptr;
#if BX_PHP_MINOR <= 4
  zend_ptr_stack arg_types_stack;
#endif
  HashTable *symtable_cache[32];
  HashTable **symtable_cache_limit;
  HashTable **symtable_cache_ptr;
  zend_op **opline_ptr;
  HashTable *active_symbol_table;
  HashTable symbol_table;
  HashTable included_files;
  // bailout points at the jump buffer the engine unwinds to on a fatal error.
  JMP_BUF *bailout;
  int error_reporting;
  int orig_error_reporting;
  int exit_status;
  zend_op_array *active_op_array;
  HashTable *function_table;
  HashTable *class_table;
  HashTable *zend_constants;
  zend_class_entry *scope;
  zend_class_entry *called_scope;
  zval *This;
  long precision;
  int ticks_count;
  zend_bool in_execution;
  HashTable *in_autoload;
  zend_function *autoload_func;
  zend_bool full_tables_cleanup;
  zend_bool no_extensions;
  HashTable regular_list;
  HashTable persistent_list;
  zend_vm_stack argument_stack;
  int user_error_handler_error_reporting;
  zval *user_error_handler;
  zval *user_exception_handler;
  zend_stack user_error_handlers_error_reporting;
  zend_ptr_stack user_error_handlers;
  zend_ptr_stack user_exception_handlers;
  int error_handling;
  zend_class_entry *exception_class;
  int timeout_seconds;
  int lambda_count;
  HashTable *ini_directives;
  HashTable *modified_ini_directives;
#if BX_PHP_MINOR >= 4
  zend_ini_entry *error_reporting_ini_entry;
#endif
  zend_objects_store objects_store;
  zval *exception;
  zval *prev_exception;
  zend_op *opline_before_exception;
  // exception_op holds three instructions, so its size follows zend_op: 3 × 120 = 360 at level 3
  // and 3 × 48 = 144 later. That matches current_execute_data at 1000 + 360 = 1360 versus 1008 +
  // 144 = 1152.
  zend_op exception_op[3];
  // This is the newest frame. Older frames are reached through each frame's prev_execute_data.
  zend_execute_data *current_execute_data;
  zend_module_entry *current_module;
  zend_property_info std_property_info;
  zend_bool active;
#if BX_PHP_MINOR >= 4
  zend_op *start_op;
#endif
  void *saved_fpu_cw;
  // Where the reserved slots sit depends on the engine's configuration (unconfirmed); nothing
  // past saved_fpu_cw is read by the agent.
  void *reserved[4];
} zend_executor_globals;

// Only the fields the sheet lists; their offsets are from a compiler check and were not
// cross-read field by field (unconfirmed beyond that). The stand-in owns the rest.
#if BX_PHP_MINOR <= 4
#define BX_CG_FUNCTION_TABLE 272
// These offsets place the only named fields of the compiler globals, and every padding array is
// derived from them.
#define BX_CG_AUTO_GLOBALS 360
#else
#define BX_CG_FUNCTION_TABLE 256
#define BX_CG_AUTO_GLOBALS 344
#endif
#if BX_PHP_MINOR == 4
// The interned-string offset exists only at levels 4 to 6. At level 3 the struct has no bx_pad2 or
// interned-string fields.
#define BX_CG_INTERNED 632
#elif BX_PHP_MINOR == 5
#define BX_CG_INTERNED 624
#elif BX_PHP_MINOR == 6
#define BX_CG_INTERNED 712
#endif
typedef struct _zend_compiler_globals {
  // Padding keeps the struct in line with the engine. bx_pad1 subtracts the two adjacent table
  // pointers: at levels 3 and 4, 360 − 272 − 16 = 72 bytes. bx_pad2 subtracts the 8-byte
  // auto_globals: at level 4, 632 − 360 − 8 = 264.
  char bx_pad0[BX_CG_FUNCTION_TABLE];
  HashTable *function_table;
  HashTable *class_table;
  char bx_pad1[BX_CG_AUTO_GLOBALS - BX_CG_FUNCTION_TABLE - 16];
  HashTable *auto_globals;
#if BX_PHP_MINOR >= 4
  char bx_pad2[BX_CG_INTERNED - BX_CG_AUTO_GLOBALS - 8];
  char *interned_strings_start;  // NTS only; thread-safe builds never intern
  char *interned_strings_end;
#endif
  char bx_tail[64];
} zend_compiler_globals;

#if BX_PHP_MINOR == 3
// BX_PG_HEAD is where memory_limit starts, and BX_PG_HTTP_GLOBALS is where the six superglobal
// pointers start. Both are chosen per level.
#define BX_PG_HEAD 64
#define BX_PG_HTTP_GLOBALS 360
#elif BX_PHP_MINOR == 4
#define BX_PG_HEAD 48
#define BX_PG_HTTP_GLOBALS 352
#elif BX_PHP_MINOR == 5
#define BX_PG_HEAD 48
#define BX_PG_HTTP_GLOBALS 360
#else
#define BX_PG_HEAD 48
#define BX_PG_HTTP_GLOBALS 384
#endif
// These indexes select a slot of http_globals, and each value must stay below the array's six
// entries.
#define TRACK_VARS_POST 0
#define TRACK_VARS_GET 1
#define TRACK_VARS_COOKIE 2
#define TRACK_VARS_SERVER 3
#define TRACK_VARS_ENV 4
#define TRACK_VARS_FILES 5

// The asserts place display_errors at BX_PG_HEAD + 17, after the two 8-byte longs and
// track_errors.
typedef struct _php_core_globals {
  char bx_pad0[BX_PG_HEAD];
  long memory_limit;
  long max_input_time;
  zend_bool track_errors;
  zend_bool display_errors;
  zend_bool display_startup_errors;
  zend_bool log_errors;
  long log_errors_max_len;
  zend_bool ignore_repeated_errors;
  zend_bool ignore_repeated_source;
  zend_bool report_memleaks;
  char *error_log;
  // The 48 subtracted is the span from memory_limit through error_log with alignment: 8 + 8, four
  // flags padded to 8, 8, three flags padded to 8, then the 8-byte pointer.
  char bx_pad1[BX_PG_HTTP_GLOBALS - BX_PG_HEAD - 48];
  zval *http_globals[6];
  // After the six 48-byte pointers this padding lands last_error_type where the assert expects it.
  // At level 3, 360 + 48 + 56 = 464, and at level 6, 384 + 104 = 488.
  char bx_pad2[56];
  int last_error_type;
  char *last_error_message;  // malloc'ed, engine-owned
  char *last_error_file;
  int last_error_lineno;
  char bx_tail[128];
} php_core_globals;

typedef struct _sapi_header_struct {
  char *header;
  zend_uint header_len;
} sapi_header_struct;

// http_response_code sits at byte 56, right after the 56-byte header list, as asserted.
typedef struct _sapi_headers_struct {
  zend_llist headers;
  int http_response_code;
  unsigned char send_default_content_type;
  char *mimetype;
  char *http_status_line;
} sapi_headers_struct;

// Level 6 drops the post-data fields and adds request_body. The struct shrinks from 168 to 152
// bytes and request_uri moves from 64 to 40.
typedef struct _sapi_request_info {
  const char *request_method;
  char *query_string;
#if BX_PHP_MINOR <= 5
  char *post_data, *raw_post_data;
  char *cookie_data;
  long content_length;
  zend_uint post_data_length, raw_post_data_length;
#else
  char *cookie_data;
  long content_length;
#endif
  char *path_translated;
  char *request_uri;
#if BX_PHP_MINOR == 6
  void *request_body;
#endif
  const char *content_type;
  zend_bool headers_only;
  zend_bool no_headers;
  zend_bool headers_read;
  void *post_entry;
  char *content_type_dup;
  char *auth_user;
  char *auth_password;
  char *auth_digest;
  char *argv0;
  char *current_user;
  int current_user_length;
  int argc;
  char **argv;
  int proto_num;
} sapi_request_info;

typedef struct _sapi_globals_struct {
  void *server_context;
  sapi_request_info request_info;
  sapi_headers_struct sapi_headers;
#if BX_PHP_MINOR == 6
  int64_t read_post_bytes;
  unsigned char post_read;
  unsigned char headers_sent;
  // The padding places global_request_time at 440 at level 6 (440 − 250 after headers_sent at 249)
  // and at 448 otherwise (448 − 261 after headers_sent at 260).
  char bx_pad0[440 - 250];
#else
  int read_post_bytes;
  unsigned char headers_sent;
  char bx_pad0[448 - 261];
#endif
#if BX_PHP_MINOR == 3
  // The field is time_t at level 3 and double later. Both are 8 bytes, so its offset does not
  // change.
  time_t global_request_time;
#else
  double global_request_time;
#endif
  char bx_tail[128];
} sapi_globals_struct;

// The operation requested by a header change. SAPI_HEADER_SET_STATUS uses
// sapi_header_line::response_code rather than the line text.
typedef enum {
  SAPI_HEADER_REPLACE,
  SAPI_HEADER_ADD,
  SAPI_HEADER_DELETE,
  SAPI_HEADER_DELETE_ALL,
  SAPI_HEADER_SET_STATUS
} sapi_header_op_enum;

typedef struct _sapi_header_line {
  char *line;
  zend_uint line_len;
  long response_code;
} sapi_header_line;

typedef struct _sapi_module_struct {
  char *name;
  char *pretty_name;
  char bx_tail[512];  // the SAPI's callbacks; the agent reads only the two names
} sapi_module_struct;

typedef struct _php_stream_context {
  void *notifier;
  zval *options;  // wrapper name -> (option -> value)
#if BX_PHP_MINOR <= 4
  // links exists only up to level 4. Without it, rsrc_id moves from 24 to 16 and the context
  // shrinks from 32 to 24 bytes.
  zval *links;
#endif
  int rsrc_id;
} php_stream_context;

typedef struct _php_file_globals {
  int pclose_ret;
  size_t def_chunk_size;
  long auto_detect_line_endings;
  long default_socket_timeout;
  char *user_agent;
#if BX_PHP_MINOR >= 4
  // from_address exists from level 4, which moves default_context from byte 48 to 56.
  char *from_address;
#endif
  const char *user_stream_current_filename;
  php_stream_context *default_context;
  HashTable *stream_wrappers;
  HashTable *stream_filters;
  char bx_tail[64];
} php_file_globals;

// Session globals: the user-handler name slots grew from six to seven in 5.5.1; 5.5.0 had six
// (that release is not supported here). Unchecked point releases are unconfirmed.
#if BX_PHP_MINOR == 3
#define BX_PS_USER_NAMES 6
#elif BX_PHP_MINOR == 4
#define BX_PS_USER_NAMES 6
#else
#define BX_PS_USER_NAMES 7
#endif
// bx_pad0 puts mod at byte 88 after the three leading pointers. default_mod from level 4 pushes
// session_status from 104 to 112. The name-slot count then sets http_session_vars: 160 + 48 + 16 =
// 224 at level 4 and 160 + 56 + 16 = 232 at levels 5 and 6.
typedef struct _php_ps_globals {
  char *save_path;
  char *session_name;
  char *id;
  char bx_pad0[88 - 24];
  void *mod;
#if BX_PHP_MINOR >= 4
  void *default_mod;
#endif
  void *mod_data;
  int session_status;  // 0 disabled, 1 none, 2 active
  char bx_pad1[44];
  void *mod_user_names[BX_PS_USER_NAMES];
  char bx_pad2[16];
  zval *http_session_vars;
  char bx_tail[256];
} php_ps_globals;

// Values of session_status, matching the inline note on that field.
#define PHP_SESSION_DISABLED 0
#define PHP_SESSION_NONE 1
#define PHP_SESSION_ACTIVE 2

#if BX_PHP_ZTS
// Under ZTS each accessor goes through the thread's resource id, so the calling function needs the
// thread context in scope. Without ZTS the macros name the process-wide structs directly, and call
// sites write EG(field) the same way in both builds.
BX_ZEND_API extern int executor_globals_id;
BX_ZEND_API extern int compiler_globals_id;
BX_ZEND_API extern int core_globals_id;
BX_ZEND_API extern int sapi_globals_id;
BX_ZEND_API extern int file_globals_id;
BX_ZEND_API extern int ps_globals_id;
#define EG(v) TSRMG(executor_globals_id, zend_executor_globals *, v)
#define CG(v) TSRMG(compiler_globals_id, zend_compiler_globals *, v)
#define PG(v) TSRMG(core_globals_id, php_core_globals *, v)
#define SG(v) TSRMG(sapi_globals_id, sapi_globals_struct *, v)
#define FG(v) TSRMG(file_globals_id, php_file_globals *, v)
#define PS(v) TSRMG(ps_globals_id, php_ps_globals *, v)
#else
BX_ZEND_API extern zend_executor_globals executor_globals;
BX_ZEND_API extern zend_compiler_globals compiler_globals;
BX_ZEND_API extern php_core_globals core_globals;
BX_ZEND_API extern sapi_globals_struct sapi_globals;
BX_ZEND_API extern php_file_globals file_globals;
BX_ZEND_API extern php_ps_globals ps_globals;
#define EG(v) (executor_globals.v)
#define CG(v) (compiler_globals.v)
#define PG(v) (core_globals.v)
#define SG(v) (sapi_globals.v)
#define FG(v) (file_globals.v)
#define PS(v) (ps_globals.v)
#endif
// sapi_module is a single process-wide struct even in thread-safe builds, so it has no accessor
// macro.
BX_ZEND_API extern sapi_module_struct sapi_module;

}  // extern "C"

static_assert(sizeof(zend_ptr_stack) == 32 && sizeof(zend_stack) == 16 && sizeof(zend_llist) == 56, "stacks");
#if BX_PHP_MINOR <= 4
static_assert(offsetof(zend_executor_globals, symtable_cache) == 104 &&
                  offsetof(zend_executor_globals, opline_ptr) == 376 &&
                  offsetof(zend_executor_globals, active_symbol_table) == 384 &&
                  offsetof(zend_executor_globals, symbol_table) == 392 && offsetof(zend_executor_globals, bailout) == 536 &&
                  offsetof(zend_executor_globals, error_reporting) == 544 &&
                  offsetof(zend_executor_globals, active_op_array) == 560 &&
                  offsetof(zend_executor_globals, function_table) == 568 &&
                  offsetof(zend_executor_globals, class_table) == 576 && offsetof(zend_executor_globals, scope) == 592 &&
                  offsetof(zend_executor_globals, This) == 608 && offsetof(zend_executor_globals, in_execution) == 628 &&
                  offsetof(zend_executor_globals, regular_list) == 656 &&
                  offsetof(zend_executor_globals, persistent_list) == 728 &&
                  offsetof(zend_executor_globals, argument_stack) == 800 &&
                  offsetof(zend_executor_globals, ini_directives) == 936,
              "EG 5.3/5.4 head");
#else
static_assert(offsetof(zend_executor_globals, symtable_cache) == 72 &&
                  offsetof(zend_executor_globals, opline_ptr) == 344 &&
                  offsetof(zend_executor_globals, active_symbol_table) == 352 &&
                  offsetof(zend_executor_globals, symbol_table) == 360 && offsetof(zend_executor_globals, bailout) == 504 &&
                  offsetof(zend_executor_globals, error_reporting) == 512 &&
                  offsetof(zend_executor_globals, active_op_array) == 528 &&
                  offsetof(zend_executor_globals, function_table) == 536 &&
                  offsetof(zend_executor_globals, class_table) == 544 && offsetof(zend_executor_globals, scope) == 560 &&
                  offsetof(zend_executor_globals, This) == 576 && offsetof(zend_executor_globals, in_execution) == 596 &&
                  offsetof(zend_executor_globals, regular_list) == 624 &&
                  offsetof(zend_executor_globals, persistent_list) == 696 &&
                  offsetof(zend_executor_globals, argument_stack) == 768 &&
                  offsetof(zend_executor_globals, ini_directives) == 904 &&
                  offsetof(zend_executor_globals, error_reporting_ini_entry) == 920,
              "EG 5.5/5.6 head");
#endif
#if BX_PHP_MINOR == 3
static_assert(offsetof(zend_executor_globals, objects_store) == 952 && offsetof(zend_executor_globals, exception) == 976 &&
                  offsetof(zend_executor_globals, opline_before_exception) == 992 &&
                  offsetof(zend_executor_globals, exception_op) == 1000 &&
                  offsetof(zend_executor_globals, current_execute_data) == 1360 &&
                  offsetof(zend_executor_globals, current_module) == 1368 &&
                  offsetof(zend_executor_globals, active) == 1432 && offsetof(zend_executor_globals, saved_fpu_cw) == 1440,
              "EG 5.3 tail");
#elif BX_PHP_MINOR == 4
static_assert(offsetof(zend_executor_globals, objects_store) == 960 && offsetof(zend_executor_globals, exception) == 984 &&
                  offsetof(zend_executor_globals, exception_op) == 1008 &&
                  offsetof(zend_executor_globals, current_execute_data) == 1152 &&
                  offsetof(zend_executor_globals, current_module) == 1160 &&
                  offsetof(zend_executor_globals, active) == 1232 && offsetof(zend_executor_globals, saved_fpu_cw) == 1248,
              "EG 5.4 tail");
#else
static_assert(offsetof(zend_executor_globals, objects_store) == 928 && offsetof(zend_executor_globals, exception) == 952 &&
                  offsetof(zend_executor_globals, exception_op) == 976 &&
                  offsetof(zend_executor_globals, current_execute_data) == 1120 &&
                  offsetof(zend_executor_globals, current_module) == 1128 &&
                  offsetof(zend_executor_globals, active) == 1200 && offsetof(zend_executor_globals, saved_fpu_cw) == 1216,
              "EG 5.5/5.6 tail");
#endif
static_assert(offsetof(zend_compiler_globals, function_table) == BX_CG_FUNCTION_TABLE &&
                  offsetof(zend_compiler_globals, auto_globals) == BX_CG_AUTO_GLOBALS, "CG");
#if BX_PHP_MINOR >= 4
static_assert(offsetof(zend_compiler_globals, interned_strings_start) == BX_CG_INTERNED, "CG interned strings");
#endif
static_assert(offsetof(php_core_globals, display_errors) == BX_PG_HEAD + 17 &&
                  offsetof(php_core_globals, log_errors_max_len) == (BX_PHP_MINOR == 3 ? 88 : 72) &&
                  offsetof(php_core_globals, error_log) == (BX_PHP_MINOR == 3 ? 104 : 88) &&
                  offsetof(php_core_globals, http_globals) == BX_PG_HTTP_GLOBALS,
              "PG");
// last_error_message sits 8 bytes after the int last_error_type because of pointer alignment.
// last_error_lineno comes 24 bytes after it, following the two pointers.
static_assert(offsetof(php_core_globals, last_error_type) ==
                      (BX_PHP_MINOR == 3 ? 464 : BX_PHP_MINOR == 4 ? 456 : BX_PHP_MINOR == 5 ? 464 : 488) &&
                  offsetof(php_core_globals, last_error_message) == offsetof(php_core_globals, last_error_type) + 8 &&
                  offsetof(php_core_globals, last_error_lineno) == offsetof(php_core_globals, last_error_type) + 24,
              "PG last error");
static_assert(sizeof(sapi_headers_struct) == 80 && offsetof(sapi_headers_struct, http_response_code) == 56, "SAPI headers");
static_assert(sizeof(sapi_header_line) == 24, "SAPI header line");
#if BX_PHP_MINOR == 6
static_assert(sizeof(sapi_request_info) == 152 && offsetof(sapi_request_info, request_uri) == 40 &&
                  offsetof(sapi_request_info, argv) == 136, "request info 5.6");
static_assert(offsetof(sapi_globals_struct, sapi_headers) == 160 &&
                  offsetof(sapi_globals_struct, sapi_headers.http_response_code) == 216 &&
                  offsetof(sapi_globals_struct, headers_sent) == 249 &&
                  offsetof(sapi_globals_struct, global_request_time) == 440, "SG 5.6");
#else
static_assert(sizeof(sapi_request_info) == 168 && offsetof(sapi_request_info, path_translated) == 56 &&
                  offsetof(sapi_request_info, request_uri) == 64 && offsetof(sapi_request_info, argv) == 152,
              "request info 5.3-5.5");
static_assert(offsetof(sapi_globals_struct, sapi_headers) == 176 &&
                  offsetof(sapi_globals_struct, sapi_headers.http_response_code) == 232 &&
                  offsetof(sapi_globals_struct, headers_sent) == 260 &&
                  offsetof(sapi_globals_struct, global_request_time) == 448, "SG 5.3-5.5");
#endif
static_assert(sizeof(php_stream_context) == (BX_PHP_MINOR <= 4 ? 32 : 24) &&
                  offsetof(php_stream_context, rsrc_id) == (BX_PHP_MINOR <= 4 ? 24 : 16), "stream context");
static_assert(offsetof(php_file_globals, default_context) == (BX_PHP_MINOR == 3 ? 48 : 56), "FG");
// These session offsets repeat the arithmetic of the padding above, so changing BX_PS_USER_NAMES
// or any padding trips this check.
static_assert(offsetof(php_ps_globals, id) == 16 && offsetof(php_ps_globals, mod) == 88 &&
                  offsetof(php_ps_globals, session_status) == (BX_PHP_MINOR == 3 ? 104 : 112) &&
                  offsetof(php_ps_globals, mod_user_names) == (BX_PHP_MINOR == 3 ? 152 : 160) &&
                  offsetof(php_ps_globals, http_session_vars) == (BX_PHP_MINOR == 3 ? 216 : BX_PHP_MINOR == 4 ? 224 : 232),
              "PS");
