/*
 * Turns engine values into the agent's captured arguments and bounded text, and answers the
 * sensors' questions about the running script, objects, arrays, the session and the request.
 * zvalToCapturedArgument handles scalars directly and sends containers through zvalToString,
 * arrayToText, objectToText, propertyToText and resourceToText. Those functions recurse on one
 * shared string with a depth budget and a length cap, and ApplyGuard marks each array or property
 * table while it is written, so a table that contains itself prints the recursion marker. Limits
 * come from the thread's module globals, with 250 characters and one level when the globals are
 * absent. probeAprVariant stores the Apache runtime's offset width in a process-wide atomic that
 * getAprVariant reads.
 */
#include "technology/php/PhpHelper.h"

#include <cstdio>
#include <cstring>

#include "php5/Api.h"

#include <apr_errno.h>
#include <apr_pools.h>

#include <atomic>

#include "agent/WebRequestAttachment.h"
#include "technology/php/ArgumentWrapper.h"
#include "technology/php/PhpModule.h"
#include "technology/php/common/PhpAgentUtils.h"
#include "technology/php/common/PhpEventSender.h"
#include "technology/php/common/PhpModuleGlobals.h"
#include "technology/php/common/RetValAndArgsWrapper.h"
#include "technology/php/common/SessionAttributeNames.h"
#include "technology/ws/SubAgentCore.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "util/DsoModule.h"
#include "util/ForkableLog.h"
#include "util/Log.h"
#include "util/StringList.h"

// A build loaded into an engine of the other thread-safety kind must reach the engine's own
// refusal: the globals it reads may be missing there.
// The session extension may be missing from an engine, or loaded as a module of its own: its
// globals and its look-up are found or not, never required.
#if BX_PHP_ZTS
#pragma weak executor_globals_id
#pragma weak ps_globals_id
#else
#pragma weak executor_globals
#pragma weak ps_globals
#endif
#pragma weak php_get_session_var

namespace {

const char kMasked[] = "*****";
const char kNull[] = "NULL";
const char kConstant[] = "<CONSTANT>";
const char kConstantArray[] = "<CONSTANT_ARRAY>";
const char kUnrecognized[] = "<UNRECOGNIZED>";
const char kRecursion[] = "*RECURSION*";

// Two type codes outside the named IS_ constants; both switches below map them to fixed markers
// instead of the unrecognized one.
constexpr int kConstantType = 8;
constexpr int kConstantArrayType = 9;

// The length is passed explicitly, so callers give sizeof minus one to leave out the terminating
// zero.
agent::CapturedArgument constantText(const char* text, size_t length) {
    return agent::CapturedArgument::ofText(text, static_cast<apr_int32_t>(length));
}

// 24 bytes hold any 64-bit long with its sign and zero (at most 20 characters, e.g.
// -9223372036854775808), so snprintf never truncates and length is the full count.
void appendNumber(std::string& out, long number) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%ld", number);
    out.append(digits, static_cast<size_t>(length));
}

// The engine's apply counter guards a table against writing itself: 255 means the table does
// not count, any other non-zero value that it is being written further up.
class ApplyGuard {
public:
    // There are three cases. A null table or a count of 255 enters without counting. A count of 0
    // is raised to 1 and lowered again by the destructor. Any other count means the table is
    // already being written further up the stack, so entered() stays false.
    explicit ApplyGuard(HashTable* table) : table_(table), entered_(false) {
        if (table_ == nullptr || table_->nApplyCount == 255) {
            entered_ = true;
        } else if (table_->nApplyCount == 0) {
            ++table_->nApplyCount;
            entered_ = true;
            counted_ = true;
        }
    }
    ~ApplyGuard() {
        if (counted_) {
            --table_->nApplyCount;
        }
    }
    // Copying is deleted so that the raised count is lowered exactly once.
    ApplyGuard(const ApplyGuard&) = delete;
    ApplyGuard& operator=(const ApplyGuard&) = delete;
    bool entered() const { return entered_; }

private:
    HashTable* table_;
    bool entered_;
    bool counted_ = false;
};

// Cuts an array or object text that grew past the maximum; true when it did.
bool cutAt(std::string& out, size_t start, size_t maxLength) {
    // Only the bytes appended since start count toward the cap. For example, with start 10,
    // maxLength 5 and size 17, the string is cut back to size 15.
    if (out.size() - start > maxLength) {
        out.resize(start + maxLength);
        return true;
    }
    return false;
}

