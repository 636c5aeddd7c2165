#ifndef BX_TESTS_PHPVALUES_MODULEGLOBALSSEAM_H
#define BX_TESTS_PHPVALUES_MODULEGLOBALSSEAM_H

#include "technology/php/common/PhpModuleGlobals.h"

// These suites build the agent's engine code without the module: the globals its code finds
// are this one block, which a test fills and empties itself.
PhpModuleGlobals& testGlobals();

#endif
