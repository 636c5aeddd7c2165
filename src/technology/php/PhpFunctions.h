#ifndef BX_TECHNOLOGY_PHP_PHPFUNCTIONS_H
#define BX_TECHNOLOGY_PHP_PHPFUNCTIONS_H

#include "php5/Api.h"

// The extension's two PHP functions (listed in the exported bxphpagent_functions) and its PHP
// class bxExtClass.
void bxphpagentEntered(INTERNAL_FUNCTION_PARAMETERS);
void bxphpagentLeft(INTERNAL_FUNCTION_PARAMETERS);

// Registers bxExtClass with its constructor and destructor.
void registerBxExtClass(TSRMLS_D);

#endif
