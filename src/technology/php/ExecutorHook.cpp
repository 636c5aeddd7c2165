// The body of the executor hook: every run of PHP code (a function or method, eval'd code, an
// included file, the main script) passes here. A call that is not instrumented costs a slot
// read and a few tests; an instrumented one gets its entry and exit (or exception) records.
#include "technology/php/ExecutorHook.h"

#include <cstring>
#include <exception>
#include <string>

#include "technology/php/ArgumentWrapper.h"
#include "technology/php/CallState.h"
#include "technology/php/EngineGlobals.h"
#include "technology/php/MemoryLimit.h"
#include "technology/php/PhpHelper.h"
#include "technology/php/PhpModule.h"
#include "technology/php/Sensors.h"
#include "technology/php/common/FuncNameCache.h"
#include "technology/php/common/HostBoundary.h"
#include "technology/php/common/PhpEventSender.h"
#include "technology/php/common/PhpModuleGlobals.h"
#include "technology/php/common/Whitelist.h"
#include "technology/php/common/autosensor/StackTrace.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "agent/Attachment.h"
#include "agent/communication/TaggedString.h"
#include "util/ArrayList.h"
#include "util/Log.h"

namespace {

// The API name on every PHP entry record and every CallState.
const char API_PHP[] = "PHP";
// Function name for inclusions, and for unnamed code whose file is unknown.
const char UNKNOWN_INCLUDE[] = "<unknown3>";
const char UNKNOWN_FILE[] = "unknown file";
// Indexed by includeKind, 1 to 4. Index 0 is never used for an inclusion.
const char* const INCLUDE_KEYWORDS[] = {"", "include", "include_once", "require", "require_once"};

// Catch sites, for the log line of a bail-out or a stray exception.
enum CatchSite { SITE_CALL = 1, SITE_MAIN_SCRIPT = 2, SITE_HOOK = 3 };


// How a run ended: normally, or in a bail-out that continues to target (which may be null).
struct Outcome {
    bool bailedOut;
    JMP_BUF* target;
};
// A normal end: no bail-out to continue.
const Outcome RETURNED{false, nullptr};
Outcome bailedOut(const bx_zend_exception& bailout) { return Outcome{true, bailout.target}; }

// The saved executor's argument, and whether it ran: a failure of the agent's own before that
// must not cost the script its call.
struct SavedRun {
    void* argument;
    bool ran;
};

void execute(SavedRun& saved TSRMLS_DC) {
    // Set before the call, so a failure thrown from inside the script's code is never taken for an
    // agent failure, and the code never runs twice.
    saved.ran = true;
    callSavedExecutor(saved.argument TSRMLS_CC);
}

bool cachingSuppressed() {
    return technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_SUPPRESS_OPCODE_MANIPULATION);
}

util::Log* log() { return hostboundary::getLog(); }

// Whitelist modes 0 and 4 use the main whitelist, and mode 2 uses the test whitelist. Any other
// mode finds no rule. A record without a class name is looked up as a function, otherwise as a
// method.
const Whitelist::Configure* findRule(const PhpModuleGlobals& g, const FuncName& record) {
    const Whitelist* whitelist = nullptr;
    if (g.whitelistMode == 0 || g.whitelistMode == 4) {
        whitelist = g.whitelist;
    } else if (g.whitelistMode == 2) {
        whitelist = g.testWhitelist;
    }
    if (whitelist == nullptr) {
        return nullptr;
    }
    return record.className == nullptr
               ? whitelist->findUserFunction(record.fileName, record.functionName)
               : whitelist->findUserMethod(record.fileName, record.className, record.functionName);
}

// What the caller frame is running: an include-or-eval operation names the inclusion (or
// "eval"); otherwise the called function's name.
const char* calledFunctionName(zend_execute_data* caller, zend_function* called, apr_int32_t* kind) {
    *kind = 0;
    // Without an opline the caller counts as a plain call, kind 0.
    const long operation = caller->opline != nullptr ? executorhook::includeOperationKind(caller->opline) : 0;
    switch (operation) {
        case ZEND_EVAL:
            return "eval";
        case ZEND_INCLUDE:
            *kind = 1;
            return UNKNOWN_INCLUDE;
        case ZEND_INCLUDE_ONCE:
            *kind = 2;
            return UNKNOWN_INCLUDE;
        case ZEND_REQUIRE:
            *kind = 3;
            return UNKNOWN_INCLUDE;
        case ZEND_REQUIRE_ONCE:
            *kind = 4;
            return UNKNOWN_INCLUDE;
        default:
            break;
    }
    // A named function wins. Nameless user code (file-level code) is named by its file's base
    // name. Internal or unknown code gets the placeholder.
    if (called != nullptr && called->common.function_name != nullptr) {
        return called->common.function_name;
    }
    const char* file = called != nullptr && called->type != ZEND_INTERNAL_FUNCTION ? called->op_array.filename : nullptr;
    return file != nullptr ? PhpHelper::getBaseName(file) : UNKNOWN_INCLUDE;
}

