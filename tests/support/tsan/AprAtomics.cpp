// The ThreadSanitizer build only: APR's 32-bit atomics with the same sequentially consistent
// semantics as the library's own, but compiled here, where the sanitizer sees them. The system's
// APR is not instrumented, so the ordering its atomics give (the flag locks, the shared log
// counters) would be invisible and every section they guard would be reported as a race.
#include <apr_atomic.h>

#define BX_TSAN_APR_ATOMIC extern "C" __attribute__((visibility("default")))

BX_TSAN_APR_ATOMIC apr_uint32_t apr_atomic_read32(volatile apr_uint32_t* mem) {
    return __atomic_load_n(mem, __ATOMIC_SEQ_CST);
}

BX_TSAN_APR_ATOMIC void apr_atomic_set32(volatile apr_uint32_t* mem, apr_uint32_t val) {
    __atomic_store_n(mem, val, __ATOMIC_SEQ_CST);
}

BX_TSAN_APR_ATOMIC apr_uint32_t apr_atomic_add32(volatile apr_uint32_t* mem, apr_uint32_t val) {
    return __atomic_fetch_add(mem, val, __ATOMIC_SEQ_CST);
}

BX_TSAN_APR_ATOMIC void apr_atomic_sub32(volatile apr_uint32_t* mem, apr_uint32_t val) {
    __atomic_fetch_sub(mem, val, __ATOMIC_SEQ_CST);
}

BX_TSAN_APR_ATOMIC apr_uint32_t apr_atomic_inc32(volatile apr_uint32_t* mem) {
    return __atomic_fetch_add(mem, 1, __ATOMIC_SEQ_CST);
}

BX_TSAN_APR_ATOMIC int apr_atomic_dec32(volatile apr_uint32_t* mem) {
    return __atomic_sub_fetch(mem, 1, __ATOMIC_SEQ_CST) != 0;
}

BX_TSAN_APR_ATOMIC apr_uint32_t apr_atomic_cas32(volatile apr_uint32_t* mem, apr_uint32_t with,
                                                 apr_uint32_t cmp) {
    __atomic_compare_exchange_n(mem, &cmp, with, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return cmp;  // the value found: cmp itself when the exchange took place
}

BX_TSAN_APR_ATOMIC apr_uint32_t apr_atomic_xchg32(volatile apr_uint32_t* mem, apr_uint32_t val) {
    return __atomic_exchange_n(mem, val, __ATOMIC_SEQ_CST);
}
