/*
 * Implements the copy-on-write String on top of counted representations taken from allocateMemory,
 * where every empty string points at the single sEmptyRep. Each writer first calls makeUnique,
 * which grows an unshared owned array in place to the exact size, or replaces a shared, borrowed
 * or empty representation with a fresh copy; setTextLength then fixes the length and the
 * terminator. Equality, ordering and the suffix test go through natcmp, which uses APR's natural
 * order, while prefix tests and searches use the C string functions, which stop at the first NUL.
 * Sizes that cannot stay a positive 32-bit array size, and failed allocations, throw
 * std::bad_alloc; bad positions throw OutOfRangeException in charAt, substring, setLength and
 * fill, while the searches answer -1.
 */
#include "util/String.h"

#include <apr_lib.h>
#include <apr_strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/ArrayList.h"
#include "util/Exceptions.h"
#include "util/Memory.h"

namespace util {

namespace {

// The read-only target of sEmptyRep and of cleared borrowed representations; their zero capacity
// sends every write to a fresh array instead.
const char kEmptyText[1] = {'\0'};

// allocateMemory answering null becomes std::bad_alloc, so callers never see a null array.
char* allocateArray(int size) {
    char* array = static_cast<char*>(allocateMemory(static_cast<size_t>(size)));
    if (array == nullptr) {
        throw std::bad_alloc();
    }
    return array;
}

// Every field is left unset; each caller fills all of them.
String::Rep* allocateRep() {
    String::Rep* rep = static_cast<String::Rep*>(allocateMemory(sizeof(String::Rep)));
    if (rep == nullptr) {
        throw std::bad_alloc();
    }
    return rep;
}

// The length of a NUL-terminated array as a text length; one that cannot be held (the array
// size, length + 1, must stay a positive 32-bit number) is an allocation failure.
int textLength(const char* text) {
    size_t length = std::strlen(text);
    if (length > static_cast<size_t>(INT32_MAX - 1)) {
        throw std::bad_alloc();
    }
    return static_cast<int>(length);
}

// A fresh owned representation with room for room characters (plus terminator), holding the
// first length <= room bytes of text.
String::Rep* newRep(const char* text, int length, int room) {
    if (room > INT32_MAX - 1) {
        // The array size (room + 1) must stay a positive 32-bit number.
        throw std::bad_alloc();
    }
    // The Rep comes first, and it is freed again if the array allocation throws, so a failed
    // newRep leaks nothing.
    String::Rep* rep = allocateRep();
    try {
        rep->data = allocateArray(room + 1);
    } catch (...) {
        freeMemory(rep);
        throw;
    }
    // A zero length skips the copy, so text may then be null. For example, newRep("abc", 3, 10)
    // gives capacity 11, length 3 and "abc\0" followed by 7 spare bytes.
    if (length > 0) {
        std::memcpy(rep->data, text, static_cast<size_t>(length));
    }
    rep->data[length] = '\0';
    rep->capacity = room + 1;
    rep->length = length;
    rep->refcount = 1;
    rep->borrowed = 0;
    return rep;
}

// The exact-fit form: capacity is count + 1.
String::Rep* newRep(const char* text, int count) { return newRep(text, count, count); }

// Rewrites every byte up to the first NUL through map; the string is made writable first.
template <typename Function>
String& mapBytes(String& text, Function map) {
    // An empty string returns at once, without asking getBuffer for an array.
    if (text.isEmpty()) {
        return text;
    }
    // getBuffer copies a shared or borrowed representation first; the walk stops at the first NUL,
    // so bytes after an embedded NUL stay as they are.
    for (char* p = text.getBuffer(); *p != '\0'; ++p) {
        *p = map(*p);
    }
    return text;
}

// The pieces of text between the bytes isDelimiter picks, each trimmed when asked.
template <typename IsDelimiter>
void splitWhere(const String& text, bool trim, ArrayList<String>& out, IsDelimiter isDelimiter) {
    // Held across out.clear(): the text may be one of the list's own elements.
    const String self(text);
    out.clear();
    const char* data = self.c_str();
    const int length = self.length();
    // The loop runs to i == length, so the piece after the last delimiter is always added: "a,,b"
    // split on ',' gives "a", "" and "b", "a," gives "a" and "", and an empty text gives one empty
    // piece.
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        if (i == length || isDelimiter(data[i])) {
            String piece(data + start, i - start);
            if (trim) {
                piece.trim();
            }
            out.add(piece);
            start = i + 1;
        }
    }
}

int natcmp(const char* a, const char* b, bool foldCase) {
    // APR's result is reduced to -1, 0 or 1.
    int result = foldCase ? apr_strnatcasecmp(a, b) : apr_strnatcmp(a, b);
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace

// Data kEmptyText, capacity 0, length 0, refcount 0, not borrowed; release and makeUnique skip it
// by its address.
String::Rep String::sEmptyRep = {const_cast<char*>(kEmptyText), 0, 0, 0, 0};

String::String() noexcept : rep_(&sEmptyRep) {}

// A null or empty text keeps sEmptyRep and allocates nothing.
String::String(const char* text) : rep_(&sEmptyRep) {
    if (text != nullptr && text[0] != '\0') {
        rep_ = newRep(text, textLength(text));
    }
}

// Exactly count bytes are copied, NUL bytes too, so text must have count readable bytes.
String::String(const char* text, int count) : rep_(&sEmptyRep) {
    if (text != nullptr && count > 0) {
        rep_ = newRep(text, count);
    }
}

// Always an exact-size owned array, even when the other is borrowed, so the copy no longer depends
// on that external array.
String String::copyOf(const String& other) {
    if (other.rep_->length == 0) {
        return String();
    }
    return String(newRep(other.rep_->data, other.rep_->length));
}

String& String::operator=(const String& other) noexcept {
    // Two strings that already share a representation need no retain and release pair.
    if (this != &other && rep_ != other.rep_) {
        other.retain();
        release();
        rep_ = other.rep_;
    }
    return *this;
}

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        release();
        rep_ = other.rep_;
        // The source is left empty; the count does not change.
        other.rep_ = &sEmptyRep;
    }
    return *this;
}