// Returns a new heap record: the caller either hands it to the cache or copies it and deletes it.
// The file comes from the op array, or else from the engine's currently executed file. The class
// is the called function's scope; failing that, for a plain call, the class of the caller's
// object.
FuncName* buildRecord(zend_op_array* opArray, zend_execute_data* caller, zend_function* called,
                      const PhpModuleGlobals& g TSRMLS_DC) {
    FuncName* record = new FuncName();
    record->functionName = calledFunctionName(caller, called, &record->includeKind);
    const char* file = opArray != nullptr ? opArray->filename : nullptr;
    if (file == nullptr) {
        file = zend_get_executed_filename(TSRMLS_C);
    }
    const char* relative = PhpHelper::stripDocumentRoot(file TSRMLS_CC);
    record->fileName = relative != nullptr ? relative : "";
    if (called != nullptr && called->common.scope != nullptr) {
        record->className = called->common.scope->name;
    } else if (record->includeKind == 0 && caller->object != nullptr && caller->object->type == IS_OBJECT) {
        zend_class_entry* ce = zend_get_class_entry(caller->object TSRMLS_CC);
        record->className = ce != nullptr ? ce->name : nullptr;
    }
    return record;
}

// The call's frame on the request's autosensor stack, popped however the call ends. A stack that
// was replaced meanwhile (a unit test's path) is not popped.
class AutosensorFrame {
public:
    // In whitelist mode 2 nothing is pushed. The instrumented flag is pushed as 1 or 0, with the
    // record's method id data.
    AutosensorFrame(PhpModuleGlobals& g, const char* file, const char* className, const char* function,
                    bool instrumented, FuncName& record)
        : g_(g), stack_(g.whitelistMode != 2 ? g.stackTrace : nullptr) {
        if (stack_ != nullptr) {
            stack_->push(file, className, function, instrumented ? 1 : 0, record.methodId, record.methodIdSet,
                         record.methodGeneration);
        }
    }
    ~AutosensorFrame() {
        // Pops only while the globals still point at the stack that was pushed onto.
        if (stack_ != nullptr && g_.stackTrace == stack_) {
            stack_->pop();
        }
    }
    AutosensorFrame(const AutosensorFrame&) = delete;
    AutosensorFrame& operator=(const AutosensorFrame&) = delete;

private:
    PhpModuleGlobals& g_;
    autosensor::StackTrace* stack_;
};

// The sensors' callbacks of a rule, with the call's state.
struct Functors {
    zend_function* function;
    zend_execute_data* frame;
};

void runEnterFunctors(CallState& call, const Whitelist::Configure* rule, const Functors& f TSRMLS_DC) {
    // The sensors get pointers into the call's state, so they can change the attachments, API
    // name, argument window and report flag that the records are later built from.
    Sensors::runEnterFunctors(&call.attachments, rule, f.function, &call.apiName, &call.argumentTop,
                              &call.argumentCount, &call.report, f.frame TSRMLS_CC);
}
void runExitFunctors(CallState& call, const Whitelist::Configure* rule, const Functors& f, zval* returnValue
                     TSRMLS_DC) {
    Sensors::runExitFunctors(&call.attachments, rule, f.function, &call.apiName, &call.argumentTop,
                             &call.argumentCount, returnValue, f.frame TSRMLS_CC);
}
void runExceptionFunctors(CallState& call, const Whitelist::Configure* rule, const Functors& f, zval* exception
                          TSRMLS_DC) {
    Sensors::runExceptionFunctors(&call.attachments, rule, f.function, &call.apiName, &call.argumentTop,
                                  &call.argumentCount, exception TSRMLS_CC);
}

