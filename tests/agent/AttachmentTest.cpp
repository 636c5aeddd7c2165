// Attachments: every block byte for byte against an encoder written from the layouts, reset
// back to the fresh block, the pair pool giving back a burst of headers, and the SQL block that
// has more values than names.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/ClientWebRequestAttachment.h"
#include "agent/ConnectionPoolAttachment.h"
#include "agent/MemUsageAttachment.h"
#include "agent/SQLNodeAttachment.h"
#include "agent/TestNodeAttachment.h"
#include "agent/WebRequestEntryAttachment.h"
#include "agent/WebRequestExitAttachment.h"
#include "agent/WebServiceAttachment.h"
#include "agent/communication/ByteBuffer.h"
#include "support/LogCapture.h"
#include "support/WireBytes.h"

namespace {

using bxtest::Bytes;
using bxtest::Wire;

// Writes the attachment into a buffer of 1u << 20 = 1048576 bytes and keeps only the bytes up to
// the buffer's position, so the unused tail never enters a comparison.
Bytes written(const agent::Attachment& attachment) {
    agent::communication::ByteBuffer buffer(1u << 20);
    attachment.write(buffer);
    return Bytes(buffer.array(), buffer.array() + buffer.position());
}

// A null text: tag 1209 and length -1.
Wire& null(Wire& wire) { return wire.i16(1209).i32(-1); }

// "café" with the é in UTF-8, and how the lenient form sends it.
const std::string CAFE = "caf\xC3\xA9";
const std::string CAFE_LENIENT = "caf??";

// Puts the non-ASCII text into the URI, a parameter and a header, so the lenient and UTF-8 cases
// differ only in how each of those three is sent; the query is left unset.
std::unique_ptr<agent::WebRequestEntryAttachment> filledEntry(bool lenient) {
    auto entry = std::make_unique<agent::WebRequestEntryAttachment>(lenient);
    entry->setClientAddress("10.0.0.1");
    entry->setRequestMethod("GET");
    entry->setRequestUri(util::String(("/" + CAFE).c_str()));
    entry->setTraceTagHeader("FW1;7;3;100;5;3;99;2");
    entry->setServerName("shop.example");
    entry->addParameter("q", CAFE.c_str());
    entry->addHeader("user", CAFE.c_str());
    return entry;
}

// Expected block for filledEntry, in write order: a byte 1, client address, a zero int, method, a
// zero int, URI, the query or a null text, trace tag, a byte 1, two -1 ints, the parameter list,
// an empty list, the header list and the server name. Only the URI and the parameter value change
// with leniency.
Bytes entryBlock(const std::string& uri, const std::string& parameter, bool withQuery) {
    Wire w;
    w.u8(1).utf8("10.0.0.1").i32(0).utf8("GET").i32(0).utf8(uri);
    // A query that was never set goes out as a null text (tag and -1), not as an empty text, in
    // lenient and UTF-8 entries alike.
    if (withQuery) {
        w.utf8("a=1");
    } else {
        null(w);
    }
    w.utf8("FW1;7;3;100;5;3;99;2").u8(1).i32(-1).i32(-1);
    // Parameter list: a count of 1, the name "q", then a second count of 1 ahead of its single
    // value.
    w.i32(1).utf8("q").i32(1).utf8(parameter);
    w.i32(0);
    w.i32(1).utf8("user").utf8(CAFE);  // headers are always UTF-8
    w.utf8("shop.example");
    return w;
}

// One parameterized case: the test name, the type id the attachment must report, a factory for a
// filled attachment and the exact bytes it must write. Both tests call the factory, so each test
// works on its own instance.
struct LayoutCase {
    const char* name;
    int type;
    std::function<std::unique_ptr<agent::Attachment>()> make;
    Bytes expected;
};

// The type ids used here are entry 0, exit 1, web service 5, SQL 12, test node 22, connection pool
// 24, client web request 28 and memory 44. ResetWritesTheFreshBlock maps the same ids back to
// constructors, so a new kind needs a branch there too.
std::vector<LayoutCase> layoutCases() {
    std::vector<LayoutCase> cases;
    cases.push_back({"EntryLenientEmptyQueryIsNull", 0, [] { return filledEntry(true); },
                     entryBlock("/" + CAFE_LENIENT, CAFE_LENIENT, false)});
    cases.push_back({"EntryUtf8", 0, [] { return filledEntry(false); }, entryBlock("/" + CAFE, CAFE, false)});
    cases.push_back({"EntryWithQuery", 0,
                     [] {
                         auto entry = filledEntry(false);
                         entry->setQuery("a=1");
                         return entry;
                     },
                     entryBlock("/" + CAFE, CAFE, true)});
    {
        // Fresh entry: the same shape as entryBlock, with every text empty, the query null, the
        // two ints at -1 and all three lists at count 0.
        Wire w;
        w.u8(1).utf8("").i32(0).utf8("").i32(0).utf8("");
        null(w).utf8("").u8(1).i32(-1).i32(-1).i32(0).i32(0).i32(0).utf8("");
        cases.push_back({"EntryFresh", 0, [] { return std::make_unique<agent::WebRequestEntryAttachment>(true); }, w});
    }
    {
        Wire w;
        w.i32(0).i32(-1).i32(-1);                               // e3, e1, e2
        w.i32(1).utf8("k?").i32(1).utf8("v");                    // first list, lenient
        w.i32(1).utf8(CAFE).i32(1).utf8("w");                    // second list, UTF-8
        // Nothing set the two texts that follow the lists, so both go out as null texts.
        null(w);
        null(w);
        w.i32(1).utf8("session").utf8(CAFE);
        cases.push_back({"Exit", 1,
                         [] {
                             auto exit = std::make_unique<agent::WebRequestExitAttachment>(true);
                             // "k\xC3" ends in half of a two-byte sequence; the lenient first list
                             // sends that lone byte as one '?', giving "k?", while the second list
                             // sends CAFE unchanged even on a lenient exit.
                             exit->addFirstListPair("k\xC3", "v");
                             exit->addSecondListPair(CAFE.c_str(), "w");
                             exit->addHeader("session", CAFE.c_str());
                             return exit;
                         },
                         w});
    }
    {
        Wire w;
        // Location, function, third text, request size 120, response size 4096 and a trailing byte
        // 0. WebServiceResetKeepsItsByte shows that reset leaves this byte alone.
        w.utf8("http://svc/soap").utf8("getQuote").utf8("third").i32(120).i32(4096).u8(0);
        cases.push_back({"WebService", 5,
                         [] {
                             auto service = std::make_unique<agent::WebServiceAttachment>();
                             service->setLocation("http://svc/soap");
                             service->setFunction("getQuote");
                             service->setThirdText("third");
                             service->setRequestSize(120);
                             service->setResponseSize(4096);
                             return service;
                         },
                         w});
    }
    {
        Wire w;
        // SQL block: statement int (-1 when unset), a zero int, the statement's tag 1209 and
        // length 15, then its raw bytes with no text header of their own, then a positive count 2
        // followed by name/value pairs.
        w.i32(-1).i32(0).i16(1209).i32(15).raw("SELECT ? FROM t");
        w.i32(2).utf8(":a").utf8("1").utf8(":b").utf8("x");
        cases.push_back({"SqlNamed", 12,
                         [] {
                             auto sql = std::make_unique<agent::SQLNodeAttachment>();
                             const std::string text = "SELECT ? FROM t";
                             sql->copyStatement(text.c_str(), static_cast<apr_int32_t>(text.size()));
                             sql->addBindVariableName(":a");
                             sql->addBindVariableName(":b");
                             sql->addBindValue("1");
                             sql->addBindValue("x");
                             return sql;
                         },
                         w});
    }
    {
        Wire w;
        // With values but no names the count is negated: -3 announces three bare values instead of
        // pairs.
        w.i32(-1).i32(0).i16(1209).i32(3).raw("abc").i32(-3).utf8("1").utf8("2").utf8("3");
        cases.push_back({"SqlValuesOnly", 12,
                         [] {
                             auto sql = std::make_unique<agent::SQLNodeAttachment>();
                             sql->copyStatement("abc", 3);
                             for (const char* value : {"1", "2", "3"}) {
                                 sql->addBindValue(value);
                             }
                             return sql;
                         },
                         w});
    }
    {
        Wire w;
        // A fresh SQL attachment writes tag 0 and length 0 with no statement bytes, then a count
        // of 0.
        w.i32(-1).i32(0).i16(0).i32(0).i32(0);
        cases.push_back({"SqlFresh", 12, [] { return std::make_unique<agent::SQLNodeAttachment>(); }, w});
    }
    {
        Wire w;
        // A referenced null statement keeps tag 1209 but writes length -1, unlike the fresh
        // block's tag 0 and length 0, and the statement int 42 leads the block.
        w.i32(42).i32(0).i16(1209).i32(-1).i32(0);
        cases.push_back({"SqlReferencedNullStatement", 12,
                         [] {
                             auto sql = std::make_unique<agent::SQLNodeAttachment>();
                             sql->referStatement(nullptr, 0);
                             sql->setStatementInt(42);
                             return sql;
                         },
                         w});
    }
    {
        Wire w;
        // Failed test node: flag 1, the message, class name, a null text, arguments, then run id.
        w.u8(1).utf8("boom").utf8("FooTest").i16(1209).i32(-1).utf8("(1, 2)").utf8("run-7");
        cases.push_back({"TestNodeFailed", 22,
                         [] {
                             auto test = std::make_unique<agent::TestNodeAttachment>();
                             test->setFailed(true);
                             test->setMessage("boom");
                             test->setClassName("FooTest");
                             test->setArguments("(1, 2)");
                             test->setRunId("run-7");
                             return test;
                         },
                         w});
    }
    {
        // Not failed: the message is not written at all, the block is one text shorter.
        Wire w;
        w.u8(0).utf8("FooTest").i16(1209).i32(-1).utf8("").utf8("run-7");
        cases.push_back({"TestNodePassed", 22,
                         [] {
                             auto test = std::make_unique<agent::TestNodeAttachment>();
                             // A message set without setFailed is not written, and arguments that
                             // were never set go out as an empty text rather than a null one.
                             test->setMessage("left over");
                             test->setClassName("FooTest");
                             test->setRunId("run-7");
                             return test;
                         },
                         w});
    }
    {
        Wire w;
        // A named pool writes its id negated (5 becomes -5), then a zero int, tag 1209, length 4
        // and the raw name; the unnamed case below writes a positive 5 with no name fields.
        w.i32(-5).i32(0).i16(1209).i32(4).raw("pool");
        cases.push_back({"ConnectionPoolNamed", 24,
                         [] {
                             auto pool = std::make_unique<agent::ConnectionPoolAttachment>();
                             pool->setPoolId(5);
                             pool->setName("pool", 4);
                             return pool;
                         },
                         w});
    }
    {
        Wire w;
        w.i32(5).i32(0);
        cases.push_back({"ConnectionPoolUnnamed", 24,
                         [] {
                             auto pool = std::make_unique<agent::ConnectionPoolAttachment>();
                             pool->setPoolId(5);
                             return pool;
                         },
                         w});
    }
    {
        Wire w;
        // With pool id 0 a single int is written and the name is left out, even though it was set.
        w.i32(0);
        cases.push_back({"ConnectionPoolIdZero", 24,
                         [] {
                             auto pool = std::make_unique<agent::ConnectionPoolAttachment>();
                             pool->setName("pool", 4);
                             return pool;
                         },
                         w});
    }
    {
        Wire w;
        w.i32(0).utf8("http://api/" + CAFE_LENIENT).utf8("x=1").i32(0).utf8("POST").i32(201);
        cases.push_back({"ClientWebRequestLenient", 28,
                         [] {
                             auto call = std::make_unique<agent::ClientWebRequestAttachment>(true);
                             call->setUrl(util::String(("http://api/" + CAFE).c_str()));
                             call->setQuery("x=1");
                             call->setMethod("POST");
                             call->setStatusCode(201);
                             return call;
                         },
                         w});
    }
    {
        // Peaks above 2 GiB travel as their low 32 bits.
        Wire w;
        // 0x180000010 cut to its low 32 bits is 0x80000010, which is above the largest int32 and
        // so does not fit a signed int; the expected block writes those 32 bits.
        w.i32(1048576).i32(static_cast<int64_t>(0x80000010u));
        cases.push_back({"MemUsage", 44,
                         [] {
                             auto memory = std::make_unique<agent::MemUsageAttachment>();
                             memory->setMemoryAtStart(1048576);
                             memory->setPeakMemory(0x180000010ull);
                             return memory;
                         },
                         w});
    }
    return cases;
}

// Each LayoutCase turns into two tests, each named after the case's name field.
class AttachmentLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AttachmentLayoutTest, WritesItsBlockByteForByte) {
    const LayoutCase& c = GetParam();
    std::unique_ptr<agent::Attachment> attachment = c.make();
    EXPECT_EQ(c.type, attachment->getType());
    // Both the reported type and every written byte must match the case.
    EXPECT_EQ(bxtest::hex(c.expected), bxtest::hex(written(*attachment)));
}

