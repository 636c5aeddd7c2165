#ifndef BX_STANDINS_MASTERAGENT_PHPRECORDDECODER_H
#define BX_STANDINS_MASTERAGENT_PHPRECORDDECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "masteragent/ReportDecoder.h"

namespace masteragent {

// A string field: int16 character-set tag, int32 length (-1 null), the bytes.
struct WireText {
    bool null = true;
    int ccsid = 1209;
    std::string bytes;

    static WireText of(const std::string& text, int tag = 1209) {
        WireText t;
        t.null = false;
        t.ccsid = tag;
        t.bytes = text;
        return t;
    }
    bool operator==(const WireText& o) const { return null == o.null && ccsid == o.ccsid && bytes == o.bytes; }
};

// A captured value: type 0 (missing), 1 bool, 4 double, 7 long, 17 text.
struct WireValue {
    int type = 0;
    bool boolValue = false;
    double doubleValue = 0;
    int64_t longValue = 0;
    WireText text;
};

typedef std::pair<WireText, WireText> WirePair;

// The attachment blocks, one struct per type id.
struct WebRequestEntryBlock {  // 0
    int leadByte = 0;
    WireText clientAddress, method, uri, query, traceTag, serverName;
    int flagByte = 0;
    int32_t int1 = 0, int2 = 0;
    std::vector<WirePair> parameters;
    std::vector<WirePair> headers;
};
struct WebRequestExitBlock {  // 1
    int32_t e3 = 0, e1 = 0, e2 = 0;
    std::vector<WirePair> listA, listB, headers;
};
struct WebServiceBlock {  // 5
    WireText text1, text2, text3;
    int32_t int1 = 0, int2 = 0;
    int byteValue = 0;
};
struct SqlNodeBlock {  // 12
    int32_t statementInt = 0;
    WireText statement;
    bool named = false;
    std::vector<WireText> names, values;
};
struct TestNodeBlock {  // 22
    bool failed = false;
    WireText x1, x2, x3, x4;
};
struct ConnectionPoolBlock {  // 24
    int32_t poolId = 0;  // as written: negative when a name follows
    int32_t secondInt = 0;
    WireText name;
};
struct ClientWebRequestBlock {  // 28
    WireText url, query, method;
    int32_t status = 0;
};
struct MemUsageBlock {  // 44
    int32_t memoryAtStart = 0, peakMemory = 0;
};

struct DecodedAttachment {
    int type = -1;
    std::string block;  // the block's bytes as framed
    std::variant<std::monostate, WebRequestEntryBlock, WebRequestExitBlock, WebServiceBlock, SqlNodeBlock,
                 TestNodeBlock, ConnectionPoolBlock, ClientWebRequestBlock, MemUsageBlock>
        body;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&body);
    }
};

struct WireFrame {
    WireText className, file, function;
    int32_t line = 0;
};

// One record of report 4. Fields a code does not carry keep their defaults; has* tell which
// optional parts were present.
struct PhpRecord {
    int32_t code = 0;
    int64_t slaveAgentId = 0;
    size_t offset = 0;  // within the report body
    size_t length = 0;  // bytes of the record
    int32_t tagId = 0;
    int32_t entryId = 0;
    int32_t methodId = 0;
    int32_t line = 0;
    int32_t eventCount = -1;  // -1: not a counted record
    int64_t tick = 0;
    int64_t tick2 = 0;
    int64_t cpuTime = 0;
    WireText file, methodName, apiName, ruleLabel;
    std::vector<DecodedAttachment> attachments;
    std::vector<WireValue> values;
    WireValue returnValue;
    WireText text;  // exception text, exception or log message
    WireText className;
    int32_t source = 0;
    std::vector<WireFrame> frames;
    int32_t errorType = 0;
    int32_t loggerKind = 0, level = 0;
    WireText loggerName;
    int origin = 0;
    int32_t value = 0;  // the int32 of the path starts
    WireText text1, text2;
    int32_t foreignServerId = 0;
    bool hasCaller = false;
    int32_t callerAgentId = 0, callerTagId = 0, callerNode = 0;
    int32_t rootAgentId = 0, rootTagId = 0;
    int32_t poolId = 0;
    WireText host, databaseName, databaseType, empty1, url, userName, empty2;
    int32_t poolKind = 0;
    int64_t startTick = 0, endTick = 0;
    WireText fileName;
    int32_t revision = 0;
    std::string snapshot;
};

// The master agent's reader of the PHP records inside report 4, written from the record layouts
// alone (it shares no code with the agent's serializer). Every read is bounded by the body; a
// record that ends outside it, an unknown code or attachment type, or an attachment block whose
// fields do not fill its framed length exactly fails the decode with a reason.
class PhpRecordDecoder {
public:
    // The records of a report 4 body, in order.
    static bool decode(const std::string& body, std::vector<PhpRecord>& out, std::string& error);
    // The records of a decoded report; it must be report 4.
    static bool decode(const DecodedReport& report, std::vector<PhpRecord>& out, std::string& error);
    // One attachment block of the given type.
    static bool decodeAttachment(int type, const std::string& block, DecodedAttachment& out, std::string& error);

    // The record's name ("MethodEnter", ...), "code N" for others.
    static std::string name(int32_t code);
    // A one-line text of the record, for failure messages.
    static std::string describe(const PhpRecord& record);
};

}  // namespace masteragent

#endif
