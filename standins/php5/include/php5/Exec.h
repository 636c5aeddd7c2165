// Functions, op arrays, opcodes and execution frames of the PHP 5 engine, per API level.
#pragma once

#include "php5/Values.h"

extern "C" {

// Values of the type byte that leads every zend_function view. Code picks the op_array or
// internal_function member of the union from this byte, so each value must match the engine's
// numbering.
#define ZEND_INTERNAL_FUNCTION 1
#define ZEND_USER_FUNCTION 2
#define ZEND_OVERLOADED_FUNCTION 3
#define ZEND_EVAL_CODE 4
#define ZEND_OVERLOADED_FUNCTION_TEMPORARY 5

// These are bits of fn_flags that combine, so tests must mask rather than compare for equality.
// For example, a public static method carries 0x100 | 0x01 = 0x101, and fn_flags ==
// ZEND_ACC_STATIC would miss it.
#define ZEND_ACC_STATIC 0x01
#define ZEND_ACC_ABSTRACT 0x02
#define ZEND_ACC_FINAL 0x04
#define ZEND_ACC_PUBLIC 0x100
#define ZEND_ACC_PROTECTED 0x200
#define ZEND_ACC_PRIVATE 0x400
#define ZEND_ACC_CTOR 0x2000
#define ZEND_ACC_DTOR 0x4000
#define ZEND_ACC_CLOSURE 0x100000
#define ZEND_ACC_CALL_VIA_HANDLER 0x200000
#if BX_PHP_MINOR >= 5
// This name is defined only when BX_PHP_MINOR is 5 or more, so any code testing it must sit under
// the same condition or it fails to compile at lower levels.
#define ZEND_ACC_GENERATOR 0x800000
#endif
#if BX_PHP_MINOR >= 4
#define ZEND_ACC_RETURN_REFERENCE 0x4000000
#define ZEND_ACC_DONE_PASS_TWO 0x8000000
#endif
#if BX_PHP_MINOR == 6
// The same bit 0x1000000 means variadic at level 6 but pass-rest-by-reference at levels 4 and 5. A
// reader must pick the name by level. At level 3 neither name exists, and the flags live in
// separate fields of the function instead.
#define ZEND_ACC_VARIADIC 0x1000000
#elif BX_PHP_MINOR >= 4
#define ZEND_ACC_PASS_REST_BY_REFERENCE 0x1000000
#define ZEND_ACC_PASS_REST_PREFER_REF 0x2000000
#endif

// Each kind of include or eval is a single bit. For an include instruction the kind is read from
// op2's constant, which the level-3 assert below pins at byte 80 of the op.
#define ZEND_EVAL (1 << 0)
#define ZEND_INCLUDE (1 << 1)
#define ZEND_INCLUDE_ONCE (1 << 2)
#define ZEND_REQUIRE (1 << 3)
#define ZEND_REQUIRE_ONCE (1 << 4)

// Opcode numbers compared against zend_op::opcode. Each must equal the engine's own numbering at
// every supported level, because nothing here translates them.
#define ZEND_INIT_FCALL_BY_NAME 59
#define ZEND_DO_FCALL 60
#define ZEND_DO_FCALL_BY_NAME 61
#define ZEND_RETURN 62
#define ZEND_NEW 68
#define ZEND_INCLUDE_OR_EVAL 73
#define ZEND_EXIT 79
#define ZEND_EXT_STMT 101
#define ZEND_CATCH 107
#define ZEND_THROW 108
#define ZEND_HANDLE_EXCEPTION 149
#define ZEND_USER_OPCODE 150

#if BX_PHP_MINOR == 3
// This marker tells whether a result is unused, and its bit differs by level: 1 at level 3 and 32
// afterwards. At level 3 it is tested in result.u.EA.type (byte 20 of the op), and later in
// result_type.
#define EXT_TYPE_UNUSED (1 << 0)
#else
#define EXT_TYPE_UNUSED (1 << 5)
#endif

// ---- argument descriptors ----
#if BX_PHP_MINOR == 3
struct _zend_arg_info {
  // The level-3 entry is 40 bytes, with required_num_args at byte 32. That trailing int is what
  // makes it 8 bytes larger than the 32-byte entry of later levels.
  const char *name;
  zend_uint name_len;
  const char *class_name;
  zend_uint class_name_len;
  zend_bool array_type_hint;
  zend_bool allow_null;
  zend_bool pass_by_reference;  // header element: pass rest by reference
  zend_bool return_reference;
  int required_num_args;  // header element: required count, -1 = all
};
#elif BX_PHP_MINOR <= 5
// At levels 4 and 5 the entry is 32 bytes and pass_by_reference sits at byte 30, after allow_null.
// Element 0 of an array is not read through these fields but through zend_internal_function_info.
struct _zend_arg_info {
  const char *name;
  zend_uint name_len;
  const char *class_name;
  zend_uint class_name_len;
  zend_uchar type_hint;
  zend_bool allow_null;
  zend_bool pass_by_reference;
};
// The first element of every argument array is read as this header.
typedef struct _zend_internal_function_info {
  // This header is overlaid on element 0 of an argument array. The underscore fields only hold the
  // place of the entry fields they cover, so that required_num_args lands at byte 24 and
  // return_reference at byte 29, as asserted below.
  const char *_name;
  zend_uint _name_len;
  const char *_class_name;
  zend_uint required_num_args;
  zend_uchar _type_hint;
  zend_bool return_reference;
  zend_bool pass_rest_by_reference;
} zend_internal_function_info;
#else
// Level 6 moves pass_by_reference to byte 29 (it was 30) and adds is_variadic. Any read of the
// by-reference byte by offset must follow the level.
struct _zend_arg_info {
  const char *name;
  zend_uint name_len;
  const char *class_name;
  zend_uint class_name_len;
  zend_uchar type_hint;
  zend_uchar pass_by_reference;  // before allow_null from 5.6 on
  zend_bool allow_null;
  zend_bool is_variadic;
};
// The level-6 header adds _allow_null and _is_variadic so it still spans the bytes of a regular
// entry, while return_reference stays at byte 29.
typedef struct _zend_internal_function_info {
  const char *_name;
  zend_uint _name_len;
  const char *_class_name;
  zend_uint required_num_args;
  zend_uchar _type_hint;
  zend_bool return_reference;
  zend_bool _allow_null;
  zend_bool _is_variadic;
} zend_internal_function_info;
#endif

// ---- opcodes ----
typedef struct _zend_op_array zend_op_array;
// Every opcode handler receives the current frame and returns an int status to the VM loop.
typedef int (*opcode_handler_t)(zend_execute_data *execute_data TSRMLS_DC);

#if BX_PHP_MINOR == 3
// In the level-3 operand, op_type says which union member is valid. The union embeds a whole zval,
// which makes each operand 32 bytes and the op 120 bytes.
typedef struct _znode {
  int op_type;
  union {
    zval constant;
    zend_uint var;
    zend_uint opline_num;
    zend_op_array *op_array;
    zend_op *jmp_addr;
    struct {
      zend_uint var;
      zend_uint type;
    } EA;
  } u;
} znode;

// In the level-3 op, result comes before op1 and op2 (offsets 8, 40 and 72). The later layout puts
// result last, so operand code cannot be shared across levels.
struct _zend_op {
  opcode_handler_t handler;
  znode result;
  znode op1;
  znode op2;
  zend_ulong extended_value;
  zend_uint lineno;
  zend_uchar opcode;
};
#else
// One entry of zend_op_array::literals, 40 bytes: a constant paired with its precomputed hash
// value.
struct _zend_literal {
  zval constant;
  zend_ulong hash_value;
  zend_uint cache_slot;
};

// The level-4+ operand is 8 bytes with no type tag. Which member is valid is given by the matching
// op1_type, op2_type or result_type byte of the zend_op.
typedef union _znode_op {
  zend_uint constant;
  zend_uint var;
  zend_uint num;
  zend_ulong hash;
  zend_uint opline_num;
  zend_op *jmp_addr;
  zval *zv;
  zend_literal *literal;
  void *ptr;
} znode_op;

// The op is 48 bytes: op1, op2 and result sit at 8, 16 and 24, and the three type bytes come last,
// with result_type at byte 47.
struct _zend_op {
  opcode_handler_t handler;
  znode_op op1;
  znode_op op2;
  znode_op result;
  zend_ulong extended_value;
  zend_uint lineno;
  zend_uchar opcode;
  zend_uchar op1_type;
  zend_uchar op2_type;
  zend_uchar result_type;
};
#endif

// Entry of zend_op_array::vars, 24 bytes. last_var gives how many entries there are.
typedef struct _zend_compiled_variable {
  const char *name;
  int name_len;
  zend_ulong hash_value;
} zend_compiled_variable;

// ---- functions ----
#define BX_ZEND_FUNCTION_COMMON              \
  zend_uchar type;                           \
  BX_CONST53 char *function_name;            \
  zend_class_entry *scope;                   \
  zend_uint fn_flags;                        \
  union _zend_function *prototype;           \
  zend_uint num_args;                        \
  zend_uint required_num_args;               \
  zend_arg_info *arg_info

// Sizes the reserved pointer array that ends every op array.
#define ZEND_MAX_RESERVED_RESOURCES 4

// The shared macro gives this the same head as zend_op_array and the union's common member. At
// level 3 the two extra flag fields push handler from byte 56 to 64 and the size from 72 to 80.
typedef struct _zend_internal_function {
  BX_ZEND_FUNCTION_COMMON;
#if BX_PHP_MINOR == 3
  zend_bool pass_rest_by_reference;
  unsigned char return_reference;
#endif
  void (*handler)(INTERNAL_FUNCTION_PARAMETERS);
  struct _zend_module_entry *module;
} zend_internal_function;

// The head matches zend_internal_function through the shared macro, so a zend_function can be read
// through common before its type is checked. The level-3-only fields move everything after them,
// which is why each level has its own assert block below.
struct _zend_op_array {
  BX_ZEND_FUNCTION_COMMON;
#if BX_PHP_MINOR == 3
  zend_bool pass_rest_by_reference;
  unsigned char return_reference;
  zend_bool done_pass_two;
#endif
  zend_uint *refcount;
  // opcodes points to last instructions, each of the level's zend_op size (120 or 48 bytes).
  zend_op *opcodes;
  zend_uint last;
#if BX_PHP_MINOR == 3
  zend_uint size;
#endif
  zend_compiled_variable *vars;
  int last_var;
#if BX_PHP_MINOR == 3
  int size_var;
#endif
  zend_uint T;
#if BX_PHP_MINOR >= 5
  zend_uint nested_calls;
  zend_uint used_stack;
#endif
  void *brk_cont_array;
  int last_brk_cont;
#if BX_PHP_MINOR == 3
  int current_brk_cont;
#endif
  void *try_catch_array;
  int last_try_catch;
#if BX_PHP_MINOR >= 5
  zend_bool has_finally_block;
#endif
  HashTable *static_variables;
#if BX_PHP_MINOR == 3
  zend_op *start_op;
  int backpatch_count;
#endif
  zend_uint this_var;
  BX_CONST53 char *filename;
  zend_uint line_start;
  zend_uint line_end;
  BX_CONST53 char *doc_comment;
  zend_uint doc_comment_len;
  zend_uint early_binding;
#if BX_PHP_MINOR >= 4
  // From level 4 on, literals holds last_literal entries, which level-4+ operands refer to instead
  // of embedding the constant.
  zend_literal *literals;
  int last_literal;
  void **run_time_cache;
  int last_cache_slot;
#endif
  // At level 3 this array starts at byte 200 and ends the 232-byte op array. At level 4 it starts
  // at 208 of 240, and at levels 5 and 6 at 216 of 248.
  void *reserved[ZEND_MAX_RESERVED_RESOURCES];
};

// The type byte is readable through any member, since it is the first field of each one. common
// suits both kinds of function, and op_array or internal_function is chosen by type. The union's
// size equals the op array's, as the asserts check.
union _zend_function {
  zend_uchar type;
  struct {
    BX_ZEND_FUNCTION_COMMON;
#if BX_PHP_MINOR == 3
    zend_bool pass_rest_by_reference;
    unsigned char return_reference;
#endif
  } common;
  zend_op_array op_array;
  zend_internal_function internal_function;
};

// ---- frames ----
typedef struct _zend_function_state {
  zend_function *function;
  void **arguments;  // the argument-count slot on the VM stack
} zend_function_state;

// bx_size pins the union at 40 bytes at level 3 and 32 later. Stepping through a frame's Ts by
// slot number therefore uses the engine's stride.
typedef union _temp_variable {
  zval tmp_var;
  struct {
    zval **ptr_ptr;
    zval *ptr;
    zend_bool fcall_returned_reference;
  } var;
  zend_class_entry *class_entry;
  char bx_size[BX_PHP_MINOR == 3 ? 40 : 32];  // the engine's other views of a temporary
} temp_variable;

#if BX_PHP_MINOR >= 5
// At levels 5 and 6 a frame keeps pending calls in an array of these slots, in place of fbc and
// called_scope on the frame. num_additional_args fills alignment padding, so the slot stays 32
// bytes at level 6.
typedef struct _call_slot {
  zend_function *fbc;
  zval *object;
  zend_class_entry *called_scope;
#if BX_PHP_MINOR == 6
  zend_uint num_additional_args;
#endif
  zend_bool is_ctor_call;
  zend_bool is_ctor_result_used;
} call_slot;
#endif

// function_state.function is at byte 8 and arguments at 16 on every level. After those, the layout
// splits: up to level 4 the frame carries fbc, Ts and CVs, and from level 5 it carries call_slots
// and call.
struct _zend_execute_data {
  zend_op *opline;
  zend_function_state function_state;
#if BX_PHP_MINOR <= 4
  zend_function *fbc;
  zend_class_entry *called_scope;
#endif
  zend_op_array *op_array;
  zval *object;
#if BX_PHP_MINOR <= 4
  temp_variable *Ts;
  zval ***CVs;
#endif
  HashTable *symbol_table;
  struct _zend_execute_data *prev_execute_data;
  zval *old_error_reporting;
  zend_bool nested;
  zval **original_return_value;
  zend_class_entry *current_scope;
  zend_class_entry *current_called_scope;
  zval *current_this;
#if BX_PHP_MINOR <= 4
  zval *current_object;
#endif
#if BX_PHP_MINOR == 3
  zend_op *call_opline;
#endif
#if BX_PHP_MINOR >= 5
  zend_op *fast_ret;
#endif
#if BX_PHP_MINOR == 6
  zval *delayed_exception;
#endif
#if BX_PHP_MINOR >= 5
  // These fields exist only from level 5. delayed_exception at level 6 moves call_slots from byte
  // 112 to 120.
  call_slot *call_slots;
  call_slot *call;
#endif
};

// Header of one argument-stack page, 24 bytes. top and end bound the slots in use, and prev links
// to the earlier page.
typedef struct _zend_vm_stack {
  void **top;
  void **end;
  struct _zend_vm_stack *prev;
} *zend_vm_stack;

// Call request: params points to param_count argument slots. It is asserted at 72 bytes, with
// param_count at 40 and object_ptr at 56.
typedef struct _zend_fcall_info {
  size_t size;
  HashTable *function_table;
  zval *function_name;
  HashTable *symbol_table;
  zval **retval_ptr_ptr;
  zend_uint param_count;
  zval ***params;
  zval *object_ptr;
  zend_bool no_separation;
} zend_fcall_info;

typedef struct _zend_fcall_info_cache {
  zend_bool initialized;
  zend_function *function_handler;
  zend_class_entry *calling_scope;
  zend_class_entry *called_scope;
  zval *object_ptr;
} zend_fcall_info_cache;

// ---- file handles ----
typedef enum { ZEND_HANDLE_FILENAME, ZEND_HANDLE_FD, ZEND_HANDLE_FP, ZEND_HANDLE_STREAM, ZEND_HANDLE_MAPPED } zend_stream_type;

// type selects the member of handle. The 88-byte stream view puts free_filename at byte 112, and
// padding brings the handle to 120 bytes.
typedef struct _zend_file_handle {
  zend_stream_type type;
  const char *filename;
  char *opened_path;
  union {
    int fd;
    void *fp;
    unsigned char stream[88];  // the engine's stream view; the agent never reads it
  } handle;
  zend_bool free_filename;
} zend_file_handle;

}  // extern "C"

