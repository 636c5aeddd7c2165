#ifndef BX_TECHNOLOGY_PHP_ENGINEHOOKS_H
#define BX_TECHNOLOGY_PHP_ENGINEHOOKS_H

// The engine routines the agent replaces at module start: the executor (when user functions
// are traced), the file compiler, the exception throw hook and the error callback. Every hook
// calls the routine it replaced.
namespace enginehooks {

// Saves and replaces, in this order: the executor (when userFunctions), the file compiler, the
// throw hook, the error callback. Start-up runs it once, on one thread, before any request.
void install(bool userFunctions);
// Puts back what install replaced; only for a module start that failed after install.
void restore();

}  // namespace enginehooks

#endif
