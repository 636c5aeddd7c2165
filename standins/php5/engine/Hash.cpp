// The engine's hash table: chained buckets in a power-of-two table plus an insertion-ordered
// list, keyed by integer or by string (length including the NUL), with the apply counter that
// stops endless recursion through self-referencing tables.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "State.h"

namespace {

// Persistent tables take plain heap memory so they outlive a request; the others use the request
// heap, which memoryRequestEnd frees wholesale when a request ends.
void *halloc(bool persistent, size_t size) { return persistent ? std::malloc(size) : _emalloc(size); }
void hfree(bool persistent, void *p) {
  if (persistent) {
    std::free(p);
  } else {
    _efree(p);
  }
}

// Gives the string key's bytes under either Bucket layout: an array at the end of the bucket (the
// layout at 464) or a pointer to bytes stored after the bucket (470).
const char *keyOf(const Bucket *p) {
#if BX_PHP_MINOR == 3
  return p->arKey;
#else
  return p->arKey;
#endif
}

// Rebuilds every chain from the ordered list, pushing each bucket onto its chain head as
// linkBucket does. The ordered list itself is not touched, so iteration order survives a resize.
void rehash(HashTable *ht) {
  std::memset(ht->arBuckets, 0, ht->nTableSize * sizeof(Bucket *));
  for (Bucket *p = ht->pListHead; p; p = p->pListNext) {
    zend_uint n = static_cast<zend_uint>(p->h) & ht->nTableMask;
    p->pNext = ht->arBuckets[n];
    p->pLast = nullptr;
    if (p->pNext) p->pNext->pLast = p;
    ht->arBuckets[n] = p;
  }
}

// Doubles once the element count reaches the slot count, so there are never more elements than
// slots after an insert. For example, the 8th element in an 8-slot table gives 16 slots and mask
// 15. The new array is not zeroed, and the old one can be freed first, because rehash clears the
// array and relinks only from the ordered list.
void growIfFull(HashTable *ht) {
  if (ht->nNumOfElements < ht->nTableSize) return;
  zend_uint size = ht->nTableSize * 2;
  Bucket **t = static_cast<Bucket **>(halloc(ht->persistent, size * sizeof(Bucket *)));
  hfree(ht->persistent, ht->arBuckets);
  ht->arBuckets = t;
  ht->nTableSize = size;
  ht->nTableMask = size - 1;
  rehash(ht);
}

// Pointer-sized data, such as a zval pointer, is kept in the bucket's own pDataPtr slot, with
// pData pointing at that slot. Any other size gets its own copy.
void storeData(HashTable *ht, Bucket *p, void *pData, zend_uint nDataSize) {
  if (nDataSize == sizeof(void *)) {
    std::memcpy(&p->pDataPtr, pData, sizeof(void *));
    p->pData = &p->pDataPtr;
  } else {
    p->pData = halloc(ht->persistent, nDataSize);
    std::memcpy(p->pData, pData, nDataSize);
    p->pDataPtr = nullptr;
  }
}

// The destructor sees the old data before it is freed. Inline data has no separate block, so only
// an outside copy is released.
void replaceData(HashTable *ht, Bucket *p, void *pData, zend_uint nDataSize) {
  if (ht->pDestructor) ht->pDestructor(p->pData);
  if (p->pData != &p->pDataPtr) hfree(ht->persistent, p->pData);
  storeData(ht, p, pData, nDataSize);
}

// New buckets go to the front of their chain and the back of the ordered list. An unset internal
// pointer, as on a new table or after iteration ran off the end, moves to this bucket.
void linkBucket(HashTable *ht, Bucket *p) {
  zend_uint n = static_cast<zend_uint>(p->h) & ht->nTableMask;
  p->pNext = ht->arBuckets[n];
  p->pLast = nullptr;
  if (p->pNext) p->pNext->pLast = p;
  ht->arBuckets[n] = p;
  p->pListLast = ht->pListTail;
  p->pListNext = nullptr;
  ht->pListTail = p;
  if (p->pListLast) p->pListLast->pListNext = p;
  if (!ht->pListHead) ht->pListHead = p;
  if (!ht->pInternalPointer) ht->pInternalPointer = p;
  ht->nNumOfElements++;
}

// Before the destructor runs, the bucket leaves both its chain and the ordered list, and an
// internal pointer resting on it moves to its successor. In the non-inline layout the key shares
// the bucket's allocation, so freeing the bucket also frees the key.
void removeBucket(HashTable *ht, Bucket *p) {
  if (p->pLast) {
    p->pLast->pNext = p->pNext;
  } else {
    ht->arBuckets[p->h & ht->nTableMask] = p->pNext;
  }
  if (p->pNext) p->pNext->pLast = p->pLast;
  if (p->pListLast) {
    p->pListLast->pListNext = p->pListNext;
  } else {
    ht->pListHead = p->pListNext;
  }
  if (p->pListNext) {
    p->pListNext->pListLast = p->pListLast;
  } else {
    ht->pListTail = p->pListLast;
  }
  if (ht->pInternalPointer == p) ht->pInternalPointer = p->pListNext;
  ht->nNumOfElements--;
  if (ht->pDestructor) ht->pDestructor(p->pData);
  if (p->pData != &p->pDataPtr) hfree(ht->persistent, p->pData);
  hfree(ht->persistent, p);
}

// A table whose bucket array was released by zend_hash_destroy reports every key as missing.
Bucket *findKey(const HashTable *ht, const char *arKey, zend_uint nKeyLength, zend_ulong h) {
  if (!ht->arBuckets) return nullptr;
  for (Bucket *p = ht->arBuckets[h & ht->nTableMask]; p; p = p->pNext) {
    if (p->h == h && p->nKeyLength == nKeyLength && std::memcmp(keyOf(p), arKey, nKeyLength) == 0) return p;
  }
  return nullptr;
}

// Integer keys are the buckets with nKeyLength 0, so an integer key never matches a string key
// with the same hash.
Bucket *findIndex(const HashTable *ht, zend_ulong h) {
  if (!ht->arBuckets) return nullptr;
  for (Bucket *p = ht->arBuckets[h & ht->nTableMask]; p; p = p->pNext) {
    if (p->h == h && p->nKeyLength == 0) return p;
  }
  return nullptr;
}

}  // namespace

