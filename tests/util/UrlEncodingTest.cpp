/*
 * Checks util::urlEncode, util::urlDecode and util::percentEncodeUnsafeBytes on byte strings that
 * may hold NUL and high bytes. Tables of input and expected text run through parameterized tests,
 * and make and bytes convert with explicit lengths so embedded NULs survive both ways. Further
 * tests cover a round trip over all 256 byte values, independence from the process locale, and
 * percentEncodeUnsafeBytes returning the input's own buffer when nothing needs escaping.
 */
#include "util/UrlEncoding.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

using util::String;

// Texts may hold NUL bytes, so cases carry their lengths.
struct CodingCase {
    std::string input;
    std::string expected;
};

// Lets gtest print a failing case by its input text.
void PrintTo(const CodingCase& c, std::ostream* os) { *os << "[" << c.input << "]"; }

// Passes the length explicitly so that bytes after a NUL are kept.
String make(const std::string& text) {
    return String(text.data(), static_cast<int>(text.size()));
}

std::string bytes(const String& text) {
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

class UrlEncodeTable : public ::testing::TestWithParam<CodingCase> {};

// Letters, digits and - _ . * pass through unchanged. A space becomes +, and every other byte
// becomes %XX in upper-case hex, including ~, NUL and bytes from 0x80 up.
TEST_P(UrlEncodeTable, Encodes) {
    EXPECT_EQ(GetParam().expected, bytes(util::urlEncode(make(GetParam().input))));
}

INSTANTIATE_TEST_SUITE_P(
    UrlEncoding, UrlEncodeTable,
    ::testing::Values(CodingCase{"a b&c=d/\xC3\xA9", "a+b%26c%3Dd%2F%C3%A9"},
                      CodingCase{"a-b_c.d*", "a-b_c.d*"},
                      CodingCase{"AZaz09", "AZaz09"},
                      CodingCase{"", ""},
                      CodingCase{"~!+%", "%7E%21%2B%25"},
                      CodingCase{std::string("a\0b", 3), "a%00b"},
                      CodingCase{"\x01\x1F\x7F\x80\xFF", "%01%1F%7F%80%FF"}));

class UrlDecodeTable : public ::testing::TestWithParam<CodingCase> {};

// Either hex case decodes, and a % not followed by two hex digits stays as it is. In %%41 the
// first % stays and the second starts the escape for A; + becomes a space even right after a lone
// %.
TEST_P(UrlDecodeTable, Decodes) {
    EXPECT_EQ(GetParam().expected, bytes(util::urlDecode(make(GetParam().input))));
}

INSTANTIATE_TEST_SUITE_P(
    UrlEncoding, UrlDecodeTable,
    ::testing::Values(CodingCase{"a+b%3d%3D", "a b=="},
                      CodingCase{"100%", "100%"},
                      CodingCase{"%zz1", "%zz1"},
                      CodingCase{"%4", "%4"},
                      CodingCase{"%", "%"},
                      CodingCase{"%4g", "%4g"},
                      CodingCase{"%%41", "%A"},
                      CodingCase{"%+20", "% 20"},
                      CodingCase{"%C3%a9", "\xC3\xA9"},
                      CodingCase{"x%00y", std::string("x\0y", 3)},
                      CodingCase{"plain", "plain"},
                      CodingCase{"", ""}));

// Every byte value is encoded and decoded back, so the two functions must be exact inverses over
// the full byte range.
TEST(UrlEncodingTest, DecodeReversesEncodeForEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    const String encoded = util::urlEncode(make(all));
    // Only letters, digits, the four marks, '+' and escapes come out.
    for (int i = 0; i < encoded.length(); ++i) {
        const unsigned char c = encoded.charAt(i);
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                    c == '*' || c == '-' || c == '.' || c == '_' || c == '+' || c == '%')
            << "byte " << static_cast<int>(c);
    }
    EXPECT_EQ(all, bytes(util::urlDecode(encoded)));
}

// PHP applications set their own locale; under a single-byte one its classification calls
// Latin-1 letters alphanumeric. The encoding stays ASCII: such bytes are escaped all the same.
TEST(UrlEncodingTest, EncodingIgnoresTheProcessLocale) {
    bxtest::TempDir dir;
    const std::string command = "localedef -i en_US -f ISO-8859-1 '" + dir.file("latin1") + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "no Latin-1 locale can be built here (localedef and the locales data)";
    }
    // The process locale, as a PHP application sets it (newlocale would leak the search path).
    bxtest::ScopedEnvironment environment({"LOCPATH"});
    environment.set("LOCPATH", dir.path().c_str());
    const char* set = setlocale(LC_CTYPE, "latin1");
    const bool alphanumeric = std::isalnum(0xE9) != 0;  // the locale does call it a letter
    const std::string encoded = bytes(util::urlEncode(make("caf\xE9 \xC3\xA9\xFF")));
    // The locale is put back before any assertion, so a failing check cannot leave Latin-1 set for
    // later tests.
    setlocale(LC_CTYPE, "C");
    ASSERT_NE(nullptr, set);
    EXPECT_TRUE(alphanumeric);
    EXPECT_EQ("caf%E9+%C3%A9%FF", encoded);
}

class PercentEncodeTable : public ::testing::TestWithParam<CodingCase> {};

// Only bytes at or below the blank and bytes from 0x80 up are escaped. % and + pass through, so
// text that is already escaped is not escaped twice.
TEST_P(PercentEncodeTable, EscapesControlsBlankAndHighBytes) {
    EXPECT_EQ(GetParam().expected, bytes(util::percentEncodeUnsafeBytes(make(GetParam().input))));
}

INSTANTIATE_TEST_SUITE_P(
    UrlEncoding, PercentEncodeTable,
    ::testing::Values(CodingCase{"/a b", "/a%20b"},
                      CodingCase{"/ab", "/ab"},
                      CodingCase{"", ""},
                      // 0x7F and '!' are above 32; 0x80..0xFF are negative as signed chars.
                      CodingCase{"\t!\x7F\x80\xC3\xA9\xFF", "%09!\x7F%80%C3%A9%FF"},
                      CodingCase{std::string("a\0b", 3), "a%00b"},
                      CodingCase{"%41+", "%41+"}));

// When nothing needs escaping the result shares the input's buffer, which the test sees as equal
// character pointers.
TEST(UrlEncodingTest, PercentEncodeReturnsSafeTextItself) {
    const String text("/path/to?x=1");
    const String result = util::percentEncodeUnsafeBytes(text);
    EXPECT_EQ(text.c_str(), result.c_str());  // shared, not copied
}

}  // namespace
