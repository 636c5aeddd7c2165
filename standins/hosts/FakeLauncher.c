/* A launcher executable of the stand-alone agents: it loads the bootstrap library named by
 * BX_LAUNCHER_LIBRARY and hands its command line to agentMain, whose exit status it returns.
 * Tests copy it under the launcher names (the library reads the executable's own path from
 * /proc/self/exe, so a symbolic link would not do). */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef int AgentMain(int argc, char** argv);

int main(int argc, char** argv) {
    const char* library = getenv("BX_LAUNCHER_LIBRARY");
    void* handle = dlopen(library != NULL ? library : "libbxagent.so", RTLD_NOW | RTLD_GLOBAL);
    if (handle == NULL) {
        fprintf(stderr, "launcher: %s\n", dlerror());
        return 99;
    }
    AgentMain* agentMain = (AgentMain*)dlsym(handle, "agentMain");
    if (agentMain == NULL) {
        fprintf(stderr, "launcher: no agentMain\n");
        return 98;
    }
    return agentMain(argc, argv);
}
