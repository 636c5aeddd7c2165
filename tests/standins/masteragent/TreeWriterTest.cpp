// The master-agent stand-in's tree writer against the agent's reader: a tree with a non-default
// value in every node reads back equal in every branch, the default tree encodes like a root
// the agent never read, and features only survive when writer and reader share the digest key.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/Text.h"
#include "agent/JsAgentFeature.h"
#include "agent/communication/ByteBuffer.h"
#include "masteragent/TreeWriter.h"
#include "masteragent/WireWriter.h"
#include "support/ConfigTreeExpectations.h"
#include "support/FakeConfigurationHost.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/ApplicationConfiguration.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/IpRange.h"

namespace cfg = technology::ws::config;
namespace php = technology::php::config;
namespace ma = masteragent;
using bxtest::FakeConfigurationHost;

namespace {

using bxtest::str;

// Encodes an agent root as the stream begins, a 32-bit 1 followed by the root, in a 4 MiB buffer;
// only the part up to position() is returned.
ma::Bytes rootBytes(const cfg::WebserverConfiguration& root) {
    agent::communication::ByteBuffer buffer(1u << 22);
    buffer.putInt(1);
    root.serialize(buffer);
    return ma::Bytes(buffer.array(), buffer.array() + buffer.position());
}

class TreeWriterTest : public ::testing::Test {
protected:
    TreeWriterTest() : host(nullptr) {}
    // Debug flags and the digest key are process-wide, so both are reset before and after each
    // test to keep one test's settings out of the next.
    void SetUp() override { resetProcessState(); }
    void TearDown() override { resetProcessState(); }
    static void resetProcessState() {
        technology::ws::detail::resetDebugFlags(technology::ws::DEFAULT_DEBUG_FLAGS,
                                                technology::ws::DEFAULT_DEBUG_FLAGS);
        agent::JsAgentFeature::setDigestKey(util::String(""));
    }

    FakeConfigurationHost host;
};

}  // namespace

TEST_F(TreeWriterTest, NonDefaultTreeReadsBackEqualInEveryBranch) {
    // Set before writing and left in place for the read, so writer and reader share this key.
    agent::JsAgentFeature::setDigestKey(util::String("key shared by master agent and workers"));
    const ma::ConfigTree tree = ma::TreeWriter::nonDefaultTree();
    const ma::Bytes data = ma::TreeWriter::write(tree);
    // The stream begins with the 32-bit 1 that rootBytes also writes, followed by the 32-bit 14.
    ASSERT_EQ(ma::Bytes({0, 0, 0, 1, 0, 0, 0, 14}), ma::Bytes(data.begin(), data.begin() + 8));
    host.read(data);
    cfg::SnapshotRef snapshot = host.getConfiguration();
    ASSERT_TRUE(snapshot);
    const cfg::WebserverConfiguration& root = *snapshot;
    // Compares every branch of the written tree with what the agent read.
    bxtest::expectRootEquals(tree, root);

    // What the tree carries reached the process and the root.
    EXPECT_TRUE(technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_AUTOSENSOR));
    EXPECT_TRUE(technology::ws::isDebugFlagSet(technology::ws::DEBUG_FLAG_TRAFFIC));
    EXPECT_EQ(util::TimeProvider::TIMER_STANDARD, snapshot->getTimeProvider().getSelectedKind());
    EXPECT_EQ("Default Application", str(root.uemSensorConfig.getDefaultApplication()->name.value));

    // The agent's own writer produces a stream of the same length from what it read.
    EXPECT_EQ(data.size(), rootBytes(root).size());
}

TEST_F(TreeWriterTest, DefaultTreeEncodesLikeARootThatWasNeverRead) {
    // A root built with null arguments and never read, holding only its defaults.
    cfg::WebserverConfiguration fresh(nullptr, nullptr);
    ma::ConfigTree tree;
    // For the encodings to be equal, the tree must carry the same inactive default application,
    // with this kind and name, that the fresh root holds.
    ma::Application inactive;
    inactive.kind = 1;
    inactive.isDefault = true;
    inactive.name = "Default inactive application";
    tree.userExperience.applications.push_back(inactive);
    // Copied from the fresh root rather than fixed, so the comparison does not depend on that
    // default value.
    tree.php.autosensorRevision = fresh.phpConfig.autosensorRevision.value;
    EXPECT_EQ(rootBytes(fresh), ma::TreeWriter::write(tree));
}

