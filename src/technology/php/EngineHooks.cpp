/*
 * Replaces the engine's file compiler, exception throw hook and error callback with hooks that
 * record compile times, thrown exceptions and errors through the thread's module globals and event
 * sender, then call the routine they replaced. install keeps each engine pointer in a file-level
 * variable before swapping it, and restore swaps a pointer back only while this file's hook is
 * still the one in place. The compile hook and the error callback put their own bail-out jump
 * target around the saved routine, so the agent can record what happened before the bail-out is
 * handed on through executorhook::continueBailout. The agent's own work runs inside BX_BOUNDARY in
 * noexcept helpers, apart from the setjmp frames, which hold nothing with a destructor.
 */
#include "technology/php/EngineHooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/communication/TaggedString.h"
#include "technology/php/EngineDoor.h"
#include "technology/php/EngineGlobals.h"
#include "technology/php/ExecutorHook.h"
#include "technology/php/MemoryLimit.h"
#include "technology/php/PhpHelper.h"
#include "technology/php/PhpModule.h"
#include "technology/php/common/FuncNameCache.h"
#include "technology/php/common/HostBoundary.h"
#include "technology/php/common/PhpEventSender.h"
#include "technology/php/common/PhpModuleGlobals.h"
#include "technology/php/common/RetValAndArgsWrapper.h"
#include "technology/php/common/Whitelist.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/Log.h"

namespace {

// The routines in place before install. Each hook calls through these, and restore writes them
// back. Only install sets them.
zend_op_array* (*savedCompileFile)(zend_file_handle* file_handle, int type TSRMLS_DC) = nullptr;
void (*savedThrowHook)(zval* ex TSRMLS_DC) = nullptr;
void (*savedErrorCallback)(int type, const char* error_filename, const zend_uint error_lineno, const char* format,
                           va_list args) = nullptr;
// Lets restore do nothing when install never ran, or after an earlier restore.
bool installed = false;

util::Log* log() { return hostboundary::getLog(); }

// The same debug flag that turns off the executor hook's function-name cache also stops the
// compile hook from teaching that cache its files.
bool cachingSuppressed() {
    return technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_SUPPRESS_OPCODE_MANIPULATION);
}

// ---- compile hook ----

// What the compile hook decided before the compiler ran; plain data, it lives in the hook's
// setjmp frame.
struct CompileRun {
    // GUARDED_ONLY: nothing is recorded, but the compiler still runs under the hook's jump target.
    // This applies when the module is inactive, the whitelist mode is not 0, or there is no
    // sender. DIRECT: the sender is not active yet, so the saved compiler runs with no jump target
    // of the hook's. OBSERVED: timing and cache learning, as the two flags say.
    enum Mode { GUARDED_ONLY, DIRECT, OBSERVED };
    Mode mode;
    bool timed;   // the compile-time switch
    bool cached;  // the function-name cache learns the file
    // Stays -1 unless timed. Ticks and CPU time are read only when the compile-time switch is on.
    apr_int64_t startTick;
    apr_int64_t startCpu;
};

// Prefers the path the engine actually opened, then the name as given. A handle with neither gives
// an empty string, never null.
const char* fileNameOf(const zend_file_handle* handle) {
    if (handle->opened_path != nullptr) {
        return handle->opened_path;
    }
    return handle->filename != nullptr ? handle->filename : "";
}

// The file relative to the request's document root (the rest after it, without one "/").
std::string relativeName(const char* file TSRMLS_DC) {
    // A null from stripDocumentRoot becomes an empty name, so the caller always gets a usable
    // string.
    const char* relative = PhpHelper::stripDocumentRoot(file TSRMLS_CC);
    return relative != nullptr ? relative : "";
}