// Splits a property key (its bytes without the terminating zero) into the declaring class
// ("*" for protected, null for public) and the name, through the engine's own unmangling.
void unmangle(const char* key, int length, const char** owner, const char** name, int* nameLength) {
    *owner = nullptr;
    *name = key;
    *nameLength = length;
#if BX_PHP_MINOR >= 5
    // If unmangling fails, the whole key is kept as a public name.
    if (zend_unmangle_property_name_ex(key, length, owner, name, nameLength) != SUCCESS) {
        *owner = nullptr;
        *name = key;
        *nameLength = length;
    }
#else
    // The older look-up returns no name length, so it is derived from the name pointer. For key
    // "\0Foo\0bar" of length 8, the name starts at offset 5, which gives 3.
    BX_CONST54 char* foundOwner = nullptr;
    BX_CONST54 char* foundName = nullptr;
    if (zend_unmangle_property_name(const_cast<BX_CONST54 char*>(key), length, &foundOwner, &foundName) == SUCCESS &&
        foundName != nullptr) {
        *owner = foundOwner;
        *name = foundName;
        *nameLength = static_cast<int>(length - (foundName - key));
    }
#endif
}

// A public key yields "name". A protected key ("\0*\0name") yields "name":protected. A private key
// ("\0Foo\0bar") yields "bar":"Foo":private.
void appendPropertyName(std::string& out, const char* key, size_t length) {
    const char* owner;
    const char* name;
    int nameLength;
    unmangle(key, static_cast<int>(length), &owner, &name, &nameLength);
    out.push_back('"');
    out.append(name, static_cast<size_t>(nameLength));
    out.push_back('"');
    if (owner == nullptr) {
        return;
    }
    if (std::strcmp(owner, "*") == 0) {
        out.append(":protected");
    } else {
        out.append(":\"");
        out.append(owner);
        out.append("\":private");
    }
}

}  // namespace

// Values that must not be shown are captured as this fixed marker instead of their content.
agent::CapturedArgument PhpHelper::makeMaskedValue() {
    return constantText(kMasked, sizeof kMasked - 1);
}

// The wrapper supplies both the length cap and the depth budget.
agent::CapturedArgument PhpHelper::zvalToCapturedArgument(ArgumentWrapper& wrapper, zval* value TSRMLS_DC) {
    const size_t maxLength = static_cast<size_t>(wrapper.getMaxValueLength());
    std::string text;
    char closing;
    // Scalars and markers return at once. Arrays, objects and resources build text first and fall
    // through to the shared truncation and copy below.
    switch (Z_TYPE_P(value)) {
        case IS_NULL:
            return constantText(kNull, sizeof kNull - 1);
        case IS_LONG:
            return agent::CapturedArgument::ofLong(Z_LVAL_P(value));
        case IS_DOUBLE:
            return agent::CapturedArgument::ofDouble(Z_DVAL_P(value));
        case IS_BOOL:
            return agent::CapturedArgument::ofBool(Z_LVAL_P(value) != 0);
        case IS_STRING: {
            // The engine's own bytes, no copy: up to the first zero byte and the maximum.
            const char* bytes = Z_STRVAL_P(value);
            // With maxLength 250 and a 1000-byte string, 250 bytes are taken; an embedded zero
            // byte ends the text earlier. A maxLength of 0 captures empty text.
            const size_t length = bytes != nullptr ? strnlen(bytes, maxLength) : 0;
            return agent::CapturedArgument::ofText(bytes != nullptr ? bytes : "", static_cast<apr_int32_t>(length));
        }
        case IS_ARRAY:
            arrayToText(text, value, wrapper.getValueTextLevel(), maxLength TSRMLS_CC);
            closing = ']';
            break;
        case IS_OBJECT:
            objectToText(text, value, wrapper.getValueTextLevel(), maxLength TSRMLS_CC);
            closing = '}';
            break;
        case IS_RESOURCE:
            resourceToText(text, value TSRMLS_CC);
            closing = ')';
            break;
        case kConstantType:
            return constantText(kConstant, sizeof kConstant - 1);
        case kConstantArrayType:
            return constantText(kConstantArray, sizeof kConstantArray - 1);
        default:
            return constantText(kUnrecognized, sizeof kUnrecognized - 1);
    }
    // Each container passes its own closing character, matching the bracket that cutAt leaves off
    // when it cuts.
    PhpAgentUtils::truncate(text, maxLength, closing);
    // The text is copied into a buffer from the wrapper, so the result does not point into the
    // local string that dies on return. The buffer also gets a terminating zero.
    char* buffer = wrapper.allocateString();
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return agent::CapturedArgument::ofText(buffer, static_cast<apr_int32_t>(text.size()));
}