TEST_F(TreeWriterTest, FeaturesSurviveOnlyUnderTheSharedDigestKey) {
    ma::ConfigTree tree = ma::TreeWriter::nonDefaultTree();
    // Feature 1 is written damaged, so the reader drops it alone while feature 0 survives, leaving
    // two features.
    tree.userExperience.features[1].damaged = true;

    agent::JsAgentFeature::setDigestKey(util::String("first key"));
    const ma::Bytes signedWithFirst = ma::TreeWriter::write(tree);
    host.read(signedWithFirst);
    {
        const cfg::UemSensorConfig& uem = host.getConfiguration()->uemSensorConfig;
        EXPECT_EQ(2u, uem.jsAgentFeatures.value.size());
        EXPECT_NE(nullptr, uem.jsAgentFeatures.find(util::String(tree.userExperience.features[0].key.c_str())));
        EXPECT_EQ(nullptr, uem.jsAgentFeatures.find(util::String(tree.userExperience.features[1].key.c_str())));
    }

    // Workers that use another key drop every body, however intact.
    agent::JsAgentFeature::setDigestKey(util::String("second key"));
    host.read(signedWithFirst);
    EXPECT_TRUE(host.getConfiguration()->uemSensorConfig.hasNoJsAgents());
}

TEST_F(TreeWriterTest, LoggerLookupTakesTheFirstEntryOfAnId) {
    host.read(ma::TreeWriter::write(ma::TreeWriter::nonDefaultTree()));
    // The tree's logger list, read back through the agent's lookup.
    const php::PhpLoggerAttribute& loggers = host.getConfiguration()->phpConfig.loggers;
    // Entries (0: 1, 2), (0: 4), (3: 7): the second entry of id 0 is never consulted.
    EXPECT_TRUE(loggers.findLogger(0, 1));
    EXPECT_TRUE(loggers.findLogger(0, 2));
    EXPECT_FALSE(loggers.findLogger(0, 4));
    EXPECT_TRUE(loggers.findLogger(3, 7));
    // Id 5 has no entry, so any lookup of it is false.
    EXPECT_FALSE(loggers.findLogger(5, 1));
}

// All values are big-endian; utf8 writes the 16-bit 1209 (0x04b9) before a 32-bit length, rawText
// only the length, and each list a 32-bit count then every element in its own encoding.
TEST(WireWriterTest, EncodesFromTheFormat) {
    struct Case {
        const char* name;
        ma::WireWriter written;
        ma::Bytes expected;
    } cases[] = {
        {"int32 -1", ma::WireWriter().int32(-1), {0xff, 0xff, 0xff, 0xff}},
        {"int16 1209", ma::WireWriter().int16(1209), {0x04, 0xb9}},
        {"int64", ma::WireWriter().int64(0x0102030405060708LL), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"bool", ma::WireWriter().boolean(true).boolean(false), {1, 0}},
        {"raw text ab", ma::WireWriter().rawText("ab"), {0, 0, 0, 2, 'a', 'b'}},
        {"UTF-8 text ab", ma::WireWriter().utf8("ab"), {0x04, 0xb9, 0, 0, 0, 2, 'a', 'b'}},
        {"text list a, bc", ma::WireWriter().utf8List({"a", "bc"}),
         {0, 0, 0, 2, 0x04, 0xb9, 0, 0, 0, 1, 'a', 0x04, 0xb9, 0, 0, 0, 2, 'b', 'c'}},
        {"int list 7, -1", ma::WireWriter().int32List({7, -1}), {0, 0, 0, 2, 0, 0, 0, 7, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, c.written.bytes());
    }
    ma::DebuggingState state;
    // The empty middle entry is kept, giving "a,,b"; each field is written as |name=value, and the
    // flag appears under the name isDebugJavaAgent.
    state.clientIpFilter = {"a", "", "b"};
    state.debugJavaAgent = true;
    EXPECT_EQ("|clientIpFilter=a,,b|isDebugJavaAgent=true", ma::TreeWriter::debuggingStateText(state));
}