void String::destroy() noexcept {
    // A borrowed array belongs to whoever passed it to wrapBuffer, so only the Rep is freed then.
    if (!rep_->borrowed && rep_->data != nullptr) {
        freeMemory(rep_->data);
    }
    freeMemory(rep_);
}

// With an unshared owned representation, the array is grown in place to exactly count + 1 when too
// small, copying the text and terminator, and is never shrunk; the length is kept for the caller
// to set. Otherwise a count <= 0 drops to sEmptyRep, and a larger one gets a fresh representation
// that holds the first min(length, count) bytes. For example, a shared "hello" with count 3
// becomes its own "hel", capacity 4.
void String::makeUnique(int count) {
    if (count > INT32_MAX - 1) {
        throw std::bad_alloc();
    }
    Rep* rep = rep_;
    // A count of one or less means no other String holds this representation.
    if (!rep->borrowed && rep != &sEmptyRep && __atomic_load_n(&rep->refcount, __ATOMIC_SEQ_CST) <= 1) {
        if (rep->capacity < count + 1) {
            char* array = allocateArray(count + 1);
            std::memcpy(array, rep->data, static_cast<size_t>(rep->length) + 1);
            freeMemory(rep->data);
            rep->data = array;
            rep->capacity = count + 1;
        }
        return;
    }
    if (count <= 0) {
        release();
        return;
    }
    Rep* fresh = newRep(rep->data, rep->length < count ? rep->length : count, count);
    release();
    rep_ = fresh;
}

