// Classes, the object store, standard objects and exceptions.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "State.h"


namespace {

// Class entry registered under the name "Exception" by classesStartup; zend_throw_exception uses
// it when given no class, and classesShutdown only clears this pointer.
zend_class_entry *g_exception = nullptr;

// Returns a malloc'ed, NUL-terminated lowercase copy of the first len bytes, which the caller
// frees with std::free; class table keys are stored this way so lookups ignore case, e.g.
// "MyClass" becomes "myclass".
char *lowerCopy(const char *name, size_t len) {
  char *p = static_cast<char *>(std::malloc(len + 1));
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
  // which is undefined.
  for (size_t i = 0; i < len; ++i) p[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  p[len] = '\0';
  return p;
}

// Element destructor for the class table: pDest points at the stored class entry pointer, and the
// tables, name and entry are released only when the last reference is dropped.
void classDtor(void *pDest) {
  zend_class_entry *ce = *static_cast<zend_class_entry **>(pDest);
  if (--ce->refcount > 0) return;
  zend_hash_destroy(&ce->function_table);
  zend_hash_destroy(&ce->properties_info);
  zend_hash_destroy(&ce->constants_table);
#if BX_PHP_MINOR == 3
  zend_hash_destroy(&ce->default_properties);
  zend_hash_destroy(&ce->default_static_members);
#endif
  std::free(const_cast<char *>(ce->name));
  std::free(ce);
}

// ---- standard object handlers ----
zend_object_store_bucket *bucketOf(const zval *object TSRMLS_DC) {
  // Maps an object zval's handle to its store bucket, giving null for handles at or past top and
  // for freed buckets, so the handlers below treat a stale handle as a dead object.
  zend_object_handle h = object->value.obj.handle;
  if (h >= EG(objects_store).top) return nullptr;
  zend_object_store_bucket *b = &EG(objects_store).object_buckets[h];
  return b->valid ? b : nullptr;
}

// Destroys the property table, whose element destructor releases each property zval, then the
// object, and marks the bucket invalid so bucketOf rejects the handle from then on.
void freeObject(zend_object_store_bucket *b) {
  zend_object *o = static_cast<zend_object *>(b->bucket.obj.object);
  if (o) {
    if (o->properties) {
      zend_hash_destroy(o->properties);
      _efree(o->properties);
    }
    _efree(o);
  }
  b->valid = 0;
  b->bucket.obj.object = nullptr;
}

void stdAddRef(zval *object TSRMLS_DC) {
  if (zend_object_store_bucket *b = bucketOf(object TSRMLS_CC)) b->bucket.obj.refcount++;
}

void stdDelRef(zval *object TSRMLS_DC) {
  zend_object_store_bucket *b = bucketOf(object TSRMLS_CC);
  // Reaching zero frees the object at once; a dead handle is ignored.
  if (b && --b->bucket.obj.refcount == 0) freeObject(b);
}

zend_class_entry *stdGetClassEntry(const zval *object TSRMLS_DC) {
  zend_object_store_bucket *b = bucketOf(object TSRMLS_CC);
  return b ? static_cast<zend_object *>(b->bucket.obj.object)->ce : nullptr;
}

HashTable *stdGetProperties(zval *object TSRMLS_DC) {
  zend_object_store_bucket *b = bucketOf(object TSRMLS_CC);
  return b ? static_cast<zend_object *>(b->bucket.obj.object)->properties : nullptr;
}

// Hash keys include the terminating NUL, hence len + 1. A missing property, a non-string member or
// a dead object yields the engine's shared uninitialized zval rather than null, and a found value
// is returned without taking a reference.
zval *stdReadProperty(zval *object, zval *member, int BX_KEY_PARAM TSRMLS_DC) {
  HashTable *props = stdGetProperties(object TSRMLS_CC);
  zval **found;
  if (props && member->type == IS_STRING &&
      zend_hash_find(props, member->value.str.val, static_cast<zend_uint>(member->value.str.len) + 1,
                     reinterpret_cast<void **>(&found)) == SUCCESS) {
    return *found;
  }
  return EG(uninitialized_zval_ptr);
}

void stdWriteProperty(zval *object, zval *member, zval *value BX_KEY_PARAM TSRMLS_DC) {
  HashTable *props = stdGetProperties(object TSRMLS_CC);
  if (!props || member->type != IS_STRING) return;
  // The table keeps the pointer, so it takes a reference; when the key already exists, the table's
  // element destructor releases the zval being replaced.
  value->refcount__gc++;
  zend_hash_update(props, member->value.str.val, static_cast<zend_uint>(member->value.str.len) + 1, &value,
                   sizeof(zval *), nullptr);
}

// With parent set, this reports the parent class's name and fails when there is none. On success
// the name is an emalloc'ed copy the caller owns.
int stdGetClassName(const zval *object, BX_CONST53 char **name, zend_uint *len, int parent TSRMLS_DC) {
  zend_class_entry *ce = stdGetClassEntry(object TSRMLS_CC);
  if (ce && parent) ce = ce->parent;
  if (!ce) return FAILURE;
  *name = reinterpret_cast<char *>(_estrndup(ce->name, ce->name_length));
  *len = ce->name_length;
  return SUCCESS;
}

// Default create_object. When top reaches size the bucket array doubles, starting at 64: the first
// object after objectsRequestStart finds top 1 and size 0, gets a 64-bucket array and handle 1.
// realloc may move the array, so bucket pointers taken before this call must not be used
// afterwards.
zend_object_value createStdObject(zend_class_entry *ce TSRMLS_DC) {
  zend_objects_store &s = EG(objects_store);
  if (s.top >= s.size) {
    zend_uint size = s.size ? s.size * 2 : 64;
    s.object_buckets = static_cast<zend_object_store_bucket *>(
        std::realloc(s.object_buckets, size * sizeof(zend_object_store_bucket)));
    s.size = size;
  }
  zend_object_handle h = s.top++;
  zend_object_store_bucket *b = &s.object_buckets[h];
  // realloc leaves new slots uninitialised, so the bucket is zeroed before it is filled.
  std::memset(b, 0, sizeof *b);
  zend_object *o = static_cast<zend_object *>(_ecalloc(1, sizeof(zend_object)));
  o->ce = ce;
  o->properties = static_cast<HashTable *>(_emalloc(sizeof(HashTable)));
  // Non-persistent table whose element destructor releases each stored zval pointer.
  zend_hash_init(o->properties, 8, nullptr, php5::engine::bx_zval_ptr_dtor_wrapper, 0);
  b->valid = 1;
  b->bucket.obj.object = o;
  // This first reference belongs to the zval the caller stores the returned value in.
  b->bucket.obj.refcount = 1;
  b->bucket.obj.handlers = &std_object_handlers;
  zend_object_value v;
  v.handle = h;
  v.handlers = &std_object_handlers;
  return v;
}

// Stores the value without adding a reference, so the object takes over the caller's reference;
// the object must be live, since props is not checked for null.
void setProperty(zval *object, const char *name, zval *value TSRMLS_DC) {
  HashTable *props = stdGetProperties(object TSRMLS_CC);
  zend_hash_update(props, name, static_cast<zend_uint>(std::strlen(name)) + 1, &value, sizeof(zval *), nullptr);
}

void addText(zval *array, const char *key, const char *text) {
  // The key length counts the NUL, and the final 1 makes the array store its own copy of text.
  add_assoc_stringl_ex(array, key, static_cast<zend_uint>(std::strlen(key) + 1), const_cast<char *>(text),
                       static_cast<zend_uint>(std::strlen(text)), 1);
}

// The call stack as the engine's exceptions carry it: one element per active call, innermost
// first, each with the function, its class, and the file and line it was called from.
zval *traceOf(TSRMLS_D) {
  zval *trace;
  MAKE_STD_ZVAL(trace);
  array_init(trace);
  for (zend_execute_data *ex = EG(current_execute_data); ex; ex = ex->prev_execute_data) {
    zend_function *f = ex->function_state.function;
    // Skips frames with no named function and frames whose function is the op_array that frame is
    // running, so each element describes a call made from the frame's code.
    if (!f || !f->common.function_name || reinterpret_cast<zend_op_array *>(f) == ex->op_array) continue;
    zval *frame;
    MAKE_STD_ZVAL(frame);
    array_init(frame);
    // File and line come from the calling frame's op_array and its current opline, i.e. where the
    // call was made.
    if (ex->op_array && ex->op_array->filename) addText(frame, "file", ex->op_array->filename);
    if (ex->opline) add_assoc_long_ex(frame, "line", sizeof("line"), static_cast<long>(ex->opline->lineno));
    addText(frame, "function", f->common.function_name);
    if (f->common.scope) addText(frame, "class", f->common.scope->name);
    add_next_index_zval(trace, frame);
  }
  return trace;
}

}  // namespace

namespace php5 {
namespace engine {

// Fills the shared handler table that every object from createStdObject points at, then registers
// Exception with no parent. The zeroed entry has no methods, and the zend_strndup'ed name passes
// to the class; registration copies the entry, so a stack local is enough.
void classesStartup(TSRMLS_D) {
  std_object_handlers.add_ref = stdAddRef;
  std_object_handlers.del_ref = stdDelRef;
  std_object_handlers.read_property = stdReadProperty;
  std_object_handlers.write_property = stdWriteProperty;
  std_object_handlers.get_properties = stdGetProperties;
  std_object_handlers.get_class_entry = stdGetClassEntry;
  std_object_handlers.get_class_name = stdGetClassName;
  zend_class_entry ce;
  std::memset(&ce, 0, sizeof ce);
  ce.name = zend_strndup("Exception", 9);
  ce.name_length = 9;
  g_exception = zend_register_internal_class(&ce TSRMLS_CC);
}

void classesShutdown(TSRMLS_D) { g_exception = nullptr; }

void objectsRequestStart(TSRMLS_D) {
  EG(objects_store).top = 1;  // handle 0 is never used
  // Each request starts with no pending exception.
  EG(exception) = nullptr;
}

// Request end: every object still alive goes, whatever its reference count.
void objectsRequestEnd(TSRMLS_D) {
  zend_objects_store &s = EG(objects_store);
  // Every object is freed here whatever its reference count; afterwards top and size are both 0,
  // so the next createStdObject allocates a fresh array.
  for (zend_uint i = 1; i < s.top; ++i) {
    if (s.object_buckets[i].valid) freeObject(&s.object_buckets[i]);
  }
  std::free(s.object_buckets);
  s.object_buckets = nullptr;
  s.top = s.size = 0;
  // The pending exception's object was freed in the loop above, so only the pointer is cleared.
  EG(exception) = nullptr;
}

// C-linkage entry point for classDtor.
extern "C" void bx_class_table_dtor(void *pDest) { classDtor(pDest); }

}  // namespace engine
}  // namespace php5

extern "C" {

// Filled by classesStartup; shared by every object createStdObject makes.
zend_object_handlers std_object_handlers;

// Copies the caller's entry into a malloc'ed one with a single reference and persistent tables,
// and ignores the third argument. The creator is the caller's, else the parent's, else
// createStdObject. Methods are registered with the class as scope, and the entry is stored under
// its lowercase name, replacing any class already stored there.
zend_class_entry *zend_register_internal_class_ex(zend_class_entry *class_entry, zend_class_entry *parent_ce,
                                                  char * TSRMLS_DC) {
  zend_class_entry *ce = static_cast<zend_class_entry *>(std::malloc(sizeof(zend_class_entry)));
  *ce = *class_entry;
  ce->type = ZEND_INTERNAL_CLASS;
  ce->parent = parent_ce;
  ce->refcount = 1;
  // The name was malloc'ed by the caller, as the engine's class-entry initialiser does; the
  // class owns it from here on.
  zend_hash_init(&ce->function_table, 8, nullptr, nullptr, 1);
  zend_hash_init(&ce->properties_info, 8, nullptr, nullptr, 1);
  zend_hash_init(&ce->constants_table, 8, nullptr, nullptr, 1);
#if BX_PHP_MINOR == 3
  zend_hash_init(&ce->default_properties, 8, nullptr, nullptr, 1);
  zend_hash_init(&ce->default_static_members, 8, nullptr, nullptr, 1);
  ce->static_members = &ce->default_static_members;
  ce->module = EG(current_module);
  const zend_function_entry *methods = ce->builtin_functions;
#else
  ce->info.internal.module = EG(current_module);
  const zend_function_entry *methods = ce->info.internal.builtin_functions;
#endif
  if (!ce->create_object) ce->create_object = createStdObject;
  // When a parent is given and the caller set no creator, the default chosen just above gives way
  // to the parent's, e.g. a subclass of a class with its own creator builds objects the same way.
  if (parent_ce && !class_entry->create_object) ce->create_object = parent_ce->create_object;
  php5::engine::bx_register_functions(&ce->function_table, methods, ce, EG(current_module));
  char *key = lowerCopy(ce->name, ce->name_length);
  // The table stores a pointer to the entry; the key length counts the NUL.
  zend_hash_update(CG(class_table), key, ce->name_length + 1, &ce, sizeof(zend_class_entry *), nullptr);
  std::free(key);
  return ce;
}

zend_class_entry *zend_register_internal_class(zend_class_entry *class_entry TSRMLS_DC) {
  return zend_register_internal_class_ex(class_entry, nullptr, nullptr TSRMLS_CC);
}

// *ce receives the address of the stored slot, a zend_class_entry **, so callers dereference it
// once more.
int zend_lookup_class(const char *name, int name_length, zend_class_entry ***ce TSRMLS_DC) {
  char *key = lowerCopy(name, static_cast<size_t>(name_length));
  int rc = zend_hash_find(EG(class_table), key, static_cast<zend_uint>(name_length) + 1, reinterpret_cast<void **>(ce));
  std::free(key);
  return rc;
}

zend_class_entry *zend_get_class_entry(const zval *zobject TSRMLS_DC) {
  // Null for non-objects and for handler tables without get_class_entry.
  if (zobject->type != IS_OBJECT || !zobject->value.obj.handlers->get_class_entry) return nullptr;
  return zobject->value.obj.handlers->get_class_entry(zobject TSRMLS_CC);
}

void *zend_object_store_get_object(const zval *object TSRMLS_DC) {
  zend_object_store_bucket *b = bucketOf(object TSRMLS_CC);
  return b ? b->bucket.obj.object : nullptr;
}

zend_class_entry *zend_exception_get_default(TSRMLS_D) { return g_exception; }

// A null ce means Exception. The object gets message (empty when null), code, file and line (empty
// and 0 outside any frame) and the call trace, then becomes the pending exception, replacing and
// releasing any earlier one.
zval *zend_throw_exception(zend_class_entry *ce, BX_CONST55 char *message, long code TSRMLS_DC) {
  if (!ce) ce = g_exception;
  zval *ex;
  MAKE_STD_ZVAL(ex);
  ex->type = IS_OBJECT;
  ex->value.obj = ce->create_object(ce TSRMLS_CC);
  zval *m;
  MAKE_STD_ZVAL(m);
  ZVAL_STRINGL(m, message ? message : "", message ? std::strlen(message) : 0, 1);
  setProperty(ex, "message", m TSRMLS_CC);
  zval *c;
  MAKE_STD_ZVAL(c);
  ZVAL_LONG(c, code);
  setProperty(ex, "code", c TSRMLS_CC);
  zval *f;
  MAKE_STD_ZVAL(f);
  const char *file = EG(current_execute_data) ? zend_get_executed_filename(TSRMLS_C) : "";
  ZVAL_STRINGL(f, file, std::strlen(file), 1);
  setProperty(ex, "file", f TSRMLS_CC);
  zval *l;
  MAKE_STD_ZVAL(l);
  ZVAL_LONG(l, EG(current_execute_data) ? static_cast<long>(zend_get_executed_lineno(TSRMLS_C)) : 0);
  setProperty(ex, "line", l TSRMLS_CC);
  setProperty(ex, "trace", traceOf(TSRMLS_C) TSRMLS_CC);

  // Raise it in the running frame: the hook first, then the frame jumps to the engine's
  // exception oplines.
  if (EG(exception)) zval_ptr_dtor(&EG(exception));
  EG(exception) = ex;
  if (zend_throw_exception_hook) zend_throw_exception_hook(ex TSRMLS_CC);
  if (!EG(current_execute_data)) {
    // With no frame there is no opline to redirect, so an E_ERROR is raised and the object stays
    // pending.
    zend_error(E_ERROR, "Exception thrown without a stack frame");
    return ex;
  }
  // A second throw in the same frame would otherwise overwrite the saved resume point with the
  // exception opline itself.
  if (EG(current_execute_data)->opline != EG(exception_op)) {
    EG(opline_before_exception) = EG(current_execute_data)->opline;
    EG(current_execute_data)->opline = EG(exception_op);
  }
  return ex;
}

// Null unless set elsewhere; when set it runs after the exception is stored and before the frame
// is redirected.
void (*zend_throw_exception_hook)(zval *ex TSRMLS_DC) = nullptr;

// The last argument is ignored; an unknown class gives null.
zend_class_entry *zend_fetch_class(const char *class_name, zend_uint class_name_len, int TSRMLS_DC) {
  zend_class_entry **ce;
  if (zend_lookup_class(class_name, static_cast<int>(class_name_len), &ce TSRMLS_CC) != SUCCESS) return nullptr;
  return *ce;
}

zend_bool instanceof_function(const zend_class_entry *instance_ce, const zend_class_entry *ce TSRMLS_DC) {
  for (const zend_class_entry *c = instance_ce; c; c = c->parent) {
    if (c == ce) return 1;
    for (zend_uint i = 0; i < c->num_interfaces; ++i) {
      if (c->interfaces[i] == ce) return 1;
    }
  }
  return 0;
}

zval *zend_read_property(zend_class_entry *, zval *object, BX_CONST54 char *name, int name_length,
                         zend_bool TSRMLS_DC) {
  // The temporary member points at name without copying it, and the scope and silent arguments are
  // ignored; the read goes through the object's own handler.
  zval member;
  member.type = IS_STRING;
  member.value.str.val = const_cast<char *>(name);
  member.value.str.len = name_length;
  return object->value.obj.handlers->read_property(object, &member, 0
#if BX_PHP_MINOR >= 4
                                                   , nullptr
#endif
                                                   TSRMLS_CC);
}

void zend_update_property(zend_class_entry *, zval *object, BX_CONST54 char *name, int name_length,
                          zval *value TSRMLS_DC) {
  // With the standard handler the object takes its own reference to value, so the caller keeps its
  // reference.
  zval member;
  member.type = IS_STRING;
  member.value.str.val = const_cast<char *>(name);
  member.value.str.len = name_length;
  object->value.obj.handlers->write_property(object, &member, value
#if BX_PHP_MINOR >= 4
                                             , nullptr
#endif
                                             TSRMLS_CC);
}

// Mangled names: public "name", protected "\0*\0name", private "\0Class\0name".
namespace {
// A name not starting with NUL is public: it is returned whole with a null class and SUCCESS. For
// "\0*\0x" with len 4, memchr finds the second NUL at offset 2, so class_name is "*", prop_name
// "x" and prop_len 4 - 3 = 1. A name shorter than 3, with NUL second, or with no second NUL is
// returned whole with FAILURE.
int unmangle(const char *mangled, int len, const char **class_name, const char **prop_name, int *prop_len) {
  *class_name = nullptr;
  if (len < 1 || mangled[0] != '\0') {
    *prop_name = mangled;
    if (prop_len) *prop_len = len;
    return SUCCESS;
  }
  if (len < 3 || mangled[1] == '\0') {
    *prop_name = mangled;
    if (prop_len) *prop_len = len;
    return FAILURE;
  }
  const char *end = static_cast<const char *>(std::memchr(mangled + 1, '\0', static_cast<size_t>(len - 1)));
  if (!end) {
    *prop_name = mangled;
    if (prop_len) *prop_len = len;
    return FAILURE;
  }
  *class_name = mangled + 1;
  *prop_name = end + 1;
  if (prop_len) *prop_len = len - static_cast<int>(end + 1 - mangled);
  return SUCCESS;
}
}  // namespace

#if BX_PHP_MINOR == 3
// The 5.3 and 5.4 forms differ only in constness and do not report the property length.
int zend_unmangle_property_name(char *mangled, int len, char **class_name, char **prop_name) {
  return unmangle(mangled, len, const_cast<const char **>(class_name), const_cast<const char **>(prop_name), nullptr);
}
#elif BX_PHP_MINOR == 4
int zend_unmangle_property_name(const char *mangled, int len, const char **class_name, const char **prop_name) {
  return unmangle(mangled, len, class_name, prop_name, nullptr);
}
#else
// Variant that also returns the property name's length.
int zend_unmangle_property_name_ex(const char *mangled, int len, const char **class_name, const char **prop_name,
                                   int *prop_len) {
  return unmangle(mangled, len, class_name, prop_name, prop_len);
}
#endif

}  // extern "C"
