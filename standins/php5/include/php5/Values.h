// Values, hash tables, objects and classes of the PHP 5 engine.
#pragma once

#include <cstring>

#include "php5/Tsrm.h"

extern "C" {

// Forward names let the structures below point at each other regardless of the order in which they
// are defined.
typedef struct _zval_struct zval;
typedef struct _hashtable HashTable;
typedef struct bucket Bucket;
typedef struct _zend_class_entry zend_class_entry;
typedef struct _zend_object_handlers zend_object_handlers;
typedef union _zend_function zend_function;
typedef struct _zend_op_array zend_op_array;
typedef struct _zend_op zend_op;
typedef struct _zend_execute_data zend_execute_data;
typedef struct _zend_module_entry zend_module_entry;
typedef struct _zend_literal zend_literal;
typedef struct _zend_ast zend_ast;
typedef struct _zend_arg_info zend_arg_info;
// A position is just a bucket pointer, so a saved position refers to one bucket of the table it
// came from.
typedef Bucket *HashPosition;

typedef void (*dtor_func_t)(void *pDest);
typedef zend_ulong (*hash_func_t)(const char *arKey, zend_uint nKeyLength);

// ---- zval ----
#if BX_PHP_MINOR == 3
typedef zend_object_handlers *bx_handlers_ptr;
#else
// Only from 5.4 on is the handler table reached through a const pointer, so handler tables there
// can be const data.
typedef const zend_object_handlers *bx_handlers_ptr;
#endif

typedef struct _zend_object_value {
  zend_object_handle handle;
  bx_handlers_ptr handlers;
} zend_object_value;

// The union is 16 bytes in every version. The string member (pointer plus int, padded) and the
// object value are the widest, and the 5.6 ast pointer fits inside.
typedef union _zvalue_value {
  long lval;
  double dval;
  struct {
    char *val;
    int len;
  } str;
  HashTable *ht;
  zend_object_value obj;
#if BX_PHP_MINOR >= 6
  zend_ast *ast;
#endif
} zvalue_value;

// 24 bytes: 16 for the value, the refcount at 16, type at 20 and is_ref__gc at 21, then two bytes
// of tail padding. The type field, one of the IS_* tags below, says which union member is live.
struct _zval_struct {
  zvalue_value value;
  zend_uint refcount__gc;
  zend_uchar type;
  zend_uchar is_ref__gc;
};

// Every heap zval the engine allocates carries the cycle collector's trailer; its free path
// reads it, so zvals handed to the engine are 32 bytes with the trailer zeroed.
typedef struct _zval_gc_info {
  // The zval comes first, so a zval_gc_info pointer can also be used as a zval pointer; the 8-byte
  // union brings the total to 32.
  zval z;
  union {
    void *buffered;
    struct _zval_gc_info *next;
  } u;
} zval_gc_info;

// Type tags stored in zval.type. Tag 9 means IS_CONSTANT_AST from 5.6 and IS_CONSTANT_ARRAY before
// it, and IS_CALLABLE exists only from 5.4.
#define IS_NULL 0
#define IS_LONG 1
#define IS_DOUBLE 2
#define IS_BOOL 3
#define IS_ARRAY 4
#define IS_OBJECT 5
#define IS_STRING 6
#define IS_RESOURCE 7
#define IS_CONSTANT 8
#if BX_PHP_MINOR >= 6
#define IS_CONSTANT_AST 9
#else
#define IS_CONSTANT_ARRAY 9
#endif
#if BX_PHP_MINOR >= 4
#define IS_CALLABLE 10
#endif

#define IS_CONST 1
#define IS_TMP_VAR 2
#define IS_VAR 4
#define IS_UNUSED 8
#define IS_CV 16

// ---- hash tables ----
struct bucket {
  zend_ulong h;
  zend_uint nKeyLength;  // 0: integer key in h; else the key length including its NUL
  void *pData;
  void *pDataPtr;
  Bucket *pListNext;
  Bucket *pListLast;
  Bucket *pNext;
  Bucket *pLast;
#if BX_PHP_MINOR == 3
  // In 5.3 the key bytes start at offset 64 and extend past the declared one-byte array. From 5.4
  // the same offset holds a pointer instead, so both variants keep the bucket at 72 bytes.
  char arKey[1];  // the key bytes follow inline
#else
  const char *arKey;  // right after the bucket, or an interned string
#endif
};

// 72 bytes. The three leading counters take 12 bytes, padded to 16 for nNextFreeElement, and five
// pointers then fill 24 to 63. The three one-byte flags sit at 64 to 66 before padding to 72.
struct _hashtable {
  zend_uint nTableSize;
  zend_uint nTableMask;
  zend_uint nNumOfElements;
  zend_ulong nNextFreeElement;
  Bucket *pInternalPointer;
  Bucket *pListHead;
  Bucket *pListTail;
  Bucket **arBuckets;
  dtor_func_t pDestructor;
  zend_bool persistent;
  unsigned char nApplyCount;
  zend_bool bApplyProtection;
};

// Insert modes are separate bits. The delete selectors are plain 0 or 1, choosing a string key or
// an integer index. Apply results are bits, so REMOVE and STOP can be returned together.
#define HASH_UPDATE (1 << 0)
#define HASH_ADD (1 << 1)
#define HASH_NEXT_INSERT (1 << 2)
#define HASH_DEL_KEY 0
#define HASH_DEL_INDEX 1
#define HASH_KEY_IS_STRING 1
#define HASH_KEY_IS_LONG 2
#define HASH_KEY_NON_EXISTANT 3
#define ZEND_HASH_APPLY_KEEP 0
#define ZEND_HASH_APPLY_REMOVE (1 << 0)
#define ZEND_HASH_APPLY_STOP (1 << 1)

// ---- objects ----
typedef struct _zend_object {
  zend_class_entry *ce;
  HashTable *properties;
#if BX_PHP_MINOR >= 4
  zval **properties_table;
#endif
  HashTable *guards;
} zend_object;

typedef void (*zend_objects_store_dtor_t)(void *object, zend_object_handle handle TSRMLS_DC);
typedef void (*zend_objects_free_object_storage_t)(void *object TSRMLS_DC);
typedef void (*zend_objects_store_clone_t)(void *object, void **object_clone TSRMLS_DC);

// 64 bytes: the three one-byte flags occupy bytes 0 to 2 and the union starts at 8. In obj, five
// pointers put handlers at 40, then refcount at 48 and buffered at 56; free_list shares those
// bytes with obj.
typedef struct _zend_object_store_bucket {
  zend_bool destructor_called;
  zend_bool valid;
  zend_uchar apply_count;  // present in later 5.4 releases and 5.5+; moves nothing
  union _store_bucket {
    struct _store_object {
      void *object;
      zend_objects_store_dtor_t dtor;
      zend_objects_free_object_storage_t free_storage;
      zend_objects_store_clone_t clone;
      const zend_object_handlers *handlers;
      zend_uint refcount;
      void *buffered;
    } obj;
    struct {
      int next;
    } free_list;
  } bucket;
} zend_object_store_bucket;

typedef struct _zend_objects_store {
  zend_object_store_bucket *object_buckets;
  zend_uint top;
  zend_uint size;
  int free_list_head;
} zend_objects_store;

// The fixed argument list of zend_function_entry.handler and of call_method. In thread-safe builds
// TSRMLS_DC appends the storage pointer, and the PASSTHRU form forwards the same names unchanged.
#define INTERNAL_FUNCTION_PARAMETERS \
  int ht, zval *return_value, zval **return_value_ptr, zval *this_ptr, int return_value_used TSRMLS_DC
#define INTERNAL_FUNCTION_PARAM_PASSTHRU ht, return_value, return_value_ptr, this_ptr, return_value_used TSRMLS_CC

#if BX_PHP_MINOR == 3
#define BX_KEY_PARAM
#define BX_CONST53
#else
// From 5.4 the property and method handlers take an extra literal-key argument and several name
// parameters become const. In 5.3 both macros expand to nothing, so one declaration below serves
// every version.
#define BX_KEY_PARAM , const zend_literal *key
#define BX_CONST53 const
#endif

// Slot order is what matters; the stand-in fills the slots it serves and leaves the rest NULL.
struct _zend_object_handlers {
  // Twenty-five pointer slots in 5.3 give 200 bytes; get_gc makes 26 (208) from 5.4, and the two
  // 5.6 operator slots make 28 (224). Every added slot comes after get_closure, so earlier offsets
  // match across versions.
  void (*add_ref)(zval *object TSRMLS_DC);
  void (*del_ref)(zval *object TSRMLS_DC);
  zend_object_value (*clone_obj)(zval *object TSRMLS_DC);
  zval *(*read_property)(zval *object, zval *member, int type BX_KEY_PARAM TSRMLS_DC);
  void (*write_property)(zval *object, zval *member, zval *value BX_KEY_PARAM TSRMLS_DC);
  zval *(*read_dimension)(zval *object, zval *offset, int type TSRMLS_DC);
  void (*write_dimension)(zval *object, zval *offset, zval *value TSRMLS_DC);
#if BX_PHP_MINOR == 3
  // This slot's signature also varies beyond the key macro: 5.4 adds the literal key, and 5.5 adds
  // a type argument before it. Its position, slot 7 from zero, is the same in every version.
  zval **(*get_property_ptr_ptr)(zval *object, zval *member TSRMLS_DC);
#elif BX_PHP_MINOR == 4
  zval **(*get_property_ptr_ptr)(zval *object, zval *member, const zend_literal *key TSRMLS_DC);
#else
  zval **(*get_property_ptr_ptr)(zval *object, zval *member, int type, const zend_literal *key TSRMLS_DC);
#endif
  zval *(*get)(zval *object TSRMLS_DC);
  void (*set)(zval **object, zval *value TSRMLS_DC);
  int (*has_property)(zval *object, zval *member, int has_set_exists BX_KEY_PARAM TSRMLS_DC);
  void (*unset_property)(zval *object, zval *member BX_KEY_PARAM TSRMLS_DC);
  int (*has_dimension)(zval *object, zval *member, int check_empty TSRMLS_DC);
  void (*unset_dimension)(zval *object, zval *offset TSRMLS_DC);
  HashTable *(*get_properties)(zval *object TSRMLS_DC);
  zend_function *(*get_method)(zval **object_ptr, BX_CONST53 char *method, int method_len BX_KEY_PARAM TSRMLS_DC);
  int (*call_method)(BX_CONST53 char *method, INTERNAL_FUNCTION_PARAMETERS);
  zend_function *(*get_constructor)(zval *object TSRMLS_DC);
  zend_class_entry *(*get_class_entry)(const zval *object TSRMLS_DC);
  int (*get_class_name)(const zval *object, BX_CONST53 char **class_name, zend_uint *class_name_len, int parent TSRMLS_DC);
  int (*compare_objects)(zval *object1, zval *object2 TSRMLS_DC);
  int (*cast_object)(zval *readobj, zval *retval, int type TSRMLS_DC);
  int (*count_elements)(zval *object, long *count TSRMLS_DC);
  HashTable *(*get_debug_info)(zval *object, int *is_temp TSRMLS_DC);
  int (*get_closure)(zval *obj, zend_class_entry **ce_ptr, zend_function **fptr_ptr, zval **zobj_ptr TSRMLS_DC);
#if BX_PHP_MINOR >= 4
  HashTable *(*get_gc)(zval *object, zval ***table, int *n TSRMLS_DC);
#endif
#if BX_PHP_MINOR >= 6
  int (*do_operation)(zend_uchar opcode, zval *result, zval *op1, zval *op2 TSRMLS_DC);
  int (*compare)(zval *result, zval *op1, zval *op2 TSRMLS_DC);
#endif
};

// ---- resources ----
typedef struct _zend_rsrc_list_entry {
  void *ptr;
  int type;
  int refcount;
} zend_rsrc_list_entry;

typedef void (*rsrc_dtor_func_t)(zend_rsrc_list_entry *rsrc TSRMLS_DC);

// ---- properties ----
typedef struct _zend_property_info {
  // In 5.3: flags 0, name 8, name_length 16, h 24, doc_comment 32, doc_comment_len 40 and ce 48,
  // for 56 bytes. From 5.4, the offset int at 32 pushes the last three fields along by 8, giving
  // ce at 56 and 64 bytes.
  zend_uint flags;
  BX_CONST53 char *name;
  int name_length;
  zend_ulong h;
#if BX_PHP_MINOR >= 4
  int offset;
#endif
  BX_CONST53 char *doc_comment;
  int doc_comment_len;
  zend_class_entry *ce;
} zend_property_info;

// ---- classes ----
typedef struct _zend_class_iterator_funcs {
  void *funcs;
  zend_function *zf_new_iterator;
  zend_function *zf_valid;
  zend_function *zf_current;
  zend_function *zf_key;
  zend_function *zf_next;
  zend_function *zf_rewind;
} zend_class_iterator_funcs;

typedef struct _zend_function_entry zend_function_entry;

// Two layouts. 5.3 keeps default properties and static members in hash tables and holds
// builtin_functions directly. 5.4+ uses zval pointer arrays with counts and moves
// builtin_functions and module into the info union below.
struct _zend_class_entry {
  char type;  // 1 internal, 2 user
  BX_CONST53 char *name;
  zend_uint name_length;
  zend_class_entry *parent;
  int refcount;
#if BX_PHP_MINOR == 3
  // This 5.3-only flag pushes ce_flags from 36 to 40 and function_table from 40 to 48, the first
  // offsets where the two layout checks differ.
  zend_bool constants_updated;
#endif
  zend_uint ce_flags;
  HashTable function_table;
#if BX_PHP_MINOR == 3
  HashTable default_properties;
  HashTable properties_info;
  HashTable default_static_members;
  HashTable *static_members;
  HashTable constants_table;
  const zend_function_entry *builtin_functions;
#else
  HashTable properties_info;
  zval **default_properties_table;
  zval **default_static_members_table;
  zval **static_members_table;
  HashTable constants_table;
  int default_properties_count;
  int default_static_members_count;
#endif
  zend_function *constructor;
  zend_function *destructor;
  zend_function *clone;
  zend_function *__get;
  zend_function *__set;
  zend_function *__unset;
  zend_function *__isset;
  zend_function *__call;
  zend_function *__callstatic;
  zend_function *__tostring;
#if BX_PHP_MINOR >= 6
  // The 5.6-only slot shifts every later field by 8: serialize_func moves from 368 to 376 and the
  // entry grows from 568 to 576 bytes.
  zend_function *__debugInfo;
#endif
  zend_function *serialize_func;
  zend_function *unserialize_func;
  zend_class_iterator_funcs iterator_funcs;
  zend_object_value (*create_object)(zend_class_entry *class_type TSRMLS_DC);
  void *(*get_iterator)(zend_class_entry *ce, zval *object, int by_ref TSRMLS_DC);
  int (*interface_gets_implemented)(zend_class_entry *iface, zend_class_entry *class_type TSRMLS_DC);
  zend_function *(*get_static_method)(zend_class_entry *ce, char *method, int method_len TSRMLS_DC);
  int (*serialize)(zval *object, unsigned char **buffer, zend_uint *buf_len, void *data TSRMLS_DC);
  int (*unserialize)(zval **object, zend_class_entry *ce, const unsigned char *buf, zend_uint buf_len,
                     void *data TSRMLS_DC);
  zend_class_entry **interfaces;
  zend_uint num_interfaces;
#if BX_PHP_MINOR == 3
  char *filename;
  zend_uint line_start;
  zend_uint line_end;
  char *doc_comment;
  zend_uint doc_comment_len;
  zend_module_entry *module;
#else
  zend_class_entry **traits;
  zend_uint num_traits;
  void *trait_aliases;
  void *trait_precedences;
  // INIT_CLASS_ENTRY writes info.internal. module shares the union's offset 8 with line_start and
  // line_end (544 or 552 in the checks), so the two halves cannot both be live.
  union {
    struct {
      const char *filename;
      zend_uint line_start;
      zend_uint line_end;
      const char *doc_comment;
      zend_uint doc_comment_len;
    } user;
    struct {
      const zend_function_entry *builtin_functions;
      zend_module_entry *module;
    } internal;
  } info;
#endif
};

#define ZEND_INTERNAL_CLASS 1
#define ZEND_USER_CLASS 2

// The engine's class-entry initialisation for an internal class: a cleared entry, the name in
// a block the engine takes over, the method table where the version keeps it.
#if BX_PHP_MINOR == 3
#define BX_CLASS_METHODS_FIELD builtin_functions
#else
#define BX_CLASS_METHODS_FIELD info.internal.builtin_functions
#endif
// class_name must be a string literal or char array, because its length comes from sizeof minus
// the NUL: "Demo" gives 5 − 1 = 4, while a char pointer would give 7. The memset clears every
// other field, including type, constructor and create_object.
#define INIT_CLASS_ENTRY(ce, class_name, functions)                                   \
  do {                                                                                \
    std::memset(&(ce), 0, sizeof(ce));                                                \
    (ce).name = zend_strndup((class_name), (zend_uint)(sizeof(class_name) - 1));      \
    (ce).name_length = (zend_uint)(sizeof(class_name) - 1);                           \
    (ce).BX_CLASS_METHODS_FIELD = (functions);                                        \
  } while (0)

}  // extern "C"