// Sets the length of a string already made writable for at least length characters.
void String::setTextLength(int length) noexcept {
    // makeUnique leaves sEmptyRep in place only for a count <= 0, so the only length that can
    // reach here with it is 0, which already holds; skipping keeps kEmptyText unwritten.
    if (rep_ == &sEmptyRep) {
        return;
    }
    rep_->length = length;
    rep_->data[length] = '\0';
}

void String::wrapBuffer(char* array) {
    // A null or empty array clears the string instead of borrowing.
    if (array == nullptr || array[0] == '\0') {
        if (rep_ != &sEmptyRep) {
            clear();
        }
        return;
    }
    int length = textLength(array);
    bool shared = rep_ != &sEmptyRep && __atomic_load_n(&rep_->refcount, __ATOMIC_SEQ_CST) > 1;
    // A borrowed representation that this string holds alone is reused and repointed; any other
    // one is swapped for a new borrowed Rep.
    if (shared || rep_ == &sEmptyRep || !rep_->borrowed) {
        Rep* fresh = allocateRep();
        fresh->refcount = 1;
        fresh->borrowed = 1;
        release();
        rep_ = fresh;
    }
    rep_->data = array;
    rep_->length = length;
    // The capacity is taken from the text length, so append's in-array check and later writes
    // treat only length + 1 bytes as this array.
    rep_->capacity = length + 1;
}

unsigned char String::charAt(int position) const {
    // The bound is the length, not the capacity; the unsigned result gives bytes above 127 as 128
    // to 255.
    if (position < 0 || position >= rep_->length) {
        throw OutOfRangeException("Out of range");
    }
    return static_cast<unsigned char>(rep_->data[position]);
}

char* String::getBuffer() {
    // A shared or borrowed text is copied here, so writes through the pointer reach only this
    // string until its next write or release.
    makeUnique(rep_->length);
    return rep_->data;
}

int32_t String::hashCode() const noexcept {
    uint32_t hash = 0;
    for (int i = 0; i < rep_->length; ++i) {
        // Each byte counts as a signed char, in 32-bit wrap-around: "ab" gives 97 * 31 + 98 =
        // 3105, and byte 0xE9 adds -23.
        hash = hash * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(rep_->data[i])));
    }
    return static_cast<int32_t>(hash);
}

bool String::equals(const String& other) const noexcept {
    if (rep_->length != other.rep_->length) {
        return false;
    }
    // Identical bytes are equal in natural order too; only differing texts need the slow walk.
    if (rep_ == other.rep_ ||
        std::memcmp(rep_->data, other.rep_->data, static_cast<size_t>(rep_->length)) == 0) {
        return true;
    }
    // The natural compare stops at the first NUL, so bytes after an embedded NUL are not compared.
    return natcmp(rep_->data, other.rep_->data, false) == 0;
}

bool String::equals(const char* text) const noexcept {
    if (text == nullptr) {
        return false;
    }
    // strlen stops at the text's first NUL, so a String holding an embedded NUL never equals a C
    // text.
    return std::strlen(text) == static_cast<size_t>(rep_->length) &&
           natcmp(rep_->data, text, false) == 0;
}

bool String::equalsIgnoreCase(const String& other) const noexcept {
    return rep_->length == other.rep_->length && natcmp(rep_->data, other.rep_->data, true) == 0;
}

bool String::equalsIgnoreCase(const char* text) const noexcept {
    if (text == nullptr) {
        return false;
    }
    return std::strlen(text) == static_cast<size_t>(rep_->length) &&
           natcmp(rep_->data, text, true) == 0;
}

int String::compareTo(const String& other) const noexcept {
    // Shared representations are equal without a walk.
    if (rep_ == other.rep_) {
        return 0;
    }
    return natcmp(rep_->data, other.rep_->data, false);
}

int String::compareToIgnoreCase(const String& other) const noexcept {
    return natcmp(rep_->data, other.rep_->data, true);
}

