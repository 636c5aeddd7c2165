#ifndef BX_TECHNOLOGY_PHP_MEMORYLIMIT_H
#define BX_TECHNOLOGY_PHP_MEMORYLIMIT_H

#include "php5/Api.h"

// Whether the engine's last error is the fatal memory-limit error ("Allowed memory size of ...
// exhausted"); remembers it in the thread's globals for the rest of the request. After that
// error the request has no memory left for the agent's records, so the hooks write none.
bool detectMemoryLimitError(TSRMLS_D);

#endif
