#include "util/StringTokenizer.h"

#include <cstring>

#include "util/Exceptions.h"

namespace util {

StringTokenizer::StringTokenizer(const String& text, const String& delimiters,
                                 bool returnDelimiters, bool honourQuotes)
    : text_(text),
      delimiters_(delimiters),
      returnDelimiters_(returnDelimiters),
      honourQuotes_(honourQuotes),
      position_(0),
      cachedStart_(-1),
      cachedEnd_(-1) {}

bool StringTokenizer::isDelimiter(int position) const {
    // strchr also finds the set's terminator, so the NUL at the end of the text (and any NUL
    // inside it) ends a token.
    unsigned char byte = static_cast<unsigned char>(text_.c_str()[position]);
    return std::strchr(delimiters_.c_str(), byte) != nullptr;
}

int StringTokenizer::skipDelimiters(int from) const {
    int length = text_.length();
    int p = from;
    while (p < length && isDelimiter(p)) {
        ++p;
    }
    return p;
}

int StringTokenizer::scanToken(int from) const {
    int length = text_.length();
    const char* data = text_.c_str();
    bool quoted = false;
    char openQuote = 0;
    // Every token starts unescaped; only another backslash turns the flag off again.
    bool escaped = false;
    int p = from;
    while (p < length && (!isDelimiter(p) || quoted)) {
        if (honourQuotes_) {
            char c = data[p];
            if (c == '\\') {
                escaped = !escaped;
            } else if ((c == '"' || c == '\'') && !escaped) {
                if (!quoted) {
                    quoted = true;
                    openQuote = c;
                } else if (c == openQuote) {
                    quoted = false;
                }
            }
        }
        ++p;
    }
    return p;
}

void StringTokenizer::findNextToken(int& start, int& end) const {
    if (returnDelimiters_ && isDelimiter(start)) {
        end = skipDelimiters(start);
        return;
    }
    start = skipDelimiters(start);
    end = scanToken(start);
}

bool StringTokenizer::hasMoreTokens() {
    if (position_ >= text_.length()) {
        return false;
    }
    int start = position_;
    int end = position_;
    findNextToken(start, end);
    cachedStart_ = start;
    cachedEnd_ = end;
    return start < text_.length();
}

String StringTokenizer::nextToken() {
    if (position_ >= text_.length()) {
        cachedStart_ = -1;
        cachedEnd_ = -1;
        throw OutOfRangeException("Out of range");
    }
    int start;
    int end;
    if (cachedStart_ != -1 && cachedEnd_ != -1) {
        // A token that hasMoreTokens found; after a false answer this is the empty token at
        // the end, which moves the position to the end so the next call raises.
        start = cachedStart_;
        end = cachedEnd_;
        cachedStart_ = -1;
        cachedEnd_ = -1;
    } else {
        start = position_;
        end = position_;
        findNextToken(start, end);
        if (start >= text_.length()) {
            throw OutOfRangeException("Out of range");
        }
    }
    position_ = end;
    return text_.substring(start, end);
}

int StringTokenizer::countTokens() const {
    int length = text_.length();
    int count = 0;
    int start = 0;
    for (;;) {
        int end = start;
        findNextToken(start, end);
        if (start >= length) {
            break;
        }
        ++count;
        start = end;
    }
    return count;
}

}  // namespace util
