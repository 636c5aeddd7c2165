#ifndef BX_TECHNOLOGY_WS_REPORTPROTOCOL_H
#define BX_TECHNOLOGY_WS_REPORTPROTOCOL_H

#include <cstddef>
#include <cstdint>

#include "agent/communication/ByteBuffer.h"
#include "technology/ws/RequestVisitor.h"

namespace util {
class Log;
}

namespace technology {
namespace ws {

class ReportSink;

// Builds one report at a time in a datagram buffer of its own and hands each finished report
// to the sink; its parse reads a received datagram back into the operations of any other
// visitor. One thread at a time uses an object: the one that took it from the report pool.
//
// Datagram: int32 version 20130703 | int32 total size, header included | int16 report id |
// body. All numbers big-endian.
class ReportProtocol : public RequestVisitor {
public:
    static constexpr int32_t PROTOCOL_VERSION = 20130703;
    static constexpr uint32_t BUFFER_SIZE = 65500;
    static constexpr uint32_t HEADER_SIZE = 10;
    // flushLiadkIfFull keeps at least this much room for the next raw event.
    static constexpr uint32_t LIADK_RESERVE = 1000;

    static constexpr int16_t REPORT_TYPE0 = 0;
    static constexpr int16_t REPORT_TYPE1 = 1;
    static constexpr int16_t REPORT_TYPE2 = 2;
    static constexpr int16_t REPORT_TYPE3 = 3;
    static constexpr int16_t REPORT_LIADK = 4;
    static constexpr int16_t REPORT_TYPE5 = 5;
    static constexpr int16_t REPORT_SUBAGENT_PROPERTIES = 7;
    static constexpr int16_t REPORT_SUBAGENT_STATE = 8;
    static constexpr int16_t REPORT_TYPE9 = 9;
    static constexpr int16_t REPORT_PROXY_EXIT = 10;

    // Attribute item types of reports 0 to 3.
    static constexpr uint8_t ITEM_INT = 1;
    static constexpr uint8_t ITEM_LONG = 2;
    static constexpr uint8_t ITEM_STRING = 3;
    static constexpr uint8_t ITEM_STRING_PAIR = 4;
    static constexpr uint8_t ITEM_BLOB = 5;

    // Error code of every malformed datagram (APR_EMISMATCH).
    static constexpr int PARSE_ERROR = 70024;

    // Neither is owned; both may be null.
    ReportProtocol(util::Log* log, ReportSink* sink);
    ~ReportProtocol() override;

    ReportProtocol(const ReportProtocol&) = delete;
    ReportProtocol& operator=(const ReportProtocol&) = delete;

    void beginReportType0(int64_t value) override;
    void endReportType0() override;
    void beginReportType1(int64_t value) override;
    void endReportType1() override;
    void beginReportType2(int64_t value) override;
    void endReportType2() override;
    void beginReportType3(int64_t value) override;
    void endReportType3() override;
    // The typed reports raise the buffer's exceptions when their body does not fit; the report
    // is then dropped and nothing goes out.
    void writeReportType9(const ReportType9Record& record) override;
    void writeProxyExit(const ProxyExitRecord& record) override;
    void writeSubAgentProperties(const SubAgentProperties& properties) override;
    void writeReportType5(const ReportType5Record& record) override;
    void writeSubAgentState(int64_t slaveAgentId, const int32_t* state) override;
    // Attributes are ignored while no report is open. One that does not fit drops the report
    // (logged at severe), so its end operation sends nothing.
    // Every byte >= 0x80 goes out as '?'.
    void addStringAttribute(int16_t key, const char* text) override;
    // Valid UTF-8 goes out unchanged; anything else is logged and sent as addStringAttribute.
    void addCheckedStringAttribute(int16_t key, const char* text) override;
    void addStringPairAttribute(int16_t key, const char* first, const char* second) override;
    void addLongAttribute(int16_t key, int64_t value) override;
    void addIntAttribute(int16_t key, int32_t value) override;
    void addBlobAttribute(int16_t key, const util::Blob& blob) override;
    agent::communication::AbstractByteBuffer* beginLiadk() override;
    // When fewer than LIADK_RESERVE bytes remain: sends the report and begins the next.
    void flushLiadkIfFull() override;
    void endReport() override;

    // Discards whatever the buffer held and writes the header of a new report.
    void beginReport(int16_t reportId);
    // Patches the total size into the header and closes the report.
    void finishReport();
    // Finishes an open report and hands it to the sink; nothing while none is open.
    void sendReport();

    // Reads the report at the buffer's position (the received datagram lies between position
    // and limit) and calls the visitor's operations for it. Returns the report's size and stores
    // the bytes that follow it through remaining. A malformed report raises util::ConnectionError
    // or one of the buffer exceptions; nothing is read outside the report.
    int32_t parse(RequestVisitor* visitor, uint32_t* remaining);

    // Receiving: the storage at its full capacity to receive into.
    apr_byte_t* receiveBuffer(uint32_t* capacity);
    // The datagram received is n bytes long.
    void setReceivedLength(uint32_t n);
    void trimReceiveBuffer();
    void clearReceiveBuffer();
    void rewind();
    agent::communication::ByteBuffer& buffer() noexcept { return buffer_; }

    bool isOpen() const noexcept { return open_; }
    // Nothing finished since the last begin.
    bool isEmpty() const noexcept { return finishedSize_ == 0; }
    uint64_t getFinishedSize() const noexcept { return finishedSize_; }

    // The protocol's own byte-structure test: lead bytes and the count of continuation bytes.
    // Overlong forms and surrogates are not tested. A null or empty text is valid.
    static bool isValidUTF8(const char* text);
    static bool isValidUTF8(const char* text, size_t length);

private:
    // Writes one item; an overflow drops the report and is logged with itemSize.
    template <typename Write>
    void addAttribute(uint8_t type, int16_t key, uint64_t itemSize, Write write);
    void putLenientString(const char* text);
    void putExactUTF8(const util::String& text);
    void logOverflow(uint64_t itemSize);

    agent::communication::ByteBuffer buffer_;
    util::Log* log_;
    ReportSink* sink_;
    bool open_;
    uint64_t finishedSize_;
};

}  // namespace ws
}  // namespace technology

#endif