// ---- layout checks (LP64) ----
static_assert(sizeof(zval) == 24 && offsetof(zval, refcount__gc) == 16 && offsetof(zval, type) == 20 &&
                  offsetof(zval, is_ref__gc) == 21, "zval");
// Each check below fails the build if a field above is added, dropped or resized for the selected
// version. This stops the engine and the extension from disagreeing at run time.
static_assert(sizeof(zval_gc_info) == 32, "heap zvals are 32 bytes");
static_assert(sizeof(zend_object_value) == 16, "zend_object_value");
static_assert(sizeof(HashTable) == 72 && offsetof(HashTable, nNextFreeElement) == 16 &&
                  offsetof(HashTable, arBuckets) == 48 && offsetof(HashTable, pDestructor) == 56 &&
                  offsetof(HashTable, persistent) == 64 && offsetof(HashTable, nApplyCount) == 65 &&
                  offsetof(HashTable, bApplyProtection) == 66, "HashTable");
static_assert(sizeof(Bucket) == 72 && offsetof(Bucket, pData) == 16 && offsetof(Bucket, pListNext) == 32 &&
                  offsetof(Bucket, pNext) == 48 && offsetof(Bucket, arKey) == 64, "Bucket");
static_assert(sizeof(zend_object_store_bucket) == 64 && offsetof(zend_object_store_bucket, bucket) == 8 &&
                  offsetof(zend_object_store_bucket, bucket.obj.handlers) == 40 &&
                  offsetof(zend_object_store_bucket, bucket.obj.refcount) == 48, "object store bucket");