extern "C" {

// Hashes as multiply-by-33-and-add starting from 5381, adding each byte as a signed char, so bytes
// above 0x7f subtract. For "a" with its NUL (length 2): 5381*33+97 = 177670, then 177670*33+0 =
// 5863110.
zend_ulong zend_hash_func(const char *arKey, zend_uint nKeyLength) {
  zend_ulong hash = 5381;
  for (zend_uint i = 0; i < nKeyLength; ++i) {
    hash = hash * 33 + static_cast<zend_ulong>(static_cast<long>(static_cast<signed char>(arKey[i])));
  }
  return hash;
}

#if BX_PHP_MINOR <= 5
zend_ulong zend_get_hash_value(const char *arKey, zend_uint nKeyLength) { return zend_hash_func(arKey, nKeyLength); }
int _zend_hash_init(HashTable *ht, zend_uint nSize, hash_func_t, dtor_func_t pDestructor, zend_bool persistent)
#else
int _zend_hash_init(HashTable *ht, zend_uint nSize, dtor_func_t pDestructor, zend_bool persistent)
#endif
{
  // Uses the smallest power of two that is at least nSize, but never below 8 and never above
  // 0x80000000; nSize 20 gives 32 slots and mask 31.
  zend_uint size = 8;
  while (size < nSize && size < 0x80000000u) size <<= 1;
  std::memset(ht, 0, sizeof(*ht));
  ht->nTableSize = size;
  ht->nTableMask = size - 1;
  ht->pDestructor = pDestructor;
  ht->persistent = persistent;
  // Apply protection starts on, so zend_hash_apply counts nested walks of every new table.
  ht->bApplyProtection = 1;
  ht->arBuckets = static_cast<Bucket **>(halloc(persistent, size * sizeof(Bucket *)));
  std::memset(ht->arBuckets, 0, size * sizeof(Bucket *));
  return SUCCESS;
}

// On an existing key, HASH_ADD fails and leaves the old data alone; any other flag replaces the
// data in place, keeping the bucket's position in iteration order.
int _zend_hash_add_or_update(HashTable *ht, const char *arKey, zend_uint nKeyLength, void *pData,
                             zend_uint nDataSize, void **pDest, int flag) {
  if (nKeyLength == 0) return FAILURE;  // string keys always count their NUL
  zend_ulong h = zend_hash_func(arKey, nKeyLength);
  if (Bucket *p = findKey(ht, arKey, nKeyLength, h)) {
    if (flag & HASH_ADD) return FAILURE;
    replaceData(ht, p, pData, nDataSize);
    if (pDest) *pDest = p->pData;
    return SUCCESS;
  }
#if BX_PHP_MINOR == 3
  // The -1 assumes the Bucket struct already counts one byte of its trailing key array.
  Bucket *p = static_cast<Bucket *>(halloc(ht->persistent, sizeof(Bucket) + nKeyLength - 1));
  std::memcpy(p->arKey, arKey, nKeyLength);
#else
  // The key is copied into the same allocation, right after the Bucket.
  Bucket *p = static_cast<Bucket *>(halloc(ht->persistent, sizeof(Bucket) + nKeyLength));
  char *key = reinterpret_cast<char *>(p + 1);
  std::memcpy(key, arKey, nKeyLength);
  p->arKey = key;
#endif
  p->h = h;
  p->nKeyLength = nKeyLength;
  storeData(ht, p, pData, nDataSize);
  linkBucket(ht, p);
  if (pDest) *pDest = p->pData;
  growIfFull(ht);
  return SUCCESS;
}

int _zend_hash_index_update_or_next_insert(HashTable *ht, zend_ulong h, void *pData, zend_uint nDataSize,
                                           void **pDest, int flag) {
  // Appending uses nNextFreeElement as the key, and an existing bucket there makes the append fail
  // rather than overwrite.
  if (flag & HASH_NEXT_INSERT) h = ht->nNextFreeElement;
  if (Bucket *p = findIndex(ht, h)) {
    if (flag & (HASH_NEXT_INSERT | HASH_ADD)) return FAILURE;
    replaceData(ht, p, pData, nDataSize);
    if (pDest) *pDest = p->pData;
    return SUCCESS;
  }
#if BX_PHP_MINOR == 3
  Bucket *p = static_cast<Bucket *>(halloc(ht->persistent, sizeof(Bucket)));
#else
  Bucket *p = static_cast<Bucket *>(halloc(ht->persistent, sizeof(Bucket)));
  p->arKey = nullptr;
#endif
  p->h = h;
  p->nKeyLength = 0;
  storeData(ht, p, pData, nDataSize);
  linkBucket(ht, p);
  // Keys are compared as signed longs, so a negative index does not move the counter. On an empty
  // table, index -5 leaves it at 0, while index 7 sets it to 8. The counter is capped at LONG_MAX.
  if (static_cast<long>(h) >= static_cast<long>(ht->nNextFreeElement)) {
    ht->nNextFreeElement = static_cast<long>(h) < LONG_MAX ? h + 1 : LONG_MAX;
  }
  if (pDest) *pDest = p->pData;
  growIfFull(ht);
  return SUCCESS;
}

int zend_hash_find(const HashTable *ht, const char *arKey, zend_uint nKeyLength, void **pData) {
  Bucket *p = findKey(ht, arKey, nKeyLength, zend_hash_func(arKey, nKeyLength));
  if (!p) return FAILURE;
  *pData = p->pData;
  return SUCCESS;
}

// The caller supplies the hash. A key length of 0 means h is an integer key.
int zend_hash_quick_find(const HashTable *ht, const char *arKey, zend_uint nKeyLength, zend_ulong h, void **pData) {
  if (nKeyLength == 0) return zend_hash_index_find(ht, h, pData);
  Bucket *p = findKey(ht, arKey, nKeyLength, h);
  if (!p) return FAILURE;
  *pData = p->pData;
  return SUCCESS;
}

int zend_hash_index_find(const HashTable *ht, zend_ulong h, void **pData) {
  Bucket *p = findIndex(ht, h);
  if (!p) return FAILURE;
  *pData = p->pData;
  return SUCCESS;
}

int zend_hash_exists(const HashTable *ht, const char *arKey, zend_uint nKeyLength) {
  return findKey(ht, arKey, nKeyLength, zend_hash_func(arKey, nKeyLength)) != nullptr;
}

int zend_hash_num_elements(const HashTable *ht) { return static_cast<int>(ht->nNumOfElements); }

// HASH_DEL_KEY hashes arKey; any other flag deletes integer key h.
int zend_hash_del_key_or_index(HashTable *ht, const char *arKey, zend_uint nKeyLength, zend_ulong h, int flag) {
  Bucket *p = flag == HASH_DEL_KEY ? findKey(ht, arKey, nKeyLength, zend_hash_func(arKey, nKeyLength))
                                   : findIndex(ht, h);
  if (!p) return FAILURE;
  removeBucket(ht, p);
  return SUCCESS;
}

// Emptying from the head sends every element through the destructor and keeps the slot count;
// appends then start again at 0.
void zend_hash_clean(HashTable *ht) {
  while (ht->pListHead) removeBucket(ht, ht->pListHead);
  ht->nNextFreeElement = 0;
}

// A second call is harmless because the bucket array pointer is cleared. Afterwards, lookups find
// nothing.
void zend_hash_destroy(HashTable *ht) {
  if (!ht->arBuckets) return;
  zend_hash_clean(ht);
  hfree(ht->persistent, ht->arBuckets);
  ht->arBuckets = nullptr;
}

void zend_hash_internal_pointer_reset_ex(HashTable *ht, HashPosition *pos) {
  if (pos) {
    *pos = ht->pListHead;
  } else {
    ht->pInternalPointer = ht->pListHead;
  }
}

int zend_hash_get_current_key_ex(const HashTable *ht, char **str_index, zend_uint *str_length, zend_ulong *num_index,
                                 zend_bool duplicate, HashPosition *pos) {
  Bucket *p = pos ? *pos : ht->pInternalPointer;
  if (!p) return HASH_KEY_NON_EXISTANT;
  // The duplicated copy has length nKeyLength-1 plus its own NUL, while str_length reports the
  // stored length including the NUL.
  if (p->nKeyLength) {
    *str_index = duplicate ? _estrndup(keyOf(p), p->nKeyLength - 1) : const_cast<char *>(keyOf(p));
    if (str_length) *str_length = p->nKeyLength;
    return HASH_KEY_IS_STRING;
  }
  *num_index = p->h;
  return HASH_KEY_IS_LONG;
}

int zend_hash_get_current_key_type_ex(HashTable *ht, HashPosition *pos) {
  Bucket *p = pos ? *pos : ht->pInternalPointer;
  if (!p) return HASH_KEY_NON_EXISTANT;
  return p->nKeyLength ? HASH_KEY_IS_STRING : HASH_KEY_IS_LONG;
}

int zend_hash_get_current_data_ex(HashTable *ht, void **pData, HashPosition *pos) {
  Bucket *p = pos ? *pos : ht->pInternalPointer;
  if (!p) return FAILURE;
  *pData = p->pData;
  return SUCCESS;
}

// Fails only when the position is already past the end; moving from the last element leaves it
// null.
int zend_hash_move_forward_ex(HashTable *ht, HashPosition *pos) {
  Bucket **cur = pos ? pos : &ht->pInternalPointer;
  if (!*cur) return FAILURE;
  *cur = (*cur)->pListNext;
  return SUCCESS;
}

// Walks the table; a table entered a fourth time through its own elements is a fatal error.
void zend_hash_apply(HashTable *ht, apply_func_t apply_func TSRMLS_DC) {
  // Up to three nested walks of the same table are allowed; the fourth raises the error and skips
  // the walk.
  if (ht->bApplyProtection) {
    if (ht->nApplyCount++ >= 3) {
      zend_error(E_ERROR, "Nesting level too deep - recursive dependency?");
      return;
    }
  }
  Bucket *p = ht->pListHead;
  while (p) {
    int result = apply_func(p->pData TSRMLS_CC);
    // The successor is read after the callback but before any removal, so removing the current
    // bucket does not lose the walk's place.
    Bucket *next = p->pListNext;
    if (result & ZEND_HASH_APPLY_REMOVE) removeBucket(ht, p);
    p = next;
    if (result & ZEND_HASH_APPLY_STOP) break;
  }
  if (ht->bApplyProtection) ht->nApplyCount--;
}

}  // extern "C"