// Every field is filled before the boundary runs. If the boundary swallows a failure, the hook
// still reads a complete run and falls back to GUARDED_ONLY.
void beginCompile(zend_file_handle* handle, CompileRun* run TSRMLS_DC) noexcept {
    run->mode = CompileRun::GUARDED_ONLY;
    run->timed = false;
    run->cached = false;
    run->startTick = -1;
    run->startCpu = -1;
    BX_BOUNDARY([&] {
        PhpModuleGlobals& g = *PhpModule::globals(TSRMLS_C);
        // Only whitelist mode 0 records compiles. The other modes leave the run as GUARDED_ONLY.
        if (!g.active || g.whitelistMode != 0 || g.eventSender == nullptr) {
            return;
        }
        if (!g.eventSender->isActive()) {
            util::Log::logTo(log(), util::Log::INFO, "bxphpagent_compile_file called uninitialized for %s\n",
                             handle->filename != nullptr ? handle->filename : "");
            run->mode = CompileRun::DIRECT;
            return;
        }
        run->mode = CompileRun::OBSERVED;
        // Timing needs both a whitelist and its compile-time switch. Caching needs the name cache
        // and the debug flag clear.
        run->timed = g.whitelist != nullptr && g.whitelist->getCompileTimeSwitch();
        run->cached = !cachingSuppressed() && g.funcNameCache != nullptr;
        if (run->timed) {
            run->startTick = g.eventSender->getTickCount();
            run->startCpu = g.eventSender->getCpuTime();
        }
    });
}

void sendCompilationTime(PhpModuleGlobals& g, const CompileRun& run, const std::string& fileName) {
    const apr_int64_t endTick = g.eventSender->getTickCount();
    const apr_int64_t endCpu = g.eventSender->getCpuTime();
    // The CPU share is -1 when either reading is negative. For example, start 500 and end 740 give
    // 240, while a start of -1 gives -1.
    const apr_int64_t cpu = run.startCpu < 0 || endCpu < 0 ? -1 : endCpu - run.startCpu;
    agent::communication::TaggedString name;
    name.setUtf8(fileName.c_str(), static_cast<apr_int32_t>(fileName.size()));
    g.eventSender->addCompilationTime(run.startTick, endTick, cpu, name);
}

// Called only for OBSERVED runs, once after the compiler returns or once after it bails out. A
// bailed-out compile never teaches the cache its file.
void endCompile(zend_file_handle* handle, const CompileRun* run, bool bailedOut TSRMLS_DC) noexcept {
    BX_BOUNDARY([&] {
        PhpModuleGlobals& g = *PhpModule::globals(TSRMLS_C);
        if (!g.eventSender->isActive()) {
            return;
        }
        if (bailedOut) {
            // A parse error still reports its compile time; an exhausted memory does not.
            if (run->timed && !detectMemoryLimitError(TSRMLS_C)) {
                sendCompilationTime(g, *run, relativeName(fileNameOf(handle) TSRMLS_CC));
            }
            return;
        }
        // The name relative to the document root. It is the key that runMainScript stores
        // main-script records under, so the cache can match a recompiled file to them.
        const std::string fileName = relativeName(fileNameOf(handle) TSRMLS_CC);
        if (run->timed) {
            sendCompilationTime(g, *run, fileName);
        }
        if (run->cached) {
            g.funcNameCache->addCompiledFile(fileName.c_str());
        }
    });
}

// The setjmp frame: nothing with a destructor lives here.
zend_op_array* compileFileHook(zend_file_handle* file_handle, int type TSRMLS_DC) {
    // run is plain data, so a longjmp back into this frame skips no destructor.
    CompileRun run;
    beginCompile(file_handle, &run TSRMLS_CC);
    // No jump target of the hook's is set, so a bail-out inside goes straight to whatever target
    // the engine already had.
    if (run.mode == CompileRun::DIRECT) {
        return savedCompileFile(file_handle, type TSRMLS_CC);
    }
    // volatile, so its value is still valid after setjmp returns a second time.
    JMP_BUF* volatile previous = EG(bailout);
    JMP_BUF target;
    zend_op_array* result = nullptr;
    // The hook's target catches a bail-out from the compiler. Both paths put the earlier target
    // back before anything else runs.
    EG(bailout) = &target;
    if (setjmp(target) == 0) {
        result = savedCompileFile(file_handle, type TSRMLS_CC);
        EG(bailout) = previous;
    } else {
        EG(bailout) = previous;
        // A GUARDED_ONLY run passes the bail-out on without recording anything.
        if (run.mode == CompileRun::OBSERVED) {
            endCompile(file_handle, &run, true TSRMLS_CC);
        }
        // Continues the bail-out towards the target that was in place before this hook.
        executorhook::continueBailout(previous);
    }
    // Also runs when the compiler returned null without bailing out.
    if (run.mode == CompileRun::OBSERVED) {
        endCompile(file_handle, &run, false TSRMLS_CC);
    }
    return result;
}

