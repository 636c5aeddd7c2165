// Engine functions and hook variables an extension uses, with each API level's signature.
// "+TS" functions take the thread context last in thread-safe builds (TSRMLS_DC).
#pragma once

#include <cstdarg>

#include "php5/Extensions.h"

#if BX_PHP_MINOR == 3
#define BX_CONST54
#else
// From 5.4 on, the marked parameters and returns are const; on 5.3 the macro is empty, so one
// declaration fits both.
#define BX_CONST54 const
#endif
#if BX_PHP_MINOR <= 4
#define BX_CONST55
#else
// Does the same for the texts that became const in 5.5, such as the exception message below.
#define BX_CONST55 const
#endif

// Each level is one bit, so masks combine them with bitwise or.
#define E_ERROR (1 << 0)
#define E_WARNING (1 << 1)
#define E_PARSE (1 << 2)
#define E_NOTICE (1 << 3)
#define E_CORE_ERROR (1 << 4)
#define E_CORE_WARNING (1 << 5)
#define E_COMPILE_ERROR (1 << 6)
#define E_COMPILE_WARNING (1 << 7)
#define E_USER_ERROR (1 << 8)
#define E_USER_WARNING (1 << 9)
#define E_USER_NOTICE (1 << 10)
#define E_STRICT (1 << 11)
#define E_RECOVERABLE_ERROR (1 << 12)
#define E_DEPRECATED (1 << 13)
#define E_USER_DEPRECATED (1 << 14)
#if BX_PHP_MINOR == 3
// 30719 is 32767 less E_STRICT's 2048. On 5.3, E_ALL leaves strict notices out, while later levels
// set every bit from 0 to 14.
#define E_ALL 30719
#else
#define E_ALL 32767
#endif

