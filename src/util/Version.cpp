/*
 * Reads and writes four-part versions through scan, which zeroes all four parts before calling
 * sscanf. A text with fewer numbers therefore leaves the rest at 0: "7.2" reads 2 parts and gives
 * 7.2.0.0.
 */
#include "util/Version.h"

#include <cstdio>

namespace util {

namespace {

// The numbers "%d.%d.%d.%d" reads; parts is the count, 0 for a null text.
int scan(const char* text, int32_t parts[4]) {
    parts[0] = parts[1] = parts[2] = parts[3] = 0;
    if (text == nullptr) {
        return 0;
    }
    int read = std::sscanf(text, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
    // sscanf answers EOF, a negative value, when the input ends before the first conversion, as
    // with an empty text; that counts as 0 parts.
    return read < 0 ? 0 : read;
}

}  // namespace

Version::Version(const char* text) : Version() { parse(text); }

Version::Version(const String& text) : Version() { parse(text.c_str()); }

Version::~Version() = default;

void Version::parse(const char* text) {
    int32_t parts[4];
    scan(text, parts);
    major_ = parts[0];
    minor_ = parts[1];
    revision_ = parts[2];
    build_ = parts[3];
}

int Version::compareTo(const Version& other) const noexcept {
    const int32_t mine[4] = {major_, minor_, revision_, build_};
    const int32_t theirs[4] = {other.major_, other.minor_, other.revision_, other.build_};
    for (int i = 0; i < 4; ++i) {
        if (mine[i] != theirs[i]) {
            return mine[i] < theirs[i] ? -1 : 1;
        }
    }
    return 0;
}

String Version::toString() const {
    String text;
    text.format("%d.%d.%d.%d", major_, minor_, revision_, build_);
    return text;
}

bool Version::isValid(const char* text, int minimumParts) {
    int32_t parts[4];
    return scan(text, parts) >= minimumParts;
}

}  // namespace util
