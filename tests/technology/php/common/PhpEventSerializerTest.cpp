// The trace records of report 4: every record code byte for byte against an encoder written from
// the layouts, each read back by the master-agent stand-in's own decoder; every attachment type
// inside a record; the overflow retried in a fresh report; a record too large for any report
// dropped with its exit; and any failure while a record is written cut back to the record's
// start, so no datagram carries part of a record.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/CapturedArgument.h"
#include "agent/ClientWebRequestAttachment.h"
#include "agent/ConnectionPoolAttachment.h"
#include "agent/MemUsageAttachment.h"
#include "agent/SQLNodeAttachment.h"
#include "agent/TestNodeAttachment.h"
#include "agent/WebRequestEntryAttachment.h"
#include "agent/WebRequestExitAttachment.h"
#include "agent/WebServiceAttachment.h"
#include "agent/communication/ByteBuffer.h"
#include "masteragent/PhpRecordDecoder.h"
#include "masteragent/PhpRecordMatchers.h"
#include "masteragent/ReportDecoder.h"
#include "support/LogCapture.h"
#include "support/RecordingVisitor.h"
#include "support/WireBytes.h"
#include "technology/php/common/PhpEventSerializer.h"
#include "technology/ws/ReportFactory.h"
#include "technology/ws/ReportPoolImpl.h"
#include "util/AprPool.h"