// Reset brings every attachment back to the block of a freshly built one of its kind.
TEST_P(AttachmentLayoutTest, ResetWritesTheFreshBlock) {
    const LayoutCase& c = GetParam();
    std::unique_ptr<agent::Attachment> filled = c.make();
    filled->reset();
    std::unique_ptr<agent::Attachment> fresh;
    // Picks the fresh counterpart by type id; any id not listed, here only 44, builds a memory
    // attachment. Kinds with a lenient flag are built lenient, which still matches the UTF-8 cases
    // because a fresh block holds only empty texts.
    switch (c.type) {
        case 0:
            fresh = std::make_unique<agent::WebRequestEntryAttachment>(true);
            break;
        case 1:
            fresh = std::make_unique<agent::WebRequestExitAttachment>(true);
            break;
        case 5:
            fresh = std::make_unique<agent::WebServiceAttachment>();
            break;
        case 12:
            fresh = std::make_unique<agent::SQLNodeAttachment>();
            break;
        case 22:
            fresh = std::make_unique<agent::TestNodeAttachment>();
            break;
        case 24:
            fresh = std::make_unique<agent::ConnectionPoolAttachment>();
            break;
        case 28:
            fresh = std::make_unique<agent::ClientWebRequestAttachment>(true);
            break;
        default:
            fresh = std::make_unique<agent::MemUsageAttachment>();
            break;
    }
    // The fresh block is the target, so reset must also bring back counts, null texts, -1 defaults
    // and the pool id sign, not only clear the texts.
    EXPECT_EQ(bxtest::hex(written(*fresh)), bxtest::hex(written(*filled)));
}

