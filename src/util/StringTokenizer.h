#ifndef BX_UTIL_STRINGTOKENIZER_H
#define BX_UTIL_STRINGTOKENIZER_H

#include <cstdint>

#include "util/String.h"

namespace util {

// Splits a text into tokens at a set of delimiter bytes.
//
// With returnDelimiters set, every run of delimiters is a token of its own (the ini reader
// counts its lines from them). With honourQuotes set, a run opened by ' or " does not end at
// a delimiter until the same quote closes it; a backslash toggles an escape flag under which
// quotes are ordinary bytes. Quotes and backslashes stay in the tokens.
//
// Usage: while (t.hasMoreTokens()) { String token = t.nextToken(); ... }
class StringTokenizer {
public:
    StringTokenizer(const String& text, const String& delimiters, bool returnDelimiters,
                    bool honourQuotes);
    StringTokenizer(const StringTokenizer& other) = default;
    StringTokenizer& operator=(const StringTokenizer& other) = default;
    ~StringTokenizer() = default;

    // Whether another token follows the current position. Looks ahead and remembers the
    // token it found for nextToken; never moves the position.
    bool hasMoreTokens();

    // The next token; raises OutOfRangeException "Out of range" when none is left.
    String nextToken();

    // Tokens of the whole text, counted from its start whatever the current position.
    int countTokens() const;

private:
    bool isDelimiter(int position) const;
    int skipDelimiters(int from) const;
    int scanToken(int from) const;
    void findNextToken(int& start, int& end) const;

    String text_;
    String delimiters_;
    bool returnDelimiters_;
    bool honourQuotes_;
    int32_t position_;
    int32_t cachedStart_;
    int32_t cachedEnd_;
};

}  // namespace util

#endif
