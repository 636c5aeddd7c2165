#ifndef BX_TECHNOLOGY_PHP_FUNCTORS_H
#define BX_TECHNOLOGY_PHP_FUNCTORS_H

#include "php5/Values.h"

#include "util/ArrayList.h"

namespace agent {
class Attachment;
}  // namespace agent

// The callbacks a sensor gives an observed PHP function. Argument i of the call (0-based, below
// the count) is argumentTop[i - count]: the arguments lie just below the top of the engine's
// argument stack. A callback runs on the request thread, inside a hook: it never throws.

// Runs before the call. It may store one new attachment (which passes to the caller), point the
// API name at a static group name ("Database", "PHP Web Requests", "PHP Web Services",
// "PHP Unit"), clear or set the report flag, and change argument slots.
class EnterFunctor {
public:
    virtual ~EnterFunctor() = default;
    virtual void onEnter(agent::Attachment** attachment, zend_function* function, zval*** argumentTop,
                         zend_ulong* argumentCount, const char** apiName, char* report,
                         zend_execute_data* executeData TSRMLS_DC) = 0;
};

// Runs after the call returned; may append attachments to the list, which always exists.
class ExitFunctor {
public:
    virtual ~ExitFunctor() = default;
    virtual void onExit(util::ArrayList<agent::Attachment*>* attachments, zend_function* function,
                        zval*** argumentTop, zend_ulong* argumentCount, zval* returnValue,
                        zend_execute_data* executeData TSRMLS_DC) = 0;
};

// Runs when the call ended with a pending exception.
class ExceptionFunctor {
public:
    virtual ~ExceptionFunctor() = default;
    virtual void onException(util::ArrayList<agent::Attachment*>* attachments, zend_function* function,
                             zval*** argumentTop, zend_ulong* argumentCount, zval* exception TSRMLS_DC) = 0;
};

// The callbacks of one sensored function; any may be null. They belong to the sensor that
// made them; rules and runners only refer to them.
struct Functors {
    EnterFunctor* enter = nullptr;
    ExitFunctor* exit = nullptr;
    ExceptionFunctor* exception = nullptr;
};

#endif