// The name generator turns each case name into the test's suffix, so case names must be unique and
// valid googletest names.
INSTANTIATE_TEST_SUITE_P(Attachments, AttachmentLayoutTest, ::testing::ValuesIn(layoutCases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Reset sets the request size back to -1 but keeps the value set with setByte.
TEST(AttachmentTest, WebServiceResetKeepsItsByte) {
    agent::WebServiceAttachment service;
    service.setByte(9);
    service.setRequestSize(3);
    service.reset();
    EXPECT_EQ(9, service.getByte());
    EXPECT_EQ(-1, service.getRequestSize());
}

// Both the entry and the client request must keep the lenient flag they were built with through
// reset.
TEST(AttachmentTest, ResetKeepsTheLenientFlag) {
    agent::WebRequestEntryAttachment entry(true);
    entry.reset();
    EXPECT_TRUE(entry.isLenient());
    agent::ClientWebRequestAttachment call(true);
    call.reset();
    EXPECT_TRUE(call.isLenient());
}

// 200 headers given back at once leave at most 128 pairs in the pool, and the next request
// reuses them, without the last request's texts.
TEST(AttachmentTest, HeaderPoolIsTrimmedAndReused) {
    agent::WebRequestEntryAttachment entry(true);
    for (int i = 0; i < 200; ++i) {
        entry.addHeader(("h" + std::to_string(i)).c_str(), "secret value");
    }
    // Pairs in use are not counted as pooled: the pool starts empty, and only reset gives pairs
    // back.
    EXPECT_EQ(0u, entry.getPooledPairCount());
    entry.reset();
    const uint64_t pooled = entry.getPooledPairCount();
    // Of the 200 pairs given back, the pool keeps at least one and at most 128.
    EXPECT_GT(pooled, 0u);
    EXPECT_LE(pooled, 128u);
    EXPECT_EQ(0u, entry.getHeaders().size());

    // A new header takes one pair from the pool, so the count drops by one. The null value reads
    // back as an empty string, not the old "secret value".
    entry.addHeader("next", nullptr);
    EXPECT_EQ(pooled - 1, entry.getPooledPairCount());
    ASSERT_EQ(1u, entry.getHeaders().size());
    EXPECT_STREQ("next", entry.getHeaders()[0]->key.c_str());
    EXPECT_STREQ("", entry.getHeaders()[0]->value.c_str());
}

// 40000 bytes are cut to the 32768 the statement buffer holds; the tag is set on copy, and reset
// brings both length and tag back to 0.
TEST(AttachmentTest, LongStatementIsCutToItsBuffer) {
    const std::string statement(40000, 's');
    agent::SQLNodeAttachment sql;
    sql.copyStatement(statement.c_str(), static_cast<apr_int32_t>(statement.size()));
    EXPECT_EQ(32768, sql.getStatement().length);
    EXPECT_EQ(1209, sql.getStatement().ccsid);
    EXPECT_EQ(std::string(32768, 's'), std::string(sql.getStatement().data));
    sql.reset();
    EXPECT_EQ(0, sql.getStatement().length);
    EXPECT_EQ(0, sql.getStatement().ccsid);
}

// More values than names: the whole block takes the values-only form, decided before anything
// is written, and the process says so once.
TEST(AttachmentTest, SqlWithTooFewNamesWritesValuesOnlyAndLogsOnce) {
    // The warning fires only once per process, so it is rearmed first so that test order does not
    // matter. Writing twice below checks that the second write repeats the bytes and does not log
    // again.
    agent::detail::rearmUnnamedBindValuesWarning();
    bxtest::LogCapture log;
    agent::SQLNodeAttachment sql(log.get());
    sql.copyStatement("abc", 3);
    sql.addBindVariableName(":a");
    sql.addBindValue("1");
    sql.addBindValue("2");
    Wire expected;
    // One name and two values: count -2 and both values bare, and ":a" is never written.
    expected.i32(-1).i32(0).i16(1209).i32(3).raw("abc").i32(-2).utf8("1").utf8("2");
    EXPECT_EQ(bxtest::hex(expected), bxtest::hex(written(sql)));
    EXPECT_EQ(bxtest::hex(expected), bxtest::hex(written(sql)));
    EXPECT_EQ(1, log.count("2 bind values but only 1 bind variable names"));
}

// An 8-byte buffer cannot hold the location text; the overflow exception comes out of write to the
// caller.
TEST(AttachmentTest, OverflowReachesTheCaller) {
    agent::WebServiceAttachment service;
    service.setLocation("http://a-rather-long-location/");
    agent::communication::ByteBuffer small(8);
    EXPECT_THROW(service.write(small), agent::communication::Buffer::BufferOverflowException);
}

}  // namespace
