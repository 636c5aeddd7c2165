#ifndef BX_TECHNOLOGY_PHP_PHPHELPER_H
#define BX_TECHNOLOGY_PHP_PHPHELPER_H

#include <apr.h>

#include <cstddef>
#include <string>
#include <vector>

#include "php5/Values.h"

#include "agent/CapturedArgument.h"
#include "agent/communication/TaggedString.h"

namespace agent {
class WebRequestAttachment;
}  // namespace agent
namespace util {
class Log;
class StringList;
}  // namespace util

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
    // One property of an object text: "[name]=>" (with ":protected" or the declaring class and
    // ":private" for mangled keys) or "[number]" for a numeric key, the value's text and " ".
    // keyLength counts the key's bytes without its terminating zero; key null: numeric.
    static void propertyToText(std::string& out, const char* key, size_t keyLength, zend_ulong index, zval* value,
                               int level, size_t maxLength TSRMLS_DC);

    // ---- names ----
    // The part after the last "/", or the whole path.
    static const char* getBaseName(const char* path);
    // The file relative to the request's document root (see PhpAgentUtils::stripDocumentRoot).
    static const char* stripDocumentRoot(const char* file TSRMLS_DC);
    // The file of the engine's current frame; "<unknown1>" without one.
    static const char* getCurrentFileName(TSRMLS_D);
    // The function the current frame calls: its name; for code without a name (a file or an
    // eval), by the include operation: "eval" (kind 0), "<unknown3>" with kind 1 include, 2
    // include_once, 3 require, 4 require_once; otherwise the base name of its file. Without a
    // frame "<unknown3>".
    static const char* getCalledFunctionName(int* includeKind TSRMLS_DC);
    // The eight numbers of an "FW..." tag text; true only when all eight were read.
    static bool parseTagFields(const char* text, apr_int32_t fields[8]);
    // "Fatal error", "Warning", "Parse error", "Notice", "Strict Standards",
    // "Catchable fatal error", "Deprecated" or "Unknown error".
    static const char* getErrorTypeName(int type);

    // ---- objects and arrays ----
    // The property whose unmangled name is name, whatever its visibility: from the debug-info
    // table when the object's class has one, else from its property table; null when missing.
    static zval* readProperty(zval* object, const char* name TSRMLS_DC);
    // The value is an object of the named class or of a class derived from it; false when the
    // class does not exist.
    static bool isInstanceOf(zval* value, const char* className TSRMLS_DC);
    // Appends the text of every element that is not itself an array, in array order, written
    // from the thread's value-text level and bounded by its maximum value length.
    static void arrayToStringList(zval* array, util::StringList& list TSRMLS_DC);
    // Appends every element's value pointer; returns how many.
    static size_t collectArrayElements(zval* array, std::vector<zval*>& list);
    // The same into target, which has room for every element.
    static size_t copyArrayElements(zval* array, zval** target);

    // ---- request data ----
    // Adds name and the value's text to the attachment's headers (a bool as "true" or "false";
    // arrays and objects from the thread's value-text level, bounded by its maximum value length).
    static void addValueAsHeader(const char* name, zval* value, agent::WebRequestAttachment& attachment TSRMLS_DC);
    // Adds the configured session variables ("*" or the empty name: all of them) to the
    // attachment's headers; true when at least one was added.
    static bool captureSessionAttributes(agent::WebRequestAttachment& attachment TSRMLS_DC);
    // The text for a call the engine aborted, in buffer (bufferSize bytes), described by out
    // (UTF-8). With the request debug flag the location is logged.
    static void getTerminationMessage(agent::communication::TaggedString& out, char* buffer, size_t bufferSize,
                                      const char* function, const char* file, const char* className TSRMLS_DC);
    // Finds out once whether the host's Apache runtime has a 32-bit ("lo", 4) or 64-bit ("bo",
    // 8) offset type; 0 when it cannot tell. Never fails.
    static void probeAprVariant(util::Log* log);
    // The variant the probe found (0 before).
    static int getAprVariant();
    // Stores request start's include switch.
    static void setIncludeSwitch(bool on TSRMLS_DC);

    // ---- outgoing trace tag ----
    // The tag text for an outgoing call of the current path; the offset is added to the event
    // count.
    static std::string buildTraceTag(apr_int32_t eventCountOffset TSRMLS_DC);
    // "X-Brennoxil: " and the tag text.
    static std::string buildTraceTagHeader(const std::string& tag);
    static std::string createTraceTagHeader(apr_int32_t eventCountOffset TSRMLS_DC);
};

// Look-ups of the sensors; null or 0 when missing or of another type. Object properties are
// found by their exact (mangled) key; nameLength counts the terminating zero.
// The first element whose string key begins with the prefix (length bytes compared).
zval* getArrayElementByKeyPrefix(zval* array, const char* prefix, size_t length);
const char* getObjectStringProperty(zval* object, const char* name, int nameLength TSRMLS_DC);
zval* getObjectResourceProperty(zval* object, const char* name, int nameLength TSRMLS_DC);
long getObjectLongProperty(zval* object, const char* name, int nameLength TSRMLS_DC);
zval* getObjectProperty(zval* object, const char* name, int nameLength TSRMLS_DC);
// The first element's characters of the named variable of the active symbol table, when the
// variable is an array and that element a string.
const char* getFirstStringOfGlobalArray(const char* name, int nameLength TSRMLS_DC);

#endif
