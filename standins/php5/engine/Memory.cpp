// Request heap: every block is listed so request end frees what a request leaked and the memory
// limit can stop a runaway request the way the engine does (a fatal error).
#include <cstdlib>
#include <cstring>

#include "State.h"

namespace php5 {
namespace engine {

namespace {
// Every live block header carries this mark, and _efree rejects pointers whose header lacks it. It
// is cleared just before a block is released.
constexpr int kMagic = 0x5a3e11ec;
// Callers get the address just past the Block header.
Block *header(void *p) { return reinterpret_cast<Block *>(static_cast<char *>(p) - sizeof(Block)); }

// t.blocks is a list head, not a real block, so every real block has a non-null prev. used and
// peak grow with each link.
void link(Block *b) {
  ThreadState &t = thread();
  b->prev = &t.blocks;
  b->next = t.blocks.next;
  if (t.blocks.next) t.blocks.next->prev = b;
  t.blocks.next = b;
  t.used += b->size;
  if (t.used > t.peak) t.peak = t.used;
}

void unlink(Block *b) {
  ThreadState &t = thread();
  b->prev->next = b->next;
  if (b->next) b->next->prev = b->prev;
  t.used -= b->size;
}

void *allocate(size_t size) {
  ThreadState &t = thread();
  long limit = 0;
  if (t.inRequest) {  // the globals exist only between start-up and shutdown
    TSRMLS_FETCH();
    limit = PG(memory_limit);
  }
  // The size being asked for counts too: with a 1000-byte limit and 900 bytes in use, a 200-byte
  // request raises the fatal error.
  if (t.inRequest && limit > 0 && t.used + size > static_cast<size_t>(limit)) {
    zend_error(E_ERROR, "Allowed memory size of %ld bytes exhausted (tried to allocate %zu bytes)", limit, size);
  }
  Block *b = static_cast<Block *>(std::malloc(sizeof(Block) + size));
  if (!b) {
    zend_error(E_ERROR, "Out of memory (allocated %zu) (tried to allocate %zu bytes)", t.used, size);
  }
  b->size = size;
  // Blocks allocated outside a request are marked so that request end leaves them alone.
  b->inRequest = t.inRequest ? 1 : 0;
  b->magic = kMagic;
  link(b);
  return b + 1;
}
}  // namespace

void memoryRequestStart() {
  ThreadState &t = thread();
  t.inRequest = true;
  t.leaked = 0;
}

// Frees only blocks allocated during the request, and records how many there were as the leak
// count.
long memoryRequestEnd() {
  ThreadState &t = thread();
  long count = 0;
  Block *b = t.blocks.next;
  while (b) {
    Block *next = b->next;
    if (b->inRequest) {
      unlink(b);
      b->magic = 0;
      std::free(b);
      ++count;
    }
    b = next;
  }
  t.inRequest = false;
  t.leaked = count;
  return count;
}

}  // namespace engine
}  // namespace php5

using php5::engine::header;

extern "C" {

void *_emalloc(size_t size) { return php5::engine::allocate(size); }

void _efree(void *ptr) {
  if (!ptr) return;
  php5::engine::Block *b = header(ptr);
  if (b->magic != php5::engine::kMagic) {
    zend_error(E_CORE_ERROR, "efree of a block the request heap does not own");
    return;
  }
  php5::engine::unlink(b);
  b->magic = 0;
  std::free(b);
}

void *_ecalloc(size_t nmemb, size_t size) {
  // Rejects products above half of SIZE_MAX.
  if (size && nmemb > static_cast<size_t>(-1) / 2 / size) {
    zend_error(E_ERROR, "Possible integer overflow in memory allocation (%zu * %zu)", nmemb, size);
  }
  void *p = _emalloc(nmemb * size);
  std::memset(p, 0, nmemb * size);
  return p;
}

// Always moves the data: a new block gets the smaller of the two sizes, then the old block is
// freed.
void *_erealloc(void *ptr, size_t size, int) {
  if (!ptr) return _emalloc(size);
  php5::engine::Block *old = header(ptr);
  void *p = _emalloc(size);
  std::memcpy(p, ptr, old->size < size ? old->size : size);
  _efree(ptr);
  return p;
}

void *_safe_emalloc(size_t nmemb, size_t size, size_t offset) {
  // Keeps nmemb*size+offset at or below half of SIZE_MAX.
  if (size && nmemb > (static_cast<size_t>(-1) / 2 - offset) / size) {
    zend_error(E_ERROR, "Possible integer overflow in memory allocation (%zu * %zu + %zu)", nmemb, size, offset);
  }
  return _emalloc(nmemb * size + offset);
}

char *_estrdup(const char *s) { return _estrndup(s, static_cast<unsigned int>(std::strlen(s))); }

char *_estrndup(const char *s, unsigned int length) {
  char *p = static_cast<char *>(_emalloc(length + 1));
  std::memcpy(p, s, length);
  p[length] = '\0';
  return p;
}

// Uses plain heap memory outside the request heap, so it is not counted against the limit, and
// returns null when the allocation fails.
char *zend_strndup(const char *s, unsigned int length) {
  char *p = static_cast<char *>(std::malloc(length + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, length);
  p[length] = '\0';
  return p;
}

size_t zend_memory_usage(int TSRMLS_DC) { return php5::engine::thread().used; }
// Nothing here resets the peak, so it spans every request on the thread.
size_t zend_memory_peak_usage(int TSRMLS_DC) { return php5::engine::thread().peak; }

}  // extern "C"
