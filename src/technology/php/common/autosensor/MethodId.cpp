/*
 * Combines the word hashes of the file, class and method into a method's wire id. For example,
 * hashes 1, 2 and 3 give 961 + 62 + 3 = 1026.
 */
#include "technology/php/common/autosensor/MethodId.h"

#include "util/StringHash.h"

namespace autosensor {

namespace {

apr_uint32_t hashText(const char* text) noexcept {
    apr_ssize_t length = -1;
    return util::hashStringWords(text != nullptr ? text : "", &length);
}

}  // namespace

apr_int32_t methodId(const char* file, const char* className, const char* method) noexcept {
    const apr_uint32_t id = 961u * hashText(file) + 31u * hashText(className) + hashText(method);
    return static_cast<apr_int32_t>(id);
}

}  // namespace autosensor