// Appends to out and never clears it. Strings are appended only up to their first zero byte, with
// no cap here; only the container writers apply maxLength, through cutAt.
void PhpHelper::zvalToString(std::string& out, zval* value, int level, size_t maxLength TSRMLS_DC) {
    switch (Z_TYPE_P(value)) {
        case IS_NULL:
            out.append(kNull);
            return;
        case IS_LONG:
            appendNumber(out, Z_LVAL_P(value));
            return;
        case IS_DOUBLE: {
            // The stream form of a double: six significant digits, exponent when needed.
            char digits[32];
            // For example, 0.1 gives "0.1", 3.14159265 gives "3.14159" and 1e20 gives "1e+20".
            const int length = std::snprintf(digits, sizeof digits, "%g", Z_DVAL_P(value));
            out.append(digits, static_cast<size_t>(length));
            return;
        }
        case IS_BOOL:
            out.append(Z_LVAL_P(value) != 0 ? "true" : "false");
            return;
        case IS_STRING:
            if (Z_STRVAL_P(value) != nullptr) {
                out.append(Z_STRVAL_P(value));
            }
            return;
        case IS_ARRAY:
            arrayToText(out, value, level, maxLength TSRMLS_CC);
            return;
        case IS_OBJECT:
            objectToText(out, value, level, maxLength TSRMLS_CC);
            return;
        case IS_RESOURCE:
            resourceToText(out, value TSRMLS_CC);
            return;
        case kConstantType:
            out.append(kConstant);
            return;
        case kConstantArrayType:
            out.append(kConstantArray);
            return;
        default:
            out.append(kUnrecognized);
            return;
    }
}

// Each nesting step spends one level. With level 1, the top array lists its scalars, while a
// nested array shows only "[...]". With level 0 or less, nothing is opened.
void PhpHelper::arrayToText(std::string& out, zval* array, int level, size_t maxLength TSRMLS_DC) {
    if (level <= 0) {
        out.append("[...]");
        return;
    }
    HashTable* table = Z_ARRVAL_P(array);
    // The guard lives until the function returns, so the count stays raised while the elements are
    // written. A nested reference to the same array then prints the recursion marker.
    ApplyGuard guard(table);
    if (!guard.entered()) {
        out.append(kRecursion);
        return;
    }
    // start is taken before the bracket, so the bracket counts toward maxLength.
    const size_t start = out.size();
    out.push_back('[');
    bool first = true;
    for (Bucket* bucket = table != nullptr ? table->pListHead : nullptr; bucket != nullptr;
         bucket = bucket->pListNext) {
        if (!first) {
            out.append(", ");
        }
        first = false;
        // A bucket's data holds a pointer to the element's zval pointer, hence the double
        // dereference.
        zval* element = *static_cast<zval**>(bucket->pData);
        zvalToString(out, element, level - 1, maxLength TSRMLS_CC);
        // After a cut, the function returns without ']'; the closing character is left to the
        // caller's truncation.
        if (cutAt(out, start, maxLength)) {
            return;
        }
    }
    out.push_back(']');
}

// Writes a header such as &object(Foo)#3 (2), then, with levels left, the properties in braces,
// e.g. {["a"]=>1 ["b":protected]=>2 }.
void PhpHelper::objectToText(std::string& out, zval* object, int level, size_t maxLength TSRMLS_DC) {
    const zend_object_handlers* handlers = Z_OBJ_HT_P(object);
    HashTable* properties = nullptr;
    int isTemp = 0;
    if (handlers != nullptr) {
#if BX_PHP_MINOR >= 4
        // A class's debug-info table is preferred over its raw properties, and it may be
        // temporary.
        if (handlers->get_debug_info != nullptr) {
            properties = handlers->get_debug_info(object, &isTemp TSRMLS_CC);
        } else
#endif
            if (handlers->get_properties != nullptr) {
            properties = handlers->get_properties(object TSRMLS_CC);
        }
    }

    const size_t start = out.size();
    if (object->is_ref__gc) {
        out.push_back('&');
    }
    out.append("object(");
    BX_CONST53 char* className = nullptr;
    zend_uint classNameLength = 0;
    if (handlers != nullptr && handlers->get_class_name != nullptr &&
        handlers->get_class_name(object, &className, &classNameLength, 0 TSRMLS_CC) == SUCCESS && className != nullptr) {
        out.append(className, classNameLength);
        // The name is released with efree once it has been appended.
        efree(const_cast<char*>(className));
    } else {
        out.append("unknown class");
    }
    out.append(")#");
    appendNumber(out, static_cast<long>(Z_OBJ_HANDLE_P(object)));
    out.append(" (");
    // The count is the size of the table that was shown, which may be the debug-info table, or 0
    // when there is none.
    appendNumber(out, properties != nullptr ? static_cast<long>(zend_hash_num_elements(properties)) : 0L);
    out.push_back(')');

    // Properties are expanded only when the header itself stayed within the cap, levels remain and
    // the table has at least one entry. Otherwise the header stands alone.
    if (!cutAt(out, start, maxLength) && level > 0 && properties != nullptr && properties->pListHead != nullptr) {
        ApplyGuard guard(properties);
        if (!guard.entered()) {
            out.append(kRecursion);
        } else {
            out.append(" {");
            bool cut = false;
            for (Bucket* bucket = properties->pListHead; bucket != nullptr && !cut; bucket = bucket->pListNext) {
                // nKeyLength counts the terminating zero, so one is dropped. An integer key has
                // length 0 and is passed as a null key with its index h.
                propertyToText(out, bucket->nKeyLength > 0 ? bucket->arKey : nullptr,
                               bucket->nKeyLength > 0 ? bucket->nKeyLength - 1 : 0, bucket->h,
                               *static_cast<zval**>(bucket->pData), level - 1, maxLength TSRMLS_CC);
                cut = cutAt(out, start, maxLength);
            }
            if (!cut) {
                out.push_back('}');
            }
        }
    }
    // Only a temporary debug-info table is freed. The table from get_properties belongs to the
    // object.
    if (isTemp && properties != nullptr) {
        zend_hash_destroy(properties);
        efree(properties);
    }
}

