#ifndef BX_TECHNOLOGY_PHP_PHPHELPER_H
#define BX_TECHNOLOGY_PHP_PHPHELPER_H

#include <cstddef>
#include <string>

#include "php5/Values.h"

#include "agent/CapturedArgument.h"

class ArgumentWrapper;

// Operations on engine values shared by the hooks and sensors; class-level only. Every one
// runs on the request thread that owns the values.
class PhpHelper {
public:
    virtual ~PhpHelper() = default;

    // One PHP value as a captured argument: scalars as they are, a string as a pointer into the
    // engine's own bytes (up to its first zero byte, at most the maximum value length), arrays,
    // objects and resources as texts cut to the maximum in a pooled buffer of the wrapper.
    static agent::CapturedArgument zvalToCapturedArgument(ArgumentWrapper& wrapper, zval* value TSRMLS_DC);
    // The text that stands for a masked argument.
    static agent::CapturedArgument makeMaskedValue();

    // Readable texts of values in the manner of var_dump, appended to out. The level is how
    // many nesting levels of arrays and objects are written out; array and object texts stop
    // once they are longer than maxLength (cut there, without closing bracket).
    static void zvalToString(std::string& out, zval* value, int level, size_t maxLength TSRMLS_DC);
    static void arrayToText(std::string& out, zval* array, int level, size_t maxLength TSRMLS_DC);
    static void objectToText(std::string& out, zval* object, int level, size_t maxLength TSRMLS_DC);
    static void resourceToText(std::string& out, zval* resource TSRMLS_DC);
};

#endif
