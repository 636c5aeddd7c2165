/*
 * Fills a Header from an outside record, taking the name before checking the kind.
 */
#include "util/Header.h"

namespace util {

bool Header::fromRecord(const Record& record) {
    name_ = record.name;
    if (record.kind > 2) {
        return false;
    }
    type_ = static_cast<int32_t>(record.kind);
    return true;
}

}  // namespace util
