// The engine door of the builds that hook zend_execute (PHP 5.3 and 5.4): the hook is called
// with the op array to run, and the frame being executed is the engine's current one.
#include <csetjmp>

#include "technology/php/EngineDoor.h"
#include "technology/php/ExecutorHook.h"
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

// The hook's own frame holds nothing with a destructor: a bail-out that ended the run goes on
// from here, after the hook's body has cleaned up.
void executeHook(zend_op_array* op_array TSRMLS_DC) {
    JMP_BUF* target = nullptr;
    if (executorhook::run(op_array, EG(current_execute_data), op_array, &target TSRMLS_CC)) {
        executorhook::continueBailout(target);
    }
}

}  // namespace

// A small frame without destructors between the setjmp and the engine's longjmp; the bail-out
// becomes the agent's exception right here.
void callSavedExecutor(void* executorArgument TSRMLS_DC) {
    JMP_BUF* volatile previous = EG(bailout);
    JMP_BUF target;
    EG(bailout) = &target;
    if (setjmp(target) == 0) {
        original_zend_execute(static_cast<zend_op_array*>(executorArgument) TSRMLS_CC);
        EG(bailout) = previous;
        return;
    }
    EG(bailout) = previous;
    throw bx_zend_exception{previous};
}

long executorhook::includeOperationKind(const zend_op* op) {
    if (op->opcode != ZEND_INCLUDE_OR_EVAL) {
        return 0;
    }
#if BX_PHP_MINOR == 3
    return op->op2.u.constant.value.lval;
#else
    return static_cast<long>(op->extended_value);
#endif
}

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