// The asserts below pin sizes and offsets for the selected BX_PHP_MINOR with 8-byte pointers. A
// misplaced field or a missing padding byte stops the build instead of misreading engine memory.
static_assert(sizeof(zend_arg_info) == (BX_PHP_MINOR == 3 ? 40 : 32), "arg info");
#if BX_PHP_MINOR == 3
static_assert(offsetof(zend_arg_info, required_num_args) == 32 && offsetof(zend_arg_info, pass_by_reference) == 30,
              "arg info 5.3");
static_assert(sizeof(zend_op) == 120 && offsetof(zend_op, result) == 8 && offsetof(zend_op, op1) == 40 &&
                  offsetof(zend_op, op2) == 72 && offsetof(zend_op, extended_value) == 104 &&
                  offsetof(zend_op, lineno) == 112 && offsetof(zend_op, opcode) == 116,
              "zend_op 5.3");
// These two checks cover the bytes read at level 3 for an include's kind (op2's lval at 80) and
// the unused-result marker (byte 20).
static_assert(offsetof(zend_op, op2.u.constant.value.lval) == 80 && offsetof(zend_op, result.u.EA.type) == 20,
              "include kind and result-unused bytes 5.3");
static_assert(offsetof(zend_internal_function, handler) == 64 && sizeof(zend_internal_function) == 80,
              "internal function 5.3");