// A string key gives ["a"]=> followed by the value. An integer key gives [0] followed directly by
// the value. Each entry ends in a space.
void PhpHelper::propertyToText(std::string& out, const char* key, size_t keyLength, zend_ulong index, zval* value,
                               int level, size_t maxLength TSRMLS_DC) {
    out.push_back('[');
    if (key != nullptr) {
        appendPropertyName(out, key, keyLength);
        out.append("]=>");
    } else {
        appendNumber(out, static_cast<long>(index));
        out.push_back(']');
    }
    zvalToString(out, value, level, maxLength TSRMLS_CC);
    out.push_back(' ');
}

// Writes, for example, resource(5) of type (stream). The type name is "Unknown" when the engine
// has no type for the id.
void PhpHelper::resourceToText(std::string& out, zval* resource TSRMLS_DC) {
    if (resource->is_ref__gc) {
        out.push_back('&');
    }
    out.append("resource(");
    appendNumber(out, Z_LVAL_P(resource));
    out.append(") of type (");
    const char* type = zend_rsrc_list_get_rsrc_type(static_cast<int>(Z_LVAL_P(resource)) TSRMLS_CC);
    out.append(type != nullptr ? type : "Unknown");
    out.push_back(')');
}

// ---- names ----
namespace {

const char kUnknownFile[] = "<unknown1>";
const char kUnknownFunction[] = "<unknown3>";
const char kTermination[] = "Unexpected termination of execution of PHP script";
constexpr size_t kDefaultMaxValueLength = 250;

// The Apache runtime variant: 0 unknown, 4 a 32-bit offset type, 8 a 64-bit one. Written by
// the first request's start before anything reads it.
std::atomic<int> gAprVariant{0};

PhpModuleGlobals* moduleGlobals(TSRMLS_D) { return PhpModule::globals(TSRMLS_C); }

// Takes the factory's limit when one is set, with zero or negative limits giving 0. It falls back
// to 250 only when the globals or the factory are missing.
size_t maxValueLength(const PhpModuleGlobals* globals) {
    if (globals != nullptr && globals->wrapperFactory != nullptr) {
        const apr_int32_t length = globals->wrapperFactory->getMaxValueLength();
        return length > 0 ? static_cast<size_t>(length) : 0;
    }
    return kDefaultMaxValueLength;
}

// Without globals, values are written one level deep.
int valueTextLevel(const PhpModuleGlobals* globals) { return globals != nullptr ? globals->valueTextLevel : 1; }

// The property table an object shows: its debug-info table when its class has one (isTemp
// tells whether the caller must free it), else its property table.
HashTable* objectProperties(zval* object, int* isTemp TSRMLS_DC) {
    *isTemp = 0;
    if (object == nullptr || Z_TYPE_P(object) != IS_OBJECT) {
        return nullptr;
    }
    const zend_object_handlers* handlers = Z_OBJ_HT_P(object);
    if (handlers == nullptr) {
        return nullptr;
    }
#if BX_PHP_MINOR >= 4
    if (handlers->get_debug_info != nullptr) {
        return handlers->get_debug_info(object, isTemp TSRMLS_CC);
    }
#endif
    return handlers->get_properties != nullptr ? handlers->get_properties(object TSRMLS_CC) : nullptr;
}

// Mirrors objectProperties: a table is freed only when it was flagged as temporary.
void releaseProperties(HashTable* table, int isTemp) {
    if (isTemp && table != nullptr) {
        zend_hash_destroy(table);
        efree(table);
    }
}

// The value stored under the exact key in the object's property table.
zval* findPropertyByKey(zval* object, const char* name, int nameLength TSRMLS_DC) {
    // No unmangling is done here. nameLength goes straight to the engine's look-up, which counts
    // the terminating zero (as the strlen + 1 callers elsewhere do), so private and protected
    // properties need their mangled key.
    if (object == nullptr || name == nullptr || nameLength <= 0 || Z_TYPE_P(object) != IS_OBJECT ||
        Z_OBJ_HT_P(object) == nullptr || Z_OBJ_HT_P(object)->get_properties == nullptr) {
        return nullptr;
    }
    HashTable* table = Z_OBJ_HT_P(object)->get_properties(object TSRMLS_CC);
    zval** found = nullptr;
    if (table == nullptr ||
        zend_hash_find(table, name, static_cast<zend_uint>(nameLength), reinterpret_cast<void**>(&found)) != SUCCESS ||
        found == nullptr) {
        return nullptr;
    }
    return *found;
}

// With weak references, an absent session extension leaves these addresses null, so both the
// globals and php_get_session_var must resolve before PS() or the look-up may be used.
bool sessionExtensionPresent() {
#if BX_PHP_ZTS
    const void* sessionGlobals = &ps_globals_id;
#else
    const void* sessionGlobals = &ps_globals;
#endif
    const void* lookup = reinterpret_cast<const void*>(&php_get_session_var);
    return sessionGlobals != nullptr && lookup != nullptr;
}

// Booleans become the words true and false; every other type follows zvalToString with the
// module's limits.
std::string valueText(zval* value, const PhpModuleGlobals* globals TSRMLS_DC) {
    std::string text;
    if (Z_TYPE_P(value) == IS_BOOL) {
        text = Z_LVAL_P(value) != 0 ? "true" : "false";
    } else {
        PhpHelper::zvalToString(text, value, valueTextLevel(globals), maxValueLength(globals) TSRMLS_CC);
    }
    return text;
}

}  // namespace

