// Entry points that only the bootstrap library exports. Every one is a boundary a host calls:
// nothing may escape from them.
#include "exports/Export.h"

// Until the PHP entry can choose and load an agent build, PHP gets no module and refuses it.
BX_EXPORT void* get_module() { return nullptr; }
