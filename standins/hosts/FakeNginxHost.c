/* A fake nginx for the bootstrap library, which the test preloads (LD_PRELOAD) and starts under
 * a process name of its choice ("nginx: worker process", "php-fpm"). Two threads make their
 * first getpid calls at the same moment, then the main thread calls it a few more times; every
 * answer is compared with the system call. With BX_FAKE_NGINX_PRELOAD set it then hands the
 * library a function of its own through getnginxpreload and checks that later calls use it.
 *
 *   getpid: ok | mismatch      replaced: yes | no      call: ...
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "FakeHostOutput.h"

static pthread_barrier_t start;
static volatile int mismatches = 0;
static volatile int ownCalls = 0;

static pid_t systemPid(void) { return (pid_t)syscall(SYS_getpid); }

static pid_t ownGetpid(void) {
    ++ownCalls;
    return systemPid();
}

static void check(void) {
    if (getpid() != systemPid()) {
        ++mismatches;
    }
}

static void* firstCall(void* unused) {
    (void)unused;
    pthread_barrier_wait(&start);
    check();
    return NULL;
}

typedef int GetNginxPreload(pid_t (*real)(void));

int main(void) {
    pthread_t threads[2];
    int i;
    pthread_barrier_init(&start, NULL, 2);
    for (i = 0; i < 2; ++i) {
        pthread_create(&threads[i], NULL, &firstCall, NULL);
    }
    for (i = 0; i < 2; ++i) {
        pthread_join(threads[i], NULL);
    }
    for (i = 0; i < 100; ++i) {
        check();
    }
    if (getenv("BX_FAKE_NGINX_PRELOAD") != NULL) {
        GetNginxPreload* preload;
        *(void**)(&preload) = dlsym(RTLD_DEFAULT, "getnginxpreload");
        if (preload != NULL) {
            preload(&ownGetpid);
            check();
            printf("replaced: %s\n", ownCalls > 0 ? "yes" : "no");
        }
    }
    printf("getpid: %s\n", mismatches == 0 ? "ok" : "mismatch");
    printCalls();
    printVariable("BX_NGINX_BOOTSTRAP_VERSION");
    fflush(stdout);
    return 0;
}