const char* PhpHelper::getBaseName(const char* path) { return PhpAgentUtils::getBaseName(path); }

const char* PhpHelper::stripDocumentRoot(const char* file TSRMLS_DC) {
    const PhpModuleGlobals* globals = moduleGlobals(TSRMLS_C);
    // Without module globals, a null document root is passed on.
    return PhpAgentUtils::stripDocumentRoot(file, globals != nullptr ? globals->documentRoot : nullptr);
}

const char* PhpHelper::getCurrentFileName(TSRMLS_D) {
    // Falls back to kUnknownFile when there is no frame, or the frame has no op_array or file
    // name.
    const zend_execute_data* frame = EG(current_execute_data);
    if (frame == nullptr || frame->op_array == nullptr || frame->op_array->filename == nullptr) {
        return kUnknownFile;
    }
    return frame->op_array->filename;
}

// The resolution runs in order. A named function gives its name. Otherwise an include/eval
// operation gives "eval", or kUnknownFunction with includeKind set (1 include, 2 include_once, 3
// require, 4 require_once). Otherwise a user function gives its file's base name. Failing all of
// these, the result is kUnknownFunction with includeKind 0.
const char* PhpHelper::getCalledFunctionName(int* includeKind TSRMLS_DC) {
    *includeKind = 0;
    const zend_execute_data* caller = EG(current_execute_data);
    if (caller == nullptr) {
        return kUnknownFunction;
    }
    const zend_function* function = caller->function_state.function;
    if (function != nullptr && function->common.function_name != nullptr) {
        return function->common.function_name;
    }
    if (caller->opline != nullptr && caller->opline->opcode == ZEND_INCLUDE_OR_EVAL) {
        switch (caller->opline->extended_value) {
            case ZEND_EVAL:
                return "eval";
            case ZEND_INCLUDE:
                *includeKind = 1;
                return kUnknownFunction;
            case ZEND_INCLUDE_ONCE:
                *includeKind = 2;
                return kUnknownFunction;
            case ZEND_REQUIRE:
                *includeKind = 3;
                return kUnknownFunction;
            case ZEND_REQUIRE_ONCE:
                *includeKind = 4;
                return kUnknownFunction;
            default:
                break;
        }
    }
    // A nameless user function is named by the base name of its file, e.g. /app/index.php becomes
    // index.php.
    if (function != nullptr && function->type == ZEND_USER_FUNCTION && function->op_array.filename != nullptr) {
        return getBaseName(function->op_array.filename);
    }
    return kUnknownFunction;
}

bool PhpHelper::parseTagFields(const char* text, apr_int32_t fields[8]) {
    return PhpAgentUtils::parseTagFields(text, fields);
}

const char* PhpHelper::getErrorTypeName(int type) { return PhpAgentUtils::getErrorTypeName(type); }

// ---- objects and arrays ----
zval* PhpHelper::readProperty(zval* object, const char* name TSRMLS_DC) {
    // Matches the bare name after unmangling, so a private or protected property is found by its
    // plain name. The first match in insertion order wins.
    if (name == nullptr) {
        return nullptr;
    }
    int isTemp = 0;
    HashTable* table = objectProperties(object, &isTemp TSRMLS_CC);
    if (isTemp) {
        // A temporary table takes its values with it: the property table holds them for good.
        releaseProperties(table, isTemp);
        // handlers is non-null here, because objectProperties flags a table as temporary only
        // after finding the handlers.
        const zend_object_handlers* handlers = Z_OBJ_HT_P(object);
        table = handlers->get_properties != nullptr ? handlers->get_properties(object TSRMLS_CC) : nullptr;
    }
    if (table == nullptr) {
        return nullptr;
    }
    const size_t wanted = std::strlen(name);
    for (Bucket* bucket = table->pListHead; bucket != nullptr; bucket = bucket->pListNext) {
        if (bucket->nKeyLength == 0) {
            continue;
        }
        const char* owner;
        const char* propertyName;
        int propertyLength;
        // nKeyLength counts the terminating zero; integer keys are skipped above, since they have
        // length 0.
        unmangle(bucket->arKey, static_cast<int>(bucket->nKeyLength - 1), &owner, &propertyName, &propertyLength);
        if (static_cast<size_t>(propertyLength) == wanted && std::memcmp(propertyName, name, wanted) == 0) {
            return *static_cast<zval**>(bucket->pData);
        }
    }
    return nullptr;
}

