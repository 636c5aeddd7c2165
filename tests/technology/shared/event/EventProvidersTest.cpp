// The payload of every event type, byte for byte, as the event sender's common path writes it:
// a buffer from a capturing manager, the type as an int32, the provider's payload, commit.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent/Attachment.h"
#include "agent/communication/Buffer.h"
#include "agent/communication/EventBuffer.h"
#include "agent/communication/WriteBuffer.h"
#include "agent/communication/event/EventProvider.h"
#include "support/Bytes.h"
#include "support/EventPool.h"
#include "support/agent/TestAgent.h"
#include "technology/shared/event/AgentErrorEventProvider.h"
#include "technology/shared/event/CloudDetectedEventProvider.h"
#include "technology/shared/event/CompilationTimeEventProvider.h"
#include "technology/shared/event/ConnectionPoolEventProvider.h"
#include "technology/shared/event/DBStatementAggregateEventProvider.h"
#include "technology/shared/event/EndPathEventProvider.h"
#include "technology/shared/event/EventSenderEOFEventProvider.h"
#include "technology/shared/event/ExceptionEventProvider.h"
#include "technology/shared/event/InsertLinkEventProvider.h"
#include "technology/shared/event/LogEventProvider.h"
#include "technology/shared/event/MethodEntryEventProvider.h"
#include "technology/shared/event/MethodExitEventProvider.h"
#include "technology/shared/event/MetricsEventProvider.h"
#include "technology/shared/event/PingEventProvider.h"
#include "technology/shared/event/RegisterSubAgentEventProvider.h"
#include "technology/shared/event/RuntimeSuspensionEventProvider.h"
#include "technology/shared/event/StartPathEventProvider.h"
#include "technology/shared/event/StartRootPathEventProvider.h"
#include "technology/shared/event/UnregisterSubAgentEventProvider.h"
#include "technology/shared/event/WebserverMetricsEventProvider.h"
#include "util/Mutex.h"
#include "util/Properties.h"
#include "util/TimeProvider.h"

namespace {

using agent::communication::EventBuffer;
using agent::communication::TaggedString;
using agent::communication::event::ArgumentValue;
using agent::communication::event::EventProvider;
using bxtest::EventPool;
using namespace technology::shared::event;

// "01 02 ab" style; the expected side may group bytes with any spacing and "|".
std::string hex(const std::string& bytes) {
    // Renders bytes as upper-case hex pairs joined by single spaces, e.g. "\x01\xab" becomes "01
    // AB"; each byte takes three characters except the last, which the substring offsets in the
    // tests rely on.
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Brings a hand-written expectation into hex's form: every non-hex-digit character, spaces and "|"
// included, is dropped, and the digits are upper-cased and regrouped in pairs, so "0a |ff" becomes
// "0A FF"; the loop bound drops an odd trailing digit.
std::string normal(const std::string& spaced) {
    std::string digits;
    for (char c : spaced) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    std::string out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        if (!out.empty()) {
            out += ' ';
        }
        out += digits.substr(i, 2);
    }
    return out;
}

// Wraps data, length and CCSID; on the wire such a text is its CCSID as two bytes, its length as
// int32, then the bytes, so CCSID 1209 shows as 04 B9 and 367 as 01 6F.
TaggedString text(const char* data, apr_int32_t length, apr_uint16_t ccsid) { return TaggedString{data, length, ccsid}; }

// The ping's view of the sender: counters and path ends to hand out, and a record of what the
// ping asked of it.
class FakePingSource : public PingEventSource {
public:
    // take hands out a counter and zeroes it, so a ping that reads the counters empties them,
    // which the end of the first test checks.
    apr_int32_t takeSkippedEventCount() override { return take(skippedEvents); }
    apr_int32_t takeSkippedPathStartCount() override { return take(skippedPathStarts); }
    // Moves every recorded path end into the ping's list and clears them, so a second ping reports
    // none.
    void takeSkippedPathEnds(SkippedPathEnds& out) override {
        for (const agent::communication::CallweaveSkippedEvents& end : pathEnds) {
            out.add(end);
        }
        pathEnds.clear();
    }
    // Records each add and answers addSucceeds, letting a test make the sender refuse the ping.
    bool addEvent(const EventProvider& provider, apr_int32_t subAgentId) override {
        added.push_back({&provider, subAgentId});
        return addSucceeds;
    }
    // Records the queued provider and sub-agent id and writes nothing.
    void queueEvent(const EventProvider* provider, apr_int32_t subAgentId) override {
        queued.push_back({provider, subAgentId});
    }

    apr_int32_t skippedEvents = 0;
    apr_int32_t skippedPathStarts = 0;
    std::vector<agent::communication::CallweaveSkippedEvents> pathEnds;
    bool addSucceeds = true;
    std::vector<std::pair<const EventProvider*, apr_int32_t>> added;
    std::vector<std::pair<const EventProvider*, apr_int32_t>> queued;

private:
    static apr_int32_t take(apr_int32_t& counter) {
        apr_int32_t value = counter;
        counter = 0;
        return value;
    }
};

// An attachment of any type id whose block is its type as one int32.
class MarkerAttachment : public agent::Attachment {
public:
    explicit MarkerAttachment(int type) : type_(type) {}
    int getType() const override { return type_; }
    void write(agent::communication::AbstractByteBuffer&) const override {}
    // Only the WriteBuffer form writes; its int32 type is what the attachment blocks in the
    // expected payloads show.
    void write(agent::communication::WriteBuffer& buffer) const override { buffer.putInt(type_); }
    void reset() override {}

private:
    int type_;
};

class EventProvidersTest : public ::testing::Test {
protected:
    // Buffers of 96 bytes, the size the grouping test fills exactly.
    EventProvidersTest() : pool_(96, 64) {}