static_assert(offsetof(zend_op_array, refcount) == 64 && offsetof(zend_op_array, opcodes) == 72 &&
                  offsetof(zend_op_array, last) == 80 && offsetof(zend_op_array, vars) == 88 &&
                  offsetof(zend_op_array, T) == 104 && offsetof(zend_op_array, static_variables) == 144 &&
                  offsetof(zend_op_array, filename) == 168 && offsetof(zend_op_array, line_start) == 176 &&
                  offsetof(zend_op_array, doc_comment) == 184 && offsetof(zend_op_array, reserved) == 200 &&
                  sizeof(zend_op_array) == 232 && sizeof(zend_function) == 232,
              "op array 5.3");
static_assert(sizeof(temp_variable) == 40, "temp variable 5.3");
#else
static_assert(offsetof(zend_internal_function_info, required_num_args) == 24 &&
                  offsetof(zend_internal_function_info, return_reference) == 29, "function info header");
// Confirms the swap of pass_by_reference: byte 29 at level 6 and byte 30 at levels 4 and 5.
static_assert(offsetof(zend_arg_info, pass_by_reference) == (BX_PHP_MINOR == 6 ? 29 : 30), "arg info byte order");
static_assert(sizeof(zend_op) == 48 && offsetof(zend_op, op1) == 8 && offsetof(zend_op, result) == 24 &&
                  offsetof(zend_op, extended_value) == 32 && offsetof(zend_op, lineno) == 40 &&
                  offsetof(zend_op, opcode) == 44 && offsetof(zend_op, result_type) == 47,
              "zend_op 5.4+");
