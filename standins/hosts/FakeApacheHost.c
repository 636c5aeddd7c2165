/* A fake Apache httpd for the bootstrap library: it exports the server's revision and version
 * functions and its own apr_off_t_toa, answering from the environment, loads the library as
 * the server loads a module, checks the record it finds, runs its registration twice and then
 * its directive handler, and prints what it saw:
 *
 *   BX_FAKE_APACHE_REVISION  "2.4.57" (unset: 0.0.0, which names no version)
 *   BX_FAKE_APACHE_VERSION   the version text (unset: none)
 *   BX_FAKE_APACHE_LO        set: the server's file offsets are 32 bits ("1" for 2^32 + 1)
 *   BX_FAKE_APACHE_PASSES    registration passes (default 2)
 *   BX_FAKE_APACHE_NODE      the value of the first directive, called after the passes
 *   BX_FAKE_APACHE_NODE_FIRST  set: the directive comes before the passes
 *   BX_FAKE_APACHE_EXIT_CALL   set: a clean-up of the server's, run after the library's own
 *                              at exit, calls the directive handler once more
 *
 *   bx_fakeapache <library>
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "FakeHostOutput.h"

#define FAKE_EXPORT __attribute__((visibility("default")))

struct Revision {
    int major;
    int minor;
    int patch;
    const char* add;
};

FAKE_EXPORT void ap_get_server_revision(struct Revision* revision) {
    const char* text = getenv("BX_FAKE_APACHE_REVISION");
    revision->major = 0;
    revision->minor = 0;
    revision->patch = 0;
    revision->add = "fake";
    if (text != NULL) {
        sscanf(text, "%d.%d.%d", &revision->major, &revision->minor, &revision->patch);
    }
}

FAKE_EXPORT const char* ap_get_server_version(void) { return getenv("BX_FAKE_APACHE_VERSION"); }

FAKE_EXPORT char* apr_off_t_toa(void* pool, long long number) {
    static char text[32];
    (void)pool;
    if (getenv("BX_FAKE_APACHE_LO") != NULL) {
        number = (long long)(unsigned int)number;
    }
    snprintf(text, sizeof(text), "%lld", number);
    return text;
}

struct Command {
    const char* name;
    const char* (*handler)(void* parameters, void* config, const char* value);
    void* cmdData;
    int reqOverride;
    int argsHow;
    const char* errmsg;
};

struct Module {
    int version;
    int minorVersion;
    int moduleIndex;
    const char* name;
    void* dynamicLoadHandle;
    void* next;
    unsigned long magic;
    void* functions[5];
    const struct Command* cmds;
    void (*registerHooks)(void* pool);
};

static const char* (*exitHandler)(void*, void*, const char*) = NULL;

static void callAtExit(void) {
    if (exitHandler != NULL) {
        exitHandler(NULL, NULL, "at-exit");
        printf("exit call: done\n");
        fflush(stdout);
    }
}

static void directive(const struct Module* module, const char* value) {
    const char* answer;
    if (module->cmds == NULL || module->cmds[0].handler == NULL) {
        printf("directive: none\n");
        return;
    }
    answer = module->cmds[0].handler(NULL, NULL, value);
    printf("directive: %s\n", answer != NULL ? answer : "accepted");
}

int main(int argc, char** argv) {
    static char pool[64];
    void* library;
    struct Module* module;
    const char* node = getenv("BX_FAKE_APACHE_NODE");
    const char* passesText = getenv("BX_FAKE_APACHE_PASSES");
    int passes = passesText != NULL ? atoi(passesText) : 2;
    int i;
    if (argc < 2) {
        fprintf(stderr, "usage: %s <library>\n", argv[0]);
        return 2;
    }
    if (getenv("BX_FAKE_APACHE_EXIT_CALL") != NULL) {
        /* Registered first, so it runs after the library's own clean-up. */
        atexit(&callAtExit);
    }
    /* As the server loads a module. */
    library = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    module = (struct Module*)dlsym(library, "bxagent_module");
    if (module == NULL) {
        fprintf(stderr, "no bxagent_module\n");
        return 1;
    }
    printf("version: %d\n", module->version);
    printf("minor: %d\n", module->minorVersion);
    printf("index: %d\n", module->moduleIndex);
    printf("magic: %lx\n", module->magic);
    printf("name: %s\n", module->name != NULL ? module->name : "(null)");
    printf("hooks: %s\n", module->registerHooks != NULL ? "set" : "null");
    if (module->magic == 0) {
        /* The server refuses a record without its magic. */
        fflush(stdout);
        return 0;
    }
    if (module->cmds != NULL) {
        printf("command: %s %d %x %s\n", module->cmds[0].name, module->cmds[0].argsHow, module->cmds[0].reqOverride,
               module->cmds[0].errmsg);
    }
    if (node != NULL && getenv("BX_FAKE_APACHE_NODE_FIRST") != NULL) {
        directive(module, node);
    }
    for (i = 0; i < passes; ++i) {
        if (module->registerHooks != NULL) {
            module->registerHooks(pool);
        }
        printf("pass: %d\n", i + 1);
        printVariable("BX_ISBOOTSTRAPPED");
    }
    if (module->cmds != NULL) {
        printf("command after: %s %d %x %s data=%s\n", module->cmds[0].name, module->cmds[0].argsHow,
               module->cmds[0].reqOverride, module->cmds[0].errmsg, module->cmds[0].cmdData != NULL ? "set" : "null");
    } else {
        printf("command after: none\n");
    }
    if (node != NULL && getenv("BX_FAKE_APACHE_NODE_FIRST") == NULL) {
        directive(module, node);
    }
    if (module->cmds != NULL && getenv("BX_FAKE_APACHE_EXIT_CALL") != NULL) {
        exitHandler = module->cmds[0].handler;
        /* Looking the fake's record up from here would pin it in the process for good. */
        fflush(stdout);
        return 0;
    }
    printCalls();
    printVariable("BX_APACHE_NODE_NAME");
    fflush(stdout);
    return 0;
}
