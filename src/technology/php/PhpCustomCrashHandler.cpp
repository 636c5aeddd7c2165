#include "technology/php/PhpCustomCrashHandler.h"

#include <cstring>

#include "php5/Api.h"
#include "technology/php/EngineDoor.h"
#include "technology/php/common/PhpCrashReport.h"

#if BX_PHP_ZTS
#pragma weak executor_globals_id
#else
#pragma weak executor_globals
#endif

namespace {

// The text of a string entry of $_SERVER, or null.
const char* serverEntry(HashTable* server, const char* name) {
    zval** entry = nullptr;
    if (zend_hash_find(server, name, static_cast<zend_uint>(std::strlen(name) + 1), reinterpret_cast<void**>(&entry)) !=
            SUCCESS ||
        entry == nullptr || *entry == nullptr || Z_TYPE_P(*entry) != IS_STRING) {
        return nullptr;
    }
    return Z_STRVAL_P(*entry);
}

// REQUEST_URI, else PATH_TRANSLATED, of the global $_SERVER when it is an array.
const char* requestOf(zend_executor_globals* eg) {
    zval** server = nullptr;
    if (eg == nullptr ||
        zend_hash_find(&eg->symbol_table, "_SERVER", sizeof("_SERVER"), reinterpret_cast<void**>(&server)) != SUCCESS ||
        server == nullptr || *server == nullptr || Z_TYPE_P(*server) != IS_ARRAY) {
        return "";
    }
    const char* request = serverEntry(Z_ARRVAL_P(*server), "REQUEST_URI");
    if (request == nullptr) {
        request = serverEntry(Z_ARRVAL_P(*server), "PATH_TRANSLATED");
    }
    return request != nullptr ? request : "";
}

}  // namespace

// Runs in the signal handler of a dying process: it only reads engine state and calls nothing
// that throws.
void PhpCustomCrashHandler::handleCrash(util::Log* log) noexcept {
    const char* file = "";
    int line = -1;
    if (!enginedoor::crashFrame(&file, &line)) {
        phpcrashreport::logCrashWithoutFrame(log);
        return;
    }
#if BX_PHP_ZTS
    zend_executor_globals* eg = static_cast<zend_executor_globals*>(ts_resource_ex(executor_globals_id, nullptr));
#else
    zend_executor_globals* eg = &executor_globals;
#endif
    phpcrashreport::logCrash(log, requestOf(eg), file, line);
}
