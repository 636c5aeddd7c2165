#ifndef BX_UTIL_STRINGLIST_H
#define BX_UTIL_STRINGLIST_H

#include <cstddef>

#include "util/ArrayList.h"
#include "util/String.h"

namespace util {

// A list of texts: the parsers of /proc and /sys files fill it, debug lines print it.
class StringList : public ArrayList<String> {
public:
    explicit StringList(size_t capacity = 16) : ArrayList<String>(capacity) {}
    StringList(const StringList& other) = default;
    StringList& operator=(const StringList& other) = default;
    ~StringList() override;

    // Drops every empty element; the others keep their order.
    void removeEmptyEntries();

    // "[ a, b ]"; an empty list gives "[  ]".
    String toString() const;
};

// "[ " + the elements joined by ", " + " ]"; "[  ]" for an empty list. Never fails except for
// exhausted memory.
String toString(const ArrayList<String>& list);

// Parsers for text files under /proc and /sys: the list becomes the non-empty, trimmed pieces.
// NUL-separated texts, such as a process's command line.
void splitNulSeparated(StringList& list, const String& text);
// Words separated by any of blank, newline, tab and carriage return.
void splitWhitespaceSeparated(StringList& list, const String& text);

}  // namespace util

#endif
