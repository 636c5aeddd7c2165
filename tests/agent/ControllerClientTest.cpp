// The control channel's payload readers: collector payloads (written with the collector
// stand-in's own encoder) into the parameters, and hostile payloads refused before anything is
// allocated for them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/AgentParameters.h"
#include "agent/ControllerClient.h"
#include "agent/communication/Buffer.h"
#include "agent/communication/ByteBuffer.h"
#include "collector/Wire.h"
#include "metrics/OSPerformanceMetrics.h"
#include "support/agent/TestAgent.h"
#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/Exceptions.h"
#include "util/Properties.h"

namespace {

using agent::AgentParameters;
using agent::ControllerClient;
using collector::WireWriter;
// The table test near the end expects every truncated or hostile payload to end in this exception
// type, so a reader that throws anything else, or nothing, fails its case.
typedef agent::communication::Buffer::BufferUnderflowException Underflow;

// Copies exactly w.size() bytes of the writer into a Bin and wraps them in a ByteBuffer for the
// readers; each call gives a fresh buffer, so a read position left by one read never carries over
// to the next.
std::unique_ptr<agent::communication::ByteBuffer> payloadOf(const WireWriter& w) {
    util::Bin bytes(w.bytes().data(), static_cast<unsigned>(w.size()));
    return std::unique_ptr<agent::communication::ByteBuffer>(new agent::communication::ByteBuffer(bytes));
}

// One UEM property in wire order with the given mode, option text and script version.
void uemProperty(WireWriter& w, int32_t mode, const std::string& options, const std::string& version) {
    // Wire order starts with the application name, two flag bytes, the mode under test and a
    // second number, which the test later expects back as number2, that is 2.
    w.shortString("app").byte(1).byte(0).int32(mode).int32(2);
    for (int i = 0; i < 4; ++i) {
        w.shortString("t" + std::to_string(i));
    }
    // The option text is where the cases put their reportUrl entries.
    w.shortString(options);
    w.byte(0).int32(1).raw(std::string(16, 'a')).raw(std::string(16, 'b'));
    w.byte(0).int32(1).int32(1).int32(2).int32(3).int32(4).int32(5);
    // The single pattern "p" written here is what the test later finds as
    // patterns.get(0).firstPattern.
    w.int64(77).byte(0).int32(1).int32(4).shortString("p");
    w.byte(0).byte(0);
    for (int i = 0; i < 5; ++i) {
        w.int32(i);
    }
    // The version text comes last, followed by one closing byte; the version alone decides in the
    // cases whether the property is kept.
    w.shortString(version).byte(1);
}

// The property count is taken from the vector's size, so the announced count always matches the
// number of callbacks that each append one property after the leading byte and two group strings.
WireWriter uemPayload(const std::vector<std::function<void(WireWriter&)>>& properties) {
    WireWriter w;
    w.byte(0).shortString("g1").shortString("g2").int32(static_cast<int32_t>(properties.size()));
    for (const auto& write : properties) {
        write(w);
    }
    return w;
}

// gtest builds a new fixture for each TEST_F, so the logged lines, the configuration and
// parameters_ start fresh per test but are shared by all cases of one test's loop.
class ControllerClientTest : public ::testing::Test {
protected:
    // Declared before client_ so it is constructed first; client_ takes its address and its
    // configuration during its own construction.
    bxtest::TestAgent agent_{1};
    ControllerClient client_{&agent_, &agent_.configuration(), nullptr};
    AgentParameters parameters_;
};

TEST_F(ControllerClientTest, SensorListsAreStoredWithTheirEndMark) {
    struct Case {
        const char* name;
        std::vector<int32_t> before;
        std::vector<int32_t> sent;
        std::vector<int32_t> after;  // entries up to and including the end mark
        int32_t result;
    };
    // 300 entries, 1 to 300; the expected list is the first 255 followed by the end mark 0, so the
    // reader stores at most 255 entries.
    std::vector<int32_t> many;
    for (int i = 1; i <= 300; ++i) {
        many.push_back(i);
    }
    std::vector<int32_t> first255(many.begin(), many.begin() + 255);
    first255.push_back(0);
    // The result tells a changed list from an unchanged one: writing 1,2,3 over 9,8,7,6,5 gives 1,
    // sending the list already held gives 2, and an empty list leaves only the end mark and still
    // gives 1.
    const std::vector<Case> cases = {
        {"3 over 5", {9, 8, 7, 6, 5}, {1, 2, 3}, {1, 2, 3, 0}, 1},
        {"same list", {1, 2, 3}, {1, 2, 3}, {1, 2, 3, 0}, 2},
        {"emptied", {4}, {}, {0}, 1},
        {"300 cut to 255", {}, many, first255, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentParameters::SensorTypeList list;
        for (size_t i = 0; i < c.before.size(); ++i) {
            list.set(static_cast<int32_t>(i), c.before[i]);
        }
        WireWriter w;
        w.int32(static_cast<int32_t>(c.sent.size()));
        for (int32_t v : c.sent) {
            w.int32(v);
        }
        // Reading 4242 back afterwards proves the reader consumed exactly the announced count,
        // including the 45 entries past 255 that it does not store.
        w.int32(4242);  // what follows the list stays readable
        auto payload = payloadOf(w);
        EXPECT_EQ(c.result, client_.readSensorList(*payload, list.data()));
        for (size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(c.after[i], list.get(static_cast<int32_t>(i))) << "entry " << i;
        }
        EXPECT_EQ(4242, payload->getInt());
    }
    // Checked once after the loop because the log accumulates across cases; only the 300-entry
    // case writes this warning.
    EXPECT_EQ("warning", agent_.logged().levelOf("Sensor type list of 300 entries cut to 255"));
}

// Bit 9 is set beforehand and is gone afterwards, so the set is rebuilt from the payload; of the
// ids 5, -1 and 20000 only 5 lands, and the others are passed over without an exception.
TEST_F(ControllerClientTest, MethodIdsOutsideTheSetAreSkipped) {
    Bitset bits(AgentParameters::METHOD_LIST_BITS);
    bits.set(9);
    WireWriter w;
    w.int32(3).int16(5).int16(-1).int16(20000);
    client_.readMethodIds(*payloadOf(w), bits);
    EXPECT_EQ(1, bits.countSetBits());
    EXPECT_TRUE(bits.isSet(5));
}

// Three subscriptions are announced. With 0x07, three bits are set and nothing is logged; with
// 0x01, only one bit is set, and the reader logs the two missing ones and takes the command as
// ended.
TEST_F(ControllerClientTest, BulkProcessCountersGoToTheAgentsCounters) {
    struct Case {
        uint8_t bits;
        int setBits;
        bool missingLine;
    };
    for (const Case& c : {Case{0x07, 3, false}, Case{0x01, 1, true}}) {
        SCOPED_TRACE(c.setBits);
        WireWriter w;
        w.int32(62).int32(0).bitset(8, std::string(1, static_cast<char>(c.bits)));
        agent_.configuration().getDebugFlags().debugControllerNative = true;
        client_.readBulkSubscriptions(*payloadOf(w), 3);
        // The subscriptions end up in the agent's OS performance metrics, not in parameters_.
        const Bitset* set = agent_.getOSPerformanceMetrics()->getSubscriptions();
        ASSERT_NE(nullptr, set);
        EXPECT_EQ(c.setBits, set->countSetBits());
        EXPECT_EQ(c.missingLine,
                  agent_.logged().contains("missing 2 subscriptions - probably doubly set bits - assuming command end"));
    }
}

// A mask of 0 carries no further fields, yet the outputs are still reset to "auto", false, true
// and an empty list, whatever they held before.
TEST_F(ControllerClientTest, InjectionModeWithMaskZeroIsTheDefault) {
    WireWriter w;
    w.int32(0);
    util::String text("x");
    bool flag1 = true;
    bool flag2 = false;
    ControllerClient::InjectionSettingList settings;
    // The same text, flags and list are passed to the second read, so its checks show that mask 3
    // overwrites each of them.
    client_.readInjectionMode(*payloadOf(w), text, flag1, flag2, settings);
    EXPECT_STREQ("auto", text.c_str());
    EXPECT_FALSE(flag1);
    EXPECT_TRUE(flag2);
    EXPECT_EQ(0u, settings.size());

    WireWriter both;
    // Mask 3 brings both parts: a flag byte with the mode text, then a byte, two numbers, "/x*"
    // and a one-entry list with "b", which the test expects as one setting.
    both.int32(3).byte(1).shortString("manual").byte(0).int32(1).int32(2).shortString("/x*").int32(1).shortString("b");
    client_.readInjectionMode(*payloadOf(both), text, flag1, flag2, settings);
    EXPECT_STREQ("manual", text.c_str());
    EXPECT_TRUE(flag1);
    EXPECT_FALSE(flag2);
    EXPECT_EQ(1u, settings.size());
}

// Traced from the cases: the monitor text is the value after the first "reportUrl=", so "x=y" wins
// over "z", and an empty value leaves the default name. Mode 7 is stored as 1 with a warning.
// "6.5" fails to split and "6.5.x.1" fails to parse, and each drops only that property.
TEST_F(ControllerClientTest, UemPropertiesTakeModeMonitorNameAndVersionTexts) {
    struct Case {
        const char* name;
        int32_t mode;
        std::string options;
        std::string version;
        bool kept;
        int32_t storedMode;
        std::string monitor, first, second;
    };
    const std::vector<Case> cases = {
        {"6.5.0.1031", 2, "a=1|reportUrl=x=y|reportUrl=z", "6.5.0.1031", true, 2, "x=y", "650", "1031"},
        {"6.5.0.1032", 3, "a=1", "6.5.0.1032", true, 3, "BrennoxilMonitor", "", "6000500001032"},
        {"mode 7", 7, "reportUrl=", "1.2.3.4", true, 1, "BrennoxilMonitor", "123", "4"},
        {"6.5", 1, "", "6.5", false, 0, "", "", ""},
        {"letters", 1, "", "6.5.x.1", false, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A plain second property follows each case's property, so a refused first one must not
        // stop reading, and remaining() == 0 shows every byte was consumed either way.
        WireWriter w = uemPayload({[&](WireWriter& out) { uemProperty(out, c.mode, c.options, c.version); },
                                   [](WireWriter& out) { uemProperty(out, 1, "", "1.0.0.0"); }});
        auto payload = payloadOf(w);
        client_.readEndUserTaggingInfo(*payload, parameters_);
        EXPECT_EQ(0u, payload->remaining());
        // parameters_ is reused across cases, yet the size is 2 or 1 per case, so each read
        // replaces the list instead of appending to it.
        ASSERT_EQ(c.kept ? 2u : 1u, parameters_.uemProperties.size());
        if (c.kept) {
            const agent::UemProperty& p = parameters_.uemProperties.get(0);
            EXPECT_EQ(c.storedMode, p.number);
            EXPECT_EQ(2, p.number2);
            EXPECT_EQ(c.monitor, p.trailingTexts[0].c_str());
            EXPECT_EQ(c.first, p.trailingTexts[1].c_str());
            EXPECT_EQ(c.second, p.trailingTexts[2].c_str());
            EXPECT_EQ(1u, p.firstIds.size());
            EXPECT_EQ(1u, p.browserMatchers.size());
            EXPECT_STREQ("p", p.patterns.get(0).firstPattern.c_str());
        }
    }
    EXPECT_TRUE(agent_.logged().contains("received invalid/unsupported UEM mode 7; resetting it to ACTIVE"));
    EXPECT_TRUE(agent_.logged().contains("Exception adding UEM property - ignoring: app Unable to split version"));
    EXPECT_TRUE(agent_.logged().contains("Exception adding UEM property - ignoring: app Unable to parse version"));
}

TEST_F(ControllerClientTest, CustomPropertyOfAnUnknownTypeIsSkippedAlone) {
    WireWriter w;
    // The sensor name and a property count of 3 match the three typed properties written below;
    // the unknown one is not counted.
    w.shortString("sensor").int32(3);
    // Type 9 has no value bytes behind it, so the reader can skip it and go on with "count";
    // remaining() == 0 confirms it did.
    w.shortString("weird").byte(9);
    w.shortString("count").byte(1).int32(42);
    w.shortString("names").byte(3).int32(2).shortString("a").shortString("b");
    auto payload = payloadOf(w);
    client_.readCustomSensorProperties(*payload);
    EXPECT_EQ(0u, payload->remaining());
    EXPECT_EQ("warning", agent_.logged().levelOf("Unknown type of custom property received: type=9, name=weird"));
    // The string-list property with "a" and "b" shows up in the log joined with ';'.
    EXPECT_TRUE(agent_.logged().contains("a;b"));
}

TEST_F(ControllerClientTest, HeapEntriesFillBothPropertyLists) {
    WireWriter w;
    // One heap entry with number 5; its pattern pair "first"/"second" follows, and the test checks
    // the second pattern.
    w.int32(1).int32(5).byte(1).byte(0).int32(1);
    w.byte(1).shortString("first").int32(1).shortString("second").int32(2);
    // A separate count of 1 for the size list, whose pattern has the flag set, the text "size" and
    // match type 3.
    w.byte(1).int32(1).byte(1).shortString("size").int32(3);
    client_.readHeapInfo(*payloadOf(w), parameters_);
    ASSERT_EQ(1u, parameters_.heapProperties.size());
    EXPECT_EQ(5, parameters_.heapProperties.get(0).number);
    EXPECT_STREQ("second", parameters_.heapProperties.get(0).patterns.get(0).secondPattern.c_str());
    ASSERT_EQ(1u, parameters_.heapSizeProperties.size());
    const agent::SensorPatterns& size = parameters_.heapSizeProperties.get(0).patterns.get(0);
    EXPECT_TRUE(size.flag);
    EXPECT_STREQ("size", size.firstPattern.c_str());
    EXPECT_EQ(3, size.firstMatchType);
}

TEST_F(ControllerClientTest, PropertiesAndOptionsAreKeyValuePairs) {
    WireWriter w;
    // Properties use an int16 count while agent options below use an int32 count; for the
    // duplicate key "k", the later value "v2" is the one kept.
    w.int16(2).shortString("k").shortString("v1").shortString("k").shortString("v2");
    util::Properties properties(nullptr);
    client_.readProperties(*payloadOf(w), properties);
    EXPECT_STREQ("v2", properties.getString("k"));

    WireWriter options;
    options.int32(1).shortString("debugControllerNative").shortString("true");
    // The returned Properties belongs to the caller, which is why it is wrapped here and deleted
    // in the hostile table.
    std::unique_ptr<util::Properties> read(client_.readAgentOptions(*payloadOf(options)));
    EXPECT_STREQ("true", read->getString("debugControllerNative"));
}

TEST_F(ControllerClientTest, TruncatedAndHostilePayloadsAreRefused) {
    struct Case {
        const char* name;
        WireWriter payload;
        std::function<void(ControllerClient&, ControllerClient::Payload&, AgentParameters&)> read;
    };
    // A payload that is nothing but a count, used for the huge and negative counts below.
    auto counted = [](int32_t n) {
        WireWriter w;
        w.int32(n);
        return w;
    };
    WireWriter truncated;
    // Two entries are announced but only one follows.
    truncated.int32(2).int32(7);
    WireWriter hugeHeaders;
    hugeHeaders.int32(0).int32(0x7FFFFFFF);
    WireWriter hugeUem = uemPayload({});
    WireWriter hugeUemCount;
    // 1 << 30 properties are announced right after the leading byte, with no bytes left to back
    // them.
    hugeUemCount.byte(1).int32(0x40000000);
    WireWriter hugeGroups;
    hugeGroups.int16(0x7FFF);
    WireWriter negativeBitset;
    // A bit count of -8 in the position where the earlier test wrote 8.
    negativeBitset.int32(62).int32(0).int32(-8);
    const std::vector<Case> cases = {
        {"sensor list cut short", truncated,
         [](ControllerClient& c, ControllerClient::Payload& p, AgentParameters& a) {
             c.readSensorList(p, a.sensorTypeCaptureBlacklist.data());
         }},
        {"absurd sensor count", counted(0x7FFFFFFF),
         [](ControllerClient& c, ControllerClient::Payload& p, AgentParameters& a) {
             c.readSensorList(p, a.sensorTypeCaptureBlacklist.data());
         }},
        {"absurd heap count", counted(0x7FFFFFFF),
         [](ControllerClient& c, ControllerClient::Payload& p, AgentParameters& a) { c.readHeapInfo(p, a); }},
        {"absurd exception count", [] { WireWriter w; w.byte(0).byte(0).int32(0).int32(0).int32(1 << 30).byte(1); return w; }(),
         [](ControllerClient& c, ControllerClient::Payload& p, AgentParameters& a) { c.readExceptionProperties(p, a); }},
        {"absurd header count", hugeHeaders,
         [](ControllerClient& c, ControllerClient::Payload& p, AgentParameters& a) { c.readHeadersList(p, a); }},
        {"absurd feature count", hugeUemCount,
         [](ControllerClient& c, ControllerClient::Payload& p, AgentParameters& a) { c.readEndUserTaggingInfo(p, a); }},
        {"absurd option count", counted(-1),
         [](ControllerClient& c, ControllerClient::Payload& p, AgentParameters&) { delete c.readAgentOptions(p); }},
        {"absurd group count", hugeGroups,
         [](ControllerClient& c, ControllerClient::Payload& p, AgentParameters&) { c.readCollectorList(p, false); }},
        {"negative bit count", negativeBitset,
         [](ControllerClient& c, ControllerClient::Payload& p, AgentParameters&) { c.readBulkSubscriptions(p, 1); }},
        {"absurd method count", counted(0x7FFFFFFF),
         [](ControllerClient& c, ControllerClient::Payload& p, AgentParameters&) {
             Bitset bits(16);
             c.readMethodIds(p, bits);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reads from its own fresh buffer, so one case's partial read cannot affect the
        // next.
        auto payload = payloadOf(c.payload);
        EXPECT_THROW(c.read(client_, *payload, parameters_), Underflow);
    }
}

// Sizes of -1, INT32_MIN and 17 (one past the 16-byte buffer) are all refused with
// OutOfRangeException rather than Underflow.
TEST_F(ControllerClientTest, APayloadSizeBeyondTheBufferIsRefusedBeforeReading) {
    agent::communication::ByteBuffer buffer(16);
    for (int32_t size : {-1, 17, INT32_MIN}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(client_.readPayload(buffer, size), util::OutOfRangeException);
    }
}

TEST_F(ControllerClientTest, CollectorListKeepsValidEndPointsAndMovesToTheFirst) {
    WireWriter w;
    w.int16(3).shortString("127.0.0.2:4000|bad host:1").shortString("").shortString("127.0.0.3");
    client_.readCollectorList(*payloadOf(w), true);
    const agent::Configuration& configuration = agent_.configuration();
    // The two groups received, then the configured collector's.
    ASSERT_EQ(3u, configuration.getCollectorGroups().size());
    EXPECT_STREQ("127.0.0.2", configuration.getCurrentCollector().getHost().c_str());
    EXPECT_EQ(4000, configuration.getCurrentCollector().getPort());
    EXPECT_EQ(9998, configuration.getCollectorGroups().get(1).get(0).getPort());
}

// With true, any name starting with the prefix counts, rotated ".1" files included; with false,
// the name must also end in this process's id before ".log", with or without a middle part.
TEST_F(ControllerClientTest, LogFileNamesOfTheAgent) {
    struct Case {
        const char* file;
        bool all;
        bool own;
    };
    const std::string pid = std::to_string(::getpid());
    const std::string own = "bx_agent_" + pid + ".log";
    const std::string middle = "bx_agent_x_" + pid + ".log";
    const std::vector<Case> cases = {
        {own.c_str(), true, true},
        {"bx_agent_1.log", true, false},
        {middle.c_str(), true, true},
        {"bx_agent_4711.log.1", true, false},
        {"other_4711.log", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Only the name is filled in, so the expected results depend on the file name alone.
        apr_finfo_t info = {};
        info.name = c.file;
        EXPECT_EQ(c.all, client_.isAgentLogFile(info, "bx_agent", true));
        EXPECT_EQ(c.own, client_.isAgentLogFile(info, "bx_agent", false));
    }
}

}  // namespace
