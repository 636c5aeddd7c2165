/*
 * Turns the scenario's statement lists into zend_op_array structures in the opcode layout of the
 * PHP minor version being built for, and tracks who owns each array. With the cache off, every
 * built array goes on a thread-local per-request list and requestEnd destroys it. With the cache
 * on, file and function arrays live in a process-wide map under "file:" or "function:" keys. Files
 * run as per-request copies, and arrays dropped by invalidate wait in a retired list until
 * shutdown. declareFunctions puts the scenario's functions and methods into a request's tables,
 * and requestEnd removes them before freeing that request's arrays.
 */
#include "Compiler.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace php5 {
namespace engine {

#define ZEND_SEND_VAL 65

namespace {

// This one mutex serialises access to the scenario, the cached map and the retired list; the
// thread-local lists need no lock.
std::mutex &lock() {
  static std::mutex m;
  return m;
}
Scenario &scenario() {
  static Scenario s;
  return s;
}
bool g_cache = false;
std::map<std::string, zend_op_array *> &cached() {
  static std::map<std::string, zend_op_array *> m;
  return m;
}
std::vector<zend_op_array *> &requestArrays() {
  // Arrays built for this thread's current request while the cache is off, plus every eval array;
  // requestEnd destroys them.
  static thread_local std::vector<zend_op_array *> v;
  return v;
}
// Per-request copies of cached op arrays (their own struct, everything else the cached one's).
std::vector<zend_op_array *> &requestCopies() {
  static thread_local std::vector<zend_op_array *> v;
  return v;
}
// Cached op arrays replaced after an invalidation: a request may still run a copy of one.
std::vector<zend_op_array *> &retired() {
  static std::vector<zend_op_array *> v;
  return v;
}
// Lower-cased function-table keys this thread's request added, so requestEnd removes exactly those
// and no builtin.
std::vector<std::string> &declaredKeys() {
  static thread_local std::vector<std::string> v;
  return v;
}

char *dup(const std::string &s) { return zend_strndup(s.data(), static_cast<unsigned>(s.size())); }

void makeConstant(zval *z, const Value &v) {
  // Zeroing first leaves every part of the zval not set below cleared.
  std::memset(z, 0, sizeof *z);
  if (v.isLong) {
    ZVAL_LONG(z, v.number);
  } else {
    z->type = IS_STRING;
    z->value.str.val = dup(v.text);
    z->value.str.len = static_cast<int>(v.text.size());
  }
  z->refcount__gc = 2;  // constants belong to the op array, never to a destructor
}

// Only string constants own heap memory; long constants need nothing freed.
void freeConstant(zval *z) {
  if (z->type == IS_STRING) std::free(z->value.str.val);
}

zend_op_array *build(const std::vector<Statement> &body, const std::string &filename, const char *functionName,
                     zend_uchar type) {
  // Sizes the opcode array in a first pass: one final ZEND_RETURN, plus for a call one send per
  // argument, and for each statement one op, or two with catches. Example: body [call with two
  // args and catches, exit] gives 1 + (2+2) + 1 = 6 ops and one temp.
  size_t ops = 1, temps = 0, maxArgs = 0;
  for (const Statement &s : body) {
    ops += (s.kind == Statement::Call ? s.args.size() : 0) + (s.catches ? 2 : 1);
    if (s.kind != Statement::Exit) ++temps;
    if (s.args.size() > maxArgs) maxArgs = s.args.size();
  }
  // Allocated at zend_function size rather than zend_op_array size, so the memcpy of a whole
  // zend_function from it in declareFunctions, declareMethod and copyFor stays inside the block.
  zend_op_array *oa = static_cast<zend_op_array *>(std::calloc(1, sizeof(zend_function)));
  oa->type = type;
  oa->function_name = functionName ? dup(functionName) : nullptr;
  oa->fn_flags = ZEND_ACC_PUBLIC;
  // The refcount is a separate heap counter starting at 1, and function-table copies share it;
  // declareFunctions raises it and requestEnd lowers it.
  oa->refcount = static_cast<zend_uint *>(std::calloc(1, sizeof(zend_uint)));
  *oa->refcount = 1;
  oa->opcodes = static_cast<zend_op *>(std::calloc(ops, sizeof(zend_op)));
  oa->last = static_cast<zend_uint>(ops);
  oa->T = static_cast<zend_uint>(temps);
  oa->filename = dup(filename);
  // Only a declared function has a start line; a file's or eval'd code's op array starts at 0.
  oa->line_start = functionName ? 1 : 0;
  oa->line_end = static_cast<zend_uint>(body.size() + 2);
  oa->this_var = static_cast<zend_uint>(-1);
#if BX_PHP_MINOR >= 4
  // Sized by ops because each op uses at most one constant; literal counts how many are actually
  // filled.
  oa->literals = static_cast<zend_literal *>(std::calloc(ops, sizeof(zend_literal)));
#endif
#if BX_PHP_MINOR >= 5
  oa->nested_calls = 1;
  oa->used_stack = static_cast<zend_uint>(maxArgs + 1);
#endif
  size_t o = 0, t = 0;
  int literal = 0;
  // Puts a constant in op1: inline in the op on minor 3, and in the next literal slot (pointed to
  // by op1.zv) on later minors.
  auto constantOperand = [&](zend_op &op, const Value &v) {
#if BX_PHP_MINOR == 3
    op.op1.op_type = IS_CONST;
    makeConstant(&op.op1.u.constant, v);
#else
    makeConstant(&oa->literals[literal].constant, v);
    op.op1_type = IS_CONST;
    op.op1.zv = &oa->literals[literal].constant;
    ++literal;
#endif
  };
  // Gives the op its own temporary, marked unused. On minors 3 and 4 the offset is t temp sizes
  // from Ts; from minor 5 on it is negative, counted back from the execute data. Example: for t =
  // 2, minors 3 and 4 get 2*sizeof(temp_variable) and minor 5+ gets -3*sizeof(temp_variable).
  auto resultTemp = [&](zend_op &op) {
#if BX_PHP_MINOR == 3
    op.result.op_type = IS_VAR;
    op.result.u.var = static_cast<zend_uint>(t * sizeof(temp_variable));
    op.result.u.EA.type = EXT_TYPE_UNUSED;
#elif BX_PHP_MINOR == 4
    op.result_type = IS_VAR | EXT_TYPE_UNUSED;
    op.result.var = static_cast<zend_uint>(t * sizeof(temp_variable));
#else
    op.result_type = IS_VAR | EXT_TYPE_UNUSED;
    op.result.var = static_cast<zend_uint>(-static_cast<int>((t + 1) * sizeof(temp_variable)));
#endif
    ++t;
  };
  unsigned position = 2;
  for (const Statement &s : body) {
    // A statement's own non-zero line wins; 0 means its position is used.
    zend_uint line = s.line ? s.line : position;
    ++position;
    if (s.kind == Statement::Call) {
      for (const Value &a : s.args) {
        // Each argument goes out as its own send op, in order, before the call.
        zend_op &send = oa->opcodes[o++];
        send.opcode = ZEND_SEND_VAL;
        send.lineno = line;
        constantOperand(send, a);
      }
      zend_op &call = oa->opcodes[o++];
      call.opcode = ZEND_DO_FCALL;
      call.lineno = line;
      // The call's extended_value carries the argument count, and its op1 constant is the function
      // name.
      call.extended_value = s.args.size();
      constantOperand(call, Value::of(s.target));
      resultTemp(call);
      if (s.catches) {
        zend_op &handler = oa->opcodes[o++];
        handler.opcode = ZEND_CATCH;
        handler.lineno = line;
      }
    } else if (s.kind == Statement::Exit) {
      zend_op &ex = oa->opcodes[o++];
      ex.opcode = ZEND_EXIT;
      ex.lineno = line;
    } else {
      zend_op &inc = oa->opcodes[o++];
      inc.opcode = ZEND_INCLUDE_OR_EVAL;
      inc.lineno = line;
      constantOperand(inc, Value::of(s.target));
      // Any statement kind not named here that reaches this branch becomes ZEND_EVAL.
      long kind = s.kind == Statement::Include       ? ZEND_INCLUDE
                  : s.kind == Statement::IncludeOnce ? ZEND_INCLUDE_ONCE
                  : s.kind == Statement::Require     ? ZEND_REQUIRE
                  : s.kind == Statement::RequireOnce ? ZEND_REQUIRE_ONCE
                                                     : ZEND_EVAL;
#if BX_PHP_MINOR == 3
      // Minor 3 carries the include kind as a long constant in op2; later minors put it in
      // extended_value, and includeKind reads it back the same way.
      inc.op2.op_type = IS_CONST;
      inc.op2.u.constant.type = IS_LONG;
      inc.op2.u.constant.value.lval = kind;
#else
      inc.op2_type = IS_UNUSED;
      inc.extended_value = static_cast<zend_ulong>(kind);
#endif
      resultTemp(inc);
    }
  }
  zend_op &ret = oa->opcodes[o++];
  ret.opcode = ZEND_RETURN;
  ret.lineno = position;
#if BX_PHP_MINOR >= 4
  // Counts only the literals actually filled, which is exactly what destroy frees.
  oa->last_literal = literal;
#else
  (void)literal;
#endif
  return oa;
}

// Frees everything build allocated. Minor 3 finds string constants by scanning op1 of every op,
// and later minors walk the literal table.
void destroy(zend_op_array *oa) {
#if BX_PHP_MINOR == 3
  for (zend_uint i = 0; i < oa->last; ++i) {
    if (oa->opcodes[i].op1.op_type == IS_CONST) freeConstant(&oa->opcodes[i].op1.u.constant);
  }
#else
  for (int i = 0; i < oa->last_literal; ++i) freeConstant(&oa->literals[i].constant);
  std::free(oa->literals);
#endif
  std::free(oa->opcodes);
  std::free(oa->refcount);
  std::free(const_cast<char *>(oa->filename));
  std::free(const_cast<char *>(oa->function_name));
  std::free(oa);
}

std::string lower(const std::string &s) {
  std::string r(s);
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// What the cache hands a request: the cached array's fields in a block of the request's own, with
// the reserved slots cleared, as a cache that keeps op arrays in shared memory does.
zend_op_array *copyFor(const zend_op_array *cachedArray) {
  zend_op_array *copy = static_cast<zend_op_array *>(std::calloc(1, sizeof(zend_function)));
  std::memcpy(copy, cachedArray, sizeof *copy);
  // Only the struct is new: opcodes, literals, strings and the refcount pointer still point into
  // the cached array, which is why requestEnd frees copies with a plain free and never with
  // destroy.
  std::memset(copy->reserved, 0, sizeof copy->reserved);
  requestCopies().push_back(copy);
  return copy;
}

zend_op_array *obtain(const std::string &key, const std::vector<Statement> &body, const std::string &filename,
                      const char *functionName, zend_uchar type) {
  // With the cache on, the first request to ask for a key builds and stores the array and later
  // ones get the same one, with nothing queued for requestEnd. Lookup and insert happen under one
  // lock, so two threads never build the same key twice.
  if (g_cache) {
    std::lock_guard<std::mutex> g(lock());
    auto it = cached().find(key);
    if (it != cached().end()) return it->second;
    zend_op_array *oa = build(body, filename, functionName, type);
    cached()[key] = oa;
    return oa;
  }
  zend_op_array *oa = build(body, filename, functionName, type);
  requestArrays().push_back(oa);
  return oa;
}

// A user class holding the method: made on first use and kept for the process, as a class a
// request declared would be by an opcode cache; the method is declared anew for each request.
void declareMethod(const std::string &className, const std::string &method, zend_op_array *oa) {
  TSRMLS_FETCH();
  zend_class_entry **found = nullptr;
  zend_class_entry *ce;
  // A class already known under that name is reused; otherwise a new one is registered and then
  // marked as a user class.
  if (zend_lookup_class(className.data(), static_cast<int>(className.size()), &found TSRMLS_CC) == SUCCESS) {
    ce = *found;
  } else {
    zend_class_entry init;
    std::memset(&init, 0, sizeof init);
    init.name = dup(className);
    init.name_length = static_cast<zend_uint>(className.size());
    ce = zend_register_internal_class(&init TSRMLS_CC);
    ce->type = ZEND_USER_CLASS;
  }
  // The scope is set on the shared array before the copy, so the class's copy carries it.
  oa->scope = ce;
  std::string key = lower(method);
  // The class's table stores its own zend_function copy; zend_hash_update replaces a method of the
  // same lower-cased name left over from an earlier request.
  zend_function copy;
  std::memcpy(&copy, oa, sizeof copy);
  zend_hash_update(&ce->function_table, key.c_str(), static_cast<zend_uint>(key.size() + 1), &copy, sizeof copy,
                   nullptr);
}

}  // namespace

void Compiler::setScenario(const Scenario &s) {
  std::lock_guard<std::mutex> g(lock());
  scenario() = s;
}

// Affects only later calls; arrays already built keep the owner they were given.
void Compiler::setCache(bool on) { g_cache = on; }

zend_op_array *Compiler::cachedFile(const char *name) {
  if (!g_cache) return nullptr;
  std::lock_guard<std::mutex> g(lock());
  auto it = cached().find(std::string("file:") + name);
  // Returns a copy, never the cached array itself; requestEnd frees the copy.
  return it != cached().end() ? copyFor(it->second) : nullptr;
}

void Compiler::invalidate(const char *name) {
  std::lock_guard<std::mutex> g(lock());
  auto it = cached().find(std::string("file:") + name);
  if (it == cached().end()) return;
  // With the key gone, the next compileFile builds a fresh array under it, while the old one stays
  // alive in the retired list until shutdown.
  retired().push_back(it->second);
  cached().erase(it);
}

zend_op_array *Compiler::compileFile(const char *name) {
  std::vector<Statement> body;
  char message[512];
  message[0] = '\0';
  {
    std::lock_guard<std::mutex> g(lock());
    auto broken = scenario().parseErrors.find(name);
    if (broken != scenario().parseErrors.end()) {
      // The message is copied to a local buffer so zend_error runs after the lock is released;
      // zend_error can bail out by long jump, which would skip the lock_guard's unlock.
      std::snprintf(message, sizeof message, "%s", broken->second.c_str());
    }
    // A parse error takes precedence over a file entry of the same name; with neither, null is
    // returned.
    auto it = scenario().files.find(name);
    if (!message[0]) {
      if (it == scenario().files.end()) return nullptr;
      body = it->second;
    }
  }
  // A file that does not parse: the compiler reports it while compiling (the error bails out).
  if (message[0]) {
    zend_error(E_PARSE, "%s", message);
    return nullptr;
  }
  zend_op_array *oa = obtain(std::string("file:") + name, body, name, nullptr, ZEND_USER_FUNCTION);
  // A file the cache keeps runs as a copy already in the request that compiled it.
  if (g_cache) {
    std::lock_guard<std::mutex> g(lock());
    // Even the request that built the array runs a copy, so requestEnd handles every cached file
    // the same way.
    return copyFor(oa);
  }
  return oa;
}

zend_op_array *Compiler::compileEval(const char *code, const char *filename) {
  std::vector<Statement> body;
  {
    std::lock_guard<std::mutex> g(lock());
    auto it = scenario().evals.find(code);
    if (it == scenario().evals.end()) return nullptr;
    body = it->second;
  }
  // Eval'd code is never kept by an opcode cache.
  zend_op_array *oa = build(body, filename, nullptr, ZEND_EVAL_CODE);
  requestArrays().push_back(oa);
  return oa;
}

void Compiler::declareFunctions(HashTable *functionTable) {
  std::map<std::string, std::vector<Statement>> functions;
  {
    std::lock_guard<std::mutex> g(lock());
    // The map is copied under the lock and the declaring is done outside it, because obtain takes
    // the same non-recursive lock.
    functions = scenario().functions;
  }
  for (const auto &f : functions) {
    // A name containing "::" is a method. Example: "Foo::bar" declares bar on class Foo, built
    // under key "function:Foo::bar" with filename "/classes.php".
    const size_t separator = f.first.find("::");
    if (separator != std::string::npos) {
      declareMethod(f.first.substr(0, separator), f.first.substr(separator + 2),
                    obtain("function:" + f.first, f.second, "/classes.php", f.first.substr(separator + 2).c_str(),
                           ZEND_USER_FUNCTION));
      continue;
    }
    zend_op_array *oa = obtain("function:" + f.first, f.second, "/functions.php", f.first.c_str(), ZEND_USER_FUNCTION);
    std::string key = lower(f.first);
    zend_function copy;
    std::memcpy(&copy, oa, sizeof copy);
    // HASH_ADD fails when the name is already present, for example as a builtin. That entry is
    // then left in place, and this function is neither counted nor recorded for removal.
    if (_zend_hash_add_or_update(functionTable, key.c_str(), static_cast<zend_uint>(key.size() + 1), &copy,
                                 sizeof copy, nullptr, HASH_ADD) == SUCCESS) {
      // The table's copy holds a reference to the op array, given up when it is removed.
      ++*oa->refcount;
      declaredKeys().push_back(key);
    }
  }
}

void Compiler::requestEnd(HashTable *functionTable) {
  // Each recorded key is removed; if its entry is still a user function, its shared reference is
  // released first, and zend_hash_del on a missing key changes nothing.
  for (const std::string &key : declaredKeys()) {
    zend_function *declared = nullptr;
    if (zend_hash_find(functionTable, key.c_str(), static_cast<zend_uint>(key.size() + 1),
                       reinterpret_cast<void **>(&declared)) == SUCCESS &&
        declared->type == ZEND_USER_FUNCTION) {
      --*declared->op_array.refcount;
    }
    zend_hash_del(functionTable, key.c_str(), static_cast<zend_uint>(key.size() + 1));
  }
  declaredKeys().clear();
  // Built arrays are destroyed in full, while copies only free their struct because everything
  // they point at belongs to a cached array.
  for (zend_op_array *oa : requestArrays()) destroy(oa);
  requestArrays().clear();
  for (zend_op_array *copy : requestCopies()) std::free(copy);
  requestCopies().clear();
}

void Compiler::shutdown() {
  std::lock_guard<std::mutex> g(lock());
  // Cached and retired arrays are freed only here, once requests are over.
  for (auto &c : cached()) destroy(c.second);
  cached().clear();
  for (zend_op_array *oa : retired()) destroy(oa);
  retired().clear();
  g_cache = false;
}

// The inverse of resultTemp: turns the op's stored offset back into the temp's address in each
// minor's layout.
temp_variable *resultSlot(zend_execute_data *ex, const zend_op *op) {
#if BX_PHP_MINOR == 3
  return reinterpret_cast<temp_variable *>(reinterpret_cast<char *>(ex->Ts) + op->result.u.var);
#elif BX_PHP_MINOR == 4
  return reinterpret_cast<temp_variable *>(reinterpret_cast<char *>(ex->Ts) + op->result.var);
#else
  return reinterpret_cast<temp_variable *>(reinterpret_cast<char *>(ex) + static_cast<int>(op->result.var));
#endif
}

const zval *op1Constant(const zend_op *op) {
#if BX_PHP_MINOR == 3
  return &op->op1.u.constant;
#else
  return op->op1.zv;
#endif
}

long includeKind(const zend_op *op) {
#if BX_PHP_MINOR == 3
  return op->op2.u.constant.value.lval;
#else
  return static_cast<long>(op->extended_value);
#endif
}

// resultTemp always sets EXT_TYPE_UNUSED, so every op built here reports its result as unused.
bool resultUsed(const zend_op *op) {
#if BX_PHP_MINOR == 3
  return !(op->result.u.EA.type & EXT_TYPE_UNUSED);
#else
  return !(op->result_type & EXT_TYPE_UNUSED);
#endif
}

}  // namespace engine
}  // namespace php5
