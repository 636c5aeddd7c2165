// Module entry, function entries and ini entries: identical layouts in all API levels.
#pragma once

#include "php5/Exec.h"

extern "C" {

// Dependency record, 32 bytes: three string pointers at offsets 0, 8 and 16, then the one-byte
// type padded to the next 8-byte boundary. The type field takes the MODULE_DEP_* values defined
// below.
typedef struct _zend_module_dep {
  const char *name;
  const char *rel;
  const char *version;
  unsigned char type;  // 1 required, 2 conflicts, 3 optional
} zend_module_dep;

// Function table row, 32 bytes: three 8-byte pointers fill offsets 0 to 23, so num_args lands at
// 24 and flags at 28, as the check at the end asserts.
struct _zend_function_entry {
  const char *fname;
  void (*handler)(INTERNAL_FUNCTION_PARAMETERS);
  const zend_arg_info *arg_info;
  zend_uint num_args;  // descriptors after the header element
  zend_uint flags;
};

typedef struct _zend_ini_entry zend_ini_entry;

// The engine reads this by fixed offsets. The two-byte size is followed by two bytes of padding,
// so zend_api sits at 4. zend_debug and zts take bytes 8 and 9 before ini_entry aligns to 16.
struct _zend_module_entry {
  unsigned short size;
  unsigned int zend_api;
  unsigned char zend_debug;
  unsigned char zts;
  const zend_ini_entry *ini_entry;
  const zend_module_dep *deps;
  const char *name;
  const zend_function_entry *functions;
  int (*module_startup_func)(int type, int module_number TSRMLS_DC);
  int (*module_shutdown_func)(int type, int module_number TSRMLS_DC);
  int (*request_startup_func)(int type, int module_number TSRMLS_DC);
  int (*request_shutdown_func)(int type, int module_number TSRMLS_DC);
  void (*info_func)(zend_module_entry *zend_module TSRMLS_DC);
  const char *version;
  size_t globals_size;
#if BX_PHP_ZTS
  // Either branch is one pointer wide, so every later offset and the 168-byte total hold in both
  // thread-safe and non-thread-safe builds.
  ts_rsrc_id *globals_id_ptr;
#else
  void *globals_ptr;
#endif
  void (*globals_ctor)(void *global TSRMLS_DC);
  void (*globals_dtor)(void *global TSRMLS_DC);
  int (*post_deactivate_func)(void);  // no thread context even in thread-safe builds
  int module_started;
  unsigned char type;
  void *handle;
  int module_number;
  const char *build_id;
};

// Values for the module's type field and for zend_module_dep.type; the dependency values match the
// codes noted on that field.
#define MODULE_PERSISTENT 1
#define MODULE_TEMPORARY 2
#define MODULE_DEP_REQUIRED 1
#define MODULE_DEP_CONFLICTS 2
#define MODULE_DEP_OPTIONAL 3

// Bits of an ini entry's modifiable mask; ZEND_INI_ALL combines all three into 7.
#define ZEND_INI_USER (1 << 0)
#define ZEND_INI_PERDIR (1 << 1)
#define ZEND_INI_SYSTEM (1 << 2)
#define ZEND_INI_ALL (ZEND_INI_USER | ZEND_INI_PERDIR | ZEND_INI_SYSTEM)

// One of these bits arrives as the stage argument of on_modify.
#define ZEND_INI_STAGE_STARTUP (1 << 0)
#define ZEND_INI_STAGE_SHUTDOWN (1 << 1)
#define ZEND_INI_STAGE_ACTIVATE (1 << 2)
#define ZEND_INI_STAGE_DEACTIVATE (1 << 3)
#define ZEND_INI_STAGE_RUNTIME (1 << 4)
#define ZEND_INI_STAGE_HTACCESS (1 << 5)

#define ZEND_INI_DISPLAY_ORIG 1
#define ZEND_INI_DISPLAY_ACTIVE 2

// Ini setting record, 104 bytes. on_modify sits at 24, after two ints, the name pointer and the
// padded length. value sits at 56, after the three handler arguments.
struct _zend_ini_entry {
  int module_number;
  int modifiable;
  char *name;
  zend_uint name_length;  // including the NUL
  int (*on_modify)(zend_ini_entry *entry, char *new_value, zend_uint new_value_length, void *mh_arg1,
                   void *mh_arg2, void *mh_arg3, int stage TSRMLS_DC);
  void *mh_arg1;
  void *mh_arg2;
  void *mh_arg3;
  char *value;
  zend_uint value_length;  // excluding the NUL
  char *orig_value;
  zend_uint orig_value_length;
  int orig_modifiable;
  int modified;
  void (*displayer)(zend_ini_entry *ini_entry, int type);
};

}  // extern "C"

// These checks tie each layout to fixed sizes and offsets, so a field added, removed or reordered
// above stops the build instead of shifting fields at run time.
static_assert(sizeof(zend_module_entry) == 168, "module entry");
static_assert(offsetof(zend_module_entry, zend_api) == 4 && offsetof(zend_module_entry, zts) == 9 &&
                  offsetof(zend_module_entry, name) == 32 && offsetof(zend_module_entry, module_startup_func) == 48 &&
                  offsetof(zend_module_entry, info_func) == 80 && offsetof(zend_module_entry, globals_size) == 96 &&
                  offsetof(zend_module_entry, post_deactivate_func) == 128 &&
                  offsetof(zend_module_entry, module_started) == 136 && offsetof(zend_module_entry, type) == 140 &&
                  offsetof(zend_module_entry, handle) == 144 && offsetof(zend_module_entry, module_number) == 152 &&
                  offsetof(zend_module_entry, build_id) == 160,
              "module entry fields");
static_assert(sizeof(zend_module_dep) == 32, "module dependency");
static_assert(sizeof(zend_function_entry) == 32 && offsetof(zend_function_entry, num_args) == 24, "function entry");
static_assert(sizeof(zend_ini_entry) == 104 && offsetof(zend_ini_entry, on_modify) == 24 &&
                  offsetof(zend_ini_entry, value) == 56 && offsetof(zend_ini_entry, value_length) == 64 &&
                  offsetof(zend_ini_entry, orig_value) == 72 && offsetof(zend_ini_entry, modified) == 88 &&
                  offsetof(zend_ini_entry, displayer) == 96,
              "ini entry");