bool String::endsWith(const String& suffix) const noexcept {
    int suffixLength = suffix.rep_->length;
    if (suffixLength > rep_->length) {
        return false;
    }
    // An empty suffix ends every string; otherwise only the tail of the same length is compared.
    if (suffixLength == 0) {
        return true;
    }
    return natcmp(rep_->data + (rep_->length - suffixLength), suffix.rep_->data, false) == 0;
}

bool String::startsWith(const String& other, int offset) const noexcept {
    // An offset equal to the length is allowed, and then only an empty prefix matches. For
    // example, "hello" starts with "lo" at offset 3.
    if (offset < 0 || offset > rep_->length) {
        return false;
    }
    int otherLength = other.rep_->length;
    if (rep_->length - offset < otherLength) {
        return false;
    }
    return std::strncmp(rep_->data + offset, other.rep_->data, static_cast<size_t>(otherLength)) == 0;
}

bool String::startsWith(const char* text, int offset) const noexcept {
    if (text == nullptr || offset < 0 || offset > rep_->length) {
        return false;
    }
    size_t textLength = std::strlen(text);
    if (static_cast<size_t>(rep_->length - offset) < textLength) {
        return false;
    }
    return std::strncmp(rep_->data + offset, text, textLength) == 0;
}

bool String::prefixEquals(const String& other, int count) const noexcept {
    // A count of 0 answers true for any two strings.
    if (count < 0 || rep_->length < count || other.rep_->length < count) {
        return false;
    }
    return std::strncmp(rep_->data, other.rep_->data, static_cast<size_t>(count)) == 0;
}

int String::indexOf(char ch) const noexcept {
    // Searching for '\0' answers the first NUL, which is the length when the text holds none.
    const char* found = std::strchr(rep_->data, ch);
    return found == nullptr ? -1 : static_cast<int>(found - rep_->data);
}

int String::indexOf(char ch, int from) const noexcept {
    // from must lie inside the text: from == length answers -1.
    if (from < 0 || from >= rep_->length) {
        return -1;
    }
    const char* found = std::strchr(rep_->data + from, ch);
    return found == nullptr ? -1 : static_cast<int>(found - rep_->data);
}

int String::indexOf(const String& needle, int from) const noexcept {
    if (from < 0 || from >= rep_->length) {
        return -1;
    }
    // An empty needle answers from itself, as strstr finds it at once.
    const char* found = std::strstr(rep_->data + from, needle.rep_->data);
    return found == nullptr ? -1 : static_cast<int>(found - rep_->data);
}

int String::lastIndexOf(char ch) const noexcept {
    const char* found = std::strrchr(rep_->data, ch);
    return found == nullptr ? -1 : static_cast<int>(found - rep_->data);
}

int String::lastIndexOf(char ch, int bound) const noexcept {
    // Only positions before bound are searched, so "abca" with 'a' and bound 3 answers 0; bound ==
    // length answers -1.
    if (bound < 0 || bound >= rep_->length) {
        return -1;
    }
    // Read only: the array may be shared with other threads.
    for (int i = bound - 1; i >= 0; --i) {
        if (rep_->data[i] == ch) {
            return i;
        }
    }
    return -1;
}

int String::lastIndexOf(const String& needle) const noexcept {
    // The search starts at the last position where the whole needle fits; a needle longer than the
    // text gives a negative start and so -1.
    return lastIndexOf(needle, rep_->length - needle.rep_->length);
}

int String::lastIndexOf(const String& needle, int from) const noexcept {
    int needleLength = needle.rep_->length;
    // Unlike indexOf, an empty needle answers -1; from is the highest start tried.
    if (from < 0 || from >= rep_->length || needleLength == 0) {
        return -1;
    }
    const char first = needle.rep_->data[0];
    for (int i = from; i >= 0; --i) {
        if (rep_->data[i] == first &&
            std::strncmp(rep_->data + i, needle.rep_->data, static_cast<size_t>(needleLength)) == 0) {
            return i;
        }
    }
    return -1;
}