static_assert(sizeof(zend_literal) == 40, "literal");
static_assert(offsetof(zend_internal_function, handler) == 56 && sizeof(zend_internal_function) == 72,
              "internal function 5.4+");
static_assert(sizeof(temp_variable) == 32, "temp variable 5.4+");
#if BX_PHP_MINOR == 4
static_assert(offsetof(zend_op_array, opcodes) == 64 && offsetof(zend_op_array, last) == 72 &&
                  offsetof(zend_op_array, vars) == 80 && offsetof(zend_op_array, static_variables) == 128 &&
                  offsetof(zend_op_array, filename) == 144 && offsetof(zend_op_array, line_start) == 152 &&
                  offsetof(zend_op_array, literals) == 176 && offsetof(zend_op_array, reserved) == 208 &&
                  sizeof(zend_op_array) == 240 && sizeof(zend_function) == 240,
              "op array 5.4");
#else
static_assert(offsetof(zend_op_array, opcodes) == 64 && offsetof(zend_op_array, nested_calls) == 96 &&
                  offsetof(zend_op_array, has_finally_block) == 132 &&
                  offsetof(zend_op_array, static_variables) == 136 && offsetof(zend_op_array, filename) == 152 &&
                  offsetof(zend_op_array, line_start) == 160 && offsetof(zend_op_array, doc_comment) == 168 &&
                  offsetof(zend_op_array, reserved) == 216 && sizeof(zend_op_array) == 248 &&
                  sizeof(zend_function) == 248,
              "op array 5.5/5.6");
