/*
 * Holds one call_user_func-like call from its entry to its exit. The constructor fixes the names,
 * a bounded display name and the owned holders. setArguments, overridden per wrapper, points
 * argumentTop and argumentCount at the invoked function's arguments, laid out as on the engine
 * stack and ending just below the top. resolveUserFuncName reads the callable from that same
 * layout.
 */
#include "technology/php/StackParams.h"

#include <cstring>

#include "php5/Api.h"

#include "technology/php/ArgumentWrapper.h"
#include "technology/php/common/PhpAgentUtils.h"

namespace {

const char* const kStreamFunctions[] = {"file_get_contents", "readfile", "fopen", "file"};

}  // namespace

StackParams::StackParams(const char* function, const char* className, RetValAndArgsWrapperPool* pool,
                         int returnValueKind, int valueTextLevel)
    : entryId(-1),
      functionName(function != nullptr ? function : ""),
      className(className != nullptr ? className : ""),
      classNameLength(this->className.size()),
      displayName(),
      apiName(API_NAME),
      attachments(nullptr),
      wrapper(new ArgumentWrapper(pool, valueTextLevel)),
      argumentTop(nullptr),
      argumentCount(0) {
    // "Class::function" within 254 bytes: the class first; the function only when "::" and at
    // least one of its bytes still fit.
    const size_t room = DISPLAY_NAME_SIZE - 1;
    // Example: a 250-byte class fits whole, and 250 <= 251 admits "::" (making 252), so 2 bytes of
    // the function follow. A 252-byte class gets no "::" at all. An empty class name still gets
    // "::" before the function.
    size_t length = classNameLength < room ? classNameLength : room;
    std::memcpy(displayName, this->className.data(), length);
    if (classNameLength <= room - 3) {
        std::memcpy(displayName + length, "::", 2);
        length += 2;
        const size_t functionLength =
            functionName.size() < room - length ? functionName.size() : room - length;
        std::memcpy(displayName + length, functionName.data(), functionLength);
        length += functionLength;
    }
    displayName[length] = '\0';
    // A zero kind leaves returnValue null, so readers must check it.
    if (returnValueKind != 0) {
        returnValue.reset(new agent::CapturedArgument());
    }
}

StackParams::~StackParams() {
    returnValue.reset();
    wrapper.reset();
    deleteAttachmentList(attachments);
}

void StackParams::setArguments(zval** top, zend_ulong count) {
    argumentTop = top;
    argumentCount = count;
}

bool StackParams::isNotStreamFunction(const char* name) {
    // The match below is exact and case-sensitive; a null name counts as no stream function.
    if (name == nullptr) {
        return true;
    }
    for (const char* stream : kStreamFunctions) {
        if (std::strcmp(name, stream) == 0) {
            return false;
        }
    }
    return true;
}

const char* StackParams::resolveUserFuncName(zval** top, zend_ulong count, zend_ulong index, const char** className
                                             TSRMLS_DC) {
    if (className != nullptr) {
        *className = nullptr;
    }
    if (top == nullptr || index >= count) {
        return nullptr;
    }
    // Arguments end just below top, so with count 3, position 0 is top[-3]. The signed casts keep
    // the offset negative instead of wrapping.
    const zval* callable = top[static_cast<long>(index) - static_cast<long>(count)];
    if (callable == nullptr) {
        return nullptr;
    }
    if (Z_TYPE_P(callable) == IS_STRING) {
        const char* name = Z_STRVAL_P(callable);
        return isNotStreamFunction(name) ? name : nullptr;
    }
    if (Z_TYPE_P(callable) == IS_ARRAY && Z_ARRVAL_P(callable) != nullptr &&
        zend_hash_num_elements(Z_ARRVAL_P(callable)) == 2) {
        // Keys are not checked: the first element in insertion order is taken as the owner and the
        // second as the method.
        const Bucket* first = Z_ARRVAL_P(callable)->pListHead;
        const Bucket* second = first->pListNext;
        const zval* method = *static_cast<zval**>(second->pData);
        if (method == nullptr || Z_TYPE_P(method) != IS_STRING) {
            return nullptr;
        }
        const zval* owner = *static_cast<zval**>(first->pData);
        if (className != nullptr && owner != nullptr) {
            if (Z_TYPE_P(owner) == IS_STRING) {
                *className = Z_STRVAL_P(owner);
            } else if (Z_TYPE_P(owner) == IS_OBJECT) {
                const zend_class_entry* ce = zend_get_class_entry(owner TSRMLS_CC);
                *className = ce != nullptr ? ce->name : nullptr;
            }
        }
        // The method text is returned even when the owner is neither an object nor a string;
        // className then stays null.
        return Z_STRVAL_P(method);
    }
    return nullptr;
}

// Example: call_user_func('f', a, b) has count 3 and gives f top[-2] and top[-1]. A count of 0
// gives no arguments instead of wrapping.
void StackCallUserFunc::setArguments(zval** top, zend_ulong count) {
    // The callable is the first argument; the rest end at the same top.
    StackParams::setArguments(top, count > 0 ? count - 1 : 0);
}

void StackCallUserFuncArray::setArguments(zval** top, zend_ulong count) {
    elements_.clear();
    // Reset first so that each early return leaves no arguments.
    StackParams::setArguments(nullptr, 0);
    if (top == nullptr || count != 2) {
        return;
    }
    // The array is the second of exactly two arguments.
    const zval* array = top[-1];
    if (array == nullptr || Z_TYPE_P(array) != IS_ARRAY || Z_ARRVAL_P(array) == nullptr) {
        return;
    }
    for (const Bucket* bucket = Z_ARRVAL_P(array)->pListHead; bucket != nullptr; bucket = bucket->pListNext) {
        elements_.push_back(*static_cast<zval**>(bucket->pData));
    }
    const zend_ulong size = elements_.size();
    elements_.push_back(nullptr);  // the slot above the top, as on the engine's stack
    // data() is taken after the last push_back, which may reallocate. Three elements give [e0, e1,
    // e2, null] with top at index 3. The pointers hold until the next setArguments.
    StackParams::setArguments(elements_.data() + size, size);
}
