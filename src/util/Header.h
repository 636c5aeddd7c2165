#ifndef BX_UTIL_HEADER_H
#define BX_UTIL_HEADER_H

#include <cstdint>

#include "util/String.h"

namespace util {

// A header name to capture and where it is found: kind 0 is a request header, kinds 1 and 2
// are response headers.
class Header {
public:
    static constexpr int32_t REQUEST = 0;

    // The form in which a header arrives from outside: its kind is checked before it is taken.
    struct Record {
        uint32_t kind;
        String name;
    };

    Header() : name_(), type_(REQUEST) {}
    // Stores whatever kind it is given (a configuration read keeps unknown kinds).
    Header(const String& name, int32_t type) : name_(name), type_(type) {}
    Header(const Header& other) = default;
    Header& operator=(const Header& other) = default;

    // Takes the record's name; takes its kind and answers true only for kinds 0, 1 and 2,
    // otherwise keeps the kind it had and answers false.
    bool fromRecord(const Record& record);

    const String& getName() const { return name_; }
    int32_t getType() const { return type_; }

    bool operator==(const Header& other) const {
        return type_ == other.type_ && name_ == other.name_;
    }
    bool operator!=(const Header& other) const { return !(*this == other); }

private:
    String name_;
    int32_t type_;
};

}  // namespace util

#endif