static_assert(sizeof(zend_objects_store) == 24, "object store");
static_assert(sizeof(zend_rsrc_list_entry) == 16, "resource entry");
#if BX_PHP_MINOR == 3
static_assert(sizeof(zend_object) == 24 && offsetof(zend_object, guards) == 16, "zend_object 5.3");
static_assert(sizeof(zend_object_handlers) == 200, "handlers 5.3");
static_assert(sizeof(zend_property_info) == 56 && offsetof(zend_property_info, ce) == 48, "property 5.3");
// In 5.3, constructor at 424 is followed by twelve function pointers (96 bytes) and the
// seven-pointer iterator block (56). That brings create_object to 424 + 96 + 56 = 576.
static_assert(offsetof(zend_class_entry, ce_flags) == 40 && offsetof(zend_class_entry, function_table) == 48 &&
                  offsetof(zend_class_entry, properties_info) == 192 &&
                  offsetof(zend_class_entry, constants_table) == 344 &&
                  offsetof(zend_class_entry, builtin_functions) == 416 &&
                  offsetof(zend_class_entry, constructor) == 424 && offsetof(zend_class_entry, create_object) == 576 &&
                  offsetof(zend_class_entry, interfaces) == 624 && offsetof(zend_class_entry, filename) == 640 &&
                  offsetof(zend_class_entry, module) == 672 && sizeof(zend_class_entry) == 680,
              "class entry 5.3");
