#ifndef BX_UTIL_VERSION_H
#define BX_UTIL_VERSION_H

#include <cstdint>

#include "util/String.h"

namespace util {

// A four-part version number: major, minor, revision, build; text form "%d.%d.%d.%d".
// Parts missing from a parsed text are 0, so "7.2" is 7.2.0.0 and a text without a leading
// number is 0.0.0.0.
class Version {
public:
    Version() noexcept : major_(0), minor_(0), revision_(0), build_(0) {}
    Version(int32_t major, int32_t minor, int32_t revision, int32_t build) noexcept
        : major_(major), minor_(minor), revision_(revision), build_(build) {}
    explicit Version(const char* text);
    explicit Version(const String& text);
    virtual ~Version();

    Version(const Version&) = default;
    Version& operator=(const Version&) = default;

    // Reads up to four numbers; parts that are not present become 0.
    void parse(const char* text);
    void parse(const String& text) { parse(text.c_str()); }

    // -1, 0 or 1, comparing major, then minor, revision and build as signed numbers.
    int compareTo(const Version& other) const noexcept;
    String toString() const;

    // At least minimumParts numbers read from the text by "%d.%d.%d.%d".
    static bool isValid(const char* text, int minimumParts);
    static bool isValid(const String& text, int minimumParts) { return isValid(text.c_str(), minimumParts); }

    int32_t getMajor() const noexcept { return major_; }
    int32_t getMinor() const noexcept { return minor_; }
    int32_t getRevision() const noexcept { return revision_; }
    int32_t getBuild() const noexcept { return build_; }

    bool operator==(const Version& other) const noexcept { return compareTo(other) == 0; }
    bool operator!=(const Version& other) const noexcept { return compareTo(other) != 0; }
    bool operator<(const Version& other) const noexcept { return compareTo(other) < 0; }
    bool operator>(const Version& other) const noexcept { return compareTo(other) > 0; }

private:
    int32_t major_;
    int32_t minor_;
    int32_t revision_;
    int32_t build_;
};

}  // namespace util

#endif
