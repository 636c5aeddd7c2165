#ifndef BX_STANDINS_MASTERAGENT_REPORTDECODER_H
#define BX_STANDINS_MASTERAGENT_REPORTDECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace masteragent {

// One field of a decoded report, in wire order.
struct ReportField {
    enum Kind {
        Int,         // int32
        Long,        // int64
        Text,        // UTF-8 string, exact length (reports 7 and 10)
        Attribute,   // one attribute item of reports 0 to 3
        RawBytes,    // the body of report 4
    };
    Kind kind = Int;
    int64_t number = 0;
    std::string text;
    // Attribute items only: type (1 int, 2 long, 3 string, 4 string pair, 5 blob), key, and for
    // a pair the second text. A string item's text is without its terminating zero.
    int itemType = 0;
    int key = 0;
    std::string second;
};

struct DecodedReport {
    int id = -1;
    int32_t size = 0;
    std::vector<ReportField> fields;
};

// The master agent's reader of sub-agent reports, written from the wire layout alone (it shares
// no code with the agent's writer or reader):
//   int32 version 20130703 | int32 size (header included) | int16 id | body, big-endian.
// A datagram is one report: its length must equal the size field. Every read is bounded by the
// datagram; a malformed one gives false and a reason.
class ReportDecoder {
public:
    static constexpr int32_t VERSION = 20130703;

    static bool decode(const unsigned char* data, size_t length, DecodedReport& out, std::string& error);
    static bool decode(const std::string& datagram, DecodedReport& out, std::string& error) {
        return decode(reinterpret_cast<const unsigned char*>(datagram.data()), datagram.size(), out, error);
    }

    // A one-line text of the report's fields, for logs and comparisons.
    static std::string describe(const DecodedReport& report);
};

}  // namespace masteragent

#endif
