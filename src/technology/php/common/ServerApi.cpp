#include "technology/php/common/ServerApi.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// At most this much of the status file is read; its fields before the parent's fit easily.
constexpr size_t STAT_LIMIT = 8192;

}  // namespace

int getServerApiKind(const char* serverApiName) {
    if (serverApiName == nullptr) {
        return SERVER_API_OTHER;
    }
    if (std::strcmp(serverApiName, "cli") == 0) {
        return SERVER_API_CLI;
    }
    if (std::strcmp(serverApiName, "fpm-fcgi") == 0) {
        return SERVER_API_FPM;
    }
    if (std::strncmp(serverApiName, "cgi", 3) == 0) {
        return SERVER_API_CGI;
    }
    return SERVER_API_OTHER;
}

pid_t getGrandparentPid(pid_t pid, const char* procRoot) {
    char path[256];
    std::snprintf(path, sizeof path, "%s/%d/stat", procRoot, static_cast<int>(pid));
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return pid;
    }
    char text[STAT_LIMIT + 1];
    size_t used = 0;
    while (used < STAT_LIMIT) {
        ssize_t n = ::read(fd, text + used, STAT_LIMIT - used);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    text[used] = '\0';
    // "pid (name) state ppid ...": the name may hold blanks and parentheses of its own, so the
    // fields after it are counted from the last ')'.
    const char* close = std::strrchr(text, ')');
    if (close == nullptr) {
        return pid;
    }
    char state = 0;
    long parent = 0;
    if (std::sscanf(close + 1, " %c %ld", &state, &parent) != 2 || parent <= 0) {
        return pid;
    }
    return static_cast<pid_t>(parent);
}

int64_t makeCgiSlaveAgentId(int32_t moduleTypeCode, pid_t pid) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(moduleTypeCode)) << 32) |
                                static_cast<uint32_t>(pid));
}
