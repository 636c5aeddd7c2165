// The engine door of the builds that hook zend_execute (PHP 5.3 and 5.4): the hook is called
// with the op array to run, and the frame being executed is the engine's current one.
#include "technology/php/EngineDoor.h"
#include "technology/php/SavedExecutor.h"

// Engine variables are resolved when the engine loads the module; outside an engine (a plain
// process loading the library to inspect it) they stay null instead of failing the load.
#pragma weak zend_execute
#if BX_PHP_ZTS
#pragma weak executor_globals_id
#else
#pragma weak executor_globals
#endif

namespace {

// Until the call-tracing executor is in place the hook only passes the call on.
void executeHook(zend_op_array* op_array TSRMLS_DC) { original_zend_execute(op_array TSRMLS_CC); }

}  // namespace

namespace enginedoor {

void installExecutorHook() {
    original_zend_execute = zend_execute;
    zend_execute = executeHook;
}

void restoreExecutorHook() {
    if (zend_execute == executeHook) {
        zend_execute = original_zend_execute;
    }
}

bool executorHookInstalled() { return zend_execute == executeHook; }

bool crashFrame(const char** file, int* line) {
#if BX_PHP_ZTS
    const zend_executor_globals* eg = static_cast<const zend_executor_globals*>(ts_resource_ex(executor_globals_id, nullptr));
#else
    const zend_executor_globals* eg = &executor_globals;
#endif
    const zend_execute_data* frame = eg != nullptr ? eg->current_execute_data : nullptr;
    if (frame == nullptr) {
        return false;
    }
    *file = frame->op_array != nullptr && frame->op_array->filename != nullptr ? frame->op_array->filename : "";
    *line = frame->opline != nullptr ? static_cast<int>(frame->opline->lineno) : -1;
    return true;
}

}  // namespace enginedoor
