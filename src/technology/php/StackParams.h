#ifndef BX_TECHNOLOGY_PHP_STACKPARAMS_H
#define BX_TECHNOLOGY_PHP_STACKPARAMS_H

#include <apr.h>

#include <memory>
#include <string>
#include <vector>

#include "php5/Values.h"

#include "agent/CapturedArgument.h"
#include "util/ArrayList.h"

namespace agent {
class Attachment;
}  // namespace agent

class ArgumentWrapper;
class RetValAndArgsWrapperPool;

// What one observed call_user_func or call_user_func_array call carries from its entry to its
// exit: the names of the function it invokes, its attachments, its captured values and the
// arguments that reach that function. Lives on the stack of the call.
class StackParams {
public:
    static constexpr size_t DISPLAY_NAME_SIZE = 255;
    static constexpr const char* API_NAME = "PHP internal";

    // A non-zero returnValueKind makes a holder for the captured return value.
    StackParams(const char* function, const char* className, RetValAndArgsWrapperPool* pool, int returnValueKind,
                int valueTextLevel = 1);
    virtual ~StackParams();
    StackParams(const StackParams&) = delete;
    StackParams& operator=(const StackParams&) = delete;

    // The arguments of the invoked function, from the observed call's argument top and count.
    virtual void setArguments(zval** argumentTop, zend_ulong argumentCount);

    // The function a call_user_func-like call invokes, from the callable at 0-based position
    // index of its count arguments: a string callable's text (null for the stream functions,
    // which their own sensor observes); an array of exactly two elements gives its second
    // element's text, and the first element (an object or a class name) the class.
    // className (when given) receives that class, null for a string callable or when the first
    // element is neither an object nor a string.
    static const char* resolveUserFuncName(zval** argumentTop, zend_ulong argumentCount, zend_ulong index,
                                           const char** className TSRMLS_DC);
    // False for the functions the stream sensor observes.
    static bool isNotStreamFunction(const char* name);

    apr_int32_t entryId;
    std::string functionName;
    std::string className;
    size_t classNameLength;
    char displayName[DISPLAY_NAME_SIZE];
    const char* apiName;
    util::ArrayList<agent::Attachment*>* attachments;
    std::unique_ptr<ArgumentWrapper> wrapper;
    zval** argumentTop;
    zend_ulong argumentCount;
    std::unique_ptr<agent::CapturedArgument> returnValue;
};

// call_user_func($callable, ...): the invoked function's arguments are all but the first.
class StackCallUserFunc : public StackParams {
public:
    using StackParams::StackParams;
    void setArguments(zval** argumentTop, zend_ulong argumentCount) override;
};

// call_user_func_array($callable, $arguments): the elements of the array are the arguments.
class StackCallUserFuncArray : public StackParams {
public:
    using StackParams::StackParams;
    void setArguments(zval** argumentTop, zend_ulong argumentCount) override;

private:
    // The element pointers, with one slot above the top as the engine's stack has.
    std::vector<zval*> elements_;
};

#endif
