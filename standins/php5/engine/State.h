// The stand-in engine's own per-thread and process state, shared by its service files.
// Compiled per build variant against the engine declarations.
#pragma once

#include "php5/Api.h"

namespace php5 {
namespace engine {

// Header in front of every request-heap block; blocks form a list so request end can find leaks.
struct Block {
  Block *prev;
  Block *next;
  size_t size;
  int inRequest;
  int magic;
};

struct ThreadState {
  Block blocks{nullptr, nullptr, 0, 0, 0};  // list head
  size_t used = 0;
  size_t peak = 0;
  bool inRequest = false;
  long leaked = 0;         // blocks freed by the last request end
  void **storage = nullptr;  // thread-safe builds: the resource array tsrm_ls points at
};

ThreadState &thread();

// Request-heap bookkeeping used by the request lifecycle.
void memoryRequestStart();
long memoryRequestEnd();  // frees what the request left behind, returns the count

void hashStartup();
void errorsSetDefault();
void objectsRequestStart(TSRMLS_D);
void objectsRequestEnd(TSRMLS_D);
void resourcesRequestStart(TSRMLS_D);
void resourcesRequestEnd(TSRMLS_D);
void classesStartup(TSRMLS_D);
void classesShutdown(TSRMLS_D);
void iniShutdown(TSRMLS_D);
void iniRequestEnd(TSRMLS_D);
void executorStartup(TSRMLS_D);
void executorShutdown(TSRMLS_D);
void executorRequestStart(TSRMLS_D);
void executorRequestEnd(TSRMLS_D);
void sapiRequestStart(TSRMLS_D);
void sapiRequestEnd(TSRMLS_D);
void globalsConstruct(TSRMLS_D);

extern "C" int bx_register_functions(HashTable *table, const zend_function_entry *functions,
                                     zend_class_entry *scope, zend_module_entry *module);

// The zval element destructor of PHP arrays.
extern "C" void bx_zval_ptr_dtor_wrapper(void *pDest);

}  // namespace engine
}  // namespace php5