bool PhpHelper::isInstanceOf(zval* value, const char* className TSRMLS_DC) {
    // Non-objects, objects without a class-entry handler and class names the engine cannot find
    // all answer false.
    if (value == nullptr || className == nullptr || Z_TYPE_P(value) != IS_OBJECT || Z_OBJ_HT_P(value) == nullptr ||
        Z_OBJ_HT_P(value)->get_class_entry == nullptr) {
        return false;
    }
    zend_class_entry** wanted = nullptr;
    if (zend_lookup_class(className, static_cast<int>(std::strlen(className)), &wanted TSRMLS_CC) != SUCCESS ||
        wanted == nullptr || *wanted == nullptr) {
        return false;
    }
    const zend_class_entry* actual = Z_OBJ_HT_P(value)->get_class_entry(value TSRMLS_CC);
    // instanceof_function also accepts subclasses and implemented interfaces.
    return actual != nullptr && instanceof_function(actual, *wanted TSRMLS_CC) != 0;
}

// Nested arrays are skipped. Every other element is added as text with the module's level and
// length limits, so one list entry stands for each non-array element.
void PhpHelper::arrayToStringList(zval* array, util::StringList& list TSRMLS_DC) {
    if (array == nullptr || Z_TYPE_P(array) != IS_ARRAY || Z_ARRVAL_P(array) == nullptr) {
        return;
    }
    const PhpModuleGlobals* globals = moduleGlobals(TSRMLS_C);
    for (Bucket* bucket = Z_ARRVAL_P(array)->pListHead; bucket != nullptr; bucket = bucket->pListNext) {
        zval* element = *static_cast<zval**>(bucket->pData);
        if (Z_TYPE_P(element) == IS_ARRAY) {
            continue;
        }
        std::string text;
        zvalToString(text, element, valueTextLevel(globals), maxValueLength(globals) TSRMLS_CC);
        list.add(util::String(text.c_str(), static_cast<int>(text.size())));
    }
}

// Appends to list without clearing it, and returns the number of elements added in this call.
size_t PhpHelper::collectArrayElements(zval* array, std::vector<zval*>& list) {
    if (array == nullptr || Z_TYPE_P(array) != IS_ARRAY || Z_ARRVAL_P(array) == nullptr) {
        return 0;
    }
    size_t count = 0;
    for (Bucket* bucket = Z_ARRVAL_P(array)->pListHead; bucket != nullptr; bucket = bucket->pListNext) {
        list.push_back(*static_cast<zval**>(bucket->pData));
        ++count;
    }
    return count;
}

// target must have room for every element of the array; nothing here checks its size.
size_t PhpHelper::copyArrayElements(zval* array, zval** target) {
    if (array == nullptr || Z_TYPE_P(array) != IS_ARRAY || Z_ARRVAL_P(array) == nullptr) {
        return 0;
    }
    size_t count = 0;
    for (Bucket* bucket = Z_ARRVAL_P(array)->pListHead; bucket != nullptr; bucket = bucket->pListNext) {
        target[count++] = *static_cast<zval**>(bucket->pData);
    }
    return count;
}

// ---- request data ----
void PhpHelper::addValueAsHeader(const char* name, zval* value, agent::WebRequestAttachment& attachment TSRMLS_DC) {
    // The value's text is built with valueText and sent as a header under name.
    if (name == nullptr || value == nullptr) {
        return;
    }
    const std::string text = valueText(value, moduleGlobals(TSRMLS_C) TSRMLS_CC);
    attachment.addHeader(name, text.c_str());
}

