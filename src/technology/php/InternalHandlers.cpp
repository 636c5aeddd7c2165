// The swapped handlers of internal functions and methods, and the replacement handler every
// swapped one calls.
#include "technology/php/InternalHandlers.h"

#include <csetjmp>
#include <mutex>
#include <shared_mutex>

#include "technology/php/ArgumentWrapper.h"
#include "technology/php/CallState.h"
#include "technology/php/EngineGlobals.h"
#include "technology/php/ExecutorHook.h"
#include "technology/php/MemoryLimit.h"
#include "technology/php/PhpHelper.h"
#include "technology/php/PhpModule.h"
#include "technology/php/Sensors.h"
#include "technology/php/common/HostBoundary.h"
#include "technology/php/common/PhpEventSender.h"
#include "technology/php/common/PhpModuleGlobals.h"
#include "agent/Attachment.h"
#include "agent/communication/TaggedString.h"
#include "util/ArrayList.h"
#include "util/Log.h"

namespace {

const char API_PHP_INTERNAL[] = "PHP internal";
const char INTERNAL_FILE[] = "<internal>";
const char UNKNOWN_FUNCTION[] = "unknown-function";
const char HANDLER_NOT_FOUND[] = "Original Handler not found for %s %s!";

util::Log* log() { return hostboundary::getLog(); }

// Per method, the handler it had before any thread of the process swapped it. Written only under
// "ReplaceInternalMethodsMutex", but read by the replacement handler of any thread at any time:
// the lock keeps a reader off the table while an insert rehashes it. The replacement reads here
// only for a method this thread did not swap itself, never on its usual path.
class SavedMethodHandlers {
public:
    InternalHandler find(const InternalsKey& key) const {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        const auto found = handlers_.find(key);
        return found != handlers_.end() ? found->second : nullptr;
    }
    // The first handler recorded for the key stays: it is the engine's own.
    InternalHandler recordOnce(const InternalsKey& key, InternalHandler current) {
        std::unique_lock<std::shared_mutex> lock(mutex_);
        return handlers_.emplace(key, current).first->second;
    }
    void clear() {
        std::unique_lock<std::shared_mutex> lock(mutex_);
        handlers_.clear();
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<InternalsKey, InternalHandler, InternalsHasher, InternalsComparator> handlers_{10};
};

SavedMethodHandlers& savedMethodHandlers() {
    static SavedMethodHandlers handlers;
    return handlers;
}

// Visits the entries of an engine hash table that have string keys, without moving the table's
// own iteration pointer.
template <typename Visit>
void forEachStringKey(HashTable* table, Visit&& visit) {
    HashPosition position;
    zend_hash_internal_pointer_reset_ex(table, &position);
    for (;; zend_hash_move_forward_ex(table, &position)) {
        char* key = nullptr;
        zend_uint keyLength = 0;
        zend_ulong index = 0;
        const int type = zend_hash_get_current_key_ex(table, &key, &keyLength, &index, 0, &position);
        if (type == HASH_KEY_NON_EXISTANT) {
            break;
        }
        void* data = nullptr;
        if (type != HASH_KEY_IS_STRING || key == nullptr || keyLength == 0 ||
            zend_hash_get_current_data_ex(table, &data, &position) != SUCCESS || data == nullptr) {
            continue;
        }
        visit(key, keyLength, data);
    }
}

void fill(InternalHandlerConfiguration& entry, const char* functionName, const char* className, const char* functionKey,
          zend_uint functionKeyLength, const char* classKey, zend_uint classKeyLength, InternalHandler saved,
          const Whitelist::Configure* rule) {
    entry.functionName = functionName != nullptr ? functionName : UNKNOWN_FUNCTION;
    entry.className = className;
    entry.functionKey.assign(functionKey, functionKeyLength - 1);
    entry.functionKeyLength = static_cast<int32_t>(functionKeyLength);
    if (classKey != nullptr) {
        entry.classKey.assign(classKey, classKeyLength - 1);
        entry.classKeyLength = static_cast<int32_t>(classKeyLength);
    } else {
        entry.classKey.clear();
        entry.classKeyLength = 0;
    }
    entry.savedHandler = saved;
    entry.functors = rule;
}

// Only the engine's internal functions have a handler; a user function (an op array) matched by
// a broad rule keeps its own code.
bool isInternal(const zend_function* function) {
    return function != nullptr && function->type == ZEND_INTERNAL_FUNCTION;
}

void installFunctions(InternalHandlerMap::Entries& entries, const Whitelist& whitelist TSRMLS_DC) {
    forEachStringKey(EG(function_table), [&](const char* key, zend_uint keyLength, void* data) {
        zend_function* function = static_cast<zend_function*>(data);
        if (!isInternal(function)) {
            return;
        }
        const char* name = function->common.function_name;
        const Whitelist::Configure* rule = whitelist.findInternalFunction(name != nullptr ? name : key);
        if (rule == nullptr) {
            return;
        }
        InternalHandlerConfiguration& entry = entries[InternalsKey{name, nullptr}];
        InternalHandler current = function->internal_function.handler;
        // A handler still swapped (its restore found nothing to restore) keeps what it stood in for.
        InternalHandler saved = current != internalFunctionHandler ? current : entry.savedHandler;
        if (saved == nullptr) {
            util::Log::logTo(log(), util::Log::SEVERE, HANDLER_NOT_FOUND, name != nullptr ? name : key, "");
            return;
        }
        fill(entry, name, nullptr, key, keyLength, nullptr, 0, saved, rule);
        function->internal_function.handler = internalFunctionHandler;
    });
}

void installMethods(InternalHandlerMap::Entries& entries, const Whitelist& whitelist TSRMLS_DC) {
    forEachStringKey(EG(class_table), [&](const char* classKey, zend_uint classKeyLength, void* classData) {
        zend_class_entry* ce = *static_cast<zend_class_entry**>(classData);
        if (ce == nullptr || ce->type != ZEND_INTERNAL_CLASS) {
            return;
        }
        forEachStringKey(&ce->function_table, [&](const char* key, zend_uint keyLength, void* data) {
            zend_function* method = static_cast<zend_function*>(data);
            if (!isInternal(method)) {
                return;
            }
            const char* name = method->common.function_name;
            const Whitelist::Configure* rule = whitelist.findInternalMethod(ce->name, name != nullptr ? name : key);
            if (rule == nullptr) {
                return;
            }
            // Keyed by the class the method belongs to, which is what the replacement sees when
            // it is called (an inherited method names its parent).
            const char* className = method->common.scope != nullptr ? method->common.scope->name : ce->name;
            const InternalsKey methodKey{name, className};
            InternalHandler current = method->internal_function.handler;
            InternalHandler saved = savedMethodHandlers().find(methodKey);
            if (saved == nullptr) {
                if (current == internalFunctionHandler) {
                    util::Log::logTo(log(), util::Log::SEVERE, HANDLER_NOT_FOUND, name != nullptr ? name : key,
                                     className != nullptr ? className : "");
                    return;
                }
                saved = savedMethodHandlers().recordOnce(methodKey, current);
            }
            fill(entries[methodKey], name, className, key, keyLength, classKey, classKeyLength, saved, rule);
            method->internal_function.handler = internalFunctionHandler;
        });
    });
}

// ---- the replacement ----

// How the call through the replacement ended.
enum Outcome {
    RETURNED,
    BAILED_OUT,       // continue the bail-out to the target
    HANDLER_MISSING,  // nothing to forward to: the engine error follows
};

struct CallResult {
    Outcome outcome = RETURNED;
    JMP_BUF* target = nullptr;
    const char* functionName = "";
    const char* className = "";
};

// The saved handler under a bail-out target of its own. C-style: nothing with a destructor lives
// in this frame, so the engine's longjmp into it skips nothing. True when the handler bailed out;
// previous then holds the target to continue to.
bool callGuarded(InternalHandler handler, JMP_BUF** previousOut, INTERNAL_FUNCTION_PARAMETERS) {
    JMP_BUF* volatile previous = EG(bailout);
    JMP_BUF target;
    EG(bailout) = &target;
    if (setjmp(target) == 0) {
        handler(INTERNAL_FUNCTION_PARAM_PASSTHRU);
        EG(bailout) = previous;
        return false;
    }
    EG(bailout) = previous;
    *previousOut = previous;
    return true;
}

void forward(InternalHandler handler, CallResult& result, INTERNAL_FUNCTION_PARAMETERS) {
    if (callGuarded(handler, &result.target, INTERNAL_FUNCTION_PARAM_PASSTHRU)) {
        result.outcome = BAILED_OUT;
    }
}

apr_int32_t internalEnterStep(PhpModuleGlobals& g, CallState& call, const InternalHandlerConfiguration& entry,
                              zend_function* function, zend_execute_data* frame TSRMLS_DC) {
    const Whitelist::Configure* rule = entry.functors;
    // A call with fewer arguments than the function requires fails inside the engine's handler:
    // its arguments are neither handed to the sensors nor captured.
    const bool viaHandler = (function->common.fn_flags & ZEND_ACC_CALL_VIA_HANDLER) != 0;
    if (viaHandler || call.argumentCount >= function->common.required_num_args) {
        Sensors::runEnterFunctors(&call.attachments, rule, function, &call.apiName, &call.argumentTop,
                                  &call.argumentCount, &call.report, frame TSRMLS_CC);
        if (rule->captureAllArguments || !rule->argumentIndexes.empty()) {
            call.wrapper.captureArguments(rule, call.argumentTop, call.argumentCount, entry.className,
                                          entry.functionName TSRMLS_CC);
        }
    }
    if (!call.report) {
        return -1;
    }
    return g.eventSender->addMethodEntry(INTERNAL_FILE, entry.className, entry.functionName, -2, nullptr,
                                         call.wrapper.getArguments(), rule->label, call.apiName, 0);
}

void internalExitStep(PhpModuleGlobals& g, CallState& call, const InternalHandlerConfiguration& entry,
                      zend_function* function, zend_execute_data* frame, zval* returnValue TSRMLS_DC) {
    const Whitelist::Configure* rule = entry.functors;
    Sensors::runExitFunctors(&call.attachments, rule, function, &call.apiName, &call.argumentTop, &call.argumentCount,
                             returnValue, frame TSRMLS_CC);
    if (!call.report) {
        return;
    }
    agent::CapturedArgument captured;
    const agent::CapturedArgument* capturedPointer = nullptr;
    if (rule->captureReturnValue && returnValue != nullptr) {
        captured = PhpHelper::zvalToCapturedArgument(call.wrapper, returnValue TSRMLS_CC);
        capturedPointer = &captured;
    }
    g.eventSender->addMethodExit(call.entryId, call.attachments, capturedPointer);
}

void instrumentedCall(PhpModuleGlobals& g, const InternalHandlerConfiguration& entry, InternalHandler handler,
                      zend_function* function, zend_execute_data* frame, bool& handlerRan, CallResult& result,
                      INTERNAL_FUNCTION_PARAMETERS) {
    CallState call(g.wrapperPool, g.valueTextLevel, API_PHP_INTERNAL);
    call.argumentCount = static_cast<zend_ulong>(getCallArguments(&call.argumentTop TSRMLS_CC));
    call.report = entry.functors->report ? 1 : 0;
    call.entryId = internalEnterStep(g, call, entry, function, frame TSRMLS_CC);
    handlerRan = true;
    if (callGuarded(handler, &result.target, INTERNAL_FUNCTION_PARAM_PASSTHRU)) {
        result.outcome = BAILED_OUT;
        // The entry is closed as a user call's is, so the trace stays balanced; the memory
        // limit ends calls without records.
        if (call.entryId >= 0 && !detectMemoryLimitError(TSRMLS_C)) {
            agent::communication::TaggedString text;
            char buffer[128];
            PhpHelper::getTerminationMessage(text, buffer, sizeof buffer, entry.functionName, INTERNAL_FILE,
                                             entry.className TSRMLS_CC);
            g.eventSender->addMethodException(call.entryId, call.attachments, buffer, 0);
        }
        return;
    }
    internalExitStep(g, call, entry, function, frame, return_value TSRMLS_CC);
}

// Everything of the replacement that may throw or hold objects; the engine's error and the
// continued bail-out are left to the caller's plain frame.
void handleCall(CallResult& result, INTERNAL_FUNCTION_PARAMETERS) noexcept {
    InternalHandler handler = nullptr;
    bool handlerRan = false;
    try {
        zend_execute_data* frame = EG(current_execute_data);
        zend_function* function = frame != nullptr ? frame->function_state.function : nullptr;
        if (function == nullptr) {
            result.outcome = HANDLER_MISSING;
            return;
        }
        const InternalsKey key{function->common.function_name,
                               function->common.scope != nullptr ? function->common.scope->name : nullptr};
        result.functionName = key.functionName != nullptr ? key.functionName : "";
        result.className = key.className != nullptr ? key.className : "";
        PhpModuleGlobals& g = *PhpModule::globals(TSRMLS_C);
        const InternalHandlerConfiguration* entry = nullptr;
        if (g.internalHandlers != nullptr) {
            const auto found = g.internalHandlers->entries.find(key);
            if (found != g.internalHandlers->entries.end()) {
                entry = &found->second;
            }
        }
        // Without an entry of this thread (a method another thread swapped, or one this thread
        // restored) and for a zeroed entry, the process's record of the engine's handler serves.
        handler = entry != nullptr && entry->savedHandler != nullptr ? entry->savedHandler
                                                                      : savedMethodHandlers().find(key);
        if (handler == nullptr) {
            result.outcome = HANDLER_MISSING;
            return;
        }
        if (entry != nullptr && entry->functors != nullptr && g.active && g.eventSender != nullptr &&
            g.eventSender->isActive() && g.wrapperPool != nullptr) {
            instrumentedCall(g, *entry, handler, function, frame, handlerRan, result, INTERNAL_FUNCTION_PARAM_PASSTHRU);
            return;
        }
    } catch (...) {
        util::Log::logTo(log(), util::Log::DEBUG, "Unknown exception in the internal function handler");
        if (handlerRan || handler == nullptr) {
            return;
        }
    }
    // Not instrumented, or the agent failed before the call: the engine's handler runs as is.
    forward(handler, result, INTERNAL_FUNCTION_PARAM_PASSTHRU);
}

}  // namespace

void installInternalHandlers(TSRMLS_D) {
    PhpModuleGlobals& g = *PhpModule::globals(TSRMLS_C);
    if (g.internalHandlers == nullptr || g.whitelist == nullptr) {
        return;
    }
    installFunctions(g.internalHandlers->entries, *g.whitelist TSRMLS_CC);
    installMethods(g.internalHandlers->entries, *g.whitelist TSRMLS_CC);
}

void restoreInternalHandlers(TSRMLS_D) {
    PhpModuleGlobals& g = *PhpModule::globals(TSRMLS_C);
    if (g.internalHandlers == nullptr) {
        return;
    }
    for (auto& item : g.internalHandlers->entries) {
        InternalHandlerConfiguration& entry = item.second;
        if (entry.functionKeyLength == 0) {
            continue;  // zeroed
        }
        // The rule goes with the whitelist that is emptied next, whether or not the function is
        // still there to restore.
        entry.functors = nullptr;
        zend_function* function = nullptr;
        if (entry.classKeyLength != 0) {
            zend_class_entry** ce = nullptr;
            if (zend_hash_find(EG(class_table), entry.classKey.c_str(), static_cast<zend_uint>(entry.classKeyLength),
                               reinterpret_cast<void**>(&ce)) != SUCCESS ||
                ce == nullptr || *ce == nullptr ||
                zend_hash_find(&(*ce)->function_table, entry.functionKey.c_str(),
                               static_cast<zend_uint>(entry.functionKeyLength),
                               reinterpret_cast<void**>(&function)) != SUCCESS) {
                continue;
            }
            InternalHandler original = savedMethodHandlers().find(item.first);
            if (original == nullptr) {
                util::Log::logTo(log(), util::Log::SEVERE, HANDLER_NOT_FOUND, entry.functionName,
                                 entry.className != nullptr ? entry.className : "");
            } else if (isInternal(function)) {
                function->internal_function.handler = original;
            }
        } else {
            if (zend_hash_find(EG(function_table), entry.functionKey.c_str(),
                               static_cast<zend_uint>(entry.functionKeyLength),
                               reinterpret_cast<void**>(&function)) != SUCCESS) {
                continue;
            }
            if (isInternal(function) && entry.savedHandler != nullptr) {
                function->internal_function.handler = entry.savedHandler;
            }
        }
        entry = InternalHandlerConfiguration();
    }
}

// A plain frame: the engine's error and a continued bail-out leave from here, with nothing of the
// agent's left to clean up.
void internalFunctionHandler(INTERNAL_FUNCTION_PARAMETERS) {
    CallResult result;
    handleCall(result, INTERNAL_FUNCTION_PARAM_PASSTHRU);
    if (result.outcome == BAILED_OUT) {
        executorhook::continueBailout(result.target);
    }
    if (result.outcome == HANDLER_MISSING) {
        util::Log::logTo(log(), util::Log::SEVERE, HANDLER_NOT_FOUND, result.functionName, result.className);
        zend_error(E_ERROR, "Original Handler not found!");
    }
}

int getCallArguments(zval*** argumentTop TSRMLS_DC) {
    zend_execute_data* frame = EG(current_execute_data);
    void** top = frame != nullptr ? frame->function_state.arguments : nullptr;
    *argumentTop = reinterpret_cast<zval**>(top);
    return top != nullptr ? static_cast<int>(reinterpret_cast<zend_uintptr_t>(*top)) : 0;
}

namespace internalhandlers {

void forgetSavedHandlers() { savedMethodHandlers().clear(); }

}  // namespace internalhandlers
