/* A fake caller of the bootstrap library's other entries: a JVM, the SDK, the message broker
 * and the service launchers. It loads the library and runs the operations of its command line
 * in order, printing each answer as "<entry>: <answer>":
 *
 *   load <options> | attach <options> | jvmpi <options>   (options "-" pass null)
 *   unload
 *   host <item,item,...>   the launcher's command line after its program name "bxhostagent"
 *   hostrelease
 *   ws | wsrelease
 *   adk <value> <option,option,...|->   adkping (calls into every handle got so far)
 *   adkreinit | adkrelease
 *   bip | bipterm
 *
 * Arguments before "--" are left alone (a test names the process like a JVM with them):
 *
 *   bx_fakecaller [ignored ... --] <library> <operation>...
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "FakeHostOutput.h"

/* Each typedef is the signature the host assumes for one library entry; the address `symbol`
   returns is stored into a pointer of this type and called directly. */
typedef int OnLoad(void* vm, char* options, void* reserved);
typedef void OnUnload(void* vm);
typedef void* GetService(int argc, char** argv);
typedef void ReleaseVoid(void* service);
typedef int ReleaseInt(void* service);
typedef void* GetADK(int value, int count, const char** options);
typedef void Plain(void);

/* The host treats the pointer returned by `getADK` as this layout and reads only `ping`, which
   `adkping` calls. */
struct AdkHandle {
    int (*ping)(void);
    int value;
};

/* Set once by `main`'s `dlopen`; every `symbol` lookup searches this handle. */
static void* library;

/* A missing entry ends the process with status 1, so callers never check the returned address for
   NULL. */
static void* symbol(const char* name) {
    void* address = dlsym(library, name);
    if (address == NULL) {
        fprintf(stderr, "no %s in the library\n", name);
        exit(1);
    }
    return address;
}

/* Splits a comma-separated list into argv (after first when given); answers the count. */
static int split(char* text, const char* first, char** out, int capacity) {
    /* The count includes `first`. Example: text "a,b" with first "bxhostagent" fills
       {"bxhostagent", "a", "b", NULL} and answers 3. */
    int count = 0;
    char* item;
    if (first != NULL) {
        out[count++] = (char*)first;
    }
    if (strcmp(text, "-") == 0) {
        return count;
    }
    /* `strtok` writes into `text`, so callers pass `strdup` copies. Stopping at capacity - 1 keeps
       a slot for the terminating NULL. */
    for (item = strtok(text, ","); item != NULL && count < capacity - 1; item = strtok(NULL, ",")) {
        out[count++] = item;
    }
    out[count] = NULL;
    return count;
}

