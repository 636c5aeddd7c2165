#ifndef BX_TECHNOLOGY_PHP_INTERNALHANDLERS_H
#define BX_TECHNOLOGY_PHP_INTERNALHANDLERS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "php5/Api.h"

#include "technology/php/common/Whitelist.h"

// Internal functions and methods (those of the engine and its extensions) never pass the
// executor hook. Those with a rule in the main whitelist have their handler pointer replaced by
// internalFunctionHandler, which finds the handler it stands in for and the rule, and writes the
// call's entry and exit records around it.
//
// Internal function entries are the thread's own copies; the class entries of internal classes,
// and with them the method handlers, are shared by every thread of the process. So a thread keeps
// what it swapped in its own map, and the process keeps, per method, the handler the method had
// before any thread swapped it.

typedef void (*InternalHandler)(INTERNAL_FUNCTION_PARAMETERS);

// Keyed by the engine's own name strings (their addresses, not their text); the class name is
// null for a function.
struct InternalsKey {
    const char* functionName;
    const char* className;
};

struct InternalsHasher {
    size_t operator()(const InternalsKey& key) const noexcept {
        return reinterpret_cast<uintptr_t>(key.functionName) ^ reinterpret_cast<uintptr_t>(key.className);
    }
};

struct InternalsComparator {
    bool operator()(const InternalsKey& a, const InternalsKey& b) const noexcept {
        return a.functionName == b.functionName && a.className == b.className;
    }
};

// What one thread swapped for one function or method. A restored entry is zeroed, not removed.
struct InternalHandlerConfiguration {
    const char* functionName = nullptr;
    const char* className = nullptr;
    // The keys the function and its class have in their tables, kept as copies: the restore
    // looks them up again, possibly after the engine has freed what it keyed them with.
    std::string functionKey;
    std::string classKey;
    int32_t functionKeyLength = 0;  // as the engine's hash counts it (with the final NUL)
    int32_t classKeyLength = 0;     // 0 for a function
    InternalHandler savedHandler = nullptr;
    const Whitelist::Configure* functors = nullptr;
};

// The thread's swapped functions and methods (the module globals' internalHandlers).
class InternalHandlerMap {
public:
    typedef std::unordered_map<InternalsKey, InternalHandlerConfiguration, InternalsHasher, InternalsComparator>
        Entries;
    InternalHandlerMap() : entries(10) {}
    Entries entries;
};

// Swaps the handlers of the internal functions and methods with a rule in the main whitelist.
// The caller holds the process's "ReplaceInternalMethodsMutex".
void installInternalHandlers(TSRMLS_D);
// Puts back what installInternalHandlers swapped. The caller holds the same mutex.
void restoreInternalHandlers(TSRMLS_D);
// The replacement handler.
void internalFunctionHandler(INTERNAL_FUNCTION_PARAMETERS);
// The running internal call's arguments: the top is the frame's argument pointer (the slot
// holding the count, the arguments below it); answers the count, 0 without a frame.
int getCallArguments(zval*** argumentTop TSRMLS_DC);

namespace internalhandlers {

// A new start of the module begins with no saved method handler: the class entries of the
// previous start are gone, and their name addresses may be reused by new ones.
void forgetSavedHandlers();

}  // namespace internalhandlers

#endif