    // The event as the sender frames it: type as int32, the payload, commit. Answers the
    // committed bytes; the frame's length and type are checked here.
    std::string event(const EventProvider& provider, const std::function<bool(EventBuffer&)>& payload) {
        // The buffer is requested by the provider's type and starts with that type as int32, as
        // the sender does.
        EventBuffer* event = pool_.getBuffer(provider.getType());
        event->putInt(provider.getType());
        EXPECT_TRUE(payload(*event));
        // After commit, the frame's first three bytes hold its total length big-endian and the
        // fourth holds the type, so the type check reads one byte and only holds for codes below
        // 256.
        pool_.commit(event);
        const std::string bytes = pool_.committed().back();
        EXPECT_TRUE(pool_.finished().back());
        EXPECT_EQ(bytes.size(), static_cast<size_t>(static_cast<unsigned char>(bytes[0]) << 16 |
                                                    static_cast<unsigned char>(bytes[1]) << 8 |
                                                    static_cast<unsigned char>(bytes[2])));
        EXPECT_EQ(provider.getType(), static_cast<unsigned char>(bytes[3]));
        return bytes;
    }

    // The payload only, as hex.
    template <class Provider>
    std::string payload(const Provider& provider, const typename Provider::Arguments& arguments,
                        apr_int32_t subAgentId = 5) {
        // Drops the four frame bytes so only the provider's payload is compared; the sub-agent id
        // defaults to 5.
        return hex(event(provider, [&](EventBuffer& e) { return provider.write(e, subAgentId, arguments); }).substr(4));
    }

