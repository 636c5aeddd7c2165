#ifndef BX_TECHNOLOGY_PHP_EXECUTORHOOK_H
#define BX_TECHNOLOGY_PHP_EXECUTORHOOK_H

#include <csetjmp>
#include <cstdlib>

#include "php5/Api.h"

// An engine bail-out (a fatal error, exit) caught around one of the engine's routines: it
// carries the bail-out target that was current when the guarded call began, so that whoever
// catches it can do its bookkeeping and then continue the bail-out there.
struct bx_zend_exception {
    JMP_BUF* target;
};

// Runs the saved executor under a bail-out target of its own; a bail-out inside it restores
// the previous target and is thrown as bx_zend_exception right in this frame. The argument is
// what the build's executor takes (the op array for zend_execute, the frame for
// zend_execute_ex). Defined by the build's engine door.
void callSavedExecutor(void* executorArgument TSRMLS_DC);

namespace executorhook {

// The include kind of an include-or-eval operation (ZEND_EVAL 1, ZEND_INCLUDE 2, ...); 0 for
// any other operation. Defined by the build's engine door.
long includeOperationKind(const zend_op* op);

// One run of PHP code through the hook: the op array to run, the frame that started it (null
// for the main script) and the executor's own argument. Nothing escapes: true when the run ended
// in an engine bail-out, which the caller continues to target (from a frame without
// destructors, with continueBailout).
bool run(zend_op_array* opArray, zend_execute_data* caller, void* executorArgument, JMP_BUF** target TSRMLS_DC) noexcept;

// Continues a bail-out to the target that was current before a guarded call. Without one the
// engine itself ends the process, as it would have done.
[[noreturn]] inline void continueBailout(JMP_BUF* target) {
    if (target != nullptr) {
        longjmp(*target, -1);
    }
    zend_bailout();
    std::abort();
}

}  // namespace executorhook

#endif