// ---- throw hook ----

zval* arrayElement(zval* array, const char* key) {
    // The engine's hash lookup counts the key's terminating NUL, hence the +1. A null value, a
    // non-array value or a missing key all give null.
    zval** found = nullptr;
    if (array == nullptr || array->type != IS_ARRAY ||
        zend_hash_find(Z_ARRVAL_P(array), key, static_cast<zend_uint>(std::strlen(key) + 1),
                       reinterpret_cast<void**>(&found)) != SUCCESS) {
        return nullptr;
    }
    return *found;
}

bool isExceptionObject(zval* object TSRMLS_DC) { return PhpHelper::isInstanceOf(object, "Exception" TSRMLS_CC); }

// A null value gives an empty text. Otherwise the value is rendered at level 1, cut to maxLength.
std::string textOf(zval* value, size_t maxLength TSRMLS_DC) {
    std::string text;
    if (value != nullptr) {
        PhpHelper::zvalToString(text, value, 1, maxLength TSRMLS_CC);
    }
    return text;
}

// Any value that is not a string gives null, which Frames::add turns into "".
const char* stringOrNull(zval* value) {
    return value != nullptr && value->type == IS_STRING ? Z_STRVAL_P(value) : nullptr;
}

// The frames an exception is sent with: the throw site under the first trace element's name,
// then one frame per element that knows its file.
struct Frames {
    // Parallel vectors: index i in each of them is one frame. The strings live here until the
    // exception record has been sent.
    std::vector<std::string> classes, files, functions;
    std::vector<apr_int32_t> lines;
    void add(const char* className, const char* file, const char* function, apr_int32_t line) {
        classes.emplace_back(className != nullptr ? className : "");
        files.emplace_back(file != nullptr ? file : "");
        functions.emplace_back(function != nullptr ? function : "");
        lines.push_back(line);
    }
};

// The trace is read through the engine's default exception class (silently). Without an array
// trace, only the throw site is added, and only when the maximum is positive. Otherwise the cap is
// the element count plus one for the throw site, limited to maximum. Example: three elements and
// maximum 10 give count 4: the throw site named after element one, then elements one to three.
void collectFrames(Frames& frames, zval* object, const char* file, apr_int32_t line, int maximum TSRMLS_DC) {
    zend_class_entry* base = zend_exception_get_default(TSRMLS_C);
    zval* trace = base != nullptr ? zend_read_property(base, object, const_cast<char*>("trace"), 5, 1 TSRMLS_CC)
                                  : nullptr;
    if (trace == nullptr || trace->type != IS_ARRAY) {
        if (maximum > 0) {
            frames.add(nullptr, file, nullptr, line);
        }
        return;
    }
    int count = zend_hash_num_elements(Z_ARRVAL_P(trace)) + 1;
    if (count > maximum) {
        count = maximum;
    }
    // A cap of 1 keeps only the throw site, unnamed, even though a trace exists. A maximum of 0 or
    // less makes the loop add nothing.
    if (count == 1) {
        frames.add(nullptr, file, nullptr, line);
        return;
    }
    bool first = true;
    for (Bucket* b = Z_ARRVAL_P(trace)->pListHead; b != nullptr && static_cast<int>(frames.lines.size()) < count;
         b = b->pListNext) {
        zval* element = *static_cast<zval**>(b->pData);
        const char* function = stringOrNull(arrayElement(element, "function"));
        const char* className = stringOrNull(arrayElement(element, "class"));
        // The throw site borrows the first element's class and function. If that fills the cap,
        // the element's own frame is not added.
        if (first) {
            frames.add(className, file, function, line);
            first = false;
            if (static_cast<int>(frames.lines.size()) >= count) {
                break;
            }
        }
        zval* elementFile = arrayElement(element, "file");
        if (elementFile == nullptr) {
            // Lowering count both skips the element and shrinks the cap. Example: three elements,
            // the second without a file: count goes from 4 to 3, and the frames are the throw
            // site, element one and element three.
            --count;
            continue;
        }
        zval* elementLine = arrayElement(element, "line");
        frames.add(className, stringOrNull(elementFile), function,
                   elementLine != nullptr && elementLine->type == IS_LONG ? static_cast<apr_int32_t>(Z_LVAL_P(elementLine))
                                                                          : 0);
    }
}

