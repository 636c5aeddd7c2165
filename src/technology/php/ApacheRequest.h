#ifndef BX_TECHNOLOGY_PHP_APACHEREQUEST_H
#define BX_TECHNOLOGY_PHP_APACHEREQUEST_H

#include <apr_tables.h>

#include <cstdint>

// Apache's request record, read under the Apache handler: the handler's server context points at
// its own record whose second field is the request. The request's incoming header table sits at
// a position that differs between Apache 2.4 and 2.0/2.2 and with the width of the server's file
// offsets (the runtime variant: 4 or 8 bytes).
class ApacheRequest {
public:
    // The context the Apache handler keeps in the engine's server context.
    struct HandlerContext {
        int state;
        void* request;
    };

    // The record's fields up to the incoming header table, 2.0 and 2.2.
    template <typename Offset>
    struct Record22 {
        void* pool;
        void* connection;
        void* server;
        void* next;
        void* prev;
        void* main;
        char* theRequest;
        int assbackwards;
        int proxyreq;
        int headerOnly;
        char* protocol;
        int protoNum;
        const char* hostname;
        int64_t requestTime;
        const char* statusLine;
        int status;
        const char* method;
        int methodNumber;
        int64_t allowed;
        void* allowedXmethods;
        void* allowedMethods;
        Offset sentBodyct;
        Offset bytesSent;
        int64_t mtime;
        int chunked;
        const char* range;
        Offset clength;
        Offset remaining;
        Offset readLength;
        int readBody;
        int readChunked;
        unsigned expecting100;
        apr_table_t* headersIn;
    };

    // The same for 2.4, which moved several fields and added the kept body.
    template <typename Offset>
    struct Record24 {
        void* pool;
        void* connection;
        void* server;
        void* next;
        void* prev;
        void* main;
        char* theRequest;
        int assbackwards;
        int proxyreq;
        int headerOnly;
        int protoNum;
        char* protocol;
        const char* hostname;
        int64_t requestTime;
        const char* statusLine;
        int status;
        int methodNumber;
        const char* method;
        int64_t allowed;
        void* allowedXmethods;
        void* allowedMethods;
        Offset sentBodyct;
        Offset bytesSent;
        int64_t mtime;
        const char* range;
        Offset clength;
        int chunked;
        int readBody;
        int readChunked;
        unsigned expecting100;
        void* keptBody;
        apr_table_t* bodyTable;
        Offset remaining;
        Offset readLength;
        apr_table_t* headersIn;
    };

    // The request's incoming header table; null without a request or for a version or variant
    // whose layout is not known ('0', '2', '4'; 4 or 8).
    static apr_table_t* headersIn(const void* serverContext, int version, int variant);

    // The value of one incoming header; null when absent.
    static const char* header(const void* serverContext, int version, int variant, const char* name);
};

#endif