// An empty or "*" name copies every session variable, with integer keys written as decimal text.
// Any other name is looked up on its own. The function returns true only if at least one header
// was added, and false when no names are configured or the session extension is absent.
bool PhpHelper::captureSessionAttributes(agent::WebRequestAttachment& attachment TSRMLS_DC) {
    const PhpModuleGlobals* globals = moduleGlobals(TSRMLS_C);
    if (globals == nullptr || globals->sessionAttributeNames == nullptr || !sessionExtensionPresent()) {
        return false;
    }
    bool added = false;
    for (const std::string& name : *globals->sessionAttributeNames) {
        if (name.empty() || name == "*") {
            // Entries that are not arrays, such as a session not yet started, are skipped.
            zval* variables = PS(http_session_vars);
            if (variables == nullptr || Z_TYPE_P(variables) != IS_ARRAY || Z_ARRVAL_P(variables) == nullptr) {
                continue;
            }
            for (Bucket* bucket = Z_ARRVAL_P(variables)->pListHead; bucket != nullptr; bucket = bucket->pListNext) {
                std::string key;
                if (bucket->nKeyLength > 0) {
                    key.assign(bucket->arKey, bucket->nKeyLength - 1);
                } else {
                    appendNumber(key, static_cast<long>(bucket->h));
                }
                addValueAsHeader(key.c_str(), *static_cast<zval**>(bucket->pData), attachment TSRMLS_CC);
                added = true;
            }
            continue;
        }
        zval** found = nullptr;
        std::string copy(name);  // the engine's look-up takes a writable name
        if (php_get_session_var(&copy[0], copy.size(), &found TSRMLS_CC) == SUCCESS && found != nullptr &&
            *found != nullptr) {
            addValueAsHeader(name.c_str(), *found, attachment TSRMLS_CC);
            added = true;
        }
    }
    return added;
}

// The buffer always receives the fixed termination text, and out is set from it. Function, file,
// class and line are used only for the debug log.
void PhpHelper::getTerminationMessage(agent::communication::TaggedString& out, char* buffer, size_t bufferSize,
                                      const char* function, const char* file, const char* className TSRMLS_DC) {
    // Where the script stood: the operation before the exception when the engine is handling one.
    zend_uint line = 0;
    const zend_execute_data* frame = EG(current_execute_data);
    if (EG(exception) != nullptr && frame != nullptr && frame->opline != nullptr &&
        frame->opline->opcode == ZEND_HANDLE_EXCEPTION && frame->opline->lineno == 0 &&
        EG(opline_before_exception) != nullptr) {
        line = EG(opline_before_exception)->lineno;
    }
    if (technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_REQUESTS)) {
        std::string detail;
        if (file != nullptr) {
            detail.append(" in file ");
            detail.append(file);
            detail.push_back(':');
            appendNumber(detail, static_cast<long>(line));
        }
        const PhpModuleGlobals* globals = moduleGlobals(TSRMLS_C);
        util::Log* log = globals != nullptr && globals->core != nullptr ? globals->core->getLog() : nullptr;
        // Logging requires both the request debug flag and a log at exactly DEBUG level.
        if (log != nullptr && log->getLevel() == util::Log::DEBUG) {
            const char* owner = className != nullptr ? className : "";
            log->log(util::Log::DEBUG, "Terminate execution of PHP script in function: %s%s%s%s\n", owner,
                     owner[0] != '\0' ? "::" : "", function != nullptr ? function : "", detail.c_str());
        }
    }
    size_t length = 0;
    if (buffer != nullptr && bufferSize > 0) {
        // The 49-character text is cut to fit with its zero. For example, with bufferSize 10, 9
        // characters are copied.
        length = sizeof kTermination - 1 < bufferSize - 1 ? sizeof kTermination - 1 : bufferSize - 1;
        std::memcpy(buffer, kTermination, length);
        buffer[length] = '\0';
    }
    // A null buffer or a zero size leaves length 0, and setUtf8 gets that buffer with length 0.
    out.setUtf8(buffer, static_cast<apr_int32_t>(length));
}

// Resolves the runtime's own functions from the process, creates a pool and formats a known 64-bit
// value to learn the offset width. Each failure logs SEVERE and leaves the variant 0.
void PhpHelper::probeAprVariant(util::Log* log) {
    typedef apr_status_t PoolCreate(apr_pool_t**, apr_pool_t*, apr_abortfunc_t, apr_allocator_t*);
    typedef char* OffsetToText(apr_pool_t*, apr_int64_t);
    // The variant is reset first, so a failed probe reads as unknown rather than as an earlier
    // result.
    gAprVariant.store(0);
    PoolCreate* create = nullptr;
    if (!util::lookupProcessSymbol("apr_pool_create_ex", &create) || create == nullptr) {
        util::Log::logTo(log, util::Log::SEVERE, "No variant given and could not resolve apr_pool_create_ex");
        return;
    }
    apr_pool_t* pool = nullptr;
    const apr_status_t status = create(&pool, nullptr, nullptr, nullptr);
    if (status != APR_SUCCESS || pool == nullptr) {
        char reason[256];
        apr_strerror(status, reason, sizeof reason);
        util::Log::logTo(log, util::Log::SEVERE, "No variant given and could not create Apache compatible pool: %s",
                         reason);
        return;
    }
    OffsetToText* toText = nullptr;
    if (!util::lookupProcessSymbol("apr_off_t_toa", &toText) || toText == nullptr) {
        util::Log::logTo(log, util::Log::SEVERE, "No variant given and could not resolve apr_off_t_toa: %s",
                         "symbol not found");
        return;
    }
    // 2^32 + 1: a runtime with a 32-bit offset type sees only the low word.
    const char* text = toText(pool, static_cast<apr_int64_t>(4294967297LL));
    // Only the text "1" picks the 32-bit variant; any other text, or null, picks 8.
    if (text != nullptr && std::strcmp(text, "1") == 0) {
        util::Log::logTo(log, util::Log::FINE, "Detected lo variant");
        gAprVariant.store(4);
    } else {
        util::Log::logTo(log, util::Log::FINE, "Detected bo variant");
        gAprVariant.store(8);
    }
    // The pool stays: the host's runtime may not be ours to tear down.
}

