#ifndef BX_BOOTSTRAP_SERVICERECORD_H
#define BX_BOOTSTRAP_SERVICERECORD_H

// What the loaded host-agent, web-server and relay services hand their launcher: a context and
// three functions on it. run answers the service's exit code (23 asks for a restart). The
// launcher calls stop from its SIGINT/SIGTERM handler while run may be running: stop must be
// async-signal-safe (set a lock-free atomic flag that run watches; no locks, no allocation,
// no logging).
struct ServiceRecord {
    void* context;
    bool (*start)(void* context);
    int (*run)(void* context);
    void (*stop)(void* context);
};

#endif