int String::indexOfIgnoreCase(const String& needle, int from) const {
    // Lowering keeps every byte in its place, so a position in the lowered copies is the same
    // position in this string.
    String haystack = copyOf(*this);
    String lowerNeedle = copyOf(needle);
    haystack.toLowerCase();
    lowerNeedle.toLowerCase();
    return haystack.indexOf(lowerNeedle, from);
}

String& String::append(const char* bytes, int count) {
    if (bytes == nullptr || count <= 0) {
        return *this;
    }
    int oldLength = rep_->length;
    // The new length + 1 must stay a positive 32-bit size.
    if (count > INT32_MAX - 1 - oldLength) {
        throw std::bad_alloc();
    }
    // The bytes may lie inside this string's own array, which makeUnique may replace.
    if (bytes >= rep_->data && bytes < rep_->data + rep_->capacity) {
        // keep raises the count to two, so makeUnique builds a fresh representation while the old
        // array, which holds the source bytes, stays alive in keep until the copy is done.
        String keep(*this);
        makeUnique(oldLength + count);
        std::memcpy(rep_->data + oldLength, keep.rep_->data + (bytes - keep.rep_->data),
                    static_cast<size_t>(count));
    } else {
        makeUnique(oldLength + count);
        std::memcpy(rep_->data + oldLength, bytes, static_cast<size_t>(count));
    }
    setTextLength(oldLength + count);
    return *this;
}

String& String::append(const String& other) {
    if (other.rep_->length == 0) {
        return *this;
    }
    if (rep_ == other.rep_) {
        // A self-append copies from the old array held in keep, through the in-array path of the
        // counted append.
        String keep(other);
        return append(keep.rep_->data, keep.rep_->length);
    }
    return append(other.rep_->data, other.rep_->length);
}

String& String::append(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return *this;
    }
    return append(text, textLength(text));
}

// Growth is exact, so each single-character append to a full array reallocates and moves the whole
// text; appending '\0' leaves an embedded NUL.
String& String::append(char ch) {
    int oldLength = rep_->length;
    makeUnique(oldLength + 1);
    rep_->data[oldLength] = ch;
    setTextLength(oldLength + 1);
    return *this;
}

String& String::insert(int position, const String& other) {
    // A position outside 0..length leaves the string unchanged rather than throwing.
    if (position < 0 || position > rep_->length) {
        return *this;
    }
    if (rep_->length == 0 && other.rep_->length == 0) {
        return *this;
    }
    String result = substring(0, position);
    result.append(other);
    result.append(rep_->data + position, rep_->length - position);
    *this = result;
    return *this;
}

String String::substring(int begin, int end) const {
    // The bytes are copied; begin == end gives an empty string without an allocation.
    if (begin < 0 || begin > end || end > rep_->length) {
        throw OutOfRangeException("Out of range");
    }
    return String(rep_->data + begin, end - begin);
}

String String::substring(int begin) const { return substring(begin, rep_->length); }

String& String::replace(const String& target, const String& replacement) {
    if (target.rep_->length == 0) {
        return *this;
    }
    // Hold both texts: either may share this string's representation.
    String what(target);
    String with(replacement);
    int position = 0;
    // Each match rebuilds the whole string, and the search resumes after the inserted text: "aaa"
    // with "a" replaced by "ba" becomes "baaa", then "babaa", then "bababa", and ends when the
    // position reaches the length.
    while ((position = indexOf(what, position)) != -1) {
        String result(rep_->data, position);
        result.append(with);
        int rest = position + what.rep_->length;
        result.append(rep_->data + rest, rep_->length - rest);
        *this = result;
        position += with.rep_->length;
    }
    return *this;
}

String& String::replace(char from, char to) {
    // Stops at the first NUL, as mapBytes does.
    return mapBytes(*this, [from, to](char c) { return c == from ? to : c; });
}

