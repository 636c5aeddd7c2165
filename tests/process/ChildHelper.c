/* Child program for the process tests. Modes:
 *   exit <code>             exits with the code
 *   wait <fd>               writes one byte to fd, then waits for a signal (default actions)
 *   ignore-term <fd>        ignores SIGTERM, writes one byte to fd, then waits for a signal
 *   stop-then-exit <code>   stops itself, exits with the code once continued
 *   cwd <file>              writes its working directory to file
 *   env <name> <file>       writes the variable's value (or "(unset)") to file
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void ready(const char* fdText) {
    int fd = atoi(fdText);
    if (write(fd, "r", 1) != 1) {
        _exit(3);
    }
    close(fd);
}

static int writeText(const char* path, const char* text) {
    FILE* file = fopen(path, "w");
    if (file == NULL) {
        return 4;
    }
    fputs(text, file);
    return fclose(file) == 0 ? 0 : 4;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "exit") == 0) {
        return atoi(argv[2]);
    }
    if (argc == 3 && (strcmp(argv[1], "wait") == 0 || strcmp(argv[1], "ignore-term") == 0)) {
        if (strcmp(argv[1], "ignore-term") == 0) {
            signal(SIGTERM, SIG_IGN);
        }
        ready(argv[2]);
        for (;;) {
            pause();
        }
    }
    if (argc == 3 && strcmp(argv[1], "stop-then-exit") == 0) {
        raise(SIGSTOP);
        return atoi(argv[2]);
    }
    if (argc == 3 && strcmp(argv[1], "cwd") == 0) {
        char buffer[4096];
        return getcwd(buffer, sizeof(buffer)) != NULL ? writeText(argv[2], buffer) : 5;
    }
    if (argc == 4 && strcmp(argv[1], "env") == 0) {
        const char* value = getenv(argv[2]);
        return writeText(argv[3], value != NULL ? value : "(unset)");
    }
    return 2;
}
