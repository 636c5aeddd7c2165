/*
 * Builds a per-request Apache server context inside one APR pool. The pool holds the handler
 * record, whose second field points at a request record laid out like Apache's 2.0/2.2 or 2.4 one.
 * That record is filled with the method and with headers_in and headers_out tables, and headers_in
 * gets the request's incoming headers. apacheContextStart creates the pool and both records,
 * initialising APR once per process before the first pool. apacheContextEnd destroys the pool,
 * which frees all of it in one call.
 */
#include "ApacheContext.h"

#include <apr_general.h>
#include <apr_pools.h>
#include <apr_strings.h>
#include <apr_tables.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace php5 {
namespace engine {

namespace {

// httpd.h's request_rec up to headers_in, 2.0 and 2.2.
struct RequestRec22 {
  void *pool, *connection, *server, *next, *prev, *main;
  char *the_request;
  int assbackwards, proxyreq, header_only;
  char *protocol;
  int proto_num;
  const char *hostname;
  int64_t request_time;
  const char *status_line;
  int status;
  const char *method;
  int method_number;
  int64_t allowed;
  void *allowed_xmethods, *allowed_methods;
  int64_t sent_bodyct, bytes_sent, mtime;
  int chunked;
  const char *range;
  int64_t clength, remaining, read_length;
  int read_body, read_chunked;
  unsigned expecting_100;
  apr_table_t *headers_in;
  apr_table_t *headers_out;
};
// The assert pins headers_in at the offset this layout needs on this build, so adding, removing or
// reordering a field above it stops compilation instead of misplacing the table.
static_assert(offsetof(RequestRec22, headers_in) == 240, "2.2 layout");

// The same for 2.4.
struct RequestRec24 {
  void *pool, *connection, *server, *next, *prev, *main;
  char *the_request;
  int assbackwards, proxyreq, header_only, proto_num;
  char *protocol;
  const char *hostname;
  int64_t request_time;
  const char *status_line;
  int status, method_number;
  const char *method;
  int64_t allowed;
  void *allowed_xmethods, *allowed_methods;
  int64_t sent_bodyct, bytes_sent, mtime;
  const char *range;
  int64_t clength;
  int chunked, read_body, read_chunked;
  unsigned expecting_100;
  void *kept_body;
  apr_table_t *body_table;
  int64_t remaining, read_length;
  apr_table_t *headers_in;
  apr_table_t *headers_out;
};
static_assert(offsetof(RequestRec24, headers_in) == 232, "2.4 layout");

// The Apache handler's own record (php_struct), whose second field is the request.
struct HandlerRecord {
  int state;
  // Must stay the second field; it points at a RequestRec22 or RequestRec24 in the same pool.
  void *r;
  void *brigade;
  apr_pool_t *pool;  // ours: where the records live
};

template <typename Rec>
void *make(apr_pool_t *pool, const RequestInfo &info) {
  // apr_pcalloc zeroes the record, so every field not set below reads as null or zero.
  Rec *r = static_cast<Rec *>(apr_pcalloc(pool, sizeof(Rec)));
  r->pool = pool;
  r->method = apr_pstrdup(pool, info.method.c_str());
  r->headers_in = apr_table_make(pool, 8);
  r->headers_out = apr_table_make(pool, 8);
  // apr_table_set replaces an existing entry, so a repeated header name keeps only its last value.
  for (const auto &h : info.headersIn) apr_table_set(r->headers_in, h.first.c_str(), h.second.c_str());
  return r;
}

}  // namespace

void *apacheContextStart(const RequestInfo &info) {
  // Only layouts 22 and 24 are built; any other value, including 0, gives null, and
  // apacheContextEnd accepts that null.
  if (info.apacheLayout != 22 && info.apacheLayout != 24) return nullptr;
  static std::once_flag once;
  std::call_once(once, [] { apr_initialize(); });
  apr_pool_t *pool = nullptr;
  // A root pool with no parent, so destroying it in apacheContextEnd is the only release; if
  // creation fails no context is made.
  if (apr_pool_create(&pool, nullptr) != APR_SUCCESS) return nullptr;
  HandlerRecord *ctx = static_cast<HandlerRecord *>(apr_pcalloc(pool, sizeof(HandlerRecord)));
  ctx->pool = pool;
  ctx->r = info.apacheLayout == 24 ? make<RequestRec24>(pool, info) : make<RequestRec22>(pool, info);
  return ctx;
}

void apacheContextEnd(void *context) {
  // The handler record lives in the pool it names, so this frees the record, the request record
  // and its tables together; the context must not be used afterwards.
  if (context != nullptr) apr_pool_destroy(static_cast<HandlerRecord *>(context)->pool);
}

}  // namespace engine
}  // namespace php5
