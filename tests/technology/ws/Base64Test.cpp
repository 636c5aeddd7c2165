// Base64 of the state cookie: the test vectors of RFC 4648, the padding forms the codec accepts
// and refuses, and the rule that no decode hands back more bytes than it produced.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/Text.h"
#include "technology/ws/Base64.h"
#include "util/Memory.h"
#include "util/String.h"

namespace b64 = technology::ws::base64;
using technology::ws::decodeBase64Lenient;
using technology::ws::encodeBase64NoPadding;

namespace {

using bxtest::str;
util::String text(const std::string& s) { return util::String(s.data(), static_cast<int>(s.size())); }

struct Freed {
    void operator()(unsigned char* p) const { util::freeMemory(p); }
};

// Decodes through the array interface; nullopt-like flag for failure.
struct Decoded {
    bool ok;
    std::string bytes;
    bool arrayNull;
};

Decoded decodeRaw(const std::string& input) {
    unsigned char* out = reinterpret_cast<unsigned char*>(1);  // must be overwritten
    size_t length = 12345;
    bool ok = b64::decode(input.data(), input.size(), &out, &length);
    std::unique_ptr<unsigned char, Freed> owner(out);
    Decoded result{ok, std::string(), out == nullptr};
    if (out != nullptr) {
        result.bytes.assign(reinterpret_cast<char*>(out), length);
    } else {
        EXPECT_EQ(0u, length);
    }
    return result;
}

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648 section 10.
const Vector RFC_VECTORS[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64Test, RfcVectorsEncodeAndDecodeInEveryForm) {
    for (const Vector& v : RFC_VECTORS) {
        SCOPED_TRACE(v.plain);
        unsigned char* out = nullptr;
        size_t length = 99;
        ASSERT_TRUE(b64::encode(reinterpret_cast<const unsigned char*>(v.plain), std::strlen(v.plain),
                                &out, &length));
        std::unique_ptr<unsigned char, Freed> owner(out);
        ASSERT_NE(nullptr, out);
        EXPECT_EQ(std::string(v.encoded), std::string(reinterpret_cast<char*>(out), length));
        EXPECT_EQ('\0', out[length]);

        util::String padded;
        util::String unpadded;
        EXPECT_TRUE(b64::encodeStringPadded(v.plain, padded));
        EXPECT_TRUE(b64::encodeStringNoPadding(v.plain, unpadded));
        std::string withoutPadding(v.encoded);
        withoutPadding.erase(withoutPadding.find_last_not_of('=') + 1);
        if (withoutPadding.find_first_not_of('=') == std::string::npos) {
            withoutPadding.clear();
        }
        EXPECT_EQ(v.encoded, str(padded));
        EXPECT_EQ(withoutPadding, str(unpadded));
        EXPECT_EQ(withoutPadding, str(encodeBase64NoPadding(v.plain)));

        Decoded strict = decodeRaw(v.encoded);
        EXPECT_TRUE(strict.ok);
        EXPECT_EQ(v.plain, strict.bytes);
        util::String lenient("untouched");
        EXPECT_TRUE(b64::decodeStringLenient(text(withoutPadding), lenient));
        EXPECT_EQ(v.plain, str(lenient));
        EXPECT_EQ(v.plain, str(decodeBase64Lenient(text(withoutPadding))));
    }
}

TEST(Base64Test, EveryByteValueRoundTripsIncludingNul) {
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    for (size_t cut : {size_t(256), size_t(255), size_t(254)}) {
        const util::String data = text(all.substr(0, cut));
        util::String encoded;
        ASSERT_TRUE(b64::encodeStringNoPadding(data, encoded));
        util::String decoded;
        ASSERT_TRUE(b64::decodeStringLenient(encoded, decoded));
        EXPECT_EQ(all.substr(0, cut), str(decoded));
    }
}

// How the array decoder treats each form of padding and leftover characters.
struct DecodeCase {
    const char* input;
    bool ok;
    const char* bytes;
};

const DecodeCase DECODE_CASES[] = {
    {"YWJj", true, "abc"},
    {"YWI=", true, "ab"},
    {"YQ==", true, "a"},
    {"YWI", true, "ab"},         // two leftovers without padding give their two bytes
    {"YQ", true, "a"},
    {"YWI==", true, "a"},        // third leftover before "==" ignored
    {"Y===", true, ""},          // a single leftover cannot form a byte
    {"YWJjY", true, "abc"},      // likewise without padding
    {"YWJjY===", true, "abc"},
    {"=", false, ""},            // only padding
    {"====", false, ""},
    {"YWJj=", false, ""},        // padding with nothing to pad
    {"YWJj====", false, ""},
    {"YQ=", false, ""},          // "=" where a character is needed
    {"Y==", false, ""},
    {"Y=", false, ""},
    {"YQ===", false, ""},
    {"YWI===", false, ""},
    {"YW*j", false, ""},         // outside the alphabet
    {"*WJj", false, ""},
    {"YWJjY*==", false, ""},
    {"YW=j", false, ""},         // padding inside the text
    {"YWJj\n", false, ""},
    {"YWJjYWJj*", false, ""},    // even a leftover that gives no byte must be valid
};

TEST(Base64Test, DecodeAcceptsExactlyTheFittingPaddingForms) {
    for (const DecodeCase& c : DECODE_CASES) {
        SCOPED_TRACE(c.input);
        Decoded d = decodeRaw(c.input);
        EXPECT_EQ(c.ok, d.ok);
        EXPECT_EQ(std::string(c.bytes), d.bytes);
        if (!c.ok) {
            EXPECT_TRUE(d.arrayNull);
        }
    }
}

TEST(Base64Test, EmptyInputDecodesToZeroBytes) {
    Decoded d = decodeRaw("");
    EXPECT_TRUE(d.ok);
    EXPECT_EQ("", d.bytes);
}

TEST(Base64Test, DecodeReadsOnlyTheGivenLength) {
    // The characters after the given length are not part of the input.
    const char buffer[] = "YWJjYWJj";
    unsigned char* out = nullptr;
    size_t length = 0;
    ASSERT_TRUE(b64::decode(buffer, 4, &out, &length));
    std::unique_ptr<unsigned char, Freed> owner(out);
    EXPECT_EQ("abc", std::string(reinterpret_cast<char*>(out), length));

    // A heap block of exactly the input size: a read past it shows under the sanitizer.
    for (const char* input : {"Y", "YQ", "YWI", "Y===", "YQ==", "="}) {
        SCOPED_TRACE(input);
        std::unique_ptr<char[]> exact(new char[std::strlen(input)]);
        std::memcpy(exact.get(), input, std::strlen(input));
        unsigned char* result = nullptr;
        size_t n = 0;
        b64::decode(exact.get(), std::strlen(input), &result, &n);
        util::freeMemory(result);
    }
}

TEST(Base64Test, StringFormsLeaveOutputAloneOnFailure) {
    util::String out("kept");
    EXPECT_FALSE(b64::decodeStringStrict("YQ=", out));
    EXPECT_EQ("kept", str(out));
    EXPECT_FALSE(b64::decodeStringLenient("a*c", out));
    EXPECT_EQ("kept", str(out));
    EXPECT_EQ("", str(decodeBase64Lenient("a*c")));

    // Strict decodes the text as it is; lenient pads it first.
    EXPECT_TRUE(b64::decodeStringStrict("YWI=", out));
    EXPECT_EQ("ab", str(out));
    EXPECT_TRUE(b64::decodeStringLenient("YWI", out));
    EXPECT_EQ("ab", str(out));
    EXPECT_TRUE(b64::decodeStringLenient("Y", out));  // padded to Y===: nothing to decode
    EXPECT_EQ("", str(out));
    EXPECT_FALSE(b64::decodeStringLenient("YQ===", out));
}

TEST(Base64Test, DecodedBytesKeepNulInStrings) {
    util::String out;
    ASSERT_TRUE(b64::decodeStringStrict("AGEA", out));  // 00 61 00
    ASSERT_EQ(3, out.length());
    EXPECT_EQ(std::string("\0a\0", 3), str(out));
}

}  // namespace