extern "C" {

// ---- memory ----
BX_ZEND_API void *_emalloc(size_t size);
BX_ZEND_API void _efree(void *ptr);
BX_ZEND_API void *_ecalloc(size_t nmemb, size_t size);
BX_ZEND_API void *_erealloc(void *ptr, size_t size, int allow_failure);
BX_ZEND_API void *_safe_emalloc(size_t nmemb, size_t size, size_t offset);
BX_ZEND_API char *_estrdup(const char *s);
BX_ZEND_API char *_estrndup(const char *s, unsigned int length);
// The probe extension uses this, not _estrndup, for its internal class name, which is registered
// once at start-up rather than per request.
BX_ZEND_API char *zend_strndup(const char *s, unsigned int length);
BX_ZEND_API size_t zend_memory_usage(int real_usage TSRMLS_DC);
BX_ZEND_API size_t zend_memory_peak_usage(int real_usage TSRMLS_DC);

// ---- zvals and arrays ----
BX_ZEND_API void _zval_ptr_dtor(zval **zval_ptr);
BX_ZEND_API void _zval_dtor_func(zval *zvalue);
BX_ZEND_API void _zval_copy_ctor_func(zval *zvalue);
// Installs a fresh table whose elements are released through _zval_ptr_dtor and sets the type to
// array; size is only the table's initial size.
BX_ZEND_API int _array_init(zval *arg, zend_uint size);
BX_ZEND_API int add_next_index_stringl(zval *arg, const char *str, zend_uint length, int duplicate);
BX_ZEND_API int add_next_index_long(zval *arg, long n);
// Stores the given pointer, handing its reference to the array; the add_*_long and add_*_stringl
// helpers build a new zval and pass it here or to the keyed form.
BX_ZEND_API int add_next_index_zval(zval *arg, zval *value);
BX_ZEND_API int add_assoc_zval_ex(zval *arg, const char *key, zend_uint key_len, zval *value);
BX_ZEND_API int add_assoc_long_ex(zval *arg, const char *key, zend_uint key_len, long n);
BX_ZEND_API int add_assoc_stringl_ex(zval *arg, const char *key, zend_uint key_len, char *str, zend_uint length,
                                     int duplicate);
BX_ZEND_API int add_index_zval(zval *arg, zend_ulong index, zval *value);

// ---- hash tables ----
#if BX_PHP_MINOR <= 5
BX_ZEND_API int _zend_hash_init(HashTable *ht, zend_uint nSize, hash_func_t pHashFunction, dtor_func_t pDestructor,
                                zend_bool persistent);
// Up to 5.5 the initializer takes a hash function; 5.6 has none. The macro keeps five arguments at
// every level and drops f there, which is why callers pass nullptr.
#define zend_hash_init(ht, n, f, d, p) _zend_hash_init(ht, n, f, d, p)
#else
BX_ZEND_API int _zend_hash_init(HashTable *ht, zend_uint nSize, dtor_func_t pDestructor, zend_bool persistent);
#define zend_hash_init(ht, n, f, d, p) _zend_hash_init(ht, n, d, p)
#endif
// flag selects HASH_ADD or HASH_UPDATE, and the zend_hash_add and zend_hash_update macros below
// fix it. The array copy passes each bucket's stored key length back unchanged.
BX_ZEND_API int _zend_hash_add_or_update(HashTable *ht, const char *arKey, zend_uint nKeyLength, void *pData,
                                         zend_uint nDataSize, void **pDest, int flag);
// With HASH_NEXT_INSERT the next free integer index is used, which is why
// zend_hash_next_index_insert passes 0 for h.
BX_ZEND_API int _zend_hash_index_update_or_next_insert(HashTable *ht, zend_ulong h, void *pData, zend_uint nDataSize,
                                                       void **pDest, int flag);
// pData receives a pointer to the stored data, not a copy. A table of zval pointers therefore
// yields a zval**, and the resource lookup in Values.cpp passes the address of its entry pointer
// cast to void**.
BX_ZEND_API int zend_hash_find(const HashTable *ht, const char *arKey, zend_uint nKeyLength, void **pData);
BX_ZEND_API int zend_hash_quick_find(const HashTable *ht, const char *arKey, zend_uint nKeyLength, zend_ulong h,
                                     void **pData);
BX_ZEND_API int zend_hash_index_find(const HashTable *ht, zend_ulong h, void **pData);
BX_ZEND_API int zend_hash_exists(const HashTable *ht, const char *arKey, zend_uint nKeyLength);
BX_ZEND_API int zend_hash_num_elements(const HashTable *ht);
BX_ZEND_API int zend_hash_del_key_or_index(HashTable *ht, const char *arKey, zend_uint nKeyLength, zend_ulong h,
                                           int flag);
BX_ZEND_API void zend_hash_destroy(HashTable *ht);
BX_ZEND_API void zend_hash_clean(HashTable *ht);
BX_ZEND_API void zend_hash_internal_pointer_reset_ex(HashTable *ht, HashPosition *pos);
BX_ZEND_API int zend_hash_get_current_key_ex(const HashTable *ht, char **str_index, zend_uint *str_length,
                                             zend_ulong *num_index, zend_bool duplicate, HashPosition *pos);
BX_ZEND_API int zend_hash_get_current_key_type_ex(HashTable *ht, HashPosition *pos);
BX_ZEND_API int zend_hash_get_current_data_ex(HashTable *ht, void **pData, HashPosition *pos);
BX_ZEND_API int zend_hash_move_forward_ex(HashTable *ht, HashPosition *pos);
typedef int (*apply_func_t)(void *pDest TSRMLS_DC);
BX_ZEND_API void zend_hash_apply(HashTable *ht, apply_func_t apply_func TSRMLS_DC);
BX_ZEND_API zend_ulong zend_hash_func(const char *arKey, zend_uint nKeyLength);
#if BX_PHP_MINOR <= 5
// Up to 5.5 this is a function of its own.
BX_ZEND_API zend_ulong zend_get_hash_value(const char *arKey, zend_uint nKeyLength);
#else
// 5.6 has no zend_get_hash_value, so the name maps onto zend_hash_func with the same arguments.
#define zend_get_hash_value zend_hash_func
#endif
#define zend_hash_add(ht, k, l, d, s, p) _zend_hash_add_or_update(ht, k, l, d, s, p, HASH_ADD)
#define zend_hash_update(ht, k, l, d, s, p) _zend_hash_add_or_update(ht, k, l, d, s, p, HASH_UPDATE)
#define zend_hash_index_update(ht, h, d, s, p) _zend_hash_index_update_or_next_insert(ht, h, d, s, p, HASH_UPDATE)
#define zend_hash_next_index_insert(ht, d, s, p) _zend_hash_index_update_or_next_insert(ht, 0, d, s, p, HASH_NEXT_INSERT)
#define zend_hash_del(ht, k, l) zend_hash_del_key_or_index(ht, k, l, 0, HASH_DEL_KEY)
// Index deletion passes no key and length 0; HASH_DEL_INDEX makes only h count.
#define zend_hash_index_del(ht, h) zend_hash_del_key_or_index(ht, NULL, 0, h, HASH_DEL_INDEX)

// ---- classes, objects, functions ----
BX_ZEND_API extern zend_object_handlers std_object_handlers;
BX_ZEND_API zend_class_entry *zend_register_internal_class(zend_class_entry *class_entry TSRMLS_DC);
BX_ZEND_API zend_class_entry *zend_register_internal_class_ex(zend_class_entry *class_entry,
                                                              zend_class_entry *parent_ce, char *parent_name TSRMLS_DC);
BX_ZEND_API int zend_lookup_class(const char *name, int name_length, zend_class_entry ***ce TSRMLS_DC);
BX_ZEND_API zend_class_entry *zend_get_class_entry(const zval *zobject TSRMLS_DC);
BX_ZEND_API void *zend_object_store_get_object(const zval *object TSRMLS_DC);
BX_ZEND_API zend_class_entry *zend_exception_get_default(TSRMLS_D);
// The message is const only from 5.5 on.
BX_ZEND_API zval *zend_throw_exception(zend_class_entry *ce, BX_CONST55 char *message, long code TSRMLS_DC);
// call_user_function takes arguments as zval pointers and fills a return zval the caller owns. The
// _ex form takes zval** arguments and hands back the result through a pointer it sets.
BX_ZEND_API int call_user_function(HashTable *function_table, zval **object_pp, zval *function_name, zval *retval_ptr,
                                   zend_uint param_count, zval *params[] TSRMLS_DC);
BX_ZEND_API int call_user_function_ex(HashTable *function_table, zval **object_pp, zval *function_name,
                                      zval **retval_ptr_ptr, zend_uint param_count, zval **params[], int no_separation,
                                      HashTable *symbol_table TSRMLS_DC);
BX_ZEND_API int zend_call_function(zend_fcall_info *fci, zend_fcall_info_cache *fci_cache TSRMLS_DC);
BX_ZEND_API zend_bool zend_is_callable(zval *callable, zend_uint check_flags, char **callable_name TSRMLS_DC);
BX_ZEND_API zend_class_entry *zend_fetch_class(const char *class_name, zend_uint class_name_len, int fetch_type TSRMLS_DC);
BX_ZEND_API zend_bool instanceof_function(const zend_class_entry *instance_ce, const zend_class_entry *ce TSRMLS_DC);
BX_ZEND_API zval *zend_read_property(zend_class_entry *scope, zval *object, BX_CONST54 char *name, int name_length,
                                     zend_bool silent TSRMLS_DC);
BX_ZEND_API void zend_update_property(zend_class_entry *scope, zval *object, BX_CONST54 char *name, int name_length,
                                      zval *value TSRMLS_DC);
#if BX_PHP_MINOR == 3
// The 5.3 form takes mutable texts, 5.4 takes const ones, and from 5.5 the _ex form also returns
// the property name's length.
BX_ZEND_API int zend_unmangle_property_name(char *mangled_property, int mangled_property_len, char **class_name,
                                            char **prop_name);
#elif BX_PHP_MINOR == 4
BX_ZEND_API int zend_unmangle_property_name(const char *mangled_property, int mangled_property_len,
                                            const char **class_name, const char **prop_name);
#else
BX_ZEND_API int zend_unmangle_property_name_ex(const char *mangled_property, int mangled_property_len,
                                               const char **class_name, const char **prop_name, int *prop_len);
#endif
BX_ZEND_API BX_CONST54 char *zend_get_executed_filename(TSRMLS_D);
BX_ZEND_API zend_uint zend_get_executed_lineno(TSRMLS_D);
BX_ZEND_API BX_CONST54 char *get_active_function_name(TSRMLS_D);

// ---- parameters, errors, ini, info ----
// 5.3 declares the format and type-name texts without const; the ABI is the same.
#if BX_PHP_ZTS
BX_ZEND_API int zend_parse_parameters(int num_args, void ***tsrm_ls, const char *type_spec, ...);
#else
// In thread-safe builds the declaration above places the context right after num_args instead of
// last, since nothing can follow variadic arguments. A call written as zend_parse_parameters(ht
// TSRMLS_CC, "ll", ...) puts it exactly there.
BX_ZEND_API int zend_parse_parameters(int num_args, const char *type_spec, ...);
#endif
BX_ZEND_API int _zend_get_parameters_array_ex(int param_count, zval ***argument_array TSRMLS_DC);
// The attribute lets the compiler check the variadic arguments against format: argument 2 is the
// format and argument 3 the first value.
BX_ZEND_API void zend_error(int type, const char *format, ...) __attribute__((format(printf, 2, 3)));
BX_ZEND_API int zend_register_ini_entries(const zend_ini_entry *ini_entry, int module_number TSRMLS_DC);
BX_ZEND_API void zend_unregister_ini_entries(int module_number TSRMLS_DC);
// name_length includes the terminating zero. Opcache.cpp passes sizeof("opcache.enable"), which is
// 15 for 14 letters.
BX_ZEND_API long zend_ini_long(char *name, zend_uint name_length, int orig);
BX_ZEND_API char *zend_ini_string(char *name, zend_uint name_length, int orig);
BX_ZEND_API char *zend_ini_string_ex(char *name, zend_uint name_length, int orig, zend_bool *exists);
BX_ZEND_API int zend_alter_ini_entry(char *name, zend_uint name_length, char *new_value, zend_uint new_value_length,
                                     int modify_type, int stage);
BX_ZEND_API void php_info_print_table_start(void);
BX_ZEND_API void php_info_print_table_end(void);
BX_ZEND_API void php_info_print_table_header(int num_cols, ...);
BX_ZEND_API void php_info_print_table_row(int num_cols, ...);
BX_ZEND_API int php_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
BX_ZEND_API int php_write(void *buf, zend_uint size TSRMLS_DC);
BX_ZEND_API zend_bool zend_is_auto_global(const char *name, zend_uint name_len TSRMLS_DC);

// ---- SAPI, resources, streams, session ----
BX_ZEND_API int sapi_header_op(sapi_header_op_enum op, void *arg TSRMLS_DC);
BX_ZEND_API void *_zend_list_find(int id, int *type TSRMLS_DC);
#if BX_PHP_MINOR == 3
// At 5.3 the list and stream-context functions take no thread context; later levels add it.
BX_ZEND_API int zend_list_insert(void *ptr, int type);
BX_ZEND_API php_stream_context *php_stream_context_alloc(void);
BX_ZEND_API int php_le_stream_context(void);
#else
BX_ZEND_API int zend_list_insert(void *ptr, int type TSRMLS_DC);
BX_ZEND_API php_stream_context *php_stream_context_alloc(TSRMLS_D);
BX_ZEND_API int php_le_stream_context(TSRMLS_D);
#endif
BX_ZEND_API BX_CONST54 char *zend_rsrc_list_get_rsrc_type(int resource TSRMLS_DC);
BX_ZEND_API int zend_register_list_destructors_ex(rsrc_dtor_func_t ld, rsrc_dtor_func_t pld,
                                                  const char *type_name, int module_number);
#if BX_PHP_ZTS
// Like zend_parse_parameters, the thread-safe form puts the context second, because the resource
// types that follow are variadic.
BX_ZEND_API void *zend_fetch_resource(zval **passed_id, void ***tsrm_ls, int default_id, const char *type_name,
                                      int *found_resource_type, int num_resource_types, ...);
#else
BX_ZEND_API void *zend_fetch_resource(zval **passed_id, int default_id, const char *type_name,
                                      int *found_resource_type, int num_resource_types, ...);
#endif
BX_ZEND_API int php_stream_context_get_option(php_stream_context *context, const char *wrappername,
                                              const char *optionname, zval ***optionvalue);
BX_ZEND_API int php_stream_context_set_option(php_stream_context *context, const char *wrappername,
                                              const char *optionname, zval *optionvalue);
BX_ZEND_API int php_get_session_var(char *name, size_t namelen, zval ***state_var TSRMLS_DC);

// ---- hooks ----
#if BX_PHP_MINOR <= 4
BX_ZEND_API extern void (*zend_execute)(zend_op_array *op_array TSRMLS_DC);
BX_ZEND_API void execute(zend_op_array *op_array TSRMLS_DC);
BX_ZEND_API extern void (*zend_execute_internal)(zend_execute_data *execute_data_ptr, int return_value_used TSRMLS_DC);
BX_ZEND_API void execute_internal(zend_execute_data *execute_data_ptr, int return_value_used TSRMLS_DC);
#else
// From 5.5, zend_execute is a plain function and the replaceable pointer is zend_execute_ex, which
// receives execute data. Up to 5.4, zend_execute is itself the pointer and takes an op array.
BX_ZEND_API void zend_execute(zend_op_array *op_array TSRMLS_DC);
BX_ZEND_API extern void (*zend_execute_ex)(zend_execute_data *execute_data TSRMLS_DC);
BX_ZEND_API void execute_ex(zend_execute_data *execute_data TSRMLS_DC);
// From 5.5, the internal-call hook also receives the zend_fcall_info pointer, so a replacement
// must match the declaration of its level.
BX_ZEND_API extern void (*zend_execute_internal)(zend_execute_data *execute_data_ptr, zend_fcall_info *fci,
                                                 int return_value_used TSRMLS_DC);
BX_ZEND_API void execute_internal(zend_execute_data *execute_data_ptr, zend_fcall_info *fci,
                                  int return_value_used TSRMLS_DC);
#endif
BX_ZEND_API zend_op_array *compile_file(zend_file_handle *file_handle, int type TSRMLS_DC);
BX_ZEND_API zend_op_array *compile_string(zval *source_string, char *filename TSRMLS_DC);
// Replaceable pointers through which files and eval strings are compiled; compile_file and
// compile_string above are the engine's own compilers.
BX_ZEND_API extern zend_op_array *(*zend_compile_file)(zend_file_handle *file_handle, int type TSRMLS_DC);
BX_ZEND_API extern zend_op_array *(*zend_compile_string)(zval *source_string, char *filename TSRMLS_DC);
BX_ZEND_API extern void (*zend_throw_exception_hook)(zval *ex TSRMLS_DC);
BX_ZEND_API extern void (*zend_error_cb)(int type, const char *error_filename, const zend_uint error_lineno,
                                         const char *format, va_list args);
BX_ZEND_API void _zend_bailout(char *filename, zend_uint lineno);
// Passes the caller's source file and line to _zend_bailout.
#define zend_bailout() _zend_bailout((char *)__FILE__, __LINE__)

}  // extern "C"

