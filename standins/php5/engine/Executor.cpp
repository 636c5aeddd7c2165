// The executor. Every function here runs under a bail-out target and is C-style: no object with
// a destructor is alive in these frames, so a longjmp through them skips nothing.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Compiler.h"
#include "State.h"

// Runs the compiler's op arrays on an argument stack that each request allocates, interpreting
// only a few opcodes: sending a constant argument, calls, include or eval, exit, catch and return.
// zend_execute builds a frame and runFrame dispatches its ops. Calls go through doCall, either to
// internal handlers via the zend_execute_internal hook or to user op arrays via runUser, and
// includes go through doInclude and the opcode cache. An exception left in EG(exception) ends a
// frame unless the next op is a catch. executorRequestStart must run before any script and
// executorRequestEnd after it, and call_user_function lets modules make calls on the same stack.
#define ZEND_SEND_VAL 65

namespace php5 {
namespace engine {

namespace {

// The stack size in pointer-sized slots: 65536, which is 512 KiB with 8-byte pointers.
constexpr size_t kStackElements = 64 * 1024;

// Rounds the request up to whole pointer slots and zero-fills them; for example 20 bytes with
// 8-byte pointers takes 3 slots. When the room is too small, the E_ERROR bails out under the
// default error callback before top moves.
void **vmAlloc(size_t bytes TSRMLS_DC) {
  zend_vm_stack s = EG(argument_stack);
  size_t count = (bytes + sizeof(void *) - 1) / sizeof(void *);
  if (static_cast<size_t>(s->end - s->top) < count) {
    zend_error(E_ERROR, "Maximum function nesting level reached, aborting!");
  }
  void **p = s->top;
  s->top += count;
  std::memset(p, 0, count * sizeof(void *));
  return p;
}

void vmPush(void *value TSRMLS_DC) { *vmAlloc(sizeof(void *) TSRMLS_CC) = value; }

// Lower-cases the name into key, because function and class tables are looked up by lower-cased
// names; for example "Foo::Bar" becomes "foo::bar". Longer names are cut to size - 1 characters,
// so the key is always terminated.
void lowerKey(char *key, size_t size, const char *name, size_t len) {
  if (len >= size) len = size - 1;
  for (size_t i = 0; i < len; ++i) key[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  key[len] = '\0';
}

#if BX_PHP_MINOR >= 5
// Lays out the temporaries first, then the execute_data, the compiled-variable slots, the call
// slots and the extra stack. ex points just past the temporaries, which are therefore addressed
// below it. The new frame becomes the current one.
zend_execute_data *createFrame(zend_op_array *op_array, zend_bool nested TSRMLS_DC) {
  size_t temps = sizeof(temp_variable) * op_array->T;
  size_t size = temps + sizeof(zend_execute_data) + sizeof(zval **) * op_array->last_var +
                sizeof(call_slot) * op_array->nested_calls + sizeof(void *) * op_array->used_stack;
  char *base = reinterpret_cast<char *>(vmAlloc(size TSRMLS_CC));
  zend_execute_data *ex = reinterpret_cast<zend_execute_data *>(base + temps);
  char *cvs = reinterpret_cast<char *>(ex) + sizeof(zend_execute_data);
  ex->call_slots = reinterpret_cast<call_slot *>(cvs + sizeof(zval **) * op_array->last_var);
  ex->op_array = op_array;
  ex->opline = op_array->opcodes;
  ex->function_state.function = reinterpret_cast<zend_function *>(op_array);
  ex->function_state.arguments = nullptr;
  ex->prev_execute_data = EG(current_execute_data);
  ex->object = EG(This);
  ex->symbol_table = EG(active_symbol_table);
  ex->original_return_value = EG(return_value_ptr_ptr);
  ex->nested = nested;
  EG(current_execute_data) = ex;
  EG(opline_ptr) = &ex->opline;
  return ex;
}
#endif

void runFrame(zend_execute_data *ex TSRMLS_DC);

// Goes through the hook when a module has installed one, otherwise straight to execute_internal.
// In 5.5 and later a null fci tells it that the arguments are on the VM stack.
void callInternal(zend_execute_data *ex, int used TSRMLS_DC) {
#if BX_PHP_MINOR <= 4
  if (zend_execute_internal) {
    zend_execute_internal(ex, used TSRMLS_CC);
  } else {
    execute_internal(ex, used TSRMLS_CC);
  }
#else
  if (zend_execute_internal) {
    zend_execute_internal(ex, nullptr, used TSRMLS_CC);
  } else {
    execute_internal(ex, nullptr, used TSRMLS_CC);
  }
#endif
}

// Saves and restores the return pointer and the active op array around the callee, so the caller's
// state survives the call. In 5.5 and later, resetting top to mark releases the callee's frame.
void runUser(zend_op_array *op_array, zval **result TSRMLS_DC) {
  zval **savedResult = EG(return_value_ptr_ptr);
  zend_op_array *savedArray = EG(active_op_array);
  EG(return_value_ptr_ptr) = result;
  EG(active_op_array) = op_array;
#if BX_PHP_MINOR <= 4
  zend_execute(op_array TSRMLS_CC);
#else
  void **mark = EG(argument_stack)->top;
  // The VM runs an unhooked callee in its own loop (a nested frame); once the executor is
  // hooked, the callee goes through the hook as a frame of its own, not nested.
  zend_execute_data *callee = createFrame(op_array, zend_execute_ex == execute_ex ? 1 : 0 TSRMLS_CC);
  zend_execute_ex(callee TSRMLS_CC);
  EG(argument_stack)->top = mark;
#endif
  EG(return_value_ptr_ptr) = savedResult;
  EG(active_op_array) = savedArray;
}

// countSlot holds argc, and the arguments lie just below it. Moving top to countSlot and then
// popping argc slots releases each argument and leaves top where the first one was pushed.
// Example: slots [a0, a1, 2] end with top at a0.
void popArguments(void **countSlot TSRMLS_DC) {
  int argc = static_cast<int>(reinterpret_cast<zend_uintptr_t>(*countSlot));
  EG(argument_stack)->top = countSlot;
  for (int i = 0; i < argc; ++i) {
    zval *arg = static_cast<zval *>(*--EG(argument_stack)->top);
    zval_ptr_dtor(&arg);
  }
}

// The SEND_VAL ops before this call have already pushed its arguments, and extended_value holds
// their count. Op1 names the function in any letter case.
void doCall(zend_execute_data *ex, zend_op *op TSRMLS_DC) {
  const zval *name = op1Constant(op);
  char key[256];
  lowerKey(key, sizeof key, name->value.str.val, static_cast<size_t>(name->value.str.len));
  zend_function *fbc = nullptr;
  int argc = static_cast<int>(op->extended_value);
  zval *object = nullptr;
  // The "::" split works on the lower-cased key, so both the class name and the method name are
  // matched in lower case.
  char *method = std::strstr(key, "::");
  if (method) {
    // "Class::method": the method of a fresh object of that class.
    *method = '\0';
    method += 2;
    zend_class_entry **ce;
    if (zend_lookup_class(key, static_cast<int>(std::strlen(key)), &ce TSRMLS_CC) != SUCCESS) {
      // Under the default callback E_ERROR bails out, so these returns are reached only with a
      // callback that returns.
      zend_error(E_ERROR, "Class '%s' not found", key);
      return;
    }
    if (zend_hash_find(&(*ce)->function_table, method, static_cast<zend_uint>(std::strlen(method)) + 1,
                       reinterpret_cast<void **>(&fbc)) != SUCCESS) {
      zend_error(E_ERROR, "Call to undefined method %s()", name->value.str.val);
      return;
    }
    MAKE_STD_ZVAL(object);
    object->type = IS_OBJECT;
    // The object comes from the class's create_object, stands as the callee's $this, and is
    // released once the call is done.
    object->value.obj = (*ce)->create_object(*ce TSRMLS_CC);
  } else if (zend_hash_find(EG(function_table), key, static_cast<zend_uint>(std::strlen(key)) + 1,
                            reinterpret_cast<void **>(&fbc)) != SUCCESS) {
    zend_error(E_ERROR, "Call to undefined function %s()", name->value.str.val);
    return;
  }
  zval *callerObject = ex->object;
  ex->object = object;
  // The count goes on top of the arguments, and function_state.arguments points at it, because
  // internal calls read argc from that slot.
  vmPush(reinterpret_cast<void *>(static_cast<zend_uintptr_t>(argc)) TSRMLS_CC);
  void **countSlot = EG(argument_stack)->top - 1;
#if BX_PHP_MINOR <= 4
  ex->fbc = fbc;
  ex->called_scope = nullptr;
#else
  call_slot *call = ex->call_slots;
  std::memset(call, 0, sizeof *call);
  call->fbc = fbc;
  call->object = object;
  ex->call = call;
#endif
  ex->function_state.function = fbc;
  ex->function_state.arguments = countSlot;
  // ptr_ptr points back at the slot's own ptr, so a handler that returns by reference can replace
  // the result zval.
  temp_variable *t = resultSlot(ex, op);
  t->var.ptr_ptr = &t->var.ptr;
  t->var.fcall_returned_reference = 0;
  int used = resultUsed(op) ? 1 : 0;
  if (fbc->type == ZEND_INTERNAL_FUNCTION) {
    // An internal handler writes into a zval made ready as NULL. A user callee starts from null
    // instead, and its return op allocates the value.
    ALLOC_ZVAL(t->var.ptr);
    INIT_PZVAL(t->var.ptr);
    ZVAL_NULL(t->var.ptr);
    callInternal(ex, used TSRMLS_CC);
  } else {
    t->var.ptr = nullptr;
    runUser(&fbc->op_array, &t->var.ptr TSRMLS_CC);
    if (EG(exception)) {
      // Still pending after the callee's frame: raised again in this frame (the hook sees
      // no new exception object).
      if (zend_throw_exception_hook) zend_throw_exception_hook(nullptr TSRMLS_CC);
      // The frame resumes at exception_op, and opline_before_exception records this call so that
      // runFrame can look for a catch straight after it.
      EG(opline_before_exception) = op;
      ex->opline = EG(exception_op);
    }
  }
  // Restores the caller's own function and object, so later errors and get_active_function_name
  // report the caller rather than the callee.
  ex->function_state.function = reinterpret_cast<zend_function *>(ex->op_array);
  ex->function_state.arguments = nullptr;
#if BX_PHP_MINOR >= 5
  ex->call = nullptr;
#endif
  ex->object = callerObject;
  if (object) zval_ptr_dtor(&object);
  popArguments(countSlot TSRMLS_CC);
  // A result the script does not use is released at once.
  if (!used && t->var.ptr) {
    zval_ptr_dtor(&t->var.ptr);
    t->var.ptr = nullptr;
  }
}

// The opcode cache serves a file it holds without compiling it (no compile hook runs).
zend_op_array *compileOrServe(zend_file_handle *fh, int type TSRMLS_DC) {
  // A cache hit is returned without calling zend_compile_file, so modules that hook compilation
  // never see cached files.
  zend_op_array *served = Compiler::cachedFile(fh->filename);
  return served != nullptr ? served : zend_compile_file(fh, type TSRMLS_CC);
}

// Eval code is compiled from a copy of the constant, under a name such as "a.php(3) : eval()'d
// code". The once-variants look the file up in included_files, keyed by its name including the
// terminating NUL, and do nothing if it is there. A file is recorded there only after it compiles.
void doInclude(zend_execute_data *ex, zend_op *op TSRMLS_DC) {
  const zval *target = op1Constant(op);
  long kind = includeKind(op);
  zend_op_array *compiled = nullptr;
  if (kind == ZEND_EVAL) {
    char where[512];
    std::snprintf(where, sizeof where, "%s(%u) : eval()'d code", ex->op_array->filename, op->lineno);
    zval source = *target;
    compiled = zend_compile_string(&source, where TSRMLS_CC);
  } else {
    const char *file = target->value.str.val;
    zend_uint flen = static_cast<zend_uint>(target->value.str.len) + 1;
    if ((kind == ZEND_INCLUDE_ONCE || kind == ZEND_REQUIRE_ONCE) && zend_hash_exists(&EG(included_files), file, flen)) {
      temp_variable *t = resultSlot(ex, op);
      t->var.ptr = nullptr;
      return;
    }
    zend_file_handle fh;
    std::memset(&fh, 0, sizeof fh);
    fh.type = ZEND_HANDLE_FILENAME;
    fh.filename = file;
    // include and include_once compile as ZEND_INCLUDE, and the require variants compile as
    // ZEND_REQUIRE.
    int type = (kind == ZEND_INCLUDE_ONCE || kind == ZEND_INCLUDE) ? ZEND_INCLUDE : ZEND_REQUIRE;
    compiled = compileOrServe(&fh, type TSRMLS_CC);
    if (!compiled) {
      const char *what = kind == ZEND_INCLUDE ? "include" : kind == ZEND_INCLUDE_ONCE ? "include_once"
                         : kind == ZEND_REQUIRE ? "require" : "require_once";
      // A failed include only warns and the script goes on; a failed require raises
      // E_COMPILE_ERROR, which bails out.
      if (type == ZEND_INCLUDE) {
        zend_error(E_WARNING, "%s(%s): failed to open stream: No such file or directory", what, file);
      } else {
        zend_error(E_COMPILE_ERROR, "%s(): Failed opening required '%s'", what, file);
      }
      return;
    }
    int one = 1;
    zend_hash_update(&EG(included_files), file, flen, &one, sizeof one, nullptr);
  }
  // Only a failed eval compile reaches this point with no op array, and it is reported as a parse
  // error.
  if (!compiled) {
    zend_error(E_PARSE, "syntax error, unexpected end of file");
    return;
  }
  // The included code's return value lands in the temporary and is released right after the run.
  temp_variable *t = resultSlot(ex, op);
  t->var.ptr = nullptr;
  zval **savedResult = EG(return_value_ptr_ptr);
  zend_op_array *savedArray = EG(active_op_array);
  EG(return_value_ptr_ptr) = &t->var.ptr;
  EG(active_op_array) = compiled;
  // Goes through zend_execute rather than the executor hook, so a module that replaced
  // zend_execute also sees included and eval'd code.
  zend_execute(compiled TSRMLS_CC);
  EG(return_value_ptr_ptr) = savedResult;
  EG(active_op_array) = savedArray;
  if (t->var.ptr) {
    zval_ptr_dtor(&t->var.ptr);
    t->var.ptr = nullptr;
  }
}

// Each case handles its op, then the loop checks for a pending exception and moves to the next op.
// EXIT bails out, ending the request at the bail-out target. HANDLE_EXCEPTION leaves the frame
// with the exception still pending, and CATCH reached in normal flow does nothing. RETURN and any
// unhandled opcode end the frame, storing a fresh NULL when the caller asked for a return value.
void runFrame(zend_execute_data *ex TSRMLS_DC) {
  EG(in_execution) = 1;
  for (;;) {
    zend_op *op = ex->opline;
    switch (op->opcode) {
      case ZEND_SEND_VAL: {
        zval *arg;
        ALLOC_ZVAL(arg);
        *arg = *op1Constant(op);
        INIT_PZVAL(arg);
        // Types above IS_BOOL, such as strings and arrays, own separate storage, so the copy is
        // deepened; releasing the argument then leaves the op array's constant intact.
        if (arg->type > IS_BOOL) _zval_copy_ctor_func(arg);
        vmPush(arg TSRMLS_CC);
        break;
      }
      case ZEND_DO_FCALL:
        doCall(ex, op TSRMLS_CC);
        break;
      case ZEND_INCLUDE_OR_EVAL:
        doInclude(ex, op TSRMLS_CC);
        break;
      case ZEND_EXIT:
        zend_bailout();
        return;
      case ZEND_HANDLE_EXCEPTION:
        return;
      case ZEND_CATCH:
        break;
      case ZEND_RETURN:
      default:
        if (EG(return_value_ptr_ptr)) {
          zval *rv;
          ALLOC_ZVAL(rv);
          INIT_PZVAL(rv);
          ZVAL_NULL(rv);
          *EG(return_value_ptr_ptr) = rv;
        }
        return;
    }
    if (EG(exception)) {
      // A call marked as catching is followed by its catch: the exception ends there.
      // Anything else leaves the frame.
      zend_op *next = EG(opline_before_exception) ? EG(opline_before_exception) + 1 : nullptr;
      // The bounds check keeps the search inside this frame's own op array. After a match the
      // exception is released, and the op after the catch runs next.
      if (!next || next < ex->op_array->opcodes || next >= ex->op_array->opcodes + ex->op_array->last ||
          next->opcode != ZEND_CATCH) {
        return;
      }
      zval_ptr_dtor(&EG(exception));
      EG(exception) = nullptr;
      ex->opline = next;
    }
    ex->opline++;
  }
}

}  // namespace

// The stack header and its slots share one allocation, and top starts just past the header. The
// globals are reset so that nothing from a request that bailed out carries over.
void executorRequestStart(TSRMLS_D) {
  zend_vm_stack s = static_cast<zend_vm_stack>(std::malloc(sizeof(struct _zend_vm_stack) + kStackElements * sizeof(void *)));
  s->top = reinterpret_cast<void **>(s + 1);
  s->end = s->top + kStackElements;
  s->prev = nullptr;
  EG(argument_stack) = s;
  EG(current_execute_data) = nullptr;
  EG(active_op_array) = nullptr;
  EG(return_value_ptr_ptr) = nullptr;
  EG(opline_ptr) = nullptr;
  EG(exception) = nullptr;
  EG(opline_before_exception) = nullptr;
}

// Every frame pointer into the stack becomes invalid here, so this must run only after the script
// has finished.
void executorRequestEnd(TSRMLS_D) {
  std::free(EG(argument_stack));
  EG(argument_stack) = nullptr;
  EG(current_execute_data) = nullptr;
  EG(active_op_array) = nullptr;
  EG(in_execution) = 0;
}

// The request's main script: compiled as a require, run, an escaped exception made fatal.
extern "C" void bx_run_main(void *arg) {
  TSRMLS_FETCH();
  const char *script = static_cast<const char *>(arg);
  zend_file_handle fh;
  std::memset(&fh, 0, sizeof fh);
  fh.type = ZEND_HANDLE_FILENAME;
  fh.filename = script;
  // The main script is compiled as a require, so a failure is fatal.
  zend_op_array *main = compileOrServe(&fh, ZEND_REQUIRE TSRMLS_CC);
  if (!main) {
    zend_error(E_COMPILE_ERROR, "Failed opening required '%s'", script);
    return;
  }
  // Recording the main script in included_files makes a later require_once of it a no-op.
  int one = 1;
  zend_hash_update(&EG(included_files), script, static_cast<zend_uint>(std::strlen(script)) + 1, &one, sizeof one,
                   nullptr);
  zval *result = nullptr;
  EG(return_value_ptr_ptr) = &result;
  EG(active_op_array) = main;
  zend_execute(main TSRMLS_CC);
  EG(return_value_ptr_ptr) = nullptr;
  if (result) zval_ptr_dtor(&result);
  if (EG(exception)) {
    zval *ex = EG(exception);
    HashTable *props = ex->value.obj.handlers->get_properties(ex TSRMLS_CC);
    zval **text = nullptr;
    const char *msg = "";
    // The "message" property is used only when it is a string; otherwise the message is empty. The
    // E_ERROR that follows bails out under the default callback.
    if (props && zend_hash_find(props, "message", sizeof("message"), reinterpret_cast<void **>(&text)) == SUCCESS &&
        (*text)->type == IS_STRING) {
      msg = (*text)->value.str.val;
    }
    zend_class_entry *ce = zend_get_class_entry(ex TSRMLS_CC);
    zend_error(E_ERROR, "Uncaught exception '%s' with message '%s'", ce ? ce->name : "Exception", msg);
  }
}

}  // namespace engine
}  // namespace php5

using namespace php5::engine;

extern "C" {

#if BX_PHP_MINOR <= 4
// For 5.4 and earlier: the execute_data is rounded up to 8 bytes, followed by twice last_var
// compiled-variable slots and then the temporaries. For example, last_var 3 gives 6 pointer slots.
// Resetting top to mark releases the frame.
void execute(zend_op_array *op_array TSRMLS_DC) {
  size_t head = (sizeof(zend_execute_data) + 7) & ~static_cast<size_t>(7);
  size_t cvs = sizeof(zval **) * static_cast<size_t>(op_array->last_var) * 2;
  size_t size = head + cvs + sizeof(temp_variable) * op_array->T;
  void **mark = EG(argument_stack)->top;
  zend_execute_data *ex = reinterpret_cast<zend_execute_data *>(vmAlloc(size TSRMLS_CC));
  ex->CVs = reinterpret_cast<zval ***>(reinterpret_cast<char *>(ex) + head);
  ex->Ts = reinterpret_cast<temp_variable *>(reinterpret_cast<char *>(ex->CVs) + cvs);
  ex->op_array = op_array;
  ex->opline = op_array->opcodes;
  ex->function_state.function = reinterpret_cast<zend_function *>(op_array);
  ex->object = EG(This);
  ex->symbol_table = EG(active_symbol_table);
  ex->prev_execute_data = EG(current_execute_data);
  ex->original_return_value = EG(return_value_ptr_ptr);
  EG(current_execute_data) = ex;
  EG(opline_ptr) = &ex->opline;
  runFrame(ex TSRMLS_CC);
  EG(current_execute_data) = ex->prev_execute_data;
  EG(opline_ptr) = ex->prev_execute_data ? &ex->prev_execute_data->opline : nullptr;
  EG(argument_stack)->top = mark;
}

// Modules can replace this pointer; its default is execute above.
void (*zend_execute)(zend_op_array *op_array TSRMLS_DC) = execute;

// Reads argc from the count slot that doCall pushed. It passes a return-value pointer only to
// functions that return by reference.
void execute_internal(zend_execute_data *ex, int return_value_used TSRMLS_DC) {
  zend_function *fbc = ex->function_state.function;
  int argc = static_cast<int>(reinterpret_cast<zend_uintptr_t>(*ex->function_state.arguments));
  temp_variable *t = resultSlot(ex, ex->opline);
#if BX_PHP_MINOR == 3
  bool byRef = fbc->common.return_reference;
#else
  bool byRef = (fbc->common.fn_flags & ZEND_ACC_RETURN_REFERENCE) != 0;
#endif
  fbc->internal_function.handler(argc, t->var.ptr, byRef ? &t->var.ptr : nullptr, ex->object,
                                 return_value_used TSRMLS_CC);
}

// Null until a module installs a hook; callInternal then falls back to execute_internal.
void (*zend_execute_internal)(zend_execute_data *execute_data_ptr, int return_value_used TSRMLS_DC) = nullptr;
#else
// Builds a frame with nested 0, because the script and included code each run as a frame of their
// own.
void zend_execute(zend_op_array *op_array TSRMLS_DC) {
  void **mark = EG(argument_stack)->top;
  zend_execute_data *ex = createFrame(op_array, 0 TSRMLS_CC);
  zend_execute_ex(ex TSRMLS_CC);
  EG(argument_stack)->top = mark;
}

void execute_ex(zend_execute_data *ex TSRMLS_DC) {
  EG(current_execute_data) = ex;
  EG(opline_ptr) = &ex->opline;
  runFrame(ex TSRMLS_CC);
  EG(current_execute_data) = ex->prev_execute_data;
  EG(opline_ptr) = ex->prev_execute_data ? &ex->prev_execute_data->opline : nullptr;
}

// Modules can replace this pointer; its default is execute_ex above.
void (*zend_execute_ex)(zend_execute_data *execute_data TSRMLS_DC) = execute_ex;

void execute_internal(zend_execute_data *ex, zend_fcall_info *fci, int return_value_used TSRMLS_DC) {
  zend_function *fbc = ex->function_state.function;
  // Calls made through call_user_function carry an fci, which supplies the argument count, the
  // result, the object and a return value that is always used.
  if (fci) {
    fbc->internal_function.handler(static_cast<int>(fci->param_count), *fci->retval_ptr_ptr, fci->retval_ptr_ptr,
                                   fci->object_ptr, 1 TSRMLS_CC);
    return;
  }
  int argc = static_cast<int>(reinterpret_cast<zend_uintptr_t>(*ex->function_state.arguments));
  temp_variable *t = resultSlot(ex, ex->opline);
#if BX_PHP_MINOR == 6
  // Under 5.6 every handler receives the return-value pointer, whatever its flags say.
  bool byRef = true;
#else
  bool byRef = (fbc->common.fn_flags & ZEND_ACC_RETURN_REFERENCE) != 0;
#endif
  fbc->internal_function.handler(argc, t->var.ptr, byRef ? &t->var.ptr : nullptr, ex->object,
                                 return_value_used TSRMLS_CC);
}

void (*zend_execute_internal)(zend_execute_data *execute_data_ptr, zend_fcall_info *fci,
                              int return_value_used TSRMLS_DC) = nullptr;
#endif

// The include type is not used; Compiler decides the outcome from the file name alone.
zend_op_array *compile_file(zend_file_handle *file_handle, int TSRMLS_DC) {
  return Compiler::compileFile(file_handle->filename);
}

zend_op_array *compile_string(zval *source_string, char *filename TSRMLS_DC) {
  // A source that is not a string gives no op array, which doInclude reports as a parse error.
  if (source_string->type != IS_STRING) return nullptr;
  return Compiler::compileEval(source_string->value.str.val, filename);
}

// Modules can replace these pointers, and compileOrServe and doInclude call through them.
zend_op_array *(*zend_compile_file)(zend_file_handle *file_handle, int type TSRMLS_DC) = compile_file;
zend_op_array *(*zend_compile_string)(zval *source_string, char *filename TSRMLS_DC) = compile_string;

// Only string names work, looked up in lower case in the given table or in the global function
// table. object_pp reaches internal handlers only. Each parameter's refcount is raised before the
// push because popArguments releases one reference per argument, and the count slot goes on top as
// in doCall.
int call_user_function(HashTable *function_table, zval **object_pp, zval *function_name, zval *retval_ptr,
                       zend_uint param_count, zval *params[] TSRMLS_DC) {
  if (function_name->type != IS_STRING) return FAILURE;
  char key[256];
  lowerKey(key, sizeof key, function_name->value.str.val, static_cast<size_t>(function_name->value.str.len));
  zend_function *fbc;
  if (zend_hash_find(function_table ? function_table : EG(function_table), key,
                     static_cast<zend_uint>(std::strlen(key)) + 1, reinterpret_cast<void **>(&fbc)) != SUCCESS) {
    return FAILURE;
  }
  for (zend_uint i = 0; i < param_count; ++i) {
    params[i]->refcount__gc++;
    vmPush(params[i] TSRMLS_CC);
  }
  vmPush(reinterpret_cast<void *>(static_cast<zend_uintptr_t>(param_count)) TSRMLS_CC);
  void **countSlot = EG(argument_stack)->top - 1;
  zval *result = nullptr;
  if (fbc->type == ZEND_INTERNAL_FUNCTION) {
    ALLOC_ZVAL(result);
    INIT_PZVAL(result);
    ZVAL_NULL(result);
    zval *object = object_pp ? *object_pp : nullptr;
    // The called function is the current frame's while its handler runs, as in a call
    // from a script.
    zend_execute_data frame;
    std::memset(&frame, 0, sizeof frame);
    if (EG(current_execute_data)) frame = *EG(current_execute_data);
    frame.function_state.function = fbc;
    frame.function_state.arguments = countSlot;
    frame.object = object;
    frame.prev_execute_data = EG(current_execute_data);
#if BX_PHP_MINOR <= 4
    // Internal functions called this way bypass the internal-call hook.
    zend_execute_data *saved = EG(current_execute_data);
    EG(current_execute_data) = &frame;
    fbc->internal_function.handler(static_cast<int>(param_count), result, &result, object, 1 TSRMLS_CC);
    EG(current_execute_data) = saved;
#else
    zend_fcall_info fci;
    std::memset(&fci, 0, sizeof fci);
    fci.size = sizeof fci;
    fci.function_table = function_table;
    fci.function_name = function_name;
    fci.retval_ptr_ptr = &result;
    fci.param_count = param_count;
    fci.object_ptr = object;
    zend_execute_data *saved = EG(current_execute_data);
    EG(current_execute_data) = &frame;
    if (zend_execute_internal) {
      zend_execute_internal(&frame, &fci, 1 TSRMLS_CC);
    } else {
      execute_internal(&frame, &fci, 1 TSRMLS_CC);
    }
    EG(current_execute_data) = saved;
#endif
  } else {
    zend_execute_data *caller = EG(current_execute_data);
    // The caller's frame points at this call's count slot while the user function runs and gets
    // its own pointer back afterwards.
    void **savedArgs = caller ? caller->function_state.arguments : nullptr;
    if (caller) caller->function_state.arguments = countSlot;
    runUser(&fbc->op_array, &result TSRMLS_CC);
    if (caller) caller->function_state.arguments = savedArgs;
  }
  popArguments(countSlot TSRMLS_CC);
  if (result) {
    *retval_ptr = *result;
    // When result is referenced only here, its value moves into retval_ptr and just the zval shell
    // is freed. Otherwise the value is deep-copied and result releases its reference.
    if (result->refcount__gc == 1) {
      _efree(result);
    } else {
      if (retval_ptr->type > IS_BOOL) _zval_copy_ctor_func(retval_ptr);
      zval_ptr_dtor(&result);
    }
  } else {
    ZVAL_NULL(retval_ptr);
  }
  INIT_PZVAL(retval_ptr);
  return SUCCESS;
}

BX_CONST54 char *zend_get_executed_filename(TSRMLS_D) {
  if (EG(active_op_array)) return const_cast<char *>(EG(active_op_array)->filename);
  return const_cast<char *>("[no active file]");
}

// While the frame stands at exception_op, the line reported is that of the op that raised the
// exception.
zend_uint zend_get_executed_lineno(TSRMLS_D) {
  if (EG(exception) && EG(opline_ptr) && *EG(opline_ptr) == EG(exception_op) && EG(opline_before_exception)) {
    return EG(opline_before_exception)->lineno;
  }
  if (EG(opline_ptr) && *EG(opline_ptr)) return (*EG(opline_ptr))->lineno;
  return 0;
}

BX_CONST54 char *get_active_function_name(TSRMLS_D) {
  if (!EG(current_execute_data)) return nullptr;
  zend_function *f = EG(current_execute_data)->function_state.function;
  if (!f) return nullptr;
  // Top-level user code has no function name and is reported as "main"; with no frame at all the
  // result is null.
  if (f->type == ZEND_USER_FUNCTION && !f->common.function_name) return const_cast<char *>("main");
  return const_cast<char *>(f->common.function_name);
}

}  // extern "C"