// A bail-out inside an instrumented call: the call's exception record with the termination
// text, unless the memory is exhausted.
void reportTermination(PhpModuleGlobals& g, CallState& call, const Whitelist::Configure* rule, const Functors& f,
                       const FuncName& record TSRMLS_DC) {
    // With exhausted memory nothing is sent, not even an exit record. Otherwise the exception
    // functors run with no exception object, and the text written into buffer becomes the record's
    // message.
    util::Log::logTo(log(), util::Log::FINEST, "bx_zend_exception (%d)", SITE_CALL);
    if (detectMemoryLimitError(TSRMLS_C)) {
        return;
    }
    agent::communication::TaggedString text;
    char buffer[128];
    PhpHelper::getTerminationMessage(text, buffer, sizeof buffer, record.functionName, record.fileName,
                                     record.className TSRMLS_CC);
    runExceptionFunctors(call, rule, f, nullptr TSRMLS_CC);
    g.eventSender->addMethodException(call.entryId, call.attachments, buffer, 0);
}

// A user function, method, eval'd code or inclusion. Returns the bail-out target to continue
// to, or null.
Outcome runCall(PhpModuleGlobals& g, zend_op_array* opArray, zend_execute_data* caller, SavedRun& saved TSRMLS_DC) {
    zend_function* called = caller->function_state.function;
    // Internal functions run with no record, no autosensor frame and no look-up.
    if (called != nullptr && called->type == ZEND_INTERNAL_FUNCTION) {
        execute(saved TSRMLS_CC);
        return RETURNED;
    }
    const bool caching = !cachingSuppressed();
    // A record the cache cannot keep is copied into uncached and the heap object is deleted at
    // once. Eval'd code is kept only for the request. Other code is keyed by file, so recompiling
    // the file drops it.
    FuncName* record = caching && opArray != nullptr ? g.funcNameCache->lookup(opArray) : nullptr;
    FuncName uncached;
    if (record == nullptr) {
        record = buildRecord(opArray, caller, called, g TSRMLS_CC);
        if (caching && opArray != nullptr) {
            if (opArray->type == ZEND_EVAL_CODE) {
                g.funcNameCache->storeForRequest(opArray, record);
            } else {
                g.funcNameCache->store(opArray, record, record->fileName);
            }
        } else {
            uncached = *record;
            delete record;
            record = &uncached;
        }
    }
    // With an inactive sender the code still runs, and the log line is written afterwards.
    if (!g.eventSender->isActive()) {
        execute(saved TSRMLS_CC);
        util::Log::logTo(log(), util::Log::INFO, "bxphpagent_execute called uninitialized for file=%s, class=%s func=%s",
                         record->fileName, record->className != nullptr ? record->className : "",
                         record->functionName);
        return RETURNED;
    }
    // A null functors field means no look-up yet. NO_RULE marks a look-up that found nothing, so
    // each cached record is looked up once.
    if (record->functors == nullptr) {
        const Whitelist::Configure* found = findRule(g, *record);
        record->functors = found != nullptr ? found : FuncName::NO_RULE;
    }
    const Whitelist::Configure* rule = record->hasRule() ? record->functors : nullptr;
    // Inclusions lose their rule unless include instrumentation is on.
    if (rule != nullptr && record->includeKind != 0 && !g.instrumentIncludes) {
        rule = nullptr;
    }
    const bool inclusion = record->includeKind > 0 && record->includeKind <= 4;
    // An inclusion is pushed with file "-", no class and its include keyword as the function. The
    // frame is declared before call, so it is popped only after call's records and attachments are
    // gone.
    const AutosensorFrame frame(g, inclusion ? "-" : record->fileName,
                                inclusion ? "" : (record->className != nullptr ? record->className : ""),
                                inclusion ? INCLUDE_KEYWORDS[record->includeKind] : record->functionName,
                                rule != nullptr, *record);
    // Calls without a rule still get their autosensor frame.
    if (rule == nullptr) {
        execute(saved TSRMLS_CC);
        return RETURNED;
    }

    CallState call(g.wrapperPool, g.valueTextLevel, API_PHP);
    const Functors functors{called, caller};
    // Taken before the run, so the slot read afterwards is this call's.
    zval** returnSlot = EG(return_value_ptr_ptr);
    if (record->includeKind == 0) {
        // The count comes from the caller's opline. Without an opline, it is the value the engine
        // keeps in the slot at the argument top.
        call.argumentTop = reinterpret_cast<zval**>(caller->function_state.arguments);
        if (caller->opline != nullptr) {
            call.argumentCount = caller->opline->extended_value;
        } else if (call.argumentTop != nullptr) {
            call.argumentCount = static_cast<zend_ulong>(reinterpret_cast<zend_uintptr_t>(*call.argumentTop));
        }
        // The enter functors may clear call.report, which suppresses the entry record and the exit
        // record.
        runEnterFunctors(call, rule, functors TSRMLS_CC);
        if (call.report) {
            // The password positions of connect functions are looked up only for a rule that
            // captures arguments at all: most rules do not, and every call pays for the look-up.
            if (rule->captureAllArguments || !rule->argumentIndexes.empty()) {
                call.wrapper.captureArguments(rule, call.argumentTop, call.argumentCount, record->className,
                                              record->functionName TSRMLS_CC);
            }
            // -2 is sent as the line when there is no op array.
            const apr_int32_t line = opArray != nullptr ? static_cast<apr_int32_t>(opArray->line_start) : -2;
            call.entryId = g.eventSender->addMethodEntry(record->fileName, record->className, record->functionName,
                                                        line, nullptr, call.wrapper.getArguments(), rule->label,
                                                        API_PHP, 0);
        }
    } else {
        // An inclusion's entry record carries the included file's name as its single argument.
        // includeKind picks the record type, and the default case covers kind 4.
        util::ArrayList<agent::CapturedArgument>& arguments = call.wrapper.getOrCreateArguments();
        arguments.add(agent::CapturedArgument::ofText(record->fileName,
                                                      static_cast<apr_int32_t>(std::strlen(record->fileName))));
        switch (record->includeKind) {
            case 1:
                call.entryId = g.eventSender->addIncludeEntry(nullptr, &arguments);
                break;
            case 2:
                call.entryId = g.eventSender->addIncludeOnceEntry(nullptr, &arguments);
                break;
            case 3:
                call.entryId = g.eventSender->addRequireEntry(nullptr, &arguments);
                break;
            default:
                call.entryId = g.eventSender->addRequireOnceEntry(nullptr, &arguments);
                break;
        }
    }

    // A bail-out sends the termination record and returns its target for run() to continue to. Any
    // other exception is logged, and the call then goes on to its exit handling.
    try {
        execute(saved TSRMLS_CC);
    } catch (const bx_zend_exception& bailout) {
        reportTermination(g, call, rule, functors, *record TSRMLS_CC);
        return bailedOut(bailout);
    } catch (...) {
        util::Log::logTo(log(), util::Log::DEBUG, "Unknown exception (%d)", SITE_CALL);
    }

    // The throw hook sets exceptionPending. The first instrumented call to return with an
    // exception pending records it and clears the flag, so an enclosing call the same exception
    // passes through records an exit instead.
    if (g.exceptionPending && EG(exception) != nullptr) {
        runExceptionFunctors(call, rule, functors, EG(exception) TSRMLS_CC);
        const util::String* message = g.lastExceptionMessage;
        g.eventSender->addMethodException(call.entryId, call.attachments, message != nullptr ? message->c_str() : "",
                                          0);
        g.exceptionPending = false;
        return RETURNED;
    }
    zval* returnValue = returnSlot != nullptr ? *returnSlot : nullptr;
    // Exit functors run only for plain calls, never for inclusions.
    if (record->includeKind == 0) {
        runExitFunctors(call, rule, functors, returnValue TSRMLS_CC);
    }
    if (call.report) {
        agent::CapturedArgument captured;
        const agent::CapturedArgument* capturedPointer = nullptr;
        // The return value is captured only when the rule asks for it and the value exists and is
        // not null.
        if (rule->captureReturnValue && returnValue != nullptr && returnValue->type != IS_NULL) {
            captured = PhpHelper::zvalToCapturedArgument(call.wrapper, returnValue TSRMLS_CC);
            capturedPointer = &captured;
        }
        g.eventSender->addMethodExit(call.entryId, call.attachments, capturedPointer);
    }
    return RETURNED;
}

