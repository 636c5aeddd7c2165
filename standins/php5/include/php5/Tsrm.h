// Basic engine types, build selection and the thread-context convention of the PHP 5 engine.
// Every build defines BX_PHP_API (the engine API number) and BX_PHP_ZTS (0 or 1); the layouts
// below follow the engine's public ABI on Linux x86-64 (LP64, gcc), release builds only.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

#ifndef BX_PHP_API
#error "BX_PHP_API must name the engine API number of this build"
#endif
#ifndef BX_PHP_ZTS
#error "BX_PHP_ZTS must be 0 or 1"
#endif

#define BX_PHP_API_53 20090626
#define BX_PHP_API_54 20100525
#define BX_PHP_API_55 20121212
#define BX_PHP_API_56 20131226

#if BX_PHP_API == BX_PHP_API_53
#define BX_PHP_MINOR 3
#define BX_PHP_API_TEXT "20090626"
#elif BX_PHP_API == BX_PHP_API_54
#define BX_PHP_MINOR 4
#define BX_PHP_API_TEXT "20100525"
#elif BX_PHP_API == BX_PHP_API_55
#define BX_PHP_MINOR 5
#define BX_PHP_API_TEXT "20121212"
#elif BX_PHP_API == BX_PHP_API_56
#define BX_PHP_MINOR 6
#define BX_PHP_API_TEXT "20131226"
#else
#error "unknown engine API number"
#endif

#define ZEND_MODULE_API_NO BX_PHP_API
#if BX_PHP_ZTS
#define ZTS 1
#define ZEND_MODULE_BUILD_ID "API" BX_PHP_API_TEXT ",TS"
#else
#define ZEND_MODULE_BUILD_ID "API" BX_PHP_API_TEXT ",NTS"
#endif

// Engine symbols keep default visibility whoever declares them: the stand-in engine exports
// them, the extension only refers to them.
#define BX_ZEND_API __attribute__((visibility("default")))

extern "C" {

typedef unsigned char zend_bool;
typedef unsigned char zend_uchar;
typedef unsigned short zend_ushort;
typedef unsigned int zend_uint;
typedef unsigned long zend_ulong;
typedef unsigned int zend_object_handle;
typedef long zend_intptr_t;
typedef unsigned long zend_uintptr_t;
typedef int ts_rsrc_id;

// Bail-out target: glibc has no sigsetjmp symbol, so the engine's configure test fails and the
// engine uses plain setjmp/longjmp on a 200-byte jmp_buf.
typedef jmp_buf JMP_BUF;

#define SUCCESS 0
#define FAILURE -1

// Thread context: in thread-safe builds every "+TS" engine function takes the thread's storage
// array as its last parameter.
#if BX_PHP_ZTS
#define TSRMLS_D void ***tsrm_ls
#define TSRMLS_DC , TSRMLS_D
#define TSRMLS_C tsrm_ls
#define TSRMLS_CC , TSRMLS_C
#define TSRMLS_FETCH() void ***tsrm_ls = (void ***)ts_resource_ex(0, NULL)
// The globals of resource id `id` for the thread whose storage is `ls`.
#define BX_TSRMG_BASE(ls, id) (((void **)(*(ls)))[(id)-1])
#define TSRMG(id, type, element) (((type)BX_TSRMG_BASE(tsrm_ls, id))->element)

typedef void (*ts_allocate_ctor)(void *, void ***);
typedef void (*ts_allocate_dtor)(void *, void ***);
BX_ZEND_API ts_rsrc_id ts_allocate_id(ts_rsrc_id *rsrc_id, size_t size, ts_allocate_ctor ctor,
                                      ts_allocate_dtor dtor);
BX_ZEND_API void *ts_resource_ex(ts_rsrc_id id, void *th_id);
BX_ZEND_API void ts_free_id(ts_rsrc_id id);
#define ts_resource(id) ts_resource_ex(id, NULL)
#else
#define TSRMLS_D void
#define TSRMLS_DC
#define TSRMLS_C
#define TSRMLS_CC
#define TSRMLS_FETCH()
#endif

}  // extern "C"

static_assert(sizeof(JMP_BUF) == 200, "the engine's bail-out buffer is glibc's 200-byte jmp_buf");
static_assert(sizeof(long) == 8 && sizeof(void *) == 8, "LP64 only");
