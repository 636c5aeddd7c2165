// Entry points of the PHP agent builds that only they export. Every one is a boundary the host
// (PHP or the bootstrap library) calls: nothing may escape from them.
#include "exports/Export.h"
#include "technology/php/PhpFunctions.h"
#include "technology/php/PhpModule.h"
#include "technology/php/SavedExecutor.h"
#include "technology/php/common/HostBoundary.h"

BX_EXPORT void* get_module() {
    return BX_BOUNDARY(static_cast<void*>(nullptr), [] { return static_cast<void*>(PhpModule::getModuleEntry()); });
}

// The extension's PHP functions; the module entry lists them.
BX_EXPORT const zend_function_entry bxphpagent_functions[] = {
    {"bxphpagent_entered", bxphpagentEntered, nullptr, 0, 0},
    {"bxphpagent_left", bxphpagentLeft, nullptr, 0, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// The engine's executor saved when the hook is installed; the bootstrap library reads it.
extern "C" {
#if BX_PHP_MINOR <= 4
__attribute__((visibility("default"))) void (*original_zend_execute)(zend_op_array* op_array TSRMLS_DC) = nullptr;
#else
__attribute__((visibility("default"))) void (*original_zend_execute_ex)(zend_execute_data* execute_data
                                                                            TSRMLS_DC) = nullptr;
#endif
}
