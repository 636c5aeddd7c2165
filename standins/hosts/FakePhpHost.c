/* A fake PHP host for the bootstrap library: it exports the engine's get_zend_version (its text
 * from the environment variable BX_FAKE_ZEND_VERSION; BX_FAKE_NO_VERSION leaves the symbol out)
 * and, thread-safe (BX_FAKE_TS), tsrm_startup. It loads the library as PHP loads an extension,
 * calls its get_module and prints what it got, one "key: value" line each:
 *
 *   module: <the entry's name>     api: <its API number>
 *   calls: <each call a fake agent build recorded>
 *   BX_PHP_BOOTSTRAP_VERSION: ...  BX_PHP_OPTIONS: ...
 *
 * Acting as an outer bootstrap, it first hands the library what these variables hold:
 * BX_FAKE_OUTER_VERSION ("a.b.c.d", setBootstrapped), BX_FAKE_OUTER_WAIT (microseconds,
 * setWaitConsumed), BX_FAKE_OUTER_AGENT_PATH (setBootstrapAgentPath).
 *
 *   bx_fakephp <library>
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

#ifndef BX_FAKE_NO_VERSION
FAKE_EXPORT const char* get_zend_version(void) {
    const char* text = getenv("BX_FAKE_ZEND_VERSION");
    return text != NULL ? text : "";
}
#endif

#ifdef BX_FAKE_TS
FAKE_EXPORT int tsrm_startup(int threads, int resources, int level, char* file) {
    (void)threads;
    (void)resources;
    (void)level;
    (void)file;
    return 1;
}
#endif

typedef void* GetModule(void);
typedef void SetBootstrapped(int major, int minor, int revision, int build);
typedef void SetWaitConsumed(long long microseconds);
typedef void SetBootstrapAgentPath(const char* path);

static void* symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    if (address == NULL) {
        fprintf(stderr, "no %s in the library\n", name);
        exit(1);
    }
    return address;
}

static void handOver(void* library) {
    const char* version = getenv("BX_FAKE_OUTER_VERSION");
    const char* wait = getenv("BX_FAKE_OUTER_WAIT");
    const char* path = getenv("BX_FAKE_OUTER_AGENT_PATH");
    if (version != NULL) {
        int major = 0, minor = 0, revision = 0, build = 0;
        SetBootstrapped* setBootstrapped;
        *(void**)(&setBootstrapped) = symbol(library, "setBootstrapped");
        sscanf(version, "%d.%d.%d.%d", &major, &minor, &revision, &build);
        setBootstrapped(major, minor, revision, build);
    }
    if (wait != NULL) {
        SetWaitConsumed* setWaitConsumed;
        *(void**)(&setWaitConsumed) = symbol(library, "setWaitConsumed");
        setWaitConsumed(atoll(wait));
    }
    if (path != NULL) {
        SetBootstrapAgentPath* setBootstrapAgentPath;
        *(void**)(&setBootstrapAgentPath) = symbol(library, "setBootstrapAgentPath");
        setBootstrapAgentPath(path);
    }
}
typedef const char* Calls(void);

static void printVariable(const char* name) {
    const char* value = getenv(name);
    printf("%s: %s\n", name, value != NULL ? value : "(unset)");
}

int main(int argc, char** argv) {
    void* library;
    GetModule* getModule;
    Calls* calls;
    const unsigned char* entry;
    const char* name;
    unsigned int api;
    if (argc < 2) {
        fprintf(stderr, "usage: %s <library>\n", argv[0]);
        return 2;
    }
    /* As PHP opens an extension (the sanitizers refuse RTLD_DEEPBIND). */
    library = dlopen(argv[1], RTLD_LAZY | RTLD_GLOBAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    handOver(library);
    *(void**)(&getModule) = symbol(library, "get_module");
    entry = (const unsigned char*)getModule();
    if (entry == NULL) {
        printf("module: (none)\n");
        return 1;
    }
    memcpy(&name, entry + 32, sizeof(name));
    memcpy(&api, entry + 4, sizeof(api));
    printf("module: %s\n", name != NULL ? name : "(null)");
    printf("api: %u\n", api);
    *(void**)(&calls) = dlsym(RTLD_DEFAULT, "bxfake_calls");
    if (calls != NULL) {
        const char* text = calls();
        const char* line = text;
        while (*line != '\0') {
            const char* end = strchr(line, '\n');
            int length = end != NULL ? (int)(end - line) : (int)strlen(line);
            printf("call: %.*s\n", length, line);
            line += length + (end != NULL ? 1 : 0);
        }
    }
    printVariable("BX_PHP_BOOTSTRAP_VERSION");
    printVariable("BX_PHP_OPTIONS");
    fflush(stdout);
    return 0;
}
