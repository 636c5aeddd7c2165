// Entry points of the PHP agent builds that only they export. Every one is a boundary the host
// (PHP or the bootstrap library) calls: nothing may escape from them.
#include "exports/Export.h"

namespace {

// Until the extension core is in place, the module entry is absent and PHP refuses the module.
void* moduleEntry() { return nullptr; }

}  // namespace

BX_EXPORT void* get_module() {
    try {
        return moduleEntry();
    } catch (...) {
        return nullptr;
    }
}

// The engine's executor saved when the hook is installed; the bootstrap library reads it.
extern "C" {
#if BX_PHP_API >= 55
__attribute__((visibility("default"))) void (*original_zend_execute_ex)(void*) = nullptr;
#else
__attribute__((visibility("default"))) void (*original_zend_execute)(void*) = nullptr;
#endif
}
