#ifndef BX_TECHNOLOGY_PHP_ARGUMENTWRAPPER_H
#define BX_TECHNOLOGY_PHP_ARGUMENTWRAPPER_H

#include <optional>
#include <vector>

#include "php5/Values.h"

#include "agent/CapturedArgument.h"
#include "technology/php/common/RetValAndArgsWrapper.h"
#include "technology/php/common/Whitelist.h"
#include "util/ArrayList.h"

// The captured values of one instrumented call, and the pooled buffers their built texts live
// in. Lives on the stack of the call: created before the entry record, destroyed after the
// exit or exception record, which hands its buffers back to the thread's pool. Texts of string
// values point into the engine's own strings, which the engine keeps alive for the call.
class ArgumentWrapper {
public:
    // At most this many leading arguments are looked at (positions 0 to 30).
    static constexpr int MAX_CAPTURED_POSITIONS = 31;

    // The pool is the thread's; the level is where array and object texts start.
    explicit ArgumentWrapper(RetValAndArgsWrapperPool* pool, int valueTextLevel = 1);
    ~ArgumentWrapper();
    ArgumentWrapper(const ArgumentWrapper&) = delete;
    ArgumentWrapper& operator=(const ArgumentWrapper&) = delete;

    // A buffer of maximum value length + 1 bytes from the pool, kept until the wrapper ends.
    char* allocateString();
    apr_int32_t getMaxValueLength() const;
    int getValueTextLevel() const { return valueTextLevel_; }

    util::ArrayList<agent::CapturedArgument>& getOrCreateArguments();
    util::ArrayList<agent::CapturedArgument>* getArguments() { return arguments_ ? &*arguments_ : nullptr; }

    // Appends the arguments the rule asks for: the first of count arguments lies count slots
    // below the argument top. The rule's masked position is written as "*****".
    void captureArguments(const Whitelist::Configure* rule, zval** argumentTop, zend_ulong argumentCount TSRMLS_DC);
    // The same for a call whose names are known: a connect function's password position is
    // masked as well, whichever rule (a prefix or a wildcard, too) asked for the capture.
    void captureArguments(const Whitelist::Configure* rule, zval** argumentTop, zend_ulong argumentCount,
                          const char* className, const char* function TSRMLS_DC);

private:
    void capture(const Whitelist::Configure* rule, zval** argumentTop, zend_ulong argumentCount,
                 int passwordPosition TSRMLS_DC);

    std::vector<RetValAndArgsWrapper*>* buffers_;
    RetValAndArgsWrapperPool* pool_;
    // Made on first use, in place: the wrapper lives on the call's stack.
    std::optional<util::ArrayList<agent::CapturedArgument>> arguments_;
    int valueTextLevel_;
};

#endif
