// JavaScript agent features: the keyed digest checked against an independent MD5, the process-wide
// digest key, the byte-exact wire form, hostile lengths, and the dump.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/Text.h"
#include "agent/JsAgentFeature.h"
#include "agent/communication/Buffer.h"
#include "agent/communication/ByteBuffer.h"
#include "support/LogCapture.h"
#include "support/WireBytes.h"
#include "util/Bin.h"
#include "util/String.h"

using agent::JsAgentFeature;
using agent::communication::Buffer;
using bxtest::Bytes;
using bxtest::readerOf;
using bxtest::Wire;

namespace {

using bxtest::str;
// Passes the explicit length, so NUL bytes inside s stay part of the util::String.
util::String text(const std::string& s) { return util::String(s.data(), static_cast<int>(s.size())); }
std::string bytesOf(const util::Bin& bin) {
    // Copies exactly getLength() bytes, so a digest with zero bytes inside compares whole.
    return std::string(reinterpret_cast<const char*>(bin.getData()), bin.getLength());
}

std::string md5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // One-shot EVP digest; for MD5 it sets length to 16.
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// The digest as the format defines it, computed without the feature code.
std::string expectedDigest(const std::string& key, const std::string& minified,
                           const std::string& debug, const std::string& gzipped) {
    // The key goes before, between and after the bodies: key k and bodies a, b, c hash as k a k b
    // k c k.
    return md5(key + minified + key + debug + key + gzipped + key);
}

// Sets the process-wide digest key for one test and restores the default afterwards.
class DigestKeyGuard {
public:
    explicit DigestKeyGuard(const char* key) { JsAgentFeature::setDigestKey(key); }
    // The empty util::String is what selects the built-in default again.
    ~DigestKeyGuard() { JsAgentFeature::setDigestKey(util::String()); }
};

JsAgentFeature feature(const std::string& key, const std::string& minified,
                       const std::string& debug, const std::string& gzipped) {
    JsAgentFeature f(text(key));
    f.setMinified(text(minified));
    f.setDebug(text(debug));
    f.setGzipped(text(gzipped));
    // The digest is stored last, so it covers all three bodies and verifyDigest holds until one of
    // them changes.
    f.updateDigest();
    return f;
}

Bytes written(const JsAgentFeature& f) {
    agent::communication::ByteBuffer buffer(65536);
    f.write(buffer);
    // Only the bytes before position() are output; the rest of the 65536-byte array is ignored.
    return Bytes(buffer.array(), buffer.array() + buffer.position());
}

TEST(JsAgentFeatureTest, ConstructionGivesEmptyRecords) {
    JsAgentFeature empty;
    EXPECT_TRUE(empty.getDigest().isEmpty());
    EXPECT_EQ("", str(empty.getKey()));
    EXPECT_EQ("", str(empty.getMinified()));
    EXPECT_EQ("", str(empty.getDebug()));
    EXPECT_EQ("", str(empty.getGzipped()));
    JsAgentFeature keyed("k");
    EXPECT_EQ("k", str(keyed.getKey()));
    EXPECT_TRUE(keyed.getDigest().isEmpty());
    // An empty stored digest never matches a computed one.
    EXPECT_FALSE(keyed.verifyDigest());
}

TEST(JsAgentFeatureTest, DefaultKeyIsOurOwn107ByteText) {
    // Only the key's length and its agreement with getDigestKey are checked. No key has been set
    // at this point.
    EXPECT_EQ(107u, std::strlen(JsAgentFeature::defaultDigestKey()));
    EXPECT_EQ(JsAgentFeature::defaultDigestKey(), str(JsAgentFeature::getDigestKey()));
}

TEST(JsAgentFeatureTest, DigestIsMd5OfTheBodiesBetweenKeys) {
    // The NUL bytes show that the gzipped body is hashed at its full length.
    const std::string gz("\x1f\x8b\0\0zip", 7);
    JsAgentFeature f = feature("agent", "m();", "debug();\n", gz);
    EXPECT_EQ(expectedDigest(JsAgentFeature::defaultDigestKey(), "m();", "debug();\n", gz),
              bytesOf(f.computeDigest()));
    EXPECT_TRUE(f.verifyDigest());

    // The key does not enter the digest; every body does, at its full length.
    JsAgentFeature other = f;
    // Renaming changes only the key, which the digest leaves out, so the stored digest still
    // matches.
    other.setKey("renamed");
    EXPECT_TRUE(other.verifyDigest());
    // Each pass changes one body by a single character: minified gains a space, debug loses its
    // newline, gzipped gains a byte.
    for (int body = 0; body < 3; ++body) {
        JsAgentFeature changed = f;
        if (body == 0) {
            changed.setMinified("m() ;");
        } else if (body == 1) {
            changed.setDebug("debug();");
        } else {
            changed.setGzipped(text(std::string("\x1f\x8b\0\0zip!", 8)));
        }
        EXPECT_FALSE(changed.verifyDigest()) << body;
    }
}

TEST(JsAgentFeatureTest, DigestKeyIsAProcessSetting) {
    JsAgentFeature underDefault = feature("a", "x", "y", "z");
    {
        DigestKeyGuard guard("site key");
        EXPECT_EQ("site key", str(JsAgentFeature::getDigestKey()));
        // computeDigest uses the current process key, not the one in force when the digest was
        // stored, so the old digest no longer verifies.
        EXPECT_EQ(expectedDigest("site key", "x", "y", "z"), bytesOf(underDefault.computeDigest()));
        EXPECT_FALSE(underDefault.verifyDigest());
    }
    // The empty text restores the built-in default.
    EXPECT_EQ(JsAgentFeature::defaultDigestKey(), str(JsAgentFeature::getDigestKey()));
    // Once the guard is gone, the default key is back and the same stored digest verifies again.
    EXPECT_TRUE(underDefault.verifyDigest());
}

// Threads setting and reading the key at once always see one whole key, and the text a reader
// holds stays valid after the key changes (the ThreadSanitizer build watches this pair).
TEST(JsAgentFeatureTest, DigestKeyIsSetAndReadFromManyThreads) {
    // The keys differ in length, so a read that mixed two of them would match none.
    const std::vector<std::string> keys = {"first site key", "second site key, a longer one", "third"};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Even-numbered threads set keys and odd-numbered ones read them. A read counts as
                // torn only if it is neither one of the three keys nor the default, and the
                // default is allowed because a reader may run before any writer.
                if (t % 2 == 0) {
                    JsAgentFeature::setDigestKey(keys[static_cast<size_t>(i + t) % keys.size()].c_str());
                } else {
                    const std::string key = str(JsAgentFeature::getDigestKey());
                    if (std::find(keys.begin(), keys.end(), key) == keys.end() &&
                        key != JsAgentFeature::defaultDigestKey()) {
                        ++torn;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Resets the key after every thread has joined, so no setter can overwrite the default
    // afterwards.
    JsAgentFeature::setDigestKey(util::String());
    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(JsAgentFeature::defaultDigestKey(), str(JsAgentFeature::getDigestKey()));
}

TEST(JsAgentFeatureTest, WireFormIsByteExactWithAFreshDigest) {
    const std::string gz("\0\1\2", 3);
    JsAgentFeature f = feature("key", "min", "dbg", gz);
    // write recomputes the digest, so this stale value never reaches the wire.
    f.setDigest(util::Bin("stale digest....", 16));  // never written
    const std::string digest = expectedDigest(JsAgentFeature::defaultDigestKey(), "min", "dbg", gz);
    const Bytes expected =
        Wire().utf8("key").utf8("min").utf8("dbg").i32(3).raw(gz).i32(16).raw(digest);
    EXPECT_EQ(bxtest::hex(expected), bxtest::hex(written(f)));

    // Empty bodies: the gzipped part is a bare zero count.
    const Bytes emptyBodies = Wire().utf8("").utf8("").utf8("").i32(0).i32(16).raw(
        expectedDigest(JsAgentFeature::defaultDigestKey(), "", "", ""));
    EXPECT_EQ(bxtest::hex(emptyBodies), bxtest::hex(written(JsAgentFeature())));
}

TEST(JsAgentFeatureTest, ReadTakesTheWireFormBack) {
    const std::string gz("\x1f\x8b\0", 3);
    JsAgentFeature f = feature("k", "minified", "debug", gz);
    auto reader = readerOf(written(f));
    JsAgentFeature back;
    back.read(*reader);
    // Nothing left over means read consumes exactly what write produced.
    EXPECT_EQ(0u, reader->remaining());
    EXPECT_EQ("k", str(back.getKey()));
    EXPECT_EQ("minified", str(back.getMinified()));
    EXPECT_EQ("debug", str(back.getDebug()));
    EXPECT_EQ(gz, str(back.getGzipped()));
    EXPECT_TRUE(back.verifyDigest());

    // Zero counts leave gzipped and digest empty.
    auto zero = readerOf(Wire().utf8("k").utf8("").utf8("").i32(0).i32(0));
    JsAgentFeature bare;
    bare.read(*zero);
    EXPECT_TRUE(bare.getGzipped().isEmpty());
    EXPECT_TRUE(bare.getDigest().isEmpty());
    EXPECT_FALSE(bare.verifyDigest());
}

// The wire form carries a text body up to its first NUL; the digest written covers exactly
// that, so the republished feature verifies wherever it is read.
TEST(JsAgentFeatureTest, ABodyCutAtANulIsDigestedAsWritten) {
    // gzipped is sent with a length prefix, so its NUL survives, unlike the NULs in the text
    // bodies.
    const std::string gz("\x1f\0\x8b", 3);
    // Minified "ab\0cd" goes out as "ab" and debug "x\0y" as "x", and the digest is computed over
    // those cut forms.
    JsAgentFeature f = feature("k", std::string("ab\0cd", 5), std::string("x\0y", 3), gz);
    const Bytes expected = Wire().utf8("k").utf8("ab").utf8("x").i32(3).raw(gz).i32(16).raw(
        expectedDigest(JsAgentFeature::defaultDigestKey(), "ab", "x", gz));
    EXPECT_EQ(bxtest::hex(expected), bxtest::hex(written(f)));

    auto reader = readerOf(written(f));
    JsAgentFeature back;
    back.read(*reader);
    EXPECT_EQ("ab", str(back.getMinified()));
    EXPECT_EQ("x", str(back.getDebug()));
    EXPECT_EQ(gz, str(back.getGzipped()));
    EXPECT_TRUE(back.verifyDigest());
}

TEST(JsAgentFeatureTest, HostileLengthsAndTagsRaiseBeforeAllocating) {
    struct Case {
        const char* name;
        Bytes wire;
    };
    const Case underflows[] = {
        {"negative gzipped", Wire().utf8("k").utf8("").utf8("").i32(-1)},
        {"gzipped beyond the data", Wire().utf8("k").utf8("").utf8("").i32(0x7fffffff).raw("ab")},
        {"negative digest", Wire().utf8("k").utf8("").utf8("").i32(0).i32(-16)},
        {"digest beyond the data", Wire().utf8("k").utf8("").utf8("").i32(0).i32(16).raw("short")},
        {"text beyond the data", Wire().i16(1209).i32(1000).raw("k")},
        {"nothing at all", Wire()},
    };
    for (const Case& c : underflows) {
        SCOPED_TRACE(c.name);
        auto reader = readerOf(c.wire);
        JsAgentFeature f;
        // Every case must raise an underflow rather than read past the data or size a buffer from
        // the bad count.
        EXPECT_THROW(f.read(*reader), Buffer::BufferUnderflowException);
    }
    // A text header whose tag is not the expected one raises a format error instead of an
    // underflow.
    auto wrongTag = readerOf(Wire().i16(367).i32(1).raw("k"));
    JsAgentFeature f;
    try {
        f.read(*wrongTag);
        FAIL() << "no exception";
    } catch (const Buffer::UTFDataFormatException& e) {
        EXPECT_STREQ("CCSID_UTF8 mismatch", e.what());
    }
}

TEST(JsAgentFeatureTest, DumpWritesKeyAndBodyLengthsAtFine) {
    bxtest::LogCapture log;
    feature("agent_1", "12345", "", std::string("\0\0", 2)).dump(log.get());
    // A null log gets nothing, so all four captured messages come from the first dump.
    JsAgentFeature().dump(nullptr);
    const std::vector<std::string> messages = log.messages();
    // The lines are the key, then the minified, debug and gzipped lengths in that order.
    ASSERT_EQ(4u, messages.size());
    EXPECT_EQ(0u, messages[0].find("    JS Agent key"));
    EXPECT_NE(std::string::npos, messages[0].find(" \"agent_1\""));
    EXPECT_EQ(0u, messages[1].find("        minified"));
    EXPECT_NE(std::string::npos, messages[1].find(" 5 bytes"));
    EXPECT_NE(std::string::npos, messages[2].find(" 0 bytes"));
    EXPECT_NE(std::string::npos, messages[3].find(" 2 bytes"));
    // The raw line keeps the level, which the message text leaves out.
    EXPECT_NE(std::string::npos, log.rawLines()[0].find("fine"));
}

}  // namespace