#else
static_assert(sizeof(zend_object) == 32 && offsetof(zend_object, guards) == 24, "zend_object 5.4+");
static_assert(sizeof(zend_property_info) == 64 && offsetof(zend_property_info, offset) == 32 &&
                  offsetof(zend_property_info, ce) == 56, "property 5.4+");
static_assert(offsetof(zend_class_entry, ce_flags) == 36 && offsetof(zend_class_entry, function_table) == 40 &&
                  offsetof(zend_class_entry, properties_info) == 112 &&
                  offsetof(zend_class_entry, default_properties_table) == 184 &&
                  offsetof(zend_class_entry, constants_table) == 208 &&
                  offsetof(zend_class_entry, default_properties_count) == 280 &&
                  offsetof(zend_class_entry, constructor) == 288, "class entry 5.4+");
#if BX_PHP_MINOR == 6
static_assert(sizeof(zend_object_handlers) == 224, "handlers 5.6");
static_assert(offsetof(zend_class_entry, __debugInfo) == 368 && offsetof(zend_class_entry, serialize_func) == 376 &&
                  offsetof(zend_class_entry, create_object) == 448 && offsetof(zend_class_entry, interfaces) == 496 &&
                  offsetof(zend_class_entry, traits) == 512 && offsetof(zend_class_entry, info) == 544 &&
                  offsetof(zend_class_entry, info.user.line_start) == 552 &&
                  offsetof(zend_class_entry, info.internal.module) == 552 && sizeof(zend_class_entry) == 576,
              "class entry 5.6");
#else
static_assert(sizeof(zend_object_handlers) == 208, "handlers 5.4/5.5");
static_assert(offsetof(zend_class_entry, serialize_func) == 368 && offsetof(zend_class_entry, create_object) == 440 &&
                  offsetof(zend_class_entry, interfaces) == 488 && offsetof(zend_class_entry, traits) == 504 &&
                  offsetof(zend_class_entry, info) == 536 && offsetof(zend_class_entry, info.user.line_start) == 544 &&
                  offsetof(zend_class_entry, info.internal.module) == 544 && sizeof(zend_class_entry) == 568,
              "class entry 5.4/5.5");
#endif
#endif
// get_debug_info is slot 23 counted from zero, so 23 × 8 = 184. No version-dependent slot comes
// before it, so one check covers all versions.
static_assert(offsetof(zend_object_handlers, get_debug_info) == 184, "get_debug_info slot");
