/*
 * Routes PhpModule::globals to one process-wide block, initialised on first use, which every
 * caller shares and tests set and clear directly.
 */
#include "ModuleGlobalsSeam.h"

#include "technology/php/PhpModule.h"

PhpModuleGlobals& testGlobals() {
    static PhpModuleGlobals block = [] {
        PhpModuleGlobals fresh;
        initialisePhpModuleGlobals(fresh);
        return fresh;
    }();
    return block;
}

PhpModuleGlobals* PhpModule::globals(TSRMLS_D) { return &testGlobals(); }
