// The feature map of the configuration tree: round trip, digest check on read (a damaged feature
// is dropped and the stream stays in step), duplicate keys, and counts.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <string>

#include "support/Text.h"
#include "support/WireBytes.h"
#include "agent/JsAgentFeature.h"
#include "agent/communication/Buffer.h"
#include "technology/ws/config/JsAgentFeatureMapAttribute.h"
#include "util/String.h"

namespace cfg = technology::ws::config;
using agent::JsAgentFeature;
using bxtest::Bytes;
using bxtest::readerOf;
using bxtest::Wire;
using bxtest::writtenBy;

namespace {

using bxtest::str;
// Passes the length explicitly so that zero bytes inside s survive; the gzipped bodies below
// contain them.
util::String text(const std::string& s) { return util::String(s.data(), static_cast<int>(s.size())); }

// Computes a one-shot digest through OpenSSL EVP. EVP_Digest sets length, which is 16 for MD5, and
// the result keeps the raw bytes, not hex.
std::string md5(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// One feature on the wire, written from the format; the digest is right unless told otherwise.
Wire& featureWire(Wire& wire, const std::string& key, const std::string& minified,
                  const std::string& debug = "", const std::string& gzipped = "",
                  bool tamper = false) {
    // The digest covers the bodies, each framed by the digest key: key, minified, key, debug, key,
    // gzipped, key. The BodiesChanged test shows that a digest over other bodies, or a plain MD5
    // of the body, is rejected.
    const std::string k = JsAgentFeature::defaultDigestKey();
    std::string digest = md5(k + minified + k + debug + k + gzipped + k);
    // Flipping one bit changes a single digest byte but keeps every length right, so the reader
    // can still step to the next feature.
    if (tamper) {
        digest[0] = static_cast<char>(digest[0] ^ 1);
    }
    // Key, minified and debug are UTF-8 strings. Gzipped is a 32-bit length plus raw bytes, then
    // the digest is a 32-bit length of 16 plus its bytes.
    return wire.utf8(key).utf8(minified).utf8(debug).i32(static_cast<int64_t>(gzipped.size()))
        .raw(gzipped).i32(16).raw(digest);
}

// key -> minified body of every entry.
std::map<std::string, std::string> contents(const cfg::JsAgentFeatureMapAttribute& attribute) {
    std::map<std::string, std::string> out;
    for (const cfg::JsAgentFeatureMap::Entry& entry : attribute.value) {
        // Each map key must equal the key stored inside its feature.
        EXPECT_EQ(str(entry.first), str(entry.second.getKey()));
        out[str(entry.first)] = str(entry.second.getMinified());
    }
    return out;
}

void readInto(cfg::JsAgentFeatureMapAttribute& attribute, const Bytes& bytes) {
    auto reader = readerOf(bytes);
    attribute.deserialize(*reader);
    // Nothing may be left unread, even when features were dropped; this shows the reader stayed in
    // step.
    EXPECT_EQ(0u, reader->remaining());
}

TEST(JsAgentFeatureMapAttributeTest, StartsEmptyWithSixteenBuckets) {
    cfg::JsAgentFeatureMapAttribute attribute;
    EXPECT_TRUE(attribute.value.isEmpty());
    EXPECT_EQ(16u, attribute.value.getBucketCount());
    // An empty map serializes as a lone zero count.
    EXPECT_EQ(bxtest::hex(Wire().i32(0)), bxtest::hex(writtenBy(attribute)));
}

TEST(JsAgentFeatureMapAttributeTest, RoundTripKeepsEveryFeature) {
    cfg::JsAgentFeatureMapAttribute written;
    for (const char* key : {"bootstrap_Default Application", "app_init", "agent", "x"}) {
        JsAgentFeature f(key);
        f.setMinified(util::String("min:") + key);
        f.setDebug(util::String("dbg:") + key);
        // Three binary bytes, the last of them zero, check that gzipped bodies are not cut at a
        // zero byte.
        f.setGzipped(text(std::string("\x1f\x8b\0", 3)));
        // The stored digest is irrelevant: the writer computes it afresh.
        written.value.put(f.getKey(), f);
    }
    const Bytes bytes = writtenBy(written);
    cfg::JsAgentFeatureMapAttribute read;
    readInto(read, bytes);
    EXPECT_EQ(contents(written), contents(read));
    for (const cfg::JsAgentFeatureMap::Entry& entry : read.value) {
        // Every feature that was read verifies, because the writer computed its digest on the way
        // out.
        EXPECT_TRUE(entry.second.verifyDigest());
        EXPECT_EQ(std::string("\x1f\x8b\0", 3), str(entry.second.getGzipped()));
        EXPECT_EQ("dbg:" + str(entry.first), str(entry.second.getDebug()));
    }
    // Writing the map that was read back must give the same bytes as the first write.
    EXPECT_EQ(bxtest::hex(bytes), bxtest::hex(writtenBy(read)));
}

TEST(JsAgentFeatureMapAttributeTest, TamperedFeatureIsDroppedAndTheReadGoesOn) {
    Wire wire;
    // Three features are declared and the middle one is tampered; the first and third must still
    // arrive intact.
    wire.i32(3);
    featureWire(wire, "first", "a();");
    featureWire(wire, "evil", "steal();", "", "", true);
    featureWire(wire, "third", "c();", "dbg", std::string("\0z", 2));
    cfg::JsAgentFeatureMapAttribute attribute;
    readInto(attribute, wire);
    EXPECT_EQ((std::map<std::string, std::string>{{"first", "a();"}, {"third", "c();"}}),
              contents(attribute));
    // find gives null for a key whose feature was dropped.
    EXPECT_EQ(nullptr, attribute.find("evil"));
    ASSERT_NE(nullptr, attribute.find("third"));
    EXPECT_EQ(std::string("\0z", 2), str(attribute.find("third")->getGzipped()));
}

TEST(JsAgentFeatureMapAttributeTest, BodiesChangedAfterTheDigestAreDropped) {
    // A digest made for other bodies, or under another key, does not pass.
    Wire wire;
    wire.i32(2);
    const std::string k = JsAgentFeature::defaultDigestKey();
    // The digest is built over the body "good();" but the wire carries "evil();", so the check
    // fails.
    wire.utf8("swapped").utf8("evil();").utf8("").i32(0).i32(16).raw(md5(k + "good();" + k + k + k));
    // A digest of the body alone, without the key framing, is rejected as well.
    wire.utf8("plainmd5").utf8("x").utf8("").i32(0).i32(16).raw(md5("x"));
    cfg::JsAgentFeatureMapAttribute attribute;
    readInto(attribute, wire);
    EXPECT_TRUE(attribute.value.isEmpty());
    // With every feature dropped, the map keeps its initial 16 buckets.
    EXPECT_EQ(16u, attribute.value.getBucketCount());
}

TEST(JsAgentFeatureMapAttributeTest, LaterFeatureWithTheSameKeyReplacesTheEarlier) {
    Wire wire;
    wire.i32(2);
    featureWire(wire, "agent", "old();");
    // Both entries use the key "agent"; the one read second wins and the size stays 1.
    featureWire(wire, "agent", "new();");
    cfg::JsAgentFeatureMapAttribute attribute;
    readInto(attribute, wire);
    EXPECT_EQ((std::map<std::string, std::string>{{"agent", "new();"}}), contents(attribute));
    EXPECT_EQ(1u, attribute.value.size());
}

TEST(JsAgentFeatureMapAttributeTest, ReadReplacesTheWholeMap) {
    cfg::JsAgentFeatureMapAttribute attribute;
    // Twenty entries make the table grow, which the assertion below confirms before the read.
    for (int i = 0; i < 20; ++i) {  // grows past 16 buckets
        util::String key;
        key.format("k%d", i);
        attribute.value.put(key, JsAgentFeature(key));
    }
    ASSERT_GT(attribute.value.getBucketCount(), 16u);
    // A read with count zero empties the map and returns it to 16 buckets.
    readInto(attribute, Wire().i32(0));
    EXPECT_TRUE(attribute.value.isEmpty());
    EXPECT_EQ(16u, attribute.value.getBucketCount());

    attribute.value.put("stale", JsAgentFeature("stale"));
    // A negative count is read as no features, and the earlier contents are still cleared.
    readInto(attribute, Wire().i32(-5));
    EXPECT_TRUE(attribute.value.isEmpty());

    Wire one;
    one.i32(1);
    featureWire(one, "fresh", "f();");
    // An entry put in before the read does not survive it; only the streamed feature remains.
    attribute.value.put("stale", JsAgentFeature("stale"));
    readInto(attribute, one);
    EXPECT_EQ((std::map<std::string, std::string>{{"fresh", "f();"}}), contents(attribute));
}

TEST(JsAgentFeatureMapAttributeTest, ManyFeaturesGrowTheMap) {
    Wire wire;
    wire.i32(40);
    for (int i = 0; i < 40; ++i) {
        featureWire(wire, "key" + std::to_string(i), "body" + std::to_string(i));
    }
    cfg::JsAgentFeatureMapAttribute attribute;
    readInto(attribute, wire);
    EXPECT_EQ(40u, attribute.value.size());
    // Forty features leave the map at 64 buckets, up from 16.
    EXPECT_EQ(64u, attribute.value.getBucketCount());
    ASSERT_NE(nullptr, attribute.find("key39"));
    EXPECT_EQ("body39", str(attribute.find("key39")->getMinified()));
}

TEST(JsAgentFeatureMapAttributeTest, DamagedStreamRaisesAndKeepsWhatWasRead) {
    Wire wire;
    wire.i32(3);
    featureWire(wire, "good", "g();");
    // After a complete key and minified body, the remaining bytes declare more data than follows,
    // so the read runs out partway through the second feature.
    wire.utf8("cut").utf8("x").i16(1209).i32(100).raw("short");
    cfg::JsAgentFeatureMapAttribute attribute;
    auto reader = readerOf(wire);
    EXPECT_THROW(attribute.deserialize(*reader),
                 agent::communication::Buffer::BufferUnderflowException);
    // Features read before the underflow stay in the map; the exception does not roll them back.
    EXPECT_EQ((std::map<std::string, std::string>{{"good", "g();"}}), contents(attribute));

    // A huge count with nothing behind it fails on the first missing byte.
    auto huge = readerOf(Wire().i32(0x7fffffff));
    EXPECT_THROW(attribute.deserialize(*huge), agent::communication::Buffer::BufferUnderflowException);
    // The map was cleared before reading began, so the failed read leaves it empty.
    EXPECT_TRUE(attribute.value.isEmpty());
}

}  // namespace
