#ifndef BX_TECHNOLOGY_PHP_ENGINEGLOBALS_H
#define BX_TECHNOLOGY_PHP_ENGINEGLOBALS_H

// The engine's declarations with its globals and hook variables marked weak: they are resolved
// when the engine loads the module, and a plain process that loads the library to inspect it
// does not fail the load over them. Every agent file that reads engine globals includes this.
#include "php5/Api.h"

#if BX_PHP_ZTS
#pragma weak executor_globals_id
#pragma weak compiler_globals_id
#pragma weak core_globals_id
#pragma weak sapi_globals_id
#else
#pragma weak executor_globals
#pragma weak compiler_globals
#pragma weak core_globals
#pragma weak sapi_globals
#endif
#pragma weak zend_compile_file
#pragma weak zend_throw_exception_hook
#pragma weak zend_error_cb

#endif