namespace {

using agent::CapturedArgument;
using agent::communication::TaggedString;
using bxtest::Bytes;
using bxtest::Wire;
using masteragent::PhpRecord;
using masteragent::PhpRecordDecoder;
using testing::ElementsAre;

// Every byte of each of these constants differs from its neighbours, so a swapped byte order or a
// field written at the wrong width changes the hex that the layout cases compare.
const int64_t SLAVE = 0x0102030405060708LL;
const int32_t TAG = 0x11223344;
const int64_t TICK = 0x0A0B0C0D0E0F1011LL;

// Each expected record starts with its code as an i32 and then the slave agent id as an i64. The
// pool is built with SLAVE, and the read-back test checks that every decoded record carries SLAVE.
Wire rec(int32_t code) { return Wire().i32(code).i64(SLAVE); }
// A null text field goes out as ccsid 1209 and length -1 with no bytes after it. The decoder reads
// this back as IsNullText, unlike an empty text, which has length 0.
Wire& nullText(Wire& w) { return w.i16(1209).i32(-1); }

// The data pointer is borrowed, not copied, so the bytes must outlive the struct. The length is
// taken as given rather than measured to a zero byte, which is how the ConnectionPool and
// CompilationTime cases send bytes with zeros inside.
TaggedString tagged(const char* data, int32_t length, uint16_t ccsid = 1209) {
    TaggedString t;
    t.data = data;
    t.length = length;
    t.ccsid = ccsid;
    return t;
}

// memcpy copies the double's bit pattern into an integer without the aliasing a pointer cast would
// break. A double value is expected on the wire as these bits written as an i64, as the
// MethodEnter case shows for 1.5.
uint64_t bitsOf(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// An attachment whose block fails half-way with an exception that is not a buffer one.
class FailingAttachment : public agent::Attachment {
public:
    // It reports the memory usage type, the same as MemUsageAttachment, so only the throw inside
    // write sets this attachment apart.
    int getType() const override { return MEMORY_USAGE; }
    void write(agent::communication::AbstractByteBuffer& buffer) const override {
        // Four bytes are put before the throw, so the buffer holds part of a block when the
        // exception escapes. The failure test checks that none of these bytes reaches a datagram.
        buffer.putInt(0x7EADBEEF);
        throw std::runtime_error("attachment broke");
    }
    // Both write overloads put and then throw, so the failure happens whichever buffer type the
    // serializer writes the block into.
    void write(agent::communication::WriteBuffer& buffer) const override {
        buffer.putInt(0x7EADBEEF);
        throw std::runtime_error("attachment broke");
    }
    void reset() override {}
};

// An attachment list that deletes what it holds, as the record's owner does.
struct Attachments : util::ArrayList<agent::Attachment*> {
    // Each test declares the list outside the block that holds the serializer. The held
    // attachments are therefore deleted only after the serializer's destructor has sent its
    // report.
    ~Attachments() override {
        for (agent::Attachment* a : *this) {
            delete a;
        }
    }
};

// Each test gets a fresh pool whose factory sends through sink, and the fixture keeps the raw sink
// pointer so tests can read the datagrams it captured.
class PhpEventSerializerTest : public ::testing::Test {
protected:
    util::AprPool apr{nullptr, util::String()};
    // It is declared before pool so that it already exists when pool's initializer hands it to the
    // ReportFactory.
    bxtest::CapturingSink* sink = new bxtest::CapturingSink;
    technology::ws::ReportPoolImpl pool{new technology::ws::ReportFactory(nullptr, sink), SLAVE, apr.getPool()};
    // It captures log lines at WARNING level. Tests count matching messages with log.count, and
    // log.get() is the logger each serializer is built with.
    bxtest::LogCapture log{util::Log::WARNING};

    // A serializer sends what it holds when it is destroyed. Tests therefore end its scope, or
    // reset it, before reading sink->datagrams.
    std::unique_ptr<PhpEventSerializer> serializer() {
        return std::unique_ptr<PhpEventSerializer>(new PhpEventSerializer(log.get(), &pool));
    }

    // Datagram i as a report 4, its body and its records; fails the test when any is malformed.
    std::string body(size_t i) {
        // A missing datagram records a failure but returns an empty body, so the caller goes on
        // without indexing past the end of the vector.
        EXPECT_LT(i, sink->datagrams.size());
        if (i >= sink->datagrams.size()) {
            return std::string();
        }
        masteragent::DecodedReport report;
        std::string error;
        EXPECT_TRUE(masteragent::ReportDecoder::decode(sink->datagrams[i], report, error)) << error;
        EXPECT_EQ(4, report.id);
        // The records travel as the text of the report's first field. A report with no fields
        // yields an empty body, which the record decoder then reads as no records.
        return report.fields.empty() ? std::string() : report.fields[0].text;
    }
    // The body is read by a decoder separate from the serializer. A layout that the encoder and
    // the decoder disagree on therefore fails here, even when the raw bytes compare equal.
    std::vector<PhpRecord> records(size_t i) {
        std::vector<PhpRecord> out;
        std::string error;
        EXPECT_TRUE(PhpRecordDecoder::decode(body(i), out, error)) << error;
        return out;
    }
};

// ---- every record code ----

struct LayoutCase {
    // name labels the case in SCOPED_TRACE, write drives one serializer call, expected is the
    // whole report body that must follow, and check inspects the single decoded record.
    const char* name;
    std::function<void(PhpEventSerializer&)> write;
    Bytes expected;
    std::function<void(const PhpRecord&)> check;
};

// This builds, for each record code, the exact body that must follow the path start, together with
// the checks on its decoded form. EveryRecordCodeByteForByteAndReadBack runs each case on its own
// serializer.
std::vector<LayoutCase> layoutCases() {
    // The array is static so that the pointer captured by the lambda stays valid after this
    // function returns. It holds a, a zero byte and b, so with length 3 the text sent is only a.
    static const char zeroInside[] = "a\0b";
    std::vector<LayoutCase> cases;

    // Method entry with captured values of every type; the text of a value stops at its zero
    // byte and at its length.
    {
        Wire w = rec(1);
        w.utf8("/www/a.php").utf8("Shop::pay").utf8("PHP").i32(12).i32(77).i32(TAG).i32(0);
        // The value count 5 is followed by one type byte per value: 1 with a single byte for the
        // bool, 4 and 7 with eight bytes each, and 17 with a text.
        w.i32(5).u8(1).u8(1).u8(4).i64(static_cast<int64_t>(bitsOf(1.5))).u8(7).i64(-2).u8(17).utf8("a").u8(17).utf8(
            "xy");
        // The tick and CPU time are followed by event count 1. The path start record written
        // before the case has no count field in its layout.
        w.i64(TICK).i64(55).i32(1).utf8("rule");
        cases.push_back({"MethodEnter",
                         [](PhpEventSerializer& s) {
                             util::ArrayList<CapturedArgument> args;
                             args.add(CapturedArgument::ofBool(true));
                             args.add(CapturedArgument::ofDouble(1.5));
                             args.add(CapturedArgument::ofLong(-2));
                             args.add(CapturedArgument::ofText(zeroInside, 3));
                             args.add(CapturedArgument::ofText("xyz", 2));
                             // methodEnter answers the entry id it wrote, here 77, and that id is
                             // what a caller passes to methodExit.
                             EXPECT_EQ(77, s.methodEnter("PHP", "/www/a.php", "Shop", "pay", 12, 77, nullptr, &args,
                                                         TICK, 55, "rule"));
                         },
                         w,
                         [](const PhpRecord& r) {
                             EXPECT_THAT(r, masteragent::MethodEnterOf("Shop::pay"));
                             EXPECT_THAT(r.file, masteragent::TextIs("/www/a.php"));
                             EXPECT_THAT(r.apiName, masteragent::TextIs("PHP"));
                             EXPECT_EQ(12, r.line);
                             EXPECT_EQ(77, r.entryId);
                             EXPECT_EQ(TAG, r.tagId);
                             ASSERT_EQ(5u, r.values.size());
                             EXPECT_TRUE(r.values[0].boolValue);
                             EXPECT_DOUBLE_EQ(1.5, r.values[1].doubleValue);
                             EXPECT_EQ(-2, r.values[2].longValue);
                             EXPECT_THAT(r.values[3].text, masteragent::TextIs("a"));
                             EXPECT_THAT(r.values[4].text, masteragent::TextIs("xy"));
                             EXPECT_EQ(TICK, r.tick);
                             EXPECT_EQ(55, r.cpuTime);
                             EXPECT_EQ(1, r.eventCount);
                             EXPECT_THAT(r.ruleLabel, masteragent::TextIs("rule"));
                         }});
    }
    // Without a class the name is the function alone; no label is the null string.
    {
        Wire w = rec(1);
        // Line -2 goes through unchanged. A null argument list is written as a value count of 0,
        // the second of the two zero ints before the tick.
        w.utf8("<internal>").utf8("strlen").utf8("PHP internal").i32(-2).i32(3).i32(TAG).i32(0).i32(0);
        w.i64(1).i64(0).i32(1);
        nullText(w);
        cases.push_back({"MethodEnterWithoutClass",
                         [](PhpEventSerializer& s) {
                             s.methodEnter("PHP internal", "<internal>", "", "strlen", -2, 3, nullptr, nullptr, 1, 0,
                                           nullptr);
                         },
                         w, [](const PhpRecord& r) {
                             EXPECT_THAT(r.methodName, masteragent::TextIs("strlen"));
                             EXPECT_THAT(r.ruleLabel, masteragent::IsNullText());
                         }});
    }
    // A class with a null function keeps the separator.
    {
        Wire w = rec(1);
        // The null file and the null API name each go out as the null text, while the joined name
        // is still a real text.
        nullText(w);
        w.utf8("Cls::");
        nullText(w);
        w.i32(0).i32(4).i32(TAG).i32(0).i32(0).i64(1).i64(0).i32(1);
        nullText(w);
        cases.push_back({"MethodEnterClassOnly",
                         [](PhpEventSerializer& s) {
                             s.methodEnter(nullptr, nullptr, "Cls", nullptr, 0, 4, nullptr, nullptr, 1, 0, nullptr);
                         },
                         w, [](const PhpRecord& r) { EXPECT_THAT(r.methodName, masteragent::TextIs("Cls::")); }});
    }
    {
        Wire w = rec(4);
        // Record 4 names the method by numeric id instead of by file and name texts.
        // REQUEST_METHOD_ID goes out as 2, and the answer is again the entry id, 78.
        w.i32(2).i32(78).i32(TAG).i32(0).i32(1).u8(7).i64(9).i64(TICK).i64(8).i32(1);
        cases.push_back({"MethodEntryById",
                         [](PhpEventSerializer& s) {
                             util::ArrayList<CapturedArgument> args;
                             args.add(CapturedArgument::ofLong(9));
                             EXPECT_EQ(78, s.methodEntryById(PhpEventSerializer::REQUEST_METHOD_ID, 78, nullptr, &args,
                                                             TICK, 8));
                         },
                         w, [](const PhpRecord& r) {
                             EXPECT_EQ(2, r.methodId);
                             EXPECT_EQ(78, r.entryId);
                             EXPECT_EQ(9, r.values.at(0).longValue);
                         }});
    }
    {
        Wire w = rec(2);
        // An exit carries at most one value, with no count before it: a type byte and then its
        // payload.
        w.i32(77).i32(TAG).i32(0).u8(17).utf8("ok").i64(TICK).i64(3).i32(1);
        cases.push_back({"MethodExit",
                         [](PhpEventSerializer& s) {
                             // Length -1 takes the text up to its zero byte, giving the two bytes
                             // of ok.
                             const CapturedArgument value = CapturedArgument::ofText("ok", -1);
                             s.methodExit(77, nullptr, &value, TICK, 3);
                         },
                         w, [](const PhpRecord& r) {
                             EXPECT_THAT(r, masteragent::MethodExitOf(77));
                             EXPECT_THAT(r.returnValue.text, masteragent::TextIs("ok"));
                             EXPECT_EQ(3, r.cpuTime);
                         }});
    }
    {
        Wire w = rec(2);
        // A null return value is the single type byte 0 with no payload, and the decoder reports
        // it as type 0.
        w.i32(77).i32(TAG).i32(0).u8(0).i64(TICK).i64(0).i32(1);
        cases.push_back({"MethodExitWithoutValue",
                         [](PhpEventSerializer& s) { s.methodExit(77, nullptr, nullptr, TICK, 0); }, w,
                         [](const PhpRecord& r) { EXPECT_EQ(0, r.returnValue.type); }});
    }
    {
        Wire w = rec(3);
        // The exception record carries two ticks. Passing TICK for both lets the check compare
        // them after decoding.
        w.i32(77).i32(TAG).i32(0).utf8("boom").i64(TICK).i64(TICK).i32(1);
        cases.push_back({"MethodException",
                         [](PhpEventSerializer& s) { s.methodException(77, nullptr, "boom", TICK, TICK); }, w,
                         [](const PhpRecord& r) {
                             EXPECT_THAT(r.text, masteragent::TextIs("boom"));
                             EXPECT_EQ(r.tick, r.tick2);
                         }});
    }
    {
        Wire w = rec(20);
        // The logger kind 8 precedes the tag id and the level 3 follows it, so swapping the two
        // int arguments would change the bytes.
        w.i32(8).i32(TAG).i32(3).utf8("disk full").utf8("app").i64(0).i32(1);
        cases.push_back({"Log", [](PhpEventSerializer& s) { s.log(8, 3, "disk full", "app", 0); }, w,
                         [](const PhpRecord& r) {
                             EXPECT_EQ(8, r.loggerKind);
                             EXPECT_EQ(3, r.level);
                             EXPECT_THAT(r.loggerName, masteragent::TextIs("app"));
                         }});
    }
    {
        Wire w = rec(27);
        // The frames follow their count, each as class, file, function and line, read from the
        // four parallel arrays at the same index.
        w.i32(3).i32(TAG).utf8("bad").utf8("LogicException").i32(2);
        w.utf8("A").utf8("/a.php").utf8("f").i32(10);
        w.utf8("B").utf8("/b.php").utf8("g").i32(20);
        w.i64(TICK).i32(1);
        cases.push_back({"Exception",
                         [](PhpEventSerializer& s) {
                             const TaggedString classes[] = {tagged("A", 1), tagged("B", 1)};
                             // Frame texts stop at the first zero byte or at the stored length,
                             // whichever comes first. The second file goes out as /b.php and the
                             // second function as g.
                             const TaggedString files[] = {tagged("/a.php", 6), tagged("/b.php\0x", 8)};
                             const TaggedString functions[] = {tagged("f", 1), tagged("gh", 1)};
                             const apr_int32_t lines[] = {10, 20};
                             s.exception(3, "bad", "LogicException", 2, classes, files, functions, lines, TICK);
                         },
                         w, [](const PhpRecord& r) {
                             ASSERT_EQ(2u, r.frames.size());
                             EXPECT_THAT(r.frames[1].file, masteragent::TextIs("/b.php"));
                             EXPECT_THAT(r.frames[1].function, masteragent::TextIs("g"));
                             EXPECT_EQ(20, r.frames[1].line);
                         }});
    }
    {
        Wire w = rec(28);
        // With null class texts and a null function the record still holds one frame. The error
        // type 8 comes last, after the event count.
        w.i32(3).i32(TAG).utf8("Undefined index");
        nullText(w);
        w.i32(1);
        nullText(w);
        w.utf8("/a.php");
        nullText(w);
        w.i32(7).i64(TICK).i32(1).i32(8);
        cases.push_back({"ExceptionWithErrorType",
                         [](PhpEventSerializer& s) {
                             s.exceptionWithErrorType(3, 8, "Undefined index", nullptr, nullptr, "/a.php", nullptr, 7,
                                                      TICK);
                         },
                         w, [](const PhpRecord& r) {
                             EXPECT_EQ(8, r.errorType);
                             EXPECT_EQ(7, r.frames.at(0).line);
                         }});
    }
    // The two link records share one layout (tag, origin byte, tick, count) and differ only in
    // their code and in the method called.
    for (int code : {36, 37}) {
        Wire w = rec(code);
        w.i32(TAG).u8(0x50).i64(TICK).i32(1);
        cases.push_back({code == 36 ? "InsertLink" : "InsertAsyncLink",
                         [code](PhpEventSerializer& s) {
                             if (code == 36) {
                                 s.insertLink(PhpEventSerializer::PHP_ORIGIN, TICK);
                             } else {
                                 s.insertAsyncLink(PhpEventSerializer::PHP_ORIGIN, TICK);
                             }
                         },
                         w, [](const PhpRecord& r) { EXPECT_EQ(0x50, r.origin); }});
    }
    {
        // The new tag id 500 comes first. A foreign server id of -1 ends the record, so the three
        // caller ints 1, 2 and 3 passed to startRootPath are not written.
        Wire w = rec(38);
        w.i32(500).i32(0);
        nullText(w);
        nullText(w);
        w.u8(0x50).i64(TICK).i32(-1);
        cases.push_back({"StartRootPathWithoutCaller",
                         [](PhpEventSerializer& s) {
                             s.startRootPath(-1, 1, 2, 3, 500, 0, nullptr, nullptr, 0x50, TICK);
                             // Starting a root path makes its tag id the current one, the same id
                             // that later records write.
                             EXPECT_EQ(500, s.getTagId());
                         },
                         w, [](const PhpRecord& r) {
                             EXPECT_EQ(500, r.tagId);
                             EXPECT_FALSE(r.hasCaller);
                         }});
    }
    {
        Wire w = rec(38);
        w.i32(500).i32(0);
        nullText(w);
        nullText(w);
        // With a caller, its server id 7 is followed by the three caller ints, and the decoder
        // reads the second of them as the caller tag id.
        w.u8(0x50).i64(TICK).i32(7).i32(1).i32(2).i32(3);
        cases.push_back({"StartRootPathWithForeignCaller",
                         [](PhpEventSerializer& s) {
                             s.startRootPath(7, 1, 2, 3, 500, 0, nullptr, nullptr, 0x50, TICK);
                         },
                         w, [](const PhpRecord& r) {
                             EXPECT_EQ(7, r.foreignServerId);
                             EXPECT_EQ(2, r.callerTagId);
                         }});
    }
    for (int code : {39, 42}) {
        Wire w = rec(code);
        // startPath takes the new tag id as its first argument and startLinkedRootPath as its
        // last, but both write it first in the record.
        w.i32(501).i32(1).i32(2).i32(3).i32(4).i32(5).u8(0x50).i32(0);
        nullText(w);
        w.i64(TICK);
        cases.push_back({code == 39 ? "StartPath" : "StartLinkedRootPath",
                         [code](PhpEventSerializer& s) {
                             if (code == 39) {
                                 s.startPath(501, 1, 2, 3, 4, 5, 0x50, 0, nullptr, TICK);
                             } else {
                                 s.startLinkedRootPath(1, 2, 3, 4, 5, 0x50, 0, nullptr, TICK, 501);
                             }
                             EXPECT_EQ(501, s.getTagId());
                         },
                         w, [](const PhpRecord& r) {
                             EXPECT_EQ(4, r.rootAgentId);
                             EXPECT_EQ(5, r.rootTagId);
                         }});
    }
    {
        Wire w = rec(40);
        // The end of a path carries only the current tag id, with no tick and no event count.
        w.i32(TAG);
        cases.push_back({"EndPath", [](PhpEventSerializer& s) { s.endPath(); }, w,
                         [](const PhpRecord& r) { EXPECT_EQ(TAG, r.tagId); }});
    }
    // The tagged-string fields go out with their stored length, zero bytes included.
    {
        Wire w = rec(68);
        // The argument order is not the wire order: the URL is written before the user name, and
        // empty texts fill two slots that the call does not supply.
        w.i32(900).i32(0).i32(6).i32(0);
        w.utf8("db.local").utf8(std::string("sh\0p", 4)).utf8("mysql").utf8("").utf8("mysql://db.local").utf8("app");
        w.i32(18).utf8("");
        cases.push_back({"ConnectionPool",
                         [](PhpEventSerializer& s) {
                             s.connectionPool(900, 6, tagged("db.local", 8), tagged("sh\0p", 4), tagged("mysql", 5),
                                              tagged("app", 3), tagged("mysql://db.local", 16));
                             // The tag id 900 belongs to this record only, so getTagId still
                             // answers the TAG set by the path start.
                             EXPECT_EQ(TAG, s.getTagId());
                         },
                         w, [](const PhpRecord& r) {
                             EXPECT_EQ(900, r.tagId);
                             EXPECT_EQ(6, r.poolId);
                             EXPECT_EQ(std::string("sh\0p", 4), r.databaseName.bytes);
                             EXPECT_THAT(r.userName, masteragent::TextIs("app"));
                             EXPECT_THAT(r.url, masteragent::TextIs("mysql://db.local"));
                         }});
    }
    {
        Wire w = rec(83);
        w.i32(502).i64(10).i64(20).i64(-1).utf8(std::string("/x\0.php", 7));
        cases.push_back({"CompilationTime",
                         [](PhpEventSerializer& s) {
                             s.compilationTime(502, 10, 20, -1, tagged("/x\0.php", 7));
                             // Unlike connectionPool, compilationTime makes its tag id 502 the
                             // current one. Its negative CPU time passes through unchanged, and
                             // the file name keeps all seven bytes.
                             EXPECT_EQ(502, s.getTagId());
                         },
                         w, [](const PhpRecord& r) {
                             EXPECT_EQ(10, r.startTick);
                             EXPECT_EQ(-1, r.cpuTime);
                             EXPECT_EQ(7u, r.fileName.bytes.size());
                         }});
    }
    return cases;
}

TEST_F(PhpEventSerializerTest, EveryRecordCodeByteForByteAndReadBack) {
    for (const LayoutCase& c : layoutCases()) {
        SCOPED_TRACE(c.name);
        // All cases share the fixture's sink, so each case starts from an empty datagram list.
        sink->datagrams.clear();
        {
            std::unique_ptr<PhpEventSerializer> s = serializer();
            // The path start makes TAG the current tag id and goes out on its own.
            s->startPath(TAG, 0, 0, 0, 0, 0, 0x50, 0, nullptr, 0);
            // Sending now puts the path start alone in datagram 0, so the record under test is the
            // only one in datagram 1.
            s->flush(true);
            c.write(*s);
        }
        // Datagram 1 is sent when the serializer is destroyed at the end of the inner block.
        ASSERT_EQ(2u, sink->datagrams.size());
        const std::string bodyBytes = body(1);
        // Comparing hex strings makes a mismatch print both bodies as readable bytes.
        EXPECT_EQ(bxtest::hex(c.expected), bxtest::hex(Bytes(bodyBytes.begin(), bodyBytes.end())));
        const std::vector<PhpRecord> decoded = records(1);
        ASSERT_EQ(1u, decoded.size());
        EXPECT_EQ(SLAVE, decoded[0].slaveAgentId);
        c.check(decoded[0]);
    }
}

TEST_F(PhpEventSerializerTest, AutosensorSnapshotGoesOutAloneWithTheBytesUpToThePosition) {
    // The buffer has capacity 64 but only five bytes are put. The record carries the bytes up to
    // the position, and writeAutosensorSnapshot sends them at once in a datagram of their own.
    agent::communication::ByteBuffer snapshot(64);
    snapshot.putInt(0x01020304);
    snapshot.put(static_cast<apr_byte_t>(9));
    writeAutosensorSnapshot(log.get(), &pool, 42, snapshot);
    ASSERT_EQ(1u, sink->datagrams.size());
    const std::string bodyBytes = body(0);
    EXPECT_EQ(bxtest::hex(Wire(rec(65)).i32(42).i32(0x01020304).u8(9)),
              bxtest::hex(Bytes(bodyBytes.begin(), bodyBytes.end())));
    const std::vector<PhpRecord> decoded = records(0);
    ASSERT_EQ(1u, decoded.size());
    EXPECT_EQ(42, decoded[0].revision);
    EXPECT_EQ(5u, decoded[0].snapshot.size());
}

// Every attachment class, framed with its type and the back-patched block length, comes back
// as its typed block.
TEST_F(PhpEventSerializerTest, EveryAttachmentTypeIsFramedAndReadBack) {
    Attachments list;
    auto* entry = new agent::WebRequestEntryAttachment(true);
    entry->setRequestUri(util::String("/shop"));
    entry->setQuery(util::String("id=1"));
    entry->setRequestMethod(util::String("GET"));
    entry->setServerName(util::String("example.test"));
    entry->addParameter("id", "1");
    entry->addHeader("user", "anna");
    list.add(entry);
    auto* exitBlock = new agent::WebRequestExitAttachment(true);
    exitBlock->addHeader("cart", "3");
    list.add(exitBlock);
    auto* service = new agent::WebServiceAttachment();
    service->setLocation(util::String("http://ws.test/"));
    service->setRequestSize(100);
    list.add(service);
    auto* sql = new agent::SQLNodeAttachment();
    sql->copyStatement("SELECT ?", 8);
    sql->addBindValue(util::String("42"));
    list.add(sql);
    auto* test = new agent::TestNodeAttachment();
    test->setClassName(util::String("CartTest"));
    list.add(test);
    auto* connection = new agent::ConnectionPoolAttachment();
    connection->setPoolId(5);
    connection->setName("pool", 4);
    list.add(connection);
    auto* client = new agent::ClientWebRequestAttachment(true);
    client->setUrl(util::String("http://api.test/x"));
    client->setStatusCode(404);
    list.add(client);
    auto* memory = new agent::MemUsageAttachment();
    memory->setMemoryAtStart(1000);
    memory->setPeakMemory(2000);
    list.add(memory);
    {
        std::unique_ptr<PhpEventSerializer> s = serializer();
        // A null value list still lets each attachment be framed into the entry record. The
        // serializer's destructor at the block's end sends the report that datagram 0 holds.
        s->methodEntryById(PhpEventSerializer::REQUEST_METHOD_ID, 1, &list, nullptr, 1, 0);
    }
    const std::vector<PhpRecord> decoded = records(0);
    ASSERT_EQ(1u, decoded.size());
    const std::vector<masteragent::DecodedAttachment>& a = decoded[0].attachments;
    // The blocks come back in the order they were added, one per attachment.
    ASSERT_EQ(8u, a.size());
    ASSERT_NE(nullptr, a[0].as<masteragent::WebRequestEntryBlock>());
    EXPECT_THAT(a[0].as<masteragent::WebRequestEntryBlock>()->uri, masteragent::TextIs("/shop"));
    EXPECT_THAT(a[0].as<masteragent::WebRequestEntryBlock>()->serverName, masteragent::TextIs("example.test"));
    ASSERT_EQ(1u, a[0].as<masteragent::WebRequestEntryBlock>()->headers.size());
    ASSERT_NE(nullptr, a[1].as<masteragent::WebRequestExitBlock>());
    EXPECT_THAT(a[1].as<masteragent::WebRequestExitBlock>()->headers.at(0).second, masteragent::TextIs("3"));
    ASSERT_NE(nullptr, a[2].as<masteragent::WebServiceBlock>());
    EXPECT_EQ(100, a[2].as<masteragent::WebServiceBlock>()->int1);
    ASSERT_NE(nullptr, a[3].as<masteragent::SqlNodeBlock>());
    EXPECT_THAT(a[3].as<masteragent::SqlNodeBlock>()->statement, masteragent::TextIs("SELECT ?"));
    EXPECT_THAT(a[3].as<masteragent::SqlNodeBlock>()->values.at(0), masteragent::TextIs("42"));
    ASSERT_NE(nullptr, a[4].as<masteragent::TestNodeBlock>());
    EXPECT_THAT(a[4].as<masteragent::TestNodeBlock>()->x2, masteragent::TextIs("CartTest"));
    ASSERT_NE(nullptr, a[5].as<masteragent::ConnectionPoolBlock>());
    // setPoolId(5) comes back from the decoded block as -5.
    EXPECT_EQ(-5, a[5].as<masteragent::ConnectionPoolBlock>()->poolId);
    EXPECT_THAT(a[5].as<masteragent::ConnectionPoolBlock>()->name, masteragent::TextIs("pool"));
    ASSERT_NE(nullptr, a[6].as<masteragent::ClientWebRequestBlock>());
    EXPECT_EQ(404, a[6].as<masteragent::ClientWebRequestBlock>()->status);
    ASSERT_NE(nullptr, a[7].as<masteragent::MemUsageBlock>());
    EXPECT_EQ(2000, a[7].as<masteragent::MemUsageBlock>()->peakMemory);
    // The frame of the last block: type, length 8, the two ints.
    EXPECT_EQ(8u, a[7].block.size());
}

// ---- reports ----

TEST_F(PhpEventSerializerTest, AnEmptyPathStillSendsItsReport) {
    // Destroying a serializer that wrote nothing still sends one report. Its 10 bytes hold no
    // records, and 10 is also the buffer position a send leaves behind.
    serializer().reset();
    ASSERT_EQ(1u, sink->datagrams.size());
    EXPECT_EQ(10u, sink->datagrams[0].size());
    EXPECT_TRUE(body(0).empty());
}

TEST_F(PhpEventSerializerTest, FlushWithoutNowSendsOnlyWhenLessThan1000BytesRemain) {
    std::unique_ptr<PhpEventSerializer> s = serializer();
    const std::string label(400, 'l');
    int written = 0;
    for (;;) {
        s->methodEnter("PHP", "/a.php", nullptr, "f", 1, ++written, nullptr, nullptr, 1, 0, label.c_str());
        // Remaining space is read before the flush, so the test knows whether this flush must
        // send. Every earlier flush must leave the sink empty.
        const bool nearlyFull = s->getBuffer()->remaining() < 1000;
        s->flush(false);
        if (nearlyFull) {
            break;
        }
        ASSERT_TRUE(sink->datagrams.empty()) << written;
    }
    ASSERT_EQ(1u, sink->datagrams.size());
    // Every record written before the sending flush arrives in that one datagram.
    EXPECT_EQ(static_cast<size_t>(written), records(0).size());
    // After the send the buffer again holds only the 10 bytes that begin a report.
    EXPECT_EQ(10u, s->getBuffer()->position());
}

TEST_F(PhpEventSerializerTest, ARecordThatOverflowsStartsTheNextReport) {
    const std::string label(1000, 'l');
    std::vector<int32_t> counts;
    {
        std::unique_ptr<PhpEventSerializer> s = serializer();
        // Fill the report without ever flushing, then one more record than fits.
        for (int32_t id = 1; id <= 70; ++id) {
            s->methodEnter("PHP", "/a.php", nullptr, "f", 1, id, nullptr, nullptr, 1, 0, label.c_str());
        }
        // The count covers all 70 records, including the one moved into the second report.
        EXPECT_EQ(70, s->getEventCount());
    }
    ASSERT_EQ(2u, sink->datagrams.size());
    const std::vector<PhpRecord> first = records(0);
    const std::vector<PhpRecord> second = records(1);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(70u, first.size() + second.size());
    // The record that did not fit is the first of the new report, and no count was lost.
    EXPECT_EQ(static_cast<int32_t>(first.size()) + 1, second.at(0).entryId);
    EXPECT_EQ(static_cast<int32_t>(first.size()) + 1, second.at(0).eventCount);
    EXPECT_EQ(70, second.back().eventCount);
    // The first report stays within 65500 bytes even though the records were never flushed.
    EXPECT_LE(sink->datagrams[0].size(), 65500u);
    // Nothing was dropped, so no warning was logged.
    EXPECT_EQ(0, log.count("Cannot send"));
}

TEST_F(PhpEventSerializerTest, ARecordTooLargeForAnyReportIsDroppedAndItsExitNotWritten) {
    const std::string huge(70000, 'f');
    {
        std::unique_ptr<PhpEventSerializer> s = serializer();
        EXPECT_EQ(1, s->methodEnter("PHP", "/a.php", nullptr, "small", 1, 1, nullptr, nullptr, 1, 0, nullptr));
        const int32_t dropped =
            s->methodEnter("PHP", huge.c_str(), nullptr, "big", 1, 2, nullptr, nullptr, 1, 0, nullptr);
        // A record too large even for an empty report answers -1 instead of the entry id 2.
        EXPECT_EQ(-1, dropped);
        // Passing the -1 on to methodExit writes nothing, so the dropped entry leaves no unmatched
        // exit behind.
        s->methodExit(dropped, nullptr, nullptr, 1, 0);
        s->methodExit(1, nullptr, nullptr, 1, 0);
        // Only the oversized entry counts as dropped; the exit with id -1 is skipped, not dropped.
        EXPECT_EQ(1u, s->getDroppedCount());
    }
    // The first report went out before the retry; the second holds only the small call's exit.
    ASSERT_EQ(2u, sink->datagrams.size());
    EXPECT_THAT(records(0), ElementsAre(masteragent::MethodEnterOf("small")));
    const std::vector<PhpRecord> rest = records(1);
    ASSERT_EQ(1u, rest.size());
    EXPECT_THAT(rest[0], masteragent::MethodExitOf(1));
    // The small entry has count 1 and this exit count 2, so the dropped record did not advance the
    // count.
    EXPECT_EQ(2, rest[0].eventCount);
    EXPECT_EQ(1, log.count("BufferOverflowException: Cannot send MethodEnterEvent"));
}

TEST_F(PhpEventSerializerTest, AnEntryWithANegativeIdWritesNothingAndAnswersIt) {
    {
        std::unique_ptr<PhpEventSerializer> s = serializer();
        // Id -1 is answered unchanged and no record is written.
        EXPECT_EQ(-1, s->methodEnter("PHP", "/a.php", nullptr, "f", 1, -1, nullptr, nullptr, 1, 0, nullptr));
        // methodEntryById answers -3 unchanged and writes no record.
        EXPECT_EQ(-3, s->methodEntryById(2, -3, nullptr, nullptr, 1, 0));
        // An exception for the negative entry id writes no record either.
        s->methodException(-1, nullptr, "x", 1, 1);
    }
    // The destructor still sends one report, and its body holds no records.
    EXPECT_TRUE(body(0).empty());
}

// ---- failures while a record is written ----

TEST_F(PhpEventSerializerTest, AFailingAttachmentDropsItsRecordWhole) {
    // The memory block comes first, so a complete block and the failing attachment's four bytes
    // are both in the buffer when the throw arrives.
    Attachments failing;
    failing.add(new agent::MemUsageAttachment());
    failing.add(new FailingAttachment());
    {
        std::unique_ptr<PhpEventSerializer> s = serializer();
        EXPECT_EQ(1, s->methodEnter("PHP", "/a.php", nullptr, "before", 1, 1, nullptr, nullptr, 1, 0, nullptr));
        // The failing entry answers -1 and leaves nothing of itself in the buffer.
        EXPECT_EQ(-1, s->methodEnter("PHP", "/a.php", nullptr, "broken", 1, 2, &failing, nullptr, 1, 0, nullptr));
        // An exit that carries the failing list is dropped the same way, even though entry 1 was
        // written.
        s->methodExit(1, &failing, nullptr, 1, 0);
        s->methodExit(1, nullptr, nullptr, 1, 0);
        EXPECT_EQ(2u, s->getDroppedCount());
        // Only the entry before and the final exit were counted, so the final exit carries 2.
        EXPECT_EQ(2, s->getEventCount());
    }
    // One report, whole records only: the entry before and the exit after, counted on.
    ASSERT_EQ(1u, sink->datagrams.size());
    const std::vector<PhpRecord> decoded = records(0);
    ASSERT_EQ(2u, decoded.size());
    EXPECT_THAT(decoded[0], masteragent::MethodEnterOf("before"));
    EXPECT_THAT(decoded[1], testing::AllOf(masteragent::MethodExitOf(1), masteragent::EventCount(2)));
    // Each dropped record is logged once, not retried in a fresh report.
    EXPECT_EQ(1, log.count("Cannot send MethodEnterEvent: attachment broke"));
    EXPECT_EQ(1, log.count("Cannot send MethodExitEvent: attachment broke"));
}

// A sink that fails its first send with an exception.
class ThrowingSink : public technology::ws::ReportSink {
public:
    std::vector<std::string> datagrams;
    // Only the first send throws; each later send records its bytes and returns true.
    int throwsLeft = 1;
    bool send(const void* data, size_t size) override {
        if (throwsLeft > 0) {
            --throwsLeft;
            throw std::runtime_error("socket gone");
        }
        datagrams.emplace_back(static_cast<const char*>(data), size);
        return true;
    }
};

TEST(PhpEventSerializerSinkTest, AFailedSendLeavesAnOpenReportForTheNextRecords) {
    util::AprPool apr{nullptr, util::String()};
    auto* sink = new ThrowingSink;
    technology::ws::ReportPoolImpl pool{new technology::ws::ReportFactory(nullptr, sink), SLAVE, apr.getPool()};
    {
        // The serializer here is built with a null logger.
        PhpEventSerializer s(nullptr, &pool);
        s.insertLink(0x50, 1);
        // The exception from the sink escapes flush(true).
        EXPECT_THROW(s.flush(true), std::runtime_error);
        // After the failed send the serializer still holds an open report, so this record is
        // written into it.
        s.insertLink(0x50, 2);
    }
    // The record written before the throw was not delivered; the only datagram holds the link with
    // tick 2.
    ASSERT_EQ(1u, sink->datagrams.size());
    std::vector<PhpRecord> decoded;
    std::string error;
    masteragent::DecodedReport report;
    ASSERT_TRUE(masteragent::ReportDecoder::decode(sink->datagrams[0], report, error)) << error;
    ASSERT_TRUE(PhpRecordDecoder::decode(report, decoded, error)) << error;
    ASSERT_EQ(1u, decoded.size());
    EXPECT_EQ(2, decoded[0].tick);
}

// ---- the decoder refuses what is not whole ----

TEST(PhpRecordDecoderTest, RefusesCutRecordsUnknownCodesAndBadBlocks) {
    struct Case {
        const char* name;
        Bytes body;
    };
    // Each body is rec's prefix followed by bytes that break one rule: a field cut short, a code
    // with no layout, attachment sizes that do not fit, or a value type the decoder does not know.
    const Case cases[] = {
        {"cut inside a field", Wire(rec(36)).i32(1).u8(0x50).i32(0)},
        {"unknown code", Wire(rec(99))},
        {"attachment longer than the body", Wire(rec(2)).i32(1).i32(1).i32(1).i32(44).i32(100).i32(1)},
        {"block with bytes left over",
         Wire(rec(2)).i32(1).i32(1).i32(1).i32(44).i32(9).i32(1).i32(2).u8(0).u8(0).i64(0).i64(0).i32(1)},
        {"unknown value type", Wire(rec(2)).i32(1).i32(1).i32(0).u8(9).i64(0).i64(0).i32(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PhpRecord> out;
        std::string error;
        // Every case must be refused with a non-empty error message.
        EXPECT_FALSE(PhpRecordDecoder::decode(std::string(c.body.begin(), c.body.end()), out, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