String& String::toLowerCase() {
    return mapBytes(*this,
                    [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
}

String& String::toUpperCase() {
    return mapBytes(*this,
                    [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
}

String& String::trim() {
    int length = rep_->length;
    const char* data = rep_->data;
    int begin = 0;
    // White space means isspace; a string that is only white space becomes empty through
    // setLength(0).
    while (begin < length && std::isspace(static_cast<unsigned char>(data[begin]))) {
        ++begin;
    }
    int end = length;
    while (end > begin && std::isspace(static_cast<unsigned char>(data[end - 1]))) {
        --end;
    }
    if (begin == 0 && end == length) {
        return *this;
    }
    if (begin == end) {
        return setLength(0);
    }
    // Data is read again from rep_ after makeUnique, since a shared text moves to a new array
    // there; that copy keeps the same bytes, so begin and end still hold.
    makeUnique(length);
    std::memmove(rep_->data, rep_->data + begin, static_cast<size_t>(end - begin));
    setTextLength(end - begin);
    return *this;
}

String& String::setLength(int length) {
    if (length < 0) {
        throw OutOfRangeException("Out of range");
    }
    // Lengthening leaves the added bytes as the array happened to hold them; only the terminator
    // is written.
    makeUnique(length);
    setTextLength(length);
    return *this;
}

String& String::fill(char ch, int count) {
    if (count < 0) {
        throw OutOfRangeException("Out of range");
    }
    if (count == 0) {
        return setLength(0);
    }
    makeUnique(count);
    std::memset(rep_->data, ch, static_cast<size_t>(count));
    setTextLength(count);
    return *this;
}

String& String::clear() {
    if (rep_ == &sEmptyRep) {
        return *this;
    }
    // A borrowed representation that this string holds alone is kept but pointed at kEmptyText, so
    // the external array is untouched and the next write takes the fresh path. Otherwise
    // setLength(0) keeps an unshared owned array and drops a shared one to sEmptyRep.
    if (rep_->borrowed && __atomic_load_n(&rep_->refcount, __ATOMIC_SEQ_CST) <= 1) {
        // Leave the external array alone; the next write makes a fresh owned array.
        rep_->length = 0;
        rep_->capacity = 0;
        rep_->data = const_cast<char*>(kEmptyText);
        return *this;
    }
    return setLength(0);
}

void String::split(char delimiter, bool trim, ArrayList<String>& out) const {
    splitWhere(*this, trim, out, [delimiter](char c) { return c == delimiter; });
}

void String::split(const char* delimiters, bool trim, ArrayList<String>& out) const {
    // An empty or null delimiter set gives the whole text as one piece, never trimmed.
    if (delimiters == nullptr || delimiters[0] == '\0') {
        const String self(*this);
        out.clear();
        out.add(self);
        return;
    }
    // A NUL inside the text is never a delimiter here (strchr would find the set's terminator).
    splitWhere(*this, trim, out,
               [delimiters](char c) { return c != '\0' && std::strchr(delimiters, c) != nullptr; });
}

String String::join(char separator, const ArrayList<String>& parts, bool skipEmpty) {
    String result;
    bool first = true;
    for (const String& part : parts) {
        // With skipEmpty, an empty part is dropped together with its separator: "a", "" and "b"
        // joined with ',' give "a,b", and "a,,b" otherwise.
        if (skipEmpty && part.rep_->length == 0) {
            continue;
        }
        if (!first) {
            result.append(separator);
        }
        result.append(part);
        first = false;
    }
    return result;
}

// '*' matches any run of characters and '?' exactly one; wrap puts '*' at both ends, so the
// pattern may match anywhere in the text.
bool String::matchesWildcard(const String& patternIn, bool ignoreCase, bool wrap) const {
    String pattern;
    if (wrap) {
        pattern = "*";
        pattern.append(patternIn);
        pattern.append('*');
    } else {
        pattern = patternIn;
    }
    const char* p = pattern.rep_->data;
    const char* pEnd = p + pattern.rep_->length;
    const char* s = rep_->data;
    const char* sEnd = s + rep_->length;

    // A pattern of only '?' matches exactly that many characters.
    bool onlyQuestionMarks = true;
    for (const char* q = p; q < pEnd; ++q) {
        if (*q != '?') {
            onlyQuestionMarks = false;
            break;
        }
    }
    // An empty pattern passes this test too and matches only an empty text; a wrapped empty
    // pattern is "**" and matches anything.
    if (onlyQuestionMarks) {
        return pattern.rep_->length == rep_->length;
    }

    auto same = [ignoreCase](char a, char b) {
        if (ignoreCase) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        }
        return a == b;
    };

    // The literal head up to the first '*' must match character by character.
    while (s < sEnd && p < pEnd && *p != '*') {
        if (*p != '?' && !same(*p, *s)) {
            return false;
        }
        ++p;
        ++s;
    }
    // A pattern without '*' must use up the text exactly.
    if (p == pEnd) {
        return s == sEnd;
    }
    // restart is the pattern position after the latest '*', and retry is the next text position
    // that '*' may stretch to. On a mismatch the pattern goes back to restart and the text to
    // retry, one byte further each time. For example, "abXc" against "a*c" tries 'c' against "b",
    // then "X", then "c", and matches.
    const char* restart = nullptr;
    const char* retry = nullptr;
    while (s < sEnd) {
        if (p < pEnd && *p == '*') {
            ++p;
            if (p == pEnd) {
                return true;
            }
            restart = p;
            retry = s + 1;
        } else if (p < pEnd && (*p == '?' || same(*p, *s))) {
            ++p;
            ++s;
        } else {
            if (restart == nullptr) {
                return false;
            }
            p = restart;
            s = retry++;
        }
    }
    // Text used up: the rest of the pattern may hold only '*'.
    while (p < pEnd && *p == '*') {
        ++p;
    }
    return p == pEnd;
}

String& String::format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    try {
        vformat(fmt, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return *this;
}

String& String::vformat(const char* fmt, va_list args) {
    // A null format empties the string.
    if (fmt == nullptr) {
        return setLength(0);
    }
    // An argument may point into this string's own text ("s.format("%s/x", s.c_str())"): holding
    // the old representation makes the output go to a fresh array while the arguments stay valid.
    String previous;
    if (rep_->length > 0) {
        previous = *this;
    }
    // The capacity becomes at least 514; with previous holding a second count, a non-empty text
    // always moves to a fresh array, so arguments that point into the old text stay valid.
    makeUnique(513);
    va_list pass;
    va_copy(pass, args);
    int written = apr_vsnprintf(rep_->data, static_cast<apr_size_t>(rep_->capacity), fmt, pass);
    va_end(pass);
    // A result that reaches capacity - 1 is taken as a possibly cut output.
    if (written >= rep_->capacity - 1) {
        // The output may have been cut: learn the full length, then format once more.
        va_copy(pass, args);
        int full = apr_vsnprintf(nullptr, 0, fmt, pass);
        va_end(pass);
        if (full < 0) {
            full = written;
        }
        // The capacity becomes full + 2: a 600-character output fills 513 bytes in the first pass
        // and is formatted again into 602.
        makeUnique(full + 1);
        va_copy(pass, args);
        written = apr_vsnprintf(rep_->data, static_cast<apr_size_t>(rep_->capacity), fmt, pass);
        va_end(pass);
    }
    // The length is held to 0..capacity - 1 before it is set.
    if (written < 0) {
        written = 0;
    }
    if (written > rep_->capacity - 1) {
        written = rep_->capacity - 1;
    }
    setTextLength(written);
    return *this;
}

}  // namespace util
