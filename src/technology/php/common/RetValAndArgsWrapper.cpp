/*
 * Sizes capture buffers from the maximum value length and builds the pool over the factory that
 * creates them, starting with room for one buffer and growing to at most LIMIT.
 */
#include "technology/php/common/RetValAndArgsWrapper.h"

namespace {

size_t bufferSize(apr_int32_t maxValueLength) {
    // Example: 250 gives 251 bytes; 0 or a negative length gives 1 byte, enough only for the
    // terminating zero.
    return maxValueLength > 0 ? static_cast<size_t>(maxValueLength) + 1 : 1;
}

}  // namespace

RetValAndArgsWrapper::RetValAndArgsWrapper(apr_int32_t maxValueLength)
    : size_(bufferSize(maxValueLength)), buffer_(new char[size_]) {
    buffer_[0] = '\0';
}

RetValAndArgsWrapperFactory::RetValAndArgsWrapperFactory(apr_int32_t maxValueLength) : maxValueLength_(0) {
    setMaxValueLength(maxValueLength);
}

RetValAndArgsWrapper* RetValAndArgsWrapperFactory::create() {
    return new RetValAndArgsWrapper(maxValueLength_);
}

void RetValAndArgsWrapperFactory::setMaxValueLength(apr_int32_t maxValueLength) {
    maxValueLength_ = maxValueLength > 0 ? maxValueLength : 0;
}

RetValAndArgsWrapperPool::RetValAndArgsWrapperPool(RetValAndArgsWrapperFactory* factory)
    : util::Pool<RetValAndArgsWrapper>(factory, 1, LIMIT), factory_(factory) {}