// ---- value helpers the engine's headers provide as macros ----
#define Z_TYPE_P(z) ((z)->type)
#define Z_LVAL_P(z) ((z)->value.lval)
#define Z_DVAL_P(z) ((z)->value.dval)
#define Z_STRVAL_P(z) ((z)->value.str.val)
#define Z_STRLEN_P(z) ((z)->value.str.len)
#define Z_ARRVAL_P(z) ((z)->value.ht)
#define Z_OBJ_HANDLE_P(z) ((z)->value.obj.handle)
#define Z_OBJ_HT_P(z) ((z)->value.obj.handlers)
#define Z_REFCOUNT_P(z) ((z)->refcount__gc)
#define ZVAL_NULL(z) ((z)->type = IS_NULL)
// The ZVAL_ setters write the value and the type only; the reference count and is_ref stay as they
// were.
#define ZVAL_LONG(z, l) ((z)->value.lval = (l), (z)->type = IS_LONG)
// Any nonzero b is stored as 1, so ZVAL_BOOL(z, 5) gives lval 1.
#define ZVAL_BOOL(z, b) ((z)->value.lval = ((b) != 0), (z)->type = IS_BOOL)
#define ZVAL_DOUBLE(z, d) ((z)->value.dval = (d), (z)->type = IS_DOUBLE)
// With dup nonzero the text is copied with _estrndup. Otherwise the pointer is taken over, and the
// zval dtor later frees it with _efree.
#define ZVAL_STRINGL(z, s, l, dup)                                                     \
  ((z)->value.str.len = (int)(l), (z)->value.str.val = (dup) ? _estrndup((s), (l)) : (char *)(s), \
   (z)->type = IS_STRING)
// Allocates room for a zval_gc_info rather than a bare zval and clears its buffered field before
// first use.
#define ALLOC_ZVAL(z) \
  ((z) = (zval *)_emalloc(sizeof(zval_gc_info)), ((zval_gc_info *)(z))->u.buffered = NULL)
#define INIT_PZVAL(z) ((z)->refcount__gc = 1, (z)->is_ref__gc = 0)
// Yields reference count 1, not a reference, with the type and value still unset.
#define MAKE_STD_ZVAL(z) (ALLOC_ZVAL(z), INIT_PZVAL(z))
#define zval_ptr_dtor(pp) _zval_ptr_dtor(pp)
// Starts the table with initial size 0.
#define array_init(z) _array_init((z), 0)
#define emalloc(s) _emalloc(s)
#define efree(p) _efree(p)
#define estrdup(s) _estrdup(s)
#define estrndup(s, l) _estrndup(s, l)
// Needs tsrm_ls in scope in thread-safe builds, because TSRMLS_CC expands to that name.
#define zend_list_find(id, type) _zend_list_find(id, type TSRMLS_CC)
