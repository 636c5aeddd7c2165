#include "technology/php/PhpHelper.h"

#include <cstdio>
#include <cstring>

#include "php5/Api.h"

#include "technology/php/ArgumentWrapper.h"
#include "technology/php/common/PhpAgentUtils.h"

namespace {

const char kMasked[] = "*****";
const char kNull[] = "NULL";
const char kConstant[] = "<CONSTANT>";
const char kConstantArray[] = "<CONSTANT_ARRAY>";
const char kUnrecognized[] = "<UNRECOGNIZED>";
const char kRecursion[] = "*RECURSION*";

constexpr int kConstantType = 8;
constexpr int kConstantArrayType = 9;

agent::CapturedArgument constantText(const char* text, size_t length) {
    return agent::CapturedArgument::ofText(text, static_cast<apr_int32_t>(length));
}

void appendNumber(std::string& out, long number) {
    char digits[24];
    const int length = std::snprintf(digits, sizeof digits, "%ld", number);
    out.append(digits, static_cast<size_t>(length));
}

// The engine's apply counter guards a table against writing itself: 255 means the table does
// not count, any other non-zero value that it is being written further up.
class ApplyGuard {
public:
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
    if (out.size() - start > maxLength) {
        out.resize(start + maxLength);
        return true;
    }
    return false;
}

// A property key: "\0*\0name" is protected, "\0Class\0name" private, anything else public.
void appendPropertyName(std::string& out, const char* key, size_t length) {
    if (length > 0 && key[0] == '\0') {
        const char* end = key + length;
        const char* owner = key + 1;
        const char* separator = static_cast<const char*>(std::memchr(owner, '\0', static_cast<size_t>(end - owner)));
        if (separator != nullptr) {
            const char* name = separator + 1;
            out.push_back('"');
            out.append(name, static_cast<size_t>(end - name));
            out.push_back('"');
            if (separator - owner == 1 && owner[0] == '*') {
                out.append(":protected");
            } else {
                out.append(":\"");
                out.append(owner, static_cast<size_t>(separator - owner));
                out.append("\":private");
            }
            return;
        }
    }
    out.push_back('"');
    out.append(key, length);
    out.push_back('"');
}

}  // namespace

agent::CapturedArgument PhpHelper::makeMaskedValue() {
    return constantText(kMasked, sizeof kMasked - 1);
}

agent::CapturedArgument PhpHelper::zvalToCapturedArgument(ArgumentWrapper& wrapper, zval* value TSRMLS_DC) {
    const size_t maxLength = static_cast<size_t>(wrapper.getMaxValueLength());
    std::string text;
    char closing;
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
    PhpAgentUtils::truncate(text, maxLength, closing);
    char* buffer = wrapper.allocateString();
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return agent::CapturedArgument::ofText(buffer, static_cast<apr_int32_t>(text.size()));
}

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

void PhpHelper::arrayToText(std::string& out, zval* array, int level, size_t maxLength TSRMLS_DC) {
    if (level <= 0) {
        out.append("[...]");
        return;
    }
    HashTable* table = Z_ARRVAL_P(array);
    ApplyGuard guard(table);
    if (!guard.entered()) {
        out.append(kRecursion);
        return;
    }
    const size_t start = out.size();
    out.push_back('[');
    bool first = true;
    for (Bucket* bucket = table != nullptr ? table->pListHead : nullptr; bucket != nullptr;
         bucket = bucket->pListNext) {
        if (!first) {
            out.append(", ");
        }
        first = false;
        zval* element = *static_cast<zval**>(bucket->pData);
        zvalToString(out, element, level - 1, maxLength TSRMLS_CC);
        if (cutAt(out, start, maxLength)) {
            return;
        }
    }
    out.push_back(']');
}

void PhpHelper::objectToText(std::string& out, zval* object, int level, size_t maxLength TSRMLS_DC) {
    const zend_object_handlers* handlers = Z_OBJ_HT_P(object);
    HashTable* properties = nullptr;
    int isTemp = 0;
    if (handlers != nullptr) {
#if BX_PHP_MINOR >= 4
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
        efree(const_cast<char*>(className));
    } else {
        out.append("unknown class");
    }
    out.append(")#");
    appendNumber(out, static_cast<long>(Z_OBJ_HANDLE_P(object)));
    out.append(" (");
    appendNumber(out, properties != nullptr ? static_cast<long>(zend_hash_num_elements(properties)) : 0L);
    out.push_back(')');

    if (!cutAt(out, start, maxLength) && level > 0 && properties != nullptr && properties->pListHead != nullptr) {
        ApplyGuard guard(properties);
        if (!guard.entered()) {
            out.append(kRecursion);
        } else {
            out.append(" {");
            bool cut = false;
            for (Bucket* bucket = properties->pListHead; bucket != nullptr && !cut; bucket = bucket->pListNext) {
                out.push_back('[');
                if (bucket->nKeyLength > 0) {
                    appendPropertyName(out, bucket->arKey, bucket->nKeyLength - 1);
                    out.append("]=>");
                } else {
                    appendNumber(out, static_cast<long>(bucket->h));
                    out.push_back(']');
                }
                zvalToString(out, *static_cast<zval**>(bucket->pData), level - 1, maxLength TSRMLS_CC);
                out.push_back(' ');
                cut = cutAt(out, start, maxLength);
            }
            if (!cut) {
                out.push_back('}');
            }
        }
    }
    if (isTemp && properties != nullptr) {
        zend_hash_destroy(properties);
        efree(properties);
    }
}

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
