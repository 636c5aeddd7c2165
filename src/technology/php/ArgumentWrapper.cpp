/*
 * Collects the captured arguments of one PHP call according to a whitelist rule, masking the
 * rule's chosen position and any password position. String buffers come from the shared pool and
 * are returned to it when the wrapper is destroyed. The argument list is created only when the
 * first argument is kept.
 */
#include "technology/php/ArgumentWrapper.h"

#include "technology/php/PhpHelper.h"
#include "technology/php/common/ConnectPasswords.h"

ArgumentWrapper::ArgumentWrapper(RetValAndArgsWrapperPool* pool, int valueTextLevel)
    : buffers_(nullptr), pool_(pool), arguments_(), valueTextLevel_(valueTextLevel) {}

// The captured arguments are dropped before their buffers go back to the pool.
ArgumentWrapper::~ArgumentWrapper() {
    arguments_.reset();
    if (buffers_ != nullptr) {
        for (RetValAndArgsWrapper* buffer : *buffers_) {
            pool_->release(buffer);
        }
        delete buffers_;
    }
}

char* ArgumentWrapper::allocateString() {
    if (buffers_ == nullptr) {
        buffers_ = new std::vector<RetValAndArgsWrapper*>();
    }
    // Reserving first means that push_back cannot throw after the buffer has been acquired, so the
    // buffer is never lost to the pool.
    buffers_->reserve(buffers_->size() + 1);  // so that the push below cannot lose the buffer
    RetValAndArgsWrapper* buffer = pool_->acquire();
    buffers_->push_back(buffer);
    return buffer->getBuffer();
}

apr_int32_t ArgumentWrapper::getMaxValueLength() const {
    return pool_->getFactory()->getMaxValueLength();
}

util::ArrayList<agent::CapturedArgument>& ArgumentWrapper::getOrCreateArguments() {
    // Created on first use with 16 as its constructor argument, so calls that capture nothing
    // allocate no list.
    if (!arguments_) {
        arguments_.emplace(16);
    }
    return *arguments_;
}

void ArgumentWrapper::captureArguments(const Whitelist::Configure* rule, zval** argumentTop,
                                       zend_ulong argumentCount TSRMLS_DC) {
    // -1 matches no position, because positions start at 0, so plain functions mask only the
    // rule's own argument.
    capture(rule, argumentTop, argumentCount, -1 TSRMLS_CC);
}

void ArgumentWrapper::captureArguments(const Whitelist::Configure* rule, zval** argumentTop, zend_ulong argumentCount,
                                       const char* className, const char* function TSRMLS_DC) {
    capture(rule, argumentTop, argumentCount, ConnectPasswords::position(className, function) TSRMLS_CC);
}

void ArgumentWrapper::capture(const Whitelist::Configure* rule, zval** argumentTop, zend_ulong argumentCount,
                              int passwordPosition TSRMLS_DC) {
    if (rule == nullptr || argumentCount == 0 || argumentTop == nullptr ||
        (!rule->captureAllArguments && rule->argumentIndexes.empty())) {
        return;
    }
    // The arguments lie just below argumentTop. With 3 arguments, first points at top-3 and
    // positions 0 to 2 map to top-3 to top-1.
    zval** first = argumentTop - argumentCount;
    // Positions at or beyond MAX_CAPTURED_POSITIONS are never read.
    for (zend_ulong i = 0; i < argumentCount && i < static_cast<zend_ulong>(MAX_CAPTURED_POSITIONS); ++i) {
        const int position = static_cast<int>(i);
        if (!rule->captureAllArguments && rule->argumentIndexes.count(position) == 0) {
            continue;
        }
        zval* value = first[i];
        if (value == nullptr) {
            continue;
        }
        const agent::CapturedArgument captured =
            position == rule->maskedArgument || position == passwordPosition
                ? PhpHelper::makeMaskedValue()
                : PhpHelper::zvalToCapturedArgument(*this, value TSRMLS_CC);
        // Values that converted to TYPE_NONE are left out.
        if (captured.type != agent::CapturedArgument::TYPE_NONE) {
            getOrCreateArguments().add(captured);
        }
    }
}
