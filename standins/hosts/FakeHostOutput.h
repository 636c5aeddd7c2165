/* What every fake host prints: "key: value" lines, and one "call: ..." line per call the fake
 * agent libraries recorded (their bxfake_calls, found in the process once one is loaded). */
#ifndef BX_FAKE_HOST_OUTPUT_H
#define BX_FAKE_HOST_OUTPUT_H

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef const char* FakeCalls(void);

static void printCalls(void) {
    FakeCalls* calls;
    const char* line;
    *(void**)(&calls) = dlsym(RTLD_DEFAULT, "bxfake_calls");
    if (calls == NULL) {
        return;
    }
    line = calls();
    while (*line != '\0') {
        const char* end = strchr(line, '\n');
        int length = end != NULL ? (int)(end - line) : (int)strlen(line);
        printf("call: %.*s\n", length, line);
        line += length + (end != NULL ? 1 : 0);
    }
}

static void printVariable(const char* name) {
    const char* value = getenv(name);
    printf("%s: %s\n", name, value != NULL ? value : "(unset)");
}

#endif
