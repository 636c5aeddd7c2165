#ifndef BX_STANDINS_MASTERAGENT_PHPRECORDMATCHERS_H
#define BX_STANDINS_MASTERAGENT_PHPRECORDMATCHERS_H

// Matchers over decoded PHP records for tests (GoogleMock); header-only, so the stand-in's
// library does not depend on the test framework.

#include <gmock/gmock.h>

#include <ostream>
#include <string>

#include "masteragent/PhpRecordDecoder.h"

namespace masteragent {

inline void PrintTo(const WireText& t, std::ostream* os) {
    if (t.null) {
        *os << "null(" << t.ccsid << ")";
    } else {
        *os << "\"" << t.bytes << "\"(" << t.ccsid << ")";
    }
}

inline void PrintTo(const PhpRecord& r, std::ostream* os) { *os << PhpRecordDecoder::describe(r); }

// A string field holding exactly these bytes.
MATCHER_P(TextIs, expected, std::string("is the text \"") + std::string(expected) + "\"") {
    return !arg.null && arg.bytes == std::string(expected);
}
MATCHER(IsNullText, "is a null text") { return arg.null; }

MATCHER_P(Code, code, "is a " + PhpRecordDecoder::name(code) + " record") { return arg.code == code; }
MATCHER_P(TagId, id, "has tag id " + testing::PrintToString(id)) { return arg.tagId == id; }
MATCHER_P(EntryId, id, "has entry id " + testing::PrintToString(id)) { return arg.entryId == id; }
MATCHER_P(EventCount, n, "has event count " + testing::PrintToString(n)) { return arg.eventCount == n; }
MATCHER_P(SlaveAgentId, id, "has slave agent id " + testing::PrintToString(id)) { return arg.slaveAgentId == id; }
MATCHER_P(CpuTime, t, "has CPU time " + testing::PrintToString(t)) { return arg.cpuTime == t; }
MATCHER_P(MethodName, text, "is the method " + std::string(text)) {
    return !arg.methodName.null && arg.methodName.bytes == std::string(text);
}
MATCHER_P(HasAttachment, type, "carries an attachment of type " + testing::PrintToString(type)) {
    for (const DecodedAttachment& a : arg.attachments) {
        if (a.type == type) {
            return true;
        }
    }
    return false;
}

// A method entry (code 1) of the method "Class::function" or "function".
inline testing::Matcher<const PhpRecord&> MethodEnterOf(const std::string& method) {
    return testing::AllOf(Code(1), MethodName(method));
}
// The exit (code 2) of the entry id.
inline testing::Matcher<const PhpRecord&> MethodExitOf(int32_t entryId) {
    return testing::AllOf(Code(2), EntryId(entryId));
}

}  // namespace masteragent

#endif
