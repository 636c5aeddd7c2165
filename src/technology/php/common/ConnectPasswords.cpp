#include "technology/php/common/ConnectPasswords.h"

#include <cstring>

namespace ConnectPasswords {

namespace {

struct Entry {
    const char* className;  // empty for a plain function
    const char* function;
    int position;
};

// mysql_connect(server, user, password), mysqli_real_connect(link, host, user, password),
// new PDO(dsn, user, password), oci_connect(user, password, ...).
const Entry kEntries[] = {
    {"", "mysql_connect", 2},
    {"", "mysql_pconnect", 2},
    {"", "mysqli_connect", 2},
    {"", "mysqli_real_connect", 3},
    {"mysqli", "__construct", 2},
    {"mysqli", "real_connect", 2},
    {"PDO", "__construct", 2},
    {"", "oci_connect", 1},
    {"", "oci_pconnect", 1},
    {"", "oci_new_connect", 1},
};

}  // namespace

int position(const char* className, const char* function) {
    if (function == nullptr) {
        return -1;
    }
    const char* owner = className != nullptr ? className : "";
    for (const Entry& entry : kEntries) {
        if (std::strcmp(entry.function, function) == 0 && std::strcmp(entry.className, owner) == 0) {
            return entry.position;
        }
    }
    return -1;
}

}  // namespace ConnectPasswords
