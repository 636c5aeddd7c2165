// zvals and PHP arrays.
#include <cstring>

#include "State.h"

namespace php5 {
namespace engine {
// Destructor given to every array table created in this file. Each element's data is a zval
// pointer, so pDest points at that pointer and the element gives up one reference through
// _zval_ptr_dtor.
extern "C" void bx_zval_ptr_dtor_wrapper(void *pDest) { _zval_ptr_dtor(static_cast<zval **>(pDest)); }
}  // namespace engine
}  // namespace php5

namespace {
// Starts with reference count 1, which the receiving array takes over. MAKE_STD_ZVAL leaves the
// type unset, so it is made null before anything reads it.
zval *newValue() {
  zval *z;
  MAKE_STD_ZVAL(z);
  ZVAL_NULL(z);
  return z;
}
}  // namespace

extern "C" {

// Releases only what a zval holds, never the zval itself. The array case destroys the table first,
// which drops each element through the table's destructor, and then frees the table's own memory.
void _zval_dtor_func(zval *z) {
  switch (z->type) {
    case IS_STRING:
    case IS_CONSTANT:
      _efree(z->value.str.val);
      break;
    case IS_ARRAY:
      if (z->value.ht) {
        zend_hash_destroy(z->value.ht);
        _efree(z->value.ht);
      }
      break;
    case IS_OBJECT: {
      TSRMLS_FETCH();
      if (z->value.obj.handlers && z->value.obj.handlers->del_ref) z->value.obj.handlers->del_ref(z TSRMLS_CC);
      break;
    }
    case IS_RESOURCE: {
      TSRMLS_FETCH();
      zend_rsrc_list_entry *le;
      // The resource's entry is deleted only when its own count falls to zero. For example, two
      // zvals sharing one id with an entry count of 2 leave it at 1 after the first dtor and
      // delete it after the second.
      if (zend_hash_index_find(&EG(regular_list), static_cast<zend_ulong>(z->value.lval),
                               reinterpret_cast<void **>(&le)) == SUCCESS &&
          --le->refcount <= 0) {
        zend_hash_index_del(&EG(regular_list), static_cast<zend_ulong>(z->value.lval));
      }
      break;
    }
    default:
      break;
  }
}

void _zval_ptr_dtor(zval **zval_ptr) {
  zval *z = *zval_ptr;
  // Null, long, double and bool hold nothing to release, so only types ordered after IS_BOOL go
  // through the dtor before the zval is freed.
  if (--z->refcount__gc == 0) {
    if (z->type > IS_BOOL) _zval_dtor_func(z);
    _efree(z);
  } else if (z->refcount__gc == 1) {
    z->is_ref__gc = 0;
  }
}

void _zval_copy_ctor_func(zval *z) {
  switch (z->type) {
    case IS_STRING:
    case IS_CONSTANT:
      // Duplicates by the stored length, so a string with embedded zero bytes is copied whole.
      z->value.str.val = _estrndup(z->value.str.val, static_cast<unsigned int>(z->value.str.len));
      break;
    case IS_ARRAY: {
      HashTable *src = z->value.ht;
      HashTable *dst = static_cast<HashTable *>(_emalloc(sizeof(HashTable)));
      // The copy is shallow: a new table of the source's size with the same element destructor.
      // Elements stay shared and each gains one reference, so freeing either array later drops
      // only its own reference. Walking pListHead keeps insertion order, string keys keep their
      // stored length, and integer keys reuse h.
      zend_hash_init(dst, src->nNumOfElements, nullptr, php5::engine::bx_zval_ptr_dtor_wrapper, 0);
      for (Bucket *p = src->pListHead; p; p = p->pListNext) {
        zval *v = *static_cast<zval **>(p->pData);
        v->refcount__gc++;
        if (p->nKeyLength) {
          _zend_hash_add_or_update(dst, p->arKey, p->nKeyLength, &v, sizeof(zval *), nullptr, HASH_UPDATE);
        } else {
          _zend_hash_index_update_or_next_insert(dst, p->h, &v, sizeof(zval *), nullptr, HASH_UPDATE);
        }
      }
      z->value.ht = dst;
      break;
    }
    case IS_OBJECT: {
      TSRMLS_FETCH();
      if (z->value.obj.handlers && z->value.obj.handlers->add_ref) z->value.obj.handlers->add_ref(z TSRMLS_CC);
      break;
    }
    case IS_RESOURCE: {
      TSRMLS_FETCH();
      zend_rsrc_list_entry *le;
      if (zend_hash_index_find(&EG(regular_list), static_cast<zend_ulong>(z->value.lval),
                               reinterpret_cast<void **>(&le)) == SUCCESS) {
        le->refcount++;
      }
      break;
    }
    default:
      break;
  }
}

int _array_init(zval *arg, zend_uint size) {
  HashTable *ht = static_cast<HashTable *>(_emalloc(sizeof(HashTable)));
  zend_hash_init(ht, size, nullptr, php5::engine::bx_zval_ptr_dtor_wrapper, 0);
  arg->value.ht = ht;
  arg->type = IS_ARRAY;
  return SUCCESS;
}

int add_next_index_zval(zval *arg, zval *value) {
  // The table stores the pointer itself, so the array takes over the caller's reference without
  // raising the count.
  return zend_hash_next_index_insert(arg->value.ht, &value, sizeof(zval *), nullptr);
}

int add_next_index_long(zval *arg, long n) {
  zval *v = newValue();
  ZVAL_LONG(v, n);
  return add_next_index_zval(arg, v);
}

int add_next_index_stringl(zval *arg, const char *str, zend_uint length, int duplicate) {
  zval *v = newValue();
  // With duplicate zero, the text pointer is stored as it is and the array's destructor later
  // frees it with _efree, so it has to come from engine memory.
  ZVAL_STRINGL(v, str, length, duplicate);
  return add_next_index_zval(arg, v);
}

int add_assoc_zval_ex(zval *arg, const char *key, zend_uint key_len, zval *value) {
  return zend_hash_update(arg->value.ht, key, key_len, &value, sizeof(zval *), nullptr);
}

int add_assoc_long_ex(zval *arg, const char *key, zend_uint key_len, long n) {
  zval *v = newValue();
  ZVAL_LONG(v, n);
  return add_assoc_zval_ex(arg, key, key_len, v);
}

int add_assoc_stringl_ex(zval *arg, const char *key, zend_uint key_len, char *str, zend_uint length, int duplicate) {
  zval *v = newValue();
  ZVAL_STRINGL(v, str, length, duplicate);
  return add_assoc_zval_ex(arg, key, key_len, v);
}

int add_index_zval(zval *arg, zend_ulong index, zval *value) {
  return zend_hash_index_update(arg->value.ht, index, &value, sizeof(zval *), nullptr);
}

}  // extern "C"
