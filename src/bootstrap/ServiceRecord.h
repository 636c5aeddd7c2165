#ifndef BX_BOOTSTRAP_SERVICERECORD_H
#define BX_BOOTSTRAP_SERVICERECORD_H

// What the loaded host-agent, web-server and relay services hand their launcher: a context and
// three functions on it. run answers the service's exit code (23 asks for a restart).
struct ServiceRecord {
    void* context;
    bool (*start)(void* context);
    int (*run)(void* context);
    void (*stop)(void* context);
};

#endif
