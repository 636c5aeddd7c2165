#ifndef BX_TECHNOLOGY_PHP_SAVEDEXECUTOR_H
#define BX_TECHNOLOGY_PHP_SAVEDEXECUTOR_H

#include "php5/Api.h"

// The engine's executor as it was before the agent hooked it: an exported data symbol, named
// after the routine it saves, that the bootstrap library reads. Defined with the exports.
extern "C" {
#if BX_PHP_MINOR <= 4
extern void (*original_zend_execute)(zend_op_array* op_array TSRMLS_DC);
#else
extern void (*original_zend_execute_ex)(zend_execute_data* execute_data TSRMLS_DC);
#endif
}

#endif