void sendException(PhpModuleGlobals& g, zval* object TSRMLS_DC) {
    const technology::php::config::PhpConfig& config = g.eventSender->getConfiguration()->phpConfig;
    // An object that is not an Exception gets a fixed "User Exception" record with no message,
    // class or frames.
    if (!isExceptionObject(object TSRMLS_CC)) {
        g.eventSender->addException("User Exception", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0);
        return;
    }
    zend_class_entry* ce = zend_get_class_entry(object TSRMLS_CC);
    Frames frames;
    // With stack-trace capture off, count is 0 and the record carries empty frame arrays. The
    // throw site's file text is cut to 4096 characters.
    if (config.captureExceptionStackTrace.value) {
        const std::string file = textOf(PhpHelper::readProperty(object, "file" TSRMLS_CC), 4096 TSRMLS_CC);
        zval* lineValue = PhpHelper::readProperty(object, "line" TSRMLS_CC);
        const apr_int32_t line =
            lineValue != nullptr && lineValue->type == IS_LONG ? static_cast<apr_int32_t>(Z_LVAL_P(lineValue)) : 0;
        collectFrames(frames, object, file.c_str(), line, config.maxExceptionStackFrames.value TSRMLS_CC);
    }
    const size_t count = frames.lines.size();
    std::vector<agent::communication::TaggedString> classes(count), files(count), functions(count);
    for (size_t i = 0; i < count; ++i) {
        classes[i].setUtf8(frames.classes[i].c_str(), static_cast<apr_int32_t>(frames.classes[i].size()));
        files[i].setUtf8(frames.files[i].c_str(), static_cast<apr_int32_t>(frames.files[i].size()));
        functions[i].setUtf8(frames.functions[i].c_str(), static_cast<apr_int32_t>(frames.functions[i].size()));
    }
    // The message comes from lastExceptionMessage, which recordThrow filled just before calling
    // this.
    g.eventSender->addException(g.lastExceptionMessage->c_str(), ce != nullptr ? ce->name : nullptr,
                                static_cast<apr_int32_t>(count), classes.data(), files.data(), functions.data(),
                                frames.lines.data(), 0);
}

// A null thrown value falls back to the engine's current exception. exceptionPending is the flag
// runCall checks after an instrumented call returns. The message length limit is the wrapper
// factory's maximum, or 250 without a factory. A record is sent only for an explicit thrown value,
// with capture enabled and an active sender.
void recordThrow(zval* thrown TSRMLS_DC) noexcept {
    BX_BOUNDARY([&] {
        PhpModuleGlobals& g = *PhpModule::globals(TSRMLS_C);
        if (!g.active) {
            return;
        }
        zval* object = thrown != nullptr ? thrown : EG(exception);
        if (isExceptionObject(object TSRMLS_CC)) {
            g.exceptionPending = true;
            const size_t maxLength = static_cast<size_t>(
                g.wrapperFactory != nullptr ? g.wrapperFactory->getMaxValueLength() : 250);
            *g.lastExceptionMessage =
                util::String(textOf(PhpHelper::readProperty(object, "message" TSRMLS_CC), maxLength TSRMLS_CC).c_str());
        }
        if (g.exceptionCaptureEnabled && thrown != nullptr && g.eventSender != nullptr && g.eventSender->isActive()) {
            sendException(g, thrown TSRMLS_CC);
        }
    });
}

// The agent records first, then any throw hook that was installed before it runs.
void throwHook(zval* ex TSRMLS_DC) {
    recordThrow(ex TSRMLS_CC);
    if (savedThrowHook != nullptr) {
        savedThrowHook(ex TSRMLS_CC);
    }
}

// ---- error callback ----