    EventPool pool_;
};

TEST_F(EventProvidersTest, EveryEventTypeWritesItsPayload) {
    // Providers without an agent: no clock and no debug lines, so every tick count is given.
    MethodEntryEventProvider methodEntry(nullptr);
    MethodExitEventProvider methodExit(nullptr);
    MethodExceptionEventProvider methodException(nullptr);
    LogEventProvider log;
    ExceptionEventProvider exception;
    ExceptionEventProviderWithErrorType exceptionWithErrorType;
    FakePingSource source;
    PingEventProvider ping(nullptr, &source);
    InsertLinkEventProvider insertLink(nullptr);
    InsertAsyncLinkEventProvider insertAsyncLink(nullptr);
    InsertCustomLinkEventProvider insertCustomLink(nullptr);
    StartRootPathEventProvider startRootPath(nullptr);
    StartPathEventProvider startPath(nullptr);
    StartLinkedRootPathEventProvider startLinkedRootPath(nullptr);
    EndPathEventProvider endPath(nullptr);
    RuntimeSuspensionEventProvider runtimeSuspension;
    EventSenderEOFEventProvider eof;
    ConnectionPoolEventProvider connectionPool;
    AgentErrorEventProvider agentError;
    UnregisterSubAgentEventProvider unregister;
    WebserverMetricsEventProvider webserverMetrics;
    DBStatementAggregateEventProvider dbStatementAggregate;
    CompilationTimeEventProvider compilationTime;
    CloudDetectedEventProvider cloudDetected;
    RegisterSubAgentEventProvider registerSubAgent;
    MetricsEventProvider metrics;

    // Two values with bit set 0x5, which has two bits, so the entry writes both: 06 and the int,
    // then 01 01 for the bool.
    ArgumentValueList arguments;
    arguments.add(ArgumentValue::ofInt(5));
    arguments.add(ArgumentValue::ofBool(true));
    ArgumentValueList returnValue;
    // The exit writes only this value: 07 and the long -1 as eight FF bytes.
    returnValue.add(ArgumentValue::ofLong(-1));

    // One stack frame whose three texts are "f", "c" and "x", each of length 1 and CCSID 1209,
    // with number 42, which shows as 00 00 00 2A.
    const char* const frameData[3][1] = {{"f"}, {"c"}, {"x"}};
    const apr_int32_t frameLengths[1] = {1};
    const apr_int16_t frameCcsids[1] = {1209};
    const apr_int32_t frameNumbers[1] = {42};
    ExceptionEventProvider::StackFrames frames = {{frameData[0], frameData[1], frameData[2]},
                                                  {frameLengths, frameLengths, frameLengths},
                                                  {frameCcsids, frameCcsids, frameCcsids},
                                                  frameNumbers};
    // The ping writes these counts, 3 and 2, then the path end {7, 4} after a count byte 01,
    // taking all of them from the source.
    source.skippedEvents = 3;
    source.skippedPathStarts = 2;
    source.pathEnds.push_back({7, 4});

    const TaggedString poolName = text("a", 1, 1209);
    const TaggedString poolUser = text("b", 1, 367);
    // A zero-length text with data writes length 0, whereas a null one writes FF FF FF FF and no
    // bytes.
    const TaggedString empty = text("", 0, 1209);
    const TaggedString cloud = text("aws", 3, 1209);
    const util::String statement("q");
    const DBStatementAggregateEventProvider::Aggregate aggregates[3] = {{0, {0, 0, 0}}, {1, {5, 0, 0}}, {2, {6, 7, 8}}};
    const DBStatementAggregateEventProvider::Detail details[2] = {{0, 0, 0, 0}, {1, 9, 10, 11}};
    util::Properties properties(nullptr);
    properties.setProperty("k", "v");
    MetricsEventProvider::Record record = {7, 8};
    MetricsEventProvider::MetricMap metricMap(nullptr);
    metricMap.put("m", &record);

    using bxtest::bigEndian32;
    using bxtest::bigEndian64;
    // The webserver payload is its four arrays in argument order: four int64, five int32, two
    // int64 and seven int32, holding 1 through 18.
    std::string webserverBytes;
    for (int i = 1; i <= 4; ++i) webserverBytes += bigEndian64(i);
    for (int i = 5; i <= 9; ++i) webserverBytes += bigEndian32(i);
    for (int i = 10; i <= 11; ++i) webserverBytes += bigEndian64(i);
    for (int i = 12; i <= 18; ++i) webserverBytes += bigEndian32(i);

    // Big-endian int64 values 1, 2 and 0x10, with which many rows begin or end.
    const std::string L1 = "00 00 00 00 00 00 00 01 ", L2 = "00 00 00 00 00 00 00 02 ", T10 = "00 00 00 00 00 00 00 10 ";

    struct Row {
        int type;
        std::string written;
        std::string expected;
    };
    // Every payload is written while the array is built, in row order and before any comparison,
    // so the ping consumes the source's counts exactly once; the agent error's text goes out in
    // CCSID 367 with each non-ASCII byte as 3F, and the sub-agent registration counts 2 pairs, the
    // added type pair first.
    const Row rows[] = {
        {1, payload(methodEntry, {0x0102030405060708, 9, 0x10, 0x20, &arguments, 0x5, 7, 1, nullptr}),
         "01 02 03 04 05 06 07 08 | 00 00 00 09 | " + T10 + "00 00 00 00 00 00 00 20 | 05 | 06 00 00 00 05 | 01 01 |"
         "00 00 00 07 00 00 00 01 | 00 00 00 00"},
        {2, payload(methodExit, {9, 0x10, 0x20, &returnValue, 2, nullptr}),
         "00 00 00 09 | " + T10 + "00 00 00 00 00 00 00 20 | 07 FF FF FF FF FF FF FF FF | 00 00 00 02 00 00 00 00"},
        {3, payload(methodException, {9, 0x10, 0x20, nullptr, 2, nullptr}),
         "00 00 00 09 | " + T10 + "00 00 00 00 00 00 00 20 | 00 | 00 00 00 02 00 00 00 00"},
        {20, payload(log, {1, 2, text("ab", 2, 1209), text(nullptr, 0, 1209), 3, 4, 5}),
         L1 + L2 + "| 00 00 00 00 04 B9 00 00 00 02 61 62 | 00 00 00 00 04 B9 FF FF FF FF | 00 00 00 03 |"
                   "00 00 00 04 00 00 00 05"},
        {27, payload(exception, {1, 2, text("E", 1, 1209), text("m", 1, 367), 1, frames, 3, 4, 0x11}),
         L1 + L2 + "| 04 B9 00 00 00 01 45 | 01 6F 00 00 00 01 6D | 00 00 00 01 | 04 B9 00 00 00 01 66 |"
                   "04 B9 00 00 00 01 63 | 04 B9 00 00 00 01 78 | 00 00 00 2A | 00 00 00 03 00 00 00 04"},
        // Frames without their arrays go out as empty texts and 0.
        {28, payload(exceptionWithErrorType, {1, 2, text(nullptr, 0, 1209), empty, 2, {}, 3, 4, 0x11}),
         L1 + L2 + "| 04 B9 FF FF FF FF | 04 B9 00 00 00 00 | 00 00 00 02 |"
                   "04 B9 00 00 00 00 04 B9 00 00 00 00 04 B9 00 00 00 00 00 00 00 00 |"
                   "04 B9 00 00 00 00 04 B9 00 00 00 00 04 B9 00 00 00 00 00 00 00 00 |"
                   "00 00 00 03 00 00 00 04 | 00 00 00 11"},
        {29, payload(ping, {}, -1),
         "00 00 00 00 00 00 00 00 | 00 00 00 03 00 00 00 02 | 01 00 00 00 07 00 00 00 04 | 00"},
        {36, payload(insertLink, {7, 1, -1, 5, 0x10}), "00 00 00 07 00 00 00 01 FF FF FF FF | 05 | " + T10},
        {37, payload(insertAsyncLink, {7, 1, -1, 5, 0x10}), "00 00 00 07 00 00 00 01 FF FF FF FF | 05 | " + T10},
        {72, payload(insertCustomLink, {{7, 1, -1, 5, 0x10}, 3, 2, "\xAB\xCD"}),
         "00 00 00 07 00 00 00 01 FF FF FF FF | 05 | " + T10 + "| 00 00 00 03 | 00 00 00 02 AB CD"},
        {38, payload(startRootPath, {7, text("ti", 2, 1209), 1, 2, text("s", 1, 367), 0x10, {1, 2, 3, 4}, text("ct", 2, 1209)}),
         "01 | 00 00 00 07 00 00 00 02 | 04 B9 00 00 00 02 74 69 | 01 6F 00 00 00 01 73 | " + T10 +
             "| 00 00 00 01 | 00 00 00 02 00 00 00 03 00 00 00 04 | 01 04 B9 00 00 00 02 63 74"},
        {39, payload(startPath, {7, 0x11, 0x12, 1, 0x13, 0x14, 0, 9, "\x01\x02\x03", 3, text("t", 1, 1209), 0x10}),
         "00 00 00 07 00 00 00 11 | 00 00 00 12 00 00 00 01 | 00 00 00 13 00 00 00 14 | 00 | 00 00 00 09 |"
         "04 B9 00 00 00 01 74 | " + T10 + "| 00 00 00 03 01 02 03"},
        {42, payload(startLinkedRootPath, {7, 0x11, 0x12, 1, 0x13, 0x14, 0, 9, nullptr, 0, text("t", 1, 1209), 0x10}),
         "00 00 00 07 00 00 00 11 | 00 00 00 12 00 00 00 01 | 00 00 00 13 00 00 00 14 | 00 | 00 00 00 09 |"
         "04 B9 00 00 00 01 74 | " + T10 + "| 00 00 00 00"},
        {40, payload(endPath, {7, 3, 0x100}), "00 00 00 07 00 00 00 03 | 00 00 01 00"},
        {55, payload(runtimeSuspension, {1, 2, 1}), L1 + L2 + "01"},
        {64, payload(eof, {}), ""},
        {68, payload(connectionPool, {5, 6, {&poolName, nullptr, nullptr, nullptr, nullptr, &poolUser}, 7, &empty}),
         "00 00 00 00 00 00 00 05 00 00 00 06 | 04 B9 00 00 00 01 61 |"
         "00 00 FF FF FF FF | 00 00 FF FF FF FF | 00 00 FF FF FF FF | 00 00 FF FF FF FF |"
         "01 6F 00 00 00 01 62 | 00 00 00 07 | 04 B9 00 00 00 00"},
        {76, payload(agentError, {1, 2, "A\xC3\xA9"}), "00 00 00 01 | 00 00 00 02 | 01 6F 00 00 00 03 41 3F 3F"},
        {77, payload(unregister, {}), ""},
        {80, payload(webserverMetrics, {{1, 2, 3, 4}, {5, 6, 7, 8, 9}, {10, 11}, {12, 13, 14, 15, 16, 17, 18}}),
         hex(webserverBytes)},
        {82, payload(dbStatementAggregate, {1, 2, &statement, 3, 1, aggregates, 3, details, 2}),
         "00 00 00 01 00 00 00 02 00 00 00 00 | 04 B9 00 00 00 01 71 | 00 00 00 03 | 01 00 |"
         "00 00 00 00 | 00 00 00 01 00 00 00 00 00 00 00 05 |"
         "00 00 00 02 00 00 00 00 00 00 00 06 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00 08 |"
         "00 00 00 00 | 00 00 00 01 00 00 00 00 00 00 00 09 00 00 00 0A 00 00 00 0B"},
        {83, payload(compilationTime, {1, 2, 3, 4, nullptr}),
         "00 00 00 01 | " + L2 + "00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 04 | 00 00 FF FF FF FF"},
        {84, payload(cloudDetected, {&cloud}), "04 B9 00 00 00 03 61 77 73"},
        // Properties without "agent.type" get the pair "agent.type" = "sub" first, counted.
        {87, payload(registerSubAgent, {&properties, 1209}),
         "00 00 00 02 | 04 B9 00 00 00 0A 61 67 65 6E 74 2E 74 79 70 65 | 04 B9 00 00 00 03 73 75 62 |"
         "04 B9 00 00 00 01 6B | 04 B9 00 00 00 01 76"},
        {94, payload(metrics, {2, &metricMap}), "02 | 00 00 00 01 | 00 00 00 07 00 00 00 00 00 00 00 08"},
    };

    std::vector<int> types;
    // Comparing in normal form makes the grouping of the expected strings irrelevant; SCOPED_TRACE
    // names the type in any failure.
    for (const Row& row : rows) {
        SCOPED_TRACE("event type " + std::to_string(row.type));
        EXPECT_EQ(normal(row.expected), row.written);
        types.push_back(row.type);
    }
    // Every provider's type, in the order above, answers its code.
    const std::vector<const EventProvider*> providers = {
        &methodEntry, &methodExit, &methodException, &log, &exception, &exceptionWithErrorType, &ping,
        &insertLink, &insertAsyncLink, &insertCustomLink, &startRootPath, &startPath, &startLinkedRootPath,
        &endPath, &runtimeSuspension, &eof, &connectionPool, &agentError, &unregister, &webserverMetrics,
        &dbStatementAggregate, &compilationTime, &cloudDetected, &registerSubAgent, &metrics};
    // types and providers are paired by position, so both lists must have the same order and
    // length.
    ASSERT_EQ(types.size(), providers.size());
    for (size_t i = 0; i < providers.size(); ++i) {
        EXPECT_EQ(types[i], providers[i]->getType());
        // Every provider here accepts sub-agent id -1.
        EXPECT_TRUE(providers[i]->acceptsSubAgentId(-1));
    }
    // The ping took what it reported.
    EXPECT_EQ(0, source.skippedEvents);
    EXPECT_TRUE(source.pathEnds.empty());
}

TEST_F(EventProvidersTest, ArgumentValuesOfEveryKind) {
    // BYTE and OTHER_BYTE carry one byte each; CHAR goes out as two bytes, so 'A' is 00 41.
    ArgumentValue byteValue = ArgumentValue::blank(ArgumentValue::BYTE);
    byteValue.value.byteValue = 0x7F;
    ArgumentValue otherByte = ArgumentValue::blank(ArgumentValue::OTHER_BYTE);
    otherByte.value.byteValue = 0x80;
    ArgumentValue character = ArgumentValue::blank(ArgumentValue::CHAR);
    character.value.shortValue = 'A';
    // The type's top bit is cleared on the wire; the value follows only for the known types.
    ArgumentValue flagged = ArgumentValue::blank(0x85);
    flagged.value.floatValue = 1.0f;

    const struct {
        ArgumentValue value;
        const char* expected;
    } cases[] = {
        {ArgumentValue::ofBool(true), "01 01"},
        {byteValue, "02 7F"},
        {otherByte, "13 80"},
        {ArgumentValue::ofShort(0x1234), "03 12 34"},
        {character, "08 00 41"},
        {ArgumentValue::ofDouble(1.0), "04 3F F0 00 00 00 00 00 00"},
        {ArgumentValue::ofFloat(1.0f), "05 3F 80 00 00"},
        {ArgumentValue::ofInt(-2), "06 FF FF FF FE"},
        {ArgumentValue::ofLong(0x0102030405060708), "07 01 02 03 04 05 06 07 08"},
        {ArgumentValue::ofText("hi", 2, 1209), "11 04 B9 00 00 00 02 68 69"},
        {ArgumentValue::ofText(nullptr, 0, 1209), "11 04 B9 FF FF FF FF"},
        {ArgumentValue::ofText("hi", 0, 367), "11 01 6F 00 00 00 00"},
        {flagged, "05"},
        {ArgumentValue::blank(99), "63"},
    };
    // One exit provider serves every case; only the bytes of the first return value differ.
    MethodExitEventProvider exit(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ArgumentValueList values;
        values.add(c.value);
        // Only the first return value goes out.
        values.add(ArgumentValue::ofInt(7));
        // Serial 1, tick 2, cpu 3, hop count 0 and no attachments, so the fixed parts around the
        // value are the same in every case.
        const std::string written = payload(exit, {1, 2, 3, &values, 0, nullptr});
        // serialNo 4 bytes, tick and cpu 16, then the value, then hop count and bit set 8.
        EXPECT_EQ(normal(c.expected), written.substr(20 * 3, written.size() - 20 * 3 - 8 * 3));
    }
}

TEST_F(EventProvidersTest, MethodEntryArgumentsNeedOneValuePerBit) {
    MethodEntryEventProvider entry(nullptr);
    // The bit set is written only when it has exactly as many bits as there are values; otherwise
    // a single 00 stands for both.
    ArgumentValueList three;
    for (int i = 0; i < 3; ++i) {
        three.add(ArgumentValue::ofInt(i));
    }
    ArgumentValueList none;
    const std::string head = "00 00 00 00 00 00 00 01 | 00 00 00 02 | 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 04 |";
    const std::string tail = "| 00 00 00 00 00 00 00 00 | 00 00 00 00";
    // 0x80000003 as a base-128 varint, lowest group first: 03 with the continuation bit is 83,
    // three zero groups give 80 80 80, and bit 31 lands in the fifth group as 08; its bits 0, 1
    // and 31 match three values.
    const struct {
        const ArgumentValueList* values;
        apr_int32_t bitSet;
        std::string arguments;
    } cases[] = {
        {&three, 0x7, "07 06 00 00 00 00 06 00 00 00 01 06 00 00 00 02"},
        // Three values but two bits: no argument at all.
        {&three, 0x5, "00"},
        {&none, 0x0, "00"},
        {nullptr, 0x3, "00"},
        // Bits far apart: the bit set is a varint of up to five bytes.
        {&three, static_cast<apr_int32_t>(0x80000003u), "83 80 80 80 08 06 00 00 00 00 06 00 00 00 01 06 00 00 00 02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(normal(head + c.arguments + tail), payload(entry, {1, 2, 3, 4, c.values, c.bitSet, 0, 0, nullptr}));
    }
}

TEST_F(EventProvidersTest, AttachmentBitSetTakesOneWordOrTwoAndTheBlocksFollowInListOrder) {
    // Each block is the attachment's type id, and the blocks 0, 0x0C and 0x1C show the first three
    // ids as 0, 12 and 28; setting bits 0, 12 and 28 gives 0x10001001.
    MarkerAttachment request(agent::Attachment::WEB_REQUEST_ENTRY), sql(agent::Attachment::SQL_NODE),
        client(agent::Attachment::CLIENT_WEB_REQUEST), memory(agent::Attachment::MEMORY_USAGE);
    AttachmentList three;
    three.add(&request);
    three.add(&sql);
    three.add(&client);
    AttachmentList four(three);
    four.add(&memory);

    EXPECT_EQ(0x10001001u, attachmentBitSet(&three));
    apr_int32_t words[2];
    EXPECT_EQ(1, attachmentBitSetWords(attachmentBitSet(&three), words));
    // The memory attachment's block is 0x2C, or 44, so a second word holds bit 44 - 32 = 12,
    // 0x00001000, and the first word gains its top bit to say a second word follows, 0x90001001.
    EXPECT_EQ(2, attachmentBitSetWords(attachmentBitSet(&four), words));
    EXPECT_EQ(static_cast<apr_int32_t>(0x90001001u), words[0]);
    EXPECT_EQ(0x00001000, words[1]);
    // Type ids wrap at 64 and the top bit alone already needs the second word.
    EXPECT_EQ(2, attachmentBitSetWords(0x80000000u, words));
    EXPECT_EQ(static_cast<apr_int32_t>(0x80000000u), words[0]);
    EXPECT_EQ(0, words[1]);

    const std::string blocks3 = "00 00 00 00 00 00 00 0C 00 00 00 1C";
    MethodEntryEventProvider entry(nullptr);
    // After the header and a 00 argument bit set come the int32 values 5 and 6, the two words,
    // then the four blocks in list order, the last being 0x2C.
    EXPECT_EQ(normal("00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 04 00 |"
                     "00 00 00 05 00 00 00 06 | 90 00 10 01 00 00 10 00 |" + blocks3 + " 00 00 00 2C"),
              payload(entry, {1, 2, 3, 4, nullptr, 0, 5, 6, &four}));
    MethodExitEventProvider exit(nullptr);
    // With three attachments only one word, 10 00 10 01, follows hop count 6, then the three
    // blocks.
    EXPECT_EQ(normal("00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00 04 00 |"
                     "00 00 00 06 10 00 10 01 |" + blocks3),
              payload(exit, {2, 3, 4, nullptr, 6, &three}));
}

TEST_F(EventProvidersTest, GroupsMarkedWholeMoveToTheNextBufferInsteadOfSplitting) {
    // Each case fills the first buffer (96 bytes, 4 of them the type) so that fewer bytes
    // remain than the group needs; the group then starts the second buffer.
    FakePingSource source;
    // One path end, so the ping writes the nine-byte group 01 00 00 00 07 00 00 00 04.
    source.pathEnds.push_back({7, 4});
    PingEventProvider ping(nullptr, &source);
    MethodExitEventProvider exit(nullptr);
    DBStatementAggregateEventProvider aggregate;
    const DBStatementAggregateEventProvider::Detail detail[1] = {{1, 9, 10, 11}};
    // The statement's length, 59, is 96 less the type and the fields written ahead of the detail,
    // so the aggregate case reaches its detail group with too few bytes left.
    const util::String statement(std::string(96 - 4 - 12 - 6 - 4 - 2 - 4 - 5, 's').c_str());

    const struct {
        const char* name;
        std::function<void(EventBuffer&)> write;
        apr_uint32_t firstUsed;
        std::string secondStart;
    } cases[] = {
        // 8 + 8 written after 71 filler bytes leaves 5: the nine-byte path end moves.
        {"ping path end",
         [&](EventBuffer& e) {
             e.putBytes(std::string(71, 'f').data(), 71);
             // 4 + 71 + 16 = 91 bytes used, leaving 5.
             ping.write(e, -1);
         },
         91, "01 00 00 00 07 00 00 00 04 00"},
        // tagHopCount and the bit set, 8 bytes, after the empty return value leaves 4.
        {"exit hop count and bit set",
         [&](EventBuffer& e) {
             e.putBytes(std::string(67, 'f').data(), 67);
             // The exit writes serial 4 + tick 8 + cpu 8 + a one-byte empty return value = 21
             // bytes, so 4 + 67 + 21 = 92.
             exit.write(e, 1, {1, 2, 3, nullptr, 6, nullptr});
         },
         92, "00 00 00 06 00 00 00 00"},
        // The detail's int64 and two int32, 16 bytes, after its kind leaves 5.
        {"aggregate detail",
         [&](EventBuffer& e) {
             aggregate.write(e, 1, {1, 2, &statement, 3, 0, nullptr, 0, detail, 1});
         },
         91, "00 00 00 00 00 00 00 09 00 00 00 0A 00 00 00 0B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventBuffer* e = pool_.getBuffer(1);
        e->putInt(1);
        c.write(*e);
        // The first buffer stops where the group would have begun; its unused tail is not filled.
        EXPECT_EQ(c.firstUsed, e->getUsed());
        ASSERT_NE(nullptr, e->nextInChain());
        const EventBuffer* second = e->nextInChain();
        EXPECT_EQ(normal(c.secondStart),
                  hex(std::string(reinterpret_cast<const char*>(second->data()), second->getUsed())));
        // The event length counts only the bytes used in each buffer, so the skipped tail of the
        // first one is left out.
        EXPECT_EQ(c.firstUsed + second->getUsed(), e->getEventLength());
        // Returns the event to the pool before the next case takes a buffer.
        pool_.release(e);
    }
}

TEST_F(EventProvidersTest, TheTypedRecordReachesTheProviderThroughOnePayloadCall) {
    EndPathEventProvider endPath(nullptr);
    const EndPathEventProvider::Arguments arguments = {7, 3, 1};
    // payload binds the provider and its typed record into one object that later writes with only
    // a buffer and a sub-agent id.
    const auto bound = agent::communication::event::payload(endPath, arguments);
    EXPECT_EQ(&endPath, &bound.getProvider());
    const std::string direct = payload(endPath, arguments);
    // The bound form must write the same bytes as calling the provider with the record directly.
    EXPECT_EQ(direct, hex(event(endPath, [&](EventBuffer& e) { return bound.write(e, 5); }).substr(4)));
    // A provider that needs arguments refuses the queued form and writes nothing.
    EventBuffer* e = pool_.getBuffer(40);
    e->putInt(40);
    // Called through the base class with no record, a provider that needs arguments answers false,
    // and the event length stays 4, the type alone.
    EXPECT_FALSE(static_cast<const EventProvider&>(endPath).write(*e, 5));
    EXPECT_EQ(4u, e->getEventLength());
    pool_.release(e);
}

TEST_F(EventProvidersTest, MissingOrNegativeSizesWriteNoBytes) {
    InsertCustomLinkEventProvider customLink(nullptr);
    StartPathEventProvider startPath(nullptr);
    StartRootPathEventProvider startRootPath(nullptr);
    const std::string link = "00 00 00 07 00 00 00 01 FF FF FF FF | 05 | 00 00 00 00 00 00 00 10 | 00 00 00 03 |";
    // Null data with size 4 and a negative size -2 each write size 0 and no bytes.
    EXPECT_EQ(normal(link + "00 00 00 00"), payload(customLink, {{7, 1, -1, 5, 0x10}, 3, 4, nullptr}));
    EXPECT_EQ(normal(link + "00 00 00 00"), payload(customLink, {{7, 1, -1, 5, 0x10}, 3, -2, "ab"}));
    const std::string path = payload(startPath, {7, 0, 0, 0, 0, 0, 0, 0, nullptr, 5, text(nullptr, 0, 1209), 0x10});
    // The last four bytes, 11 characters, are the custom tag size: 0 even though 5 was passed with
    // null data.
    EXPECT_EQ("00 00 00 00", path.substr(path.size() - 11));
    // A raw custom tag of negative length is no tag; one of CCSID 0 goes out as raw bytes.
    const std::string noTag = payload(startRootPath, {7, text("", 0, 1209), 0, 0, text("", 0, 1209), 0x10,
                                                      {-1, 0, 0, 0}, text("xy", -3, 0)});
    EXPECT_EQ("FF FF FF FF 00", noTag.substr(noTag.size() - 14));
    const std::string raw = payload(startRootPath, {7, text("", 0, 1209), 0, 0, text("", 0, 1209), 0x10,
                                                    {-1, 0, 0, 0}, text("xy", 2, 0)});
    // 02, then length 2 and "xy" as 78 79.
    EXPECT_EQ("FF FF FF FF 02 00 00 00 02 78 79", raw.substr(raw.size() - 32));
    // A negative frame count writes no frame and counts 0.
    ExceptionEventProvider exception;
    const std::string noFrames = payload(exception, {1, 2, text(nullptr, 0, 1209), text(nullptr, 0, 1209), -4, {}, 3, 4, 0});
    // The last twelve bytes: frame count 0, then 3 and 4.
    EXPECT_EQ(normal("00 00 00 00 | 00 00 00 03 00 00 00 04"), noFrames.substr(noFrames.size() - 35));
}

TEST_F(EventProvidersTest, WriterFailuresReachTheCallerWithWhatWasWritten) {
    // The sender catches these and discards the event.
    EventPool small(96, 1);
    MethodEntryEventProvider entry(nullptr);
    ArgumentValueList values;
    const std::string longText(200, 't');
    // One 200-byte text cannot fit in this pool's 96-byte buffer, so the write throws.
    values.add(ArgumentValue::ofText(longText.c_str(), 200, 1209));
    EventBuffer* e = small.getBuffer(1);
    EXPECT_THROW(entry.write(*e, 1, {1, 2, 3, 4, &values, 1, 0, 0, nullptr}),
                 agent::communication::Buffer::BufferOverflowException);
    // The bytes written before the throw stay; the event has filled its 96 bytes.
    EXPECT_EQ(96u, e->getEventLength());

    DBStatementAggregateEventProvider aggregate;
    // A lone 0x80 byte is not valid UTF-8, so writing the statement throws the buffer's UTF format
    // error.
    const util::String bad("\x80");
    EventBuffer* f = pool_.getBuffer(82);
    EXPECT_THROW(aggregate.write(*f, 1, {1, 2, &bad, 3, 0, nullptr, 0, nullptr, 0}),
                 agent::communication::Buffer::UTFDataFormatException);
}

TEST(EventProviderThreadsTest, ConcurrentEventsThroughOneProviderKeepTheirOwnSubAgentIds) {
    // The registration rule reads the call's sub-agent id: a thread registering -1 and one
    // registering 5 through the same provider each get their own payload every time.
    RegisterSubAgentEventProvider provider;
    util::Properties properties(nullptr);
    properties.setProperty("agent.name", "n");
    // Each thread has its own pool and buffer, reset each round, and shares only the provider and
    // properties; bytes[3] is the low byte of the pair count, 1 for sub-agent -1, which gets the
    // type pair alone, and 2 for sub-agent 5, the type pair plus agent.name.
    auto run = [&](apr_int32_t subAgentId, size_t expectedCount, int* mismatches) {
        EventPool pool(96, 1);
        EventBuffer* e = pool.getBuffer(87);
        for (int i = 0; i < 2000; ++i) {
            e->reset();
            provider.write(*e, subAgentId, {&properties, 1209});
            const std::string bytes = EventPool::bytes(e);
            if (static_cast<unsigned char>(bytes[3]) != expectedCount) {
                ++*mismatches;
            }
        }
    };
    int masterMismatches = 0;
    int subMismatches = 0;
    std::thread master(run, -1, 1u, &masterMismatches);
    std::thread sub(run, 5, 2u, &subMismatches);
    master.join();
    sub.join();
    EXPECT_EQ(0, masterMismatches);
    EXPECT_EQ(0, subMismatches);
}

// Properties that already hold agent.type are written as they are; otherwise the pair agent.type =
// sub is written alone when there are no properties, the table is empty, or the sub-agent is -1.
TEST(RegisterSubAgentEventProviderTest, TheSubAgentTypeIsAddedOnlyWhenThePropertiesLackOne) {
    EventPool pool(96, 16);
    RegisterSubAgentEventProvider provider;
    util::Properties typed(nullptr);
    typed.setLock(new util::Mutex(typed.getPool()));
    typed.setProperty("agent.type", "master");
    typed.setProperty("agent.name", "n");
    util::Properties empty(nullptr);
    const std::string subPair = "04 B9 00 00 00 0A 61 67 65 6E 74 2E 74 79 70 65 04 B9 00 00 00 03 73 75 62";

    auto write = [&](const util::Properties* properties, apr_int32_t subAgentId, apr_int16_t ccsid) {
        EventBuffer* e = pool.getBuffer(87);
        provider.write(*e, subAgentId, {properties, ccsid});
        const std::string bytes = EventPool::bytes(e);
        pool.release(e);
        return hex(bytes);
    };
    // Already typed: exactly the properties, counted as they are.
    const std::string typedBytes = write(&typed, 5, 1209);
    // Count 2 for the two properties; no "sub" text appears, and the value "master" does.
    EXPECT_EQ("00 00 00 02", typedBytes.substr(0, 11));
    EXPECT_EQ(std::string::npos, typedBytes.find(normal("73 75 62")));
    EXPECT_NE(std::string::npos, typedBytes.find(normal("04 B9 00 00 00 06 6D 61 73 74 65 72")));
    // No properties, sub-agent -1 or an empty table: the pair alone, with the caller's CCSID.
    EXPECT_EQ(normal("00 00 00 01" + subPair), write(nullptr, 5, 1209));
    EXPECT_EQ(normal("00 00 00 01" + subPair), write(&typed, -1, 1209));
    EXPECT_EQ(normal("00 00 00 01" + subPair), write(&empty, 5, 1209));
    // With CCSID 367 both texts of the pair carry 01 6F instead of 04 B9.
    EXPECT_EQ(normal("00 00 00 01 01 6F 00 00 00 0A 61 67 65 6E 74 2E 74 79 70 65 01 6F 00 00 00 03 73 75 62"),
              write(nullptr, 5, 367));
}

// Providers that hold the agent: its clock for "now" and the ping, its log for event lines.
class AgentEventProvidersTest : public ::testing::Test {
protected:
    AgentEventProvidersTest() : agent_(0), pool_(96, 16) {}

    // Writes into a pooled buffer with no type int32 and no commit, so offsets count from the
    // payload's first byte.
    std::string written(const EventProvider& provider, const std::function<void(EventBuffer&)>& write) {
        EventBuffer* e = pool_.getBuffer(provider.getType());
        write(*e);
        const std::string bytes = EventPool::bytes(e);
        pool_.release(e);
        return bytes;
    }

    // Reads a big-endian int64 starting at the given offset.
    static apr_int64_t longAt(const std::string& bytes, size_t at) {
        apr_uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i) {
            v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
        }
        return static_cast<apr_int64_t>(v);
    }

    bxtest::TestAgent agent_;
    EventPool pool_;
};

TEST_F(AgentEventProvidersTest, ATickCountOfZeroMeansNow) {
    InsertLinkEventProvider link(&agent_);
    StartRootPathEventProvider root(&agent_);
    StartPathEventProvider path(&agent_);
    util::TimeProvider* clock = agent_.getTimeProvider();

    const apr_int64_t before = clock->getTickCount();
    const std::string linkBytes = written(link, [&](EventBuffer& e) { link.write(e, 1, {1, 0, 0, 0, 0}); });
    const std::string rootBytes = written(root, [&](EventBuffer& e) {
        root.write(e, 1, {1, text("", 0, 1209), 0, 0, text("", 0, 1209), 0, {-1, 0, 0, 0}, text("", 0, 0)});
    });
    const std::string pathBytes = written(path, [&](EventBuffer& e) {
        path.write(e, 1, {1, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, text("", 0, 1209), 0});
    });
    const apr_int64_t after = clock->getTickCount();
    // The tick count's offsets: after the link's tag id, two hop counts and one-byte sensor id,
    // 4+4+4+1 = 13; after the root's byte, two int32 and two empty texts, 1+8+6+6 = 21; after the
    // path's ids, flag, int32 and empty text, 8+8+8+1+4+6 = 35.
    for (apr_int64_t stamp : {longAt(linkBytes, 13), longAt(rootBytes, 21), longAt(pathBytes, 35)}) {
        EXPECT_LE(before, stamp);
        EXPECT_GE(after, stamp);
    }
    // A given tick count is kept.
    EXPECT_EQ(77, longAt(written(link, [&](EventBuffer& e) { link.write(e, 1, {1, 0, 0, 0, 77}); }), 13));
}

TEST_F(AgentEventProvidersTest, ThePingStampsNowLessItsOffsetAndQueuesItselfOnceWhenItCannotBeAdded) {
    FakePingSource source;
    PingEventProvider ping(&agent_, &source);
    util::TimeProvider* clock = agent_.getTimeProvider();
    ping.setTimeOffset(3);
    // The offset given is scaled by the clock's frequency, so 3 becomes 3 * frequency ticks.
    EXPECT_EQ(3 * clock->getFrequency(), ping.getTimeOffset());
    const apr_int64_t before = clock->getTickCount();
    // The payload begins with the int64 stamp, now less the offset, so it falls between the
    // readings around the write, each shifted back by the offset.
    const apr_int64_t stamp = longAt(written(ping, [&](EventBuffer& e) { ping.write(e, -1); }), 0);
    const apr_int64_t after = clock->getTickCount();
    EXPECT_LE(before - ping.getTimeOffset(), stamp);
    EXPECT_GE(after - ping.getTimeOffset(), stamp);
    ping.setTimeOffset(-1);
    // A negative offset is stored as 0.
    EXPECT_EQ(0, ping.getTimeOffset());

    // The timer's run adds a ping for sub-agent -1.
    ping.run(nullptr, nullptr);
    ASSERT_EQ(1u, source.added.size());
    EXPECT_EQ(&ping, source.added[0].first);
    EXPECT_EQ(-1, source.added[0].second);
    EXPECT_TRUE(source.queued.empty());

    // Failing, it queues itself once; further failures add nothing while it waits.
    source.addSucceeds = false;
    ping.run();
    ping.run();
    ASSERT_EQ(1u, source.queued.size());
    EXPECT_EQ(&ping, source.queued[0].first);
    EXPECT_EQ(-1, source.queued[0].second);
    EXPECT_TRUE(ping.isPending());
    // Writing the queued ping clears the mark; the next failure queues again.
    written(ping, [&](EventBuffer& e) { ping.write(e, -1); });
    EXPECT_FALSE(ping.isPending());
    ping.run();
    EXPECT_EQ(2u, source.queued.size());
}

TEST_F(AgentEventProvidersTest, EventLinesAreLoggedOnlyWithEventLogging) {
    MethodEntryEventProvider entry(&agent_);
    MethodExceptionEventProvider exception(&agent_);
    StartRootPathEventProvider root(&agent_);
    StartLinkedRootPathEventProvider linked(&agent_);
    EndPathEventProvider end(&agent_);
    InsertAsyncLinkEventProvider async(&agent_);
    InsertCustomLinkEventProvider custom(&agent_);
    auto writeAll = [&]() {
        written(entry, [&](EventBuffer& e) { entry.write(e, 0x1a, {1, 2, 3, 4, nullptr, 0x5, 6, 7, nullptr}); });
        written(exception, [&](EventBuffer& e) { exception.write(e, 0x1a, {2, 3, 4, nullptr, 7, nullptr}); });
        written(root, [&](EventBuffer& e) {
            root.write(e, 0x1a, {6, text("info", 4, 1209), 0, 0, text("", 0, 1209), 9, {1, 2, 3, 4}, text("", 0, 0)});
        });
        written(linked, [&](EventBuffer& e) {
            linked.write(e, 0x1a, {6, 0x10, 8, 1, 0x20, 5, 0, 0, "\x0a\xff", 2, text("", 0, 1209), 9});
        });
        written(end, [&](EventBuffer& e) { end.write(e, 0x1a, {6, 2, 0x10}); });
        written(async, [&](EventBuffer& e) { async.write(e, 0x1a, {6, 1, 2, 3, 9}); });
        written(custom, [&](EventBuffer& e) { custom.write(e, 0x1a, {{6, 1, -1, 3, 9}, 4, 1, "\x01"}); });
    };
    writeAll();
    // Without the debug flag no event line is logged.
    EXPECT_FALSE(agent_.logged().contains("add "));

    // With debugEventsNative set, each write logs an "add ..." line with its fields; ids and flags
    // print as eight hex digits, so 0x1a shows as 0x0000001a, and a custom tag's bytes as one hex
    // run, 0x0aff.
    agent_.configuration().getDebugFlags().debugEventsNative = true;
    writeAll();
    EXPECT_TRUE(agent_.logged().contains(
        "add MethodEntry event: subAgentId = 0x0000001a, serialNo = 2, tagId =6, tagHopCount = 7, tickCount = 3, "
        "cpuTime = 4, argumentsBitSet = 0x00000005"));
    EXPECT_TRUE(agent_.logged().contains(
        "add MethodException event: subAgentId = 0x0000001a, serialNo = 2, tagHopCount = 7, tickCount = 3, cpuTime = 4"));
    EXPECT_TRUE(agent_.logged().contains(
        "add StartRootPath event: subAgentId = 0x0000001a, tagId = 6, tagInfo = \"info\", tickCount = 9, cross=[1 2 3 4]"));
    EXPECT_TRUE(agent_.logged().contains(
        "add StartLinkedRootPath event: subAgentId = 0x0000001a, tagId = 6, prevAgentId = 0x00000010, prevTagId = 8, "
        "prevTagHopCount = 1, rootAgentId = 0x00000020, rootTagId = 5, tickCount = 9, customTag=0x0aff, tagSize=2"));
    // The EndPath line is logged at debug level.
    EXPECT_EQ("debug", agent_.logged().levelOf(
                           "add EndPath event: subAgentId = 0x0000001a, tagId = 6, skipped events = 2, flags = 0x00000010"));
    EXPECT_TRUE(agent_.logged().contains(
        "add InsertLink event: subAgentId = 0x0000001a, tagId = 6, entryTagHopCount = 1, exitTagHopCount = 2, "
        "taggingSensorId = 3, tickCount = 9"));
    EXPECT_TRUE(agent_.logged().contains(
        "add InsertCustomLink event: subAgentId = 0x0000001a, tagId = 6, entryTagHopCount = 1, exitTagHopCount = -1, "
        "taggingSensorId = 3, tickCount = 9, linkType = 4, customTag=0x01, tagSize=1"));
}

}  // namespace
