#ifndef BX_UTIL_STRING_H
#define BX_UTIL_STRING_H

#include <apr.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace util {

template <typename T>
class ArrayList;

// Reference-counted, copy-on-write byte string with an explicit length and a NUL terminator.
//
// Copies share one representation; every operation that writes first makes the
// representation its own (makeUnique), so other copies never see the change. Equality,
// ordering and the suffix test use APR's natural-order comparison (white space ignored, digit
// runs compared as numbers); prefix tests and searches compare exact bytes.
//
// Positions and lengths are signed 32-bit; a search that finds nothing answers -1.
class String {
public:
    struct Rep {
        char* data;
        int32_t capacity;
        int32_t length;
        volatile apr_uint32_t refcount;
        uint8_t borrowed;
    };

    String() noexcept;
    String(const char* text);  // NOLINT: implicit by design, texts are passed as literals
    String(const char* text, int count);
    // A copy costs one atomic increment; the release one atomic decrement.
    String(const String& other) noexcept : rep_(other.rep_) { retain(); }
    String(String&& other) noexcept : rep_(other.rep_) { other.rep_ = &sEmptyRep; }
    ~String() { release(); }

    // A string with a representation of its own holding the other's bytes.
    static String copyOf(const String& other);

    String& operator=(const String& other) noexcept;
    String& operator=(String&& other) noexcept;

    // Refers to an external NUL-terminated array without copying; the first write copies it.
    // The array must outlive the string or its next write.
    void wrapBuffer(char* array);

    int length() const noexcept { return rep_->length; }
    const char* c_str() const noexcept { return rep_->data; }
    bool isEmpty() const noexcept { return rep_->length == 0; }

    unsigned char charAt(int position) const;
    unsigned char operator[](int position) const { return charAt(position); }

    // Makes the string writable at its current length and returns the array.
    char* getBuffer();

    int32_t hashCode() const noexcept;

    bool equals(const String& other) const noexcept;
    bool equals(const char* text) const noexcept;
    bool equalsIgnoreCase(const String& other) const noexcept;
    bool equalsIgnoreCase(const char* text) const noexcept;
    bool operator==(const String& other) const noexcept { return equals(other); }
    bool operator!=(const String& other) const noexcept { return !equals(other); }
    bool operator==(const char* text) const noexcept { return equals(text); }
    bool operator!=(const char* text) const noexcept { return !equals(text); }
    // Natural order; the ordering of keys in sorted maps.
    bool operator<(const String& other) const noexcept { return compareTo(other) < 0; }

    int compareTo(const String& other) const noexcept;
    int compareToIgnoreCase(const String& other) const noexcept;

    bool endsWith(const String& suffix) const noexcept;
    bool startsWith(const String& other, int offset = 0) const noexcept;
    bool startsWith(const char* text, int offset = 0) const noexcept;
    bool prefixEquals(const String& other, int count) const noexcept;

    int indexOf(char ch) const noexcept;
    int indexOf(char ch, int from) const noexcept;
    int indexOf(const String& needle, int from = 0) const noexcept;
    int indexOf(const char* needle, int from = 0) const { return indexOf(String(needle), from); }
    int lastIndexOf(char ch) const noexcept;
    int lastIndexOf(char ch, int bound) const noexcept;
    int lastIndexOf(const String& needle) const noexcept;
    int lastIndexOf(const String& needle, int from) const noexcept;
    int indexOfIgnoreCase(const String& needle, int from = 0) const;

    String& append(const String& other);
    String& append(const char* text);
    String& append(char ch);
    // Appends exactly count bytes (NUL bytes too); a null pointer or a count <= 0 does nothing.
    String& append(const char* bytes, int count);
    String& operator+=(const String& other) { return append(other); }
    String& operator+=(const char* text) { return append(text); }
    String& operator+=(char ch) { return append(ch); }

    String& insert(int position, const String& other);
    String substring(int begin, int end) const;
    String substring(int begin) const;
    // Replaces every occurrence left to right; inserted text is never searched again.
    // An empty target leaves the string unchanged.
    String& replace(const String& target, const String& replacement);
    String& replaceAll(const String& target, const String& replacement) {
        return replace(target, replacement);
    }
    String& replace(char from, char to);
    String& toLowerCase();
    String& toUpperCase();
    String& trim();
    String& setLength(int length);
    String& fill(char ch, int count);
    String& clear();

    void split(char delimiter, bool trim, ArrayList<String>& out) const;
    void split(const char* delimiters, bool trim, ArrayList<String>& out) const;
    static String join(char separator, const ArrayList<String>& parts, bool skipEmpty);

    bool matchesWildcard(const String& pattern, bool ignoreCase, bool wrap) const;

    // APR's formatter (apr_vsnprintf); outside text only ever as a "%s" argument.
    String& format(const char* fmt, ...);
    String& vformat(const char* fmt, va_list args);

    // Conversions. The parsers write *out only on success.
    static bool parseBool(const char* text, bool* out);
    static bool parseInt(const char* text, int* out);
    static bool parseLong(const char* text, long* out);
    static bool parseHex(const char* text, int* out);
    static bool parseOctal(const char* text, int* out);
    static String valueOf(unsigned long value);
    static String valueOf(long value);
    static String valueOf(int value);
    // Appends each byte as "%02x" (hex) or "%02d", with separator between bytes.
    String& appendBytes(const unsigned char* bytes, size_t count, bool hex, const char* separator);

    // Makes the representation writable for count characters (exact growth); see String.cpp.
    void makeUnique(int count);

private:
    explicit String(Rep* rep) noexcept : rep_(rep) {}
    void release() noexcept {
        if (rep_ != &sEmptyRep && __atomic_sub_fetch(&rep_->refcount, 1u, __ATOMIC_ACQ_REL) == 0) {
            destroy();
        }
        rep_ = &sEmptyRep;
    }
    void retain() const noexcept {
        if (rep_ != &sEmptyRep) {
            __atomic_fetch_add(&rep_->refcount, 1u, __ATOMIC_RELAXED);
        }
    }
    // Frees a representation whose count reached zero.
    void destroy() noexcept;
    void setTextLength(int length) noexcept;

    // The one process-wide empty representation: never counted, written or freed; every
    // operation recognises it by its address.
    static Rep sEmptyRep;

    Rep* rep_;
};

inline String operator+(const String& a, const String& b) {
    String result(a);
    result.append(b);
    return result;
}

// Translates EBCDIC text to ASCII in place; true when every byte became ASCII.
bool ebcdicToAscii(char* buffer, long length);

}  // namespace util

#endif
