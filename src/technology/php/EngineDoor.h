#ifndef BX_TECHNOLOGY_PHP_ENGINEDOOR_H
#define BX_TECHNOLOGY_PHP_ENGINEDOOR_H

// What the module needs of the engine where the API levels differ. One implementation per
// executor kind lives in door/ and the build picks it: zend_execute (5.3, 5.4) or
// zend_execute_ex (5.5, 5.6). Nothing here names an engine type.
namespace enginedoor {

// Saves the engine's executor in the exported symbol the bootstrap library reads and puts the
// agent's executor hook in its place.
void installExecutorHook();
// Puts the saved executor back (a module that could not start stays out of the engine's way).
void restoreExecutorHook();
// True when the executor hook is the one in place.
bool executorHookInstalled();

// The frame a crash report describes on the calling thread: the script file and the line of
// its current opline (-1 without one). False when there is no such frame. Only reads.
bool crashFrame(const char** file, int* line);

}  // namespace enginedoor

#endif
