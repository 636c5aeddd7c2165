#ifndef BX_TECHNOLOGY_PHP_COMMON_SERVERAPI_H
#define BX_TECHNOLOGY_PHP_COMMON_SERVERAPI_H

#include <sys/types.h>

#include <cstdint>

// What the module needs to know about the server API it runs under and the processes around it.

constexpr int SERVER_API_OTHER = 0;
constexpr int SERVER_API_CLI = 1;
constexpr int SERVER_API_FPM = 2;
constexpr int SERVER_API_CGI = 3;

// 1 for exactly "cli", 2 for exactly "fpm-fcgi", 3 for a name beginning with "cgi", 0 otherwise
// (a null name too).
int getServerApiKind(const char* serverApiName);

// The parent of the given process, read from "<procRoot>/<pid>/stat"; the given pid when the
// file cannot be read or names no parent. procRoot is "/proc" outside tests.
pid_t getGrandparentPid(pid_t pid, const char* procRoot = "/proc");

// The slave agent id of a CGI worker: the module type code in the upper 32 bits, the pid in
// the lower ones.
int64_t makeCgiSlaveAgentId(int32_t moduleTypeCode, pid_t pid);

#endif