// The text of a bail-out out of the main script, from the engine's last error.
std::string lastErrorText(TSRMLS_D) {
    // For example: Exception type: '1' message 'x' in '/a.php' on line '3'.
    std::string text = "Exception type: '" + std::to_string(PG(last_error_type)) + "'";
    if (PG(last_error_message) != nullptr) {
        text += std::string(" message '") + PG(last_error_message) + "'";
    } else {
        text += " message unavailable ";
    }
    if (PG(last_error_file) != nullptr) {
        text += std::string(" in '") + PG(last_error_file) + "' on line '" + std::to_string(PG(last_error_lineno)) + "'";
    }
    return text;
}

// The main script is named by its file's base name, or by "unknown file". Without a cached record,
// the rule is looked up once by that name and stored with the record. When caching is off, the
// look-up runs on every execution and nothing is stored.
Outcome runMainScript(PhpModuleGlobals& g, zend_op_array* opArray, SavedRun& saved TSRMLS_DC) {
    const char* file = opArray != nullptr && opArray->filename != nullptr ? opArray->filename : nullptr;
    const char* name = file != nullptr ? PhpHelper::getBaseName(file) : UNKNOWN_FILE;
    if (!g.eventSender->isActive()) {
        execute(saved TSRMLS_CC);
        util::Log::logTo(log(), util::Log::INFO, "bxphpagent_execute called uninitialized for file=%s", name);
        return RETURNED;
    }
    const bool caching = !cachingSuppressed();
    FuncName* record = caching && opArray != nullptr ? g.funcNameCache->lookup(opArray) : nullptr;
    const Whitelist::Configure* rule;
    if (record != nullptr) {
        rule = record->hasRule() ? record->functors : nullptr;
    } else {
        rule = g.whitelist != nullptr ? g.whitelist->findUser("", "", name) : nullptr;
        if (caching && opArray != nullptr) {
            record = new FuncName();
            record->functors = rule;
            record->fileName = name;
            record->className = "";
            record->functionName = "";
            // Keyed by the name the compile hook gives the file, so that its recompilation drops it.
            g.funcNameCache->store(opArray, record, PhpHelper::stripDocumentRoot(file TSRMLS_CC));
        }
    }
    FuncName uncached;
    // An uncached run pushes an empty record's method id data.
    const AutosensorFrame frame(g, "-", nullptr, name, rule != nullptr, record != nullptr ? *record : uncached);
    if (rule == nullptr) {
        execute(saved TSRMLS_CC);
        return RETURNED;
    }
    const apr_int32_t entryId =
        g.eventSender->addMethodEntry(nullptr, nullptr, name, -2, nullptr, nullptr, rule->label, API_PHP, 0);
    try {
        execute(saved TSRMLS_CC);
    } catch (const bx_zend_exception& bailout) {
        util::Log::logTo(log(), util::Log::FINEST, "bx_zend_exception (%d)", SITE_MAIN_SCRIPT);
        // With exhausted memory, a bail-out sends no exception record and no exit record.
        if (!detectMemoryLimitError(TSRMLS_C)) {
            g.eventSender->addMethodException(entryId, nullptr, lastErrorText(TSRMLS_C).c_str(), 0);
        }
        return bailedOut(bailout);
    } catch (...) {
        util::Log::logTo(log(), util::Log::DEBUG, "Unknown exception (%d)", SITE_MAIN_SCRIPT);
    }
    g.eventSender->addMethodExit(entryId, nullptr, nullptr);
    return RETURNED;
}

}  // namespace