void recordError(int type, const char* file, zend_uint line, const char* format, va_list args TSRMLS_DC) noexcept {
    BX_BOUNDARY([&] {
        PhpModuleGlobals& g = *PhpModule::globals(TSRMLS_C);
        // An inactive sender is logged at FINE only. Unlike the module and capture checks below,
        // it is not silent.
        if (g.eventSender == nullptr || !g.eventSender->isActive()) {
            util::Log::logTo(log(), util::Log::FINE, "bxphpagent_error_cb called uninitialized");
            return;
        }
        if (!g.active || !g.exceptionCaptureEnabled) {
            return;
        }
        const apr_int32_t mask = g.eventSender->getConfiguration()->phpConfig.errorTypeMask.value;
        // Every bit of type must be inside the mask, and type 0 never passes. For example, type 2
        // passes mask 7 but type 8 does not.
        if (type == 0 || (type & mask) != type) {
            return;
        }
        // The engine's log length limit sets the message size, with 1024 when that limit is unset
        // or not positive. vsnprintf cuts longer messages to that many characters.
        const long limit = PG(log_errors_max_len) > 0 ? PG(log_errors_max_len) : 1024;
        std::vector<char> message(static_cast<size_t>(limit) + 1);
        va_list copy;
        // A copy is used because args is handed on unchanged to the saved callback afterwards.
        va_copy(copy, args);
        std::vsnprintf(message.data(), message.size(), format, copy);
        va_end(copy);
        const char* where = file != nullptr ? file : "Unknown";
        // The first snprintf only measures the text. The buffer then holds exactly that many
        // characters plus the terminating NUL.
        const int needed = std::snprintf(nullptr, 0, "%s: %s in %s on line %d", PhpHelper::getErrorTypeName(type), message.data(),
                                         where, static_cast<int>(line));
        std::vector<char> text(static_cast<size_t>(needed > 0 ? needed : 0) + 1);
        std::snprintf(text.data(), text.size(), "%s: %s in %s on line %d", PhpHelper::getErrorTypeName(type), message.data(), where,
                      static_cast<int>(line));
        g.eventSender->addExceptionWithErrorType(type, text.data(), nullptr, nullptr, where, nullptr,
                                                 static_cast<apr_int32_t>(line), 0);
    });
}

// The setjmp frame: nothing with a destructor lives here.
void errorCallback(int type, const char* error_filename, const zend_uint error_lineno, const char* format,
                   va_list args) {
    // The engine's error callback signature carries no thread context, so it is fetched here.
    TSRMLS_FETCH();
    recordError(type, error_filename, error_lineno, format, args TSRMLS_CC);
    if (savedErrorCallback == nullptr) {
        return;
    }
    // Same jump-target pattern as the compile hook. The agent's record is already made, because
    // the saved callback may bail out, for example on a fatal error.
    JMP_BUF* volatile previous = EG(bailout);
    JMP_BUF target;
    EG(bailout) = &target;
    if (setjmp(target) == 0) {
        savedErrorCallback(type, error_filename, error_lineno, format, args);
        EG(bailout) = previous;
        return;
    }
    EG(bailout) = previous;
    executorhook::continueBailout(previous);
}

}  // namespace

namespace enginehooks {

// The executor is replaced only when user functions are traced. The compiler, throw hook and error
// callback are always replaced.
void install(bool userFunctions) {
    if (userFunctions) {
        enginedoor::installExecutorHook();
    }
    savedCompileFile = zend_compile_file;
    zend_compile_file = compileFileHook;
    savedThrowHook = zend_throw_exception_hook;
    zend_throw_exception_hook = throwHook;
    savedErrorCallback = zend_error_cb;
    zend_error_cb = errorCallback;
    installed = true;
}

// restoreExecutorHook runs even when install skipped the executor. Each engine pointer goes back
// only if it still holds this file's hook, so a routine chained over it later stays in place.
void restore() {
    if (!installed) {
        return;
    }
    enginedoor::restoreExecutorHook();
    if (zend_compile_file == compileFileHook) {
        zend_compile_file = savedCompileFile;
    }
    if (zend_throw_exception_hook == throwHook) {
        zend_throw_exception_hook = savedThrowHook;
    }
    if (zend_error_cb == errorCallback) {
        zend_error_cb = savedErrorCallback;
    }
    installed = false;
}

}  // namespace enginehooks
