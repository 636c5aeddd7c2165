/* A small shared library for the module loader tests. */

__attribute__((visibility("default"))) int bxTestModuleAnswer(void) { return 42; }