int PhpHelper::getAprVariant() { return gAprVariant.load(); }

// The flag lives in the thread's module globals, so it affects only the current thread's requests.
void PhpHelper::setIncludeSwitch(bool on TSRMLS_DC) {
    PhpModuleGlobals* globals = moduleGlobals(TSRMLS_C);
    if (globals != nullptr) {
        globals->instrumentIncludes = on;
    }
}

// ---- outgoing trace tag ----
std::string PhpHelper::buildTraceTag(apr_int32_t eventCountOffset TSRMLS_DC) {
    // Without globals or an event sender, the tag is empty.
    const PhpModuleGlobals* globals = moduleGlobals(TSRMLS_C);
    if (globals == nullptr || globals->eventSender == nullptr) {
        return std::string();
    }
    return PhpAgentUtils::buildTraceTag(*globals->eventSender, eventCountOffset);
}

std::string PhpHelper::buildTraceTagHeader(const std::string& tag) { return PhpAgentUtils::buildTraceTagHeader(tag); }

// The header is built even from an empty tag.
std::string PhpHelper::createTraceTagHeader(apr_int32_t eventCountOffset TSRMLS_DC) {
    return buildTraceTagHeader(buildTraceTag(eventCountOffset TSRMLS_CC));
}

// ---- look-ups of the sensors ----
zval* getArrayElementByKeyPrefix(zval* array, const char* prefix, size_t length) {
    // Returns the first element in insertion order whose string key starts with the first length
    // bytes of prefix. Integer keys never match, and a length of 0 matches any string key.
    if (array == nullptr || prefix == nullptr || Z_TYPE_P(array) != IS_ARRAY || Z_ARRVAL_P(array) == nullptr) {
        return nullptr;
    }
    for (Bucket* bucket = Z_ARRVAL_P(array)->pListHead; bucket != nullptr; bucket = bucket->pListNext) {
        if (bucket->nKeyLength > 0 && std::strncmp(bucket->arKey, prefix, length) == 0) {
            return *static_cast<zval**>(bucket->pData);
        }
    }
    return nullptr;
}

zval* getObjectProperty(zval* object, const char* name, int nameLength TSRMLS_DC) {
    return findPropertyByKey(object, name, nameLength TSRMLS_CC);
}

const char* getObjectStringProperty(zval* object, const char* name, int nameLength TSRMLS_DC) {
    zval* value = findPropertyByKey(object, name, nameLength TSRMLS_CC);
    return value != nullptr && Z_TYPE_P(value) == IS_STRING ? Z_STRVAL_P(value) : nullptr;
}

zval* getObjectResourceProperty(zval* object, const char* name, int nameLength TSRMLS_DC) {
    zval* value = findPropertyByKey(object, name, nameLength TSRMLS_CC);
    return value != nullptr && Z_TYPE_P(value) == IS_RESOURCE ? value : nullptr;
}

// A missing property and a non-long property both give 0, the same as a stored 0.
long getObjectLongProperty(zval* object, const char* name, int nameLength TSRMLS_DC) {
    zval* value = findPropertyByKey(object, name, nameLength TSRMLS_CC);
    return value != nullptr && Z_TYPE_P(value) == IS_LONG ? Z_LVAL_P(value) : 0;
}

// Searches the active symbol table for name, whose length counts the terminating zero. It answers
// only when the first element in insertion order is a string, so an array whose first element is
// not a string gives null.
const char* getFirstStringOfGlobalArray(const char* name, int nameLength TSRMLS_DC) {
    HashTable* symbols = EG(active_symbol_table);
    zval** found = nullptr;
    if (symbols == nullptr || name == nullptr ||
        zend_hash_find(symbols, name, static_cast<zend_uint>(nameLength), reinterpret_cast<void**>(&found)) != SUCCESS ||
        found == nullptr || *found == nullptr || Z_TYPE_P(*found) != IS_ARRAY || Z_ARRVAL_P(*found) == nullptr) {
        return nullptr;
    }
    const Bucket* first = Z_ARRVAL_P(*found)->pListHead;
    if (first == nullptr) {
        return nullptr;
    }
    const zval* element = *static_cast<zval**>(first->pData);
    return element != nullptr && Z_TYPE_P(element) == IS_STRING ? Z_STRVAL_P(element) : nullptr;
}