namespace executorhook {

// Returns true, with *target set, when a bail-out must continue. Otherwise it returns false and
// sets *target to null. An inactive module, or one missing its sender or name cache, just runs the
// code. A null caller marks the main script.
bool run(zend_op_array* opArray, zend_execute_data* caller, void* argument, JMP_BUF** target TSRMLS_DC) noexcept {
    SavedRun saved{argument, false};
    Outcome outcome = RETURNED;
    try {
        PhpModuleGlobals& g = *PhpModule::globals(TSRMLS_C);
        if (!g.active || g.eventSender == nullptr || g.funcNameCache == nullptr) {
            execute(saved TSRMLS_CC);
        } else if (caller == nullptr) {
            outcome = runMainScript(g, opArray, saved TSRMLS_CC);
        } else {
            outcome = runCall(g, opArray, caller, saved TSRMLS_CC);
        }
    } catch (const bx_zend_exception& bailout) {
        // A bail-out that reaches this point was not handled by runCall or runMainScript. It is
        // only logged, then continued.
        if (!detectMemoryLimitError(TSRMLS_C)) {
            util::Log::logTo(log(), util::Log::FINER,
                             "PHP module event detected: type='%d', message='%s' in file='%s' on line='%d'",
                             PG(last_error_type), PG(last_error_message) != nullptr ? PG(last_error_message) : "",
                             PG(last_error_file) != nullptr ? PG(last_error_file) : "", PG(last_error_lineno));
        }
        outcome = bailedOut(bailout);
    } catch (...) {
        util::Log::logTo(log(), util::Log::DEBUG, "Unknown exception (%d)", SITE_HOOK);
        if (!saved.ran) {
            // The agent failed before the script's code ran: it runs now, unmonitored.
            try {
                execute(saved TSRMLS_CC);
            } catch (const bx_zend_exception& bailout) {
                outcome = bailedOut(bailout);
            } catch (...) {
                util::Log::logTo(log(), util::Log::DEBUG, "Unknown exception (%d)", SITE_HOOK);
            }
        }
    }
    *target = outcome.target;
    return outcome.bailedOut;
}

}  // namespace executorhook
