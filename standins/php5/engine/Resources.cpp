// Resources, stream contexts, the session store and the SAPI's response headers.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "State.h"

namespace {

struct ListDestructors {
  rsrc_dtor_func_t list;
  rsrc_dtor_func_t persistent;
  const char *name;
  int module;
};

constexpr int kMaxTypes = 64;
ListDestructors g_types[kMaxTypes];
int g_typeCount = 0;
int g_streamContextType = 0;

void regularListDtor(void *pDest) {
  zend_rsrc_list_entry *le = static_cast<zend_rsrc_list_entry *>(pDest);
  int index = le->type - 1;
  if (index >= 0 && index < g_typeCount && g_types[index].list) {
    TSRMLS_FETCH();
    g_types[index].list(le TSRMLS_CC);
  }
}

void streamContextDtor(zend_rsrc_list_entry *rsrc TSRMLS_DC) {
  php_stream_context *ctx = static_cast<php_stream_context *>(rsrc->ptr);
  if (ctx->options) zval_ptr_dtor(&ctx->options);
  _efree(ctx);
}

void headerElementDtor(void *data) {
  sapi_header_struct *h = static_cast<sapi_header_struct *>(data);
  _efree(h->header);
}

void llistAppend(zend_llist *l, const void *data) {
  zend_llist_element *e = static_cast<zend_llist_element *>(_emalloc(sizeof(zend_llist_element) - 1 + l->size));
  std::memcpy(e->data, data, l->size);
  e->next = nullptr;
  e->prev = l->tail;
  if (l->tail) {
    l->tail->next = e;
  } else {
    l->head = e;
  }
  l->tail = e;
  l->count++;
}

void llistRemove(zend_llist *l, zend_llist_element *e) {
  if (e->prev) {
    e->prev->next = e->next;
  } else {
    l->head = e->next;
  }
  if (e->next) {
    e->next->prev = e->prev;
  } else {
    l->tail = e->prev;
  }
  if (l->dtor) l->dtor(e->data);
  _efree(e);
  l->count--;
}

size_t nameLength(const char *line, size_t len) {
  const char *colon = static_cast<const char *>(std::memchr(line, ':', len));
  return colon ? static_cast<size_t>(colon - line) : len;
}

void removeHeader(zend_llist *l, const char *line, size_t len) {
  size_t n = nameLength(line, len);
  zend_llist_element *e = l->head;
  while (e) {
    zend_llist_element *next = e->next;
    sapi_header_struct *h = reinterpret_cast<sapi_header_struct *>(e->data);
    if (nameLength(h->header, h->header_len) == n && strncasecmp(h->header, line, n) == 0) llistRemove(l, e);
    e = next;
  }
}

}  // namespace

namespace php5 {
namespace engine {

void resourcesStartup() {
  g_streamContextType = zend_register_list_destructors_ex(streamContextDtor, nullptr, "stream-context", 0);
}

void resourcesRequestStart(TSRMLS_D) {
  zend_hash_init(&EG(regular_list), 8, nullptr, regularListDtor, 0);
  EG(regular_list).nNextFreeElement = 1;  // resource ids start at 1
}

void resourcesRequestEnd(TSRMLS_D) {
  // Newest first, as the engine destroys them.
  while (EG(regular_list).pListTail) {
    Bucket *p = EG(regular_list).pListTail;
    zend_hash_index_del(&EG(regular_list), p->h);
  }
  zend_hash_destroy(&EG(regular_list));
  FG(default_context) = nullptr;
  PS(http_session_vars) = nullptr;
  PS(session_status) = PHP_SESSION_NONE;
}

void sapiRequestStart(TSRMLS_D) {
  zend_llist &l = SG(sapi_headers).headers;
  std::memset(&l, 0, sizeof l);
  l.size = sizeof(sapi_header_struct);
  l.dtor = headerElementDtor;
  SG(sapi_headers).http_response_code = 200;
  SG(headers_sent) = 0;
}

void sapiRequestEnd(TSRMLS_D) {
  zend_llist &l = SG(sapi_headers).headers;
  while (l.head) llistRemove(&l, l.head);
}

}  // namespace engine
}  // namespace php5