int main(int argc, char** argv) {
    static char vm[16];
    void* hostService = NULL;
    void* wsService = NULL;
    struct AdkHandle* handles[8];
    int handleCount = 0;
    int i = 1;
    int j;
    /* The library is the argument after the first "--", or `argv[1]` when there is none. Example:
       "x y -- lib.so load -" gives i = 4. */
    for (j = 1; j < argc; ++j) {
        if (strcmp(argv[j], "--") == 0) {
            i = j + 1;
            break;
        }
    }
    if (i >= argc) {
        fprintf(stderr, "usage: %s [... --] <library> <operation>...\n", argv[0]);
        return 2;
    }
    /* RTLD_GLOBAL makes the library's symbols visible to the RTLD_DEFAULT lookup of `bxfake_calls`
       in `printCalls`. */
    library = dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[i], dlerror());
        return 1;
    }
    for (++i; i < argc; ++i) {
        const char* op = argv[i];
        /* When the operation is last, its argument reads as "-". Only operations that advance `i`
           consume it. */
        const char* arg = i + 1 < argc ? argv[i + 1] : "-";
        if (strcmp(op, "load") == 0 || strcmp(op, "attach") == 0 || strcmp(op, "jvmpi") == 0) {
            const char* name = op[0] == 'l' ? "Agent_OnLoad" : op[0] == 'a' ? "Agent_OnAttach" : "JVM_OnLoad";
            OnLoad* entry;
            /* The entry gets a writable copy, or NULL for "-". `free(NULL)` does nothing. */
            char* options = strcmp(arg, "-") == 0 ? NULL : strdup(arg);
            *(void**)(&entry) = symbol(name);
            printf("%s: %d\n", name, entry(vm, options, NULL));
            free(options);
            /* Skips the options argument just consumed. */
            ++i;
        } else if (strcmp(op, "unload") == 0) {
            OnUnload* entry;
            *(void**)(&entry) = symbol("Agent_OnUnload");
            entry(vm);
            printf("Agent_OnUnload: done\n");
        } else if (strcmp(op, "host") == 0) {
            GetService* entry;
            char* items = strdup(arg);
            char* arguments[16];
            /* Example: "host -a,-b" passes argc 3 and argv {"bxhostagent", "-a", "-b", NULL}. */
            int count = split(items, "bxhostagent", arguments, 16);
            *(void**)(&entry) = symbol("getHostAgentService");
            hostService = entry(count, arguments);
            printf("getHostAgentService: %s\n", hostService != NULL ? "set" : "null");
            free(items);
            ++i;
        } else if (strcmp(op, "hostrelease") == 0) {
            ReleaseVoid* entry;
            *(void**)(&entry) = symbol("releaseHostAgentService");
            entry(hostService);
            /* Cleared so a second `hostrelease` passes NULL. */
            hostService = NULL;
            printf("releaseHostAgentService: done\n");
        } else if (strcmp(op, "ws") == 0) {
            GetService* entry;
            char* arguments[] = {(char*)"bxwsagent", NULL};
            *(void**)(&entry) = symbol("getWebserverAgentService");
            wsService = entry(1, arguments);
            printf("getWebserverAgentService: %s\n", wsService != NULL ? "set" : "null");
        } else if (strcmp(op, "wsrelease") == 0) {
            ReleaseInt* entry;
            *(void**)(&entry) = symbol("releaseWebserverAgentService");
            printf("releaseWebserverAgentService: %d\n", entry(wsService));
            wsService = NULL;
        } else if (strcmp(op, "adk") == 0) {
            GetADK* entry;
            /* `adk` takes two arguments: the value at i + 1 and the option list at i + 2. A
               missing list reads as "-", which gives 0 options. */
            char* items = strdup(i + 2 < argc ? argv[i + 2] : "-");
            char* options[16];
            int count = split(items, NULL, options, 16);
            struct AdkHandle* handle;
            *(void**)(&entry) = symbol("getADK");
            /* `atoi` turns a non-numeric value into 0. */
            handle = (struct AdkHandle*)entry(atoi(arg), count, (const char**)options);
            printf("getADK: %s\n", handle != NULL ? "set" : "null");
            /* Handles beyond the eighth are reported but not kept, so `adkping` never calls them. */
            if (handle != NULL && handleCount < 8) {
                handles[handleCount++] = handle;
            }
            free(items);
            i += 2;
        } else if (strcmp(op, "adkping") == 0) {
            for (j = 0; j < handleCount; ++j) {
                printf("ping: %d\n", handles[j]->ping());
            }
        } else if (strcmp(op, "adkreinit") == 0) {
            ReleaseInt* entry;
            *(void**)(&entry) = symbol("reinitializeADK");
            /* `reinitializeADK` and `releaseADK` get the most recently kept handle, or NULL when
               none is kept. */
            printf("reinitializeADK: %d\n", entry(handleCount > 0 ? handles[handleCount - 1] : NULL));
        } else if (strcmp(op, "adkrelease") == 0) {
            ReleaseVoid* entry;
            *(void**)(&entry) = symbol("releaseADK");
            entry(handleCount > 0 ? handles[handleCount - 1] : NULL);
            /* Forgets every kept handle, not just the one released. */
            handleCount = 0;
            printf("releaseADK: done\n");
        } else if (strcmp(op, "bip") == 0 || strcmp(op, "bipterm") == 0) {
            Plain* entry;
            /* `op[3]` is '\0' only for "bip"; "bipterm" has 't' there. */
            const char* name = op[3] == '\0' ? "bipInitializeUserExits" : "bipTerminateUserExits";
            *(void**)(&entry) = symbol(name);
            entry();
            printf("%s: done\n", name);
        } else {
            fprintf(stderr, "unknown operation %s\n", op);
            /* Stops before any later operation and before printing the recorded calls. */
            return 2;
        }
        /* Flushing after each operation keeps its printed answer even if a later call ends the
           process abnormally. */
        fflush(stdout);
    }
    printCalls();
    printVariable("BX_CONNECTION_POINT");
    printVariable("BX_AGENTNAME");
    fflush(stdout);
    return 0;
}
