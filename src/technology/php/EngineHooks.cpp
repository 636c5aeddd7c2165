#include "technology/php/EngineHooks.h"

#include "php5/Api.h"
#include "technology/php/EngineDoor.h"

// Engine variables are resolved when the engine loads the module; outside an engine (a plain
// process loading the library to inspect it) they stay null instead of failing the load.
#pragma weak zend_compile_file
#pragma weak zend_throw_exception_hook
#pragma weak zend_error_cb

namespace {

zend_op_array* (*savedCompileFile)(zend_file_handle* file_handle, int type TSRMLS_DC) = nullptr;
void (*savedThrowHook)(zval* ex TSRMLS_DC) = nullptr;
void (*savedErrorCallback)(int type, const char* error_filename, const zend_uint error_lineno, const char* format,
                           va_list args) = nullptr;
bool installed = false;

// Until the compile, throw and error sensors are in place the hooks only pass the call on.
zend_op_array* compileFileHook(zend_file_handle* file_handle, int type TSRMLS_DC) {
    return savedCompileFile(file_handle, type TSRMLS_CC);
}

void throwHook(zval* ex TSRMLS_DC) {
    if (savedThrowHook != nullptr) {
        savedThrowHook(ex TSRMLS_CC);
    }
}

void errorCallback(int type, const char* error_filename, const zend_uint error_lineno, const char* format,
                   va_list args) {
    if (savedErrorCallback != nullptr) {
        savedErrorCallback(type, error_filename, error_lineno, format, args);
    }
}

}  // namespace

namespace enginehooks {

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