extern "C" {

int zend_register_list_destructors_ex(rsrc_dtor_func_t ld, rsrc_dtor_func_t pld, const char *type_name,
                                      int module_number) {
  if (g_typeCount == kMaxTypes) return FAILURE;
  g_types[g_typeCount] = ListDestructors{ld, pld, type_name, module_number};
  return ++g_typeCount;
}

#if BX_PHP_ZTS
void *zend_fetch_resource(zval **passed_id, void ***tsrm_ls, int default_id, const char *type_name,
                          int *found_resource_type, int num_resource_types, ...) {
#else
void *zend_fetch_resource(zval **passed_id, int default_id, const char *type_name, int *found_resource_type,
                          int num_resource_types, ...) {
#endif
  int id = default_id;
  if (default_id == -1) {
    if (!passed_id || !*passed_id || (*passed_id)->type != IS_RESOURCE) {
      zend_error(E_WARNING, "%s(): supplied argument is not a valid %s resource", get_active_function_name(TSRMLS_C),
                 type_name);
      return nullptr;
    }
    id = static_cast<int>((*passed_id)->value.lval);
  }
  int actual;
  void *ptr = _zend_list_find(id, &actual TSRMLS_CC);
  if (!ptr) {
    zend_error(E_WARNING, "%s(): %d is not a valid %s resource", get_active_function_name(TSRMLS_C), id, type_name);
    return nullptr;
  }
  va_list types;
  va_start(types, num_resource_types);
  for (int i = 0; i < num_resource_types; ++i) {
    if (va_arg(types, int) == actual) {
      va_end(types);
      if (found_resource_type) *found_resource_type = actual;
      return ptr;
    }
  }
  va_end(types);
  zend_error(E_WARNING, "%s(): supplied resource is not a valid %s resource", get_active_function_name(TSRMLS_C),
             type_name);
  return nullptr;
}

BX_CONST54 char *zend_rsrc_list_get_rsrc_type(int resource TSRMLS_DC) {
  zend_rsrc_list_entry *le;
  if (zend_hash_index_find(&EG(regular_list), static_cast<zend_ulong>(resource), reinterpret_cast<void **>(&le)) !=
      SUCCESS) {
    return nullptr;
  }
  int index = le->type - 1;
  return index >= 0 && index < g_typeCount ? const_cast<char *>(g_types[index].name) : nullptr;
}

#if BX_PHP_MINOR == 3
int zend_list_insert(void *ptr, int type) {
  TSRMLS_FETCH();
#else
int zend_list_insert(void *ptr, int type TSRMLS_DC) {
#endif
  zend_rsrc_list_entry le{ptr, type, 1};
  int id = static_cast<int>(EG(regular_list).nNextFreeElement);
  zend_hash_index_update(&EG(regular_list), static_cast<zend_ulong>(id), &le, sizeof le, nullptr);
  return id;
}

void *_zend_list_find(int id, int *type TSRMLS_DC) {
  zend_rsrc_list_entry *le;
  if (zend_hash_index_find(&EG(regular_list), static_cast<zend_ulong>(id), reinterpret_cast<void **>(&le)) == SUCCESS) {
    *type = le->type;
    return le->ptr;
  }
  *type = -1;
  return nullptr;
}

#if BX_PHP_MINOR == 3
int php_le_stream_context(void) { return g_streamContextType; }
php_stream_context *php_stream_context_alloc(void) {
#else
int php_le_stream_context(TSRMLS_D) { return g_streamContextType; }
php_stream_context *php_stream_context_alloc(TSRMLS_D) {
#endif
  php_stream_context *ctx = static_cast<php_stream_context *>(_ecalloc(1, sizeof(php_stream_context)));
  MAKE_STD_ZVAL(ctx->options);
  array_init(ctx->options);
#if BX_PHP_MINOR == 3
  ctx->rsrc_id = zend_list_insert(ctx, g_streamContextType);
#else
  ctx->rsrc_id = zend_list_insert(ctx, g_streamContextType TSRMLS_CC);
#endif
  return ctx;
}

int php_stream_context_get_option(php_stream_context *context, const char *wrappername, const char *optionname,
                                  zval ***optionvalue) {
  zval **wrapper;
  if (zend_hash_find(context->options->value.ht, wrappername, static_cast<zend_uint>(std::strlen(wrappername)) + 1,
                     reinterpret_cast<void **>(&wrapper)) != SUCCESS ||
      (*wrapper)->type != IS_ARRAY) {
    return FAILURE;
  }
  return zend_hash_find((*wrapper)->value.ht, optionname, static_cast<zend_uint>(std::strlen(optionname)) + 1,
                        reinterpret_cast<void **>(optionvalue));
}

int php_stream_context_set_option(php_stream_context *context, const char *wrappername, const char *optionname,
                                  zval *optionvalue) {
  zval *copy;
  MAKE_STD_ZVAL(copy);
  *copy = *optionvalue;
  INIT_PZVAL(copy);
  if (copy->type > IS_BOOL) _zval_copy_ctor_func(copy);
  zval **wrapper;
  zend_uint wlen = static_cast<zend_uint>(std::strlen(wrappername)) + 1;
  if (zend_hash_find(context->options->value.ht, wrappername, wlen, reinterpret_cast<void **>(&wrapper)) != SUCCESS) {
    zval *table;
    MAKE_STD_ZVAL(table);
    array_init(table);
    zend_hash_update(context->options->value.ht, wrappername, wlen, &table, sizeof(zval *),
                     reinterpret_cast<void **>(&wrapper));
  }
  return add_assoc_zval_ex(*wrapper, optionname, static_cast<zend_uint>(std::strlen(optionname)) + 1, copy);
}

int php_get_session_var(char *name, size_t namelen, zval ***state_var TSRMLS_DC) {
  zval *vars = PS(http_session_vars);
  if (!vars || vars->type != IS_ARRAY) return FAILURE;
  return zend_hash_find(vars->value.ht, name, static_cast<zend_uint>(namelen) + 1,
                        reinterpret_cast<void **>(state_var));
}

int sapi_header_op(sapi_header_op_enum op, void *arg TSRMLS_DC) {
  if (SG(headers_sent)) {
    zend_error(E_WARNING, "Cannot modify header information - headers already sent");
    return FAILURE;
  }
  zend_llist *l = &SG(sapi_headers).headers;
  switch (op) {
    case SAPI_HEADER_SET_STATUS:
      SG(sapi_headers).http_response_code = static_cast<int>(reinterpret_cast<zend_intptr_t>(arg));
      return SUCCESS;
    case SAPI_HEADER_DELETE_ALL:
      while (l->head) llistRemove(l, l->head);
      return SUCCESS;
    case SAPI_HEADER_DELETE: {
      sapi_header_line *line = static_cast<sapi_header_line *>(arg);
      removeHeader(l, line->line, line->line_len);
      return SUCCESS;
    }
    case SAPI_HEADER_REPLACE:
    case SAPI_HEADER_ADD: {
      sapi_header_line *line = static_cast<sapi_header_line *>(arg);
      if (line->line_len >= 5 && strncasecmp(line->line, "HTTP/", 5) == 0) {
        const char *space = static_cast<const char *>(std::memchr(line->line, ' ', line->line_len));
        if (space) SG(sapi_headers).http_response_code = std::atoi(space + 1);
        return SUCCESS;
      }
      if (op == SAPI_HEADER_REPLACE) removeHeader(l, line->line, line->line_len);
      sapi_header_struct h{_estrndup(line->line, line->line_len), line->line_len};
      llistAppend(l, &h);
      if (line->response_code > 0) SG(sapi_headers).http_response_code = static_cast<int>(line->response_code);
      return SUCCESS;
    }
  }
  return FAILURE;
}

}  // extern "C"