static_assert(sizeof(call_slot) == 32, "call slot");
#endif
#endif
static_assert(sizeof(zend_compiled_variable) == 24, "compiled variable");
// The frame's first fields sit at the same offsets on every level, so they can be read before
// branching on the level.
static_assert(offsetof(zend_execute_data, function_state.function) == 8 &&
                  offsetof(zend_execute_data, function_state.arguments) == 16, "frame prefix");
#if BX_PHP_MINOR <= 4
static_assert(offsetof(zend_execute_data, op_array) == 40 && offsetof(zend_execute_data, object) == 48 &&
                  offsetof(zend_execute_data, symbol_table) == 72 &&
                  offsetof(zend_execute_data, prev_execute_data) == 80 &&
                  offsetof(zend_execute_data, current_this) == 128 &&
                  sizeof(zend_execute_data) == (BX_PHP_MINOR == 3 ? 152 : 144),
              "frame 5.3/5.4");
#else
static_assert(offsetof(zend_execute_data, op_array) == 24 && offsetof(zend_execute_data, object) == 32 &&
                  offsetof(zend_execute_data, prev_execute_data) == 48 && offsetof(zend_execute_data, fast_ret) == 104 &&
                  offsetof(zend_execute_data, call_slots) == (BX_PHP_MINOR == 5 ? 112 : 120) &&
                  sizeof(zend_execute_data) == (BX_PHP_MINOR == 5 ? 128 : 136),
              "frame 5.5/5.6");
#endif
static_assert(sizeof(struct _zend_vm_stack) == 24, "VM stack page header");
static_assert(sizeof(zend_fcall_info) == 72 && offsetof(zend_fcall_info, param_count) == 40 &&
                  offsetof(zend_fcall_info, object_ptr) == 56, "fcall info");
static_assert(sizeof(zend_fcall_info_cache) == 40, "fcall info cache");
static_assert(sizeof(zend_file_handle) == 120 && offsetof(zend_file_handle, free_filename) == 112, "file handle");
