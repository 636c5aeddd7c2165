/*
 * Defines the extension's two PHP-callable functions and the bxExtClass class, whose constructor
 * and destructor only trace their calls to stderr. Each handler runs its body inside BX_BOUNDARY.
 * bxphpagentEntered prints the engine's memory usage and echoes an optional string argument.
 * registerBxExtClass ties the method table to the class name.
 */
#include "technology/php/PhpFunctions.h"

#include <cstdio>

#include "technology/php/common/HostBoundary.h"

namespace {

// Takes no arguments; if the call passes any, the parse fails and the constructor returns false
// without tracing.
void extClassConstruct(INTERNAL_FUNCTION_PARAMETERS) {
    BX_BOUNDARY([&] {
        if (zend_parse_parameters(ht TSRMLS_CC, "") == FAILURE) {
            ZVAL_BOOL(return_value, 0);
            return;
        }
        std::fputs("\tbxExtClass::__construct\n", stderr);
        std::fflush(stderr);
    });
}

void extClassDestruct(INTERNAL_FUNCTION_PARAMETERS) {
    BX_BOUNDARY([&] {
        if (zend_parse_parameters(ht TSRMLS_CC, "") == FAILURE) {
            ZVAL_BOOL(return_value, 0);
            return;
        }
        std::fputs("\tbxExtClass::__destruct\n", stderr);
        std::fflush(stderr);
    });
}

// The engine walks this table until the all-null entry, so the terminator must stay last.
const zend_function_entry extClassFunctions[] = {
    {"__construct", extClassConstruct, nullptr, 0, ZEND_ACC_PUBLIC | ZEND_ACC_CTOR},
    {"__destruct", extClassDestruct, nullptr, 0, ZEND_ACC_PUBLIC | ZEND_ACC_DTOR},
    {nullptr, nullptr, nullptr, 0, 0},
};

}  // namespace

// Prints the emalloc usage and then the real usage taken from the system. If no string argument is
// passed, the parse fails and only the echo is skipped; the function still returns null.
void bxphpagentEntered(INTERNAL_FUNCTION_PARAMETERS) {
    BX_BOUNDARY([&] {
        std::printf("bxphpagent_entered usage:%lu/%lu\n", static_cast<unsigned long>(zend_memory_usage(0 TSRMLS_CC)),
                    static_cast<unsigned long>(zend_memory_usage(1 TSRMLS_CC)));
        std::fflush(stdout);
        char* text = nullptr;
        int length = 0;
        if (zend_parse_parameters(ht TSRMLS_CC, "s", &text, &length) != FAILURE) {
            php_printf("passed string: %s\n", text);
        }
        ZVAL_NULL(return_value);
    });
}

void bxphpagentLeft(INTERNAL_FUNCTION_PARAMETERS) {
    BX_BOUNDARY([&] {
        std::puts("bxphpagent_left");
        std::fflush(stdout);
        ZVAL_NULL(return_value);
    });
}

// Must run after extClassFunctions is initialized, because the class entry takes its methods from
// that table.
void registerBxExtClass(TSRMLS_D) {
    zend_class_entry entry;
    INIT_CLASS_ENTRY(entry, "bxExtClass", extClassFunctions);
    zend_register_internal_class(&entry TSRMLS_CC);
}
