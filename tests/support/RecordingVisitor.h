/*
 * Turns each call a report reader makes on the visitor into text. Begin and write calls start a
 * "report N" line in current_. Value and attribute calls append " i64:", " i32:", " str:" or "
 * attrT/key:" pieces, and each end or write call pushes the line to reports and clears it. calls
 * logs the operation names separately. Raw report 4 data goes into an owned ByteBuffer, which
 * beginLiadk hands out and endReport dumps as hex. CapturingSink stores each datagram passed to
 * send and answers with a settable result.
 */
#ifndef BX_TESTS_SUPPORT_RECORDINGVISITOR_H
#define BX_TESTS_SUPPORT_RECORDINGVISITOR_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/communication/ByteBuffer.h"
#include "technology/ws/ReportProtocol.h"
#include "technology/ws/ReportSink.h"
#include "technology/ws/RequestVisitor.h"
#include "technology/ws/SubAgentProperties.h"
#include "util/Blob.h"

namespace bxtest {

// Records every report operation a reader calls as one line per report, in the text form of
// the master-agent stand-in's decoder ("report 8 i64:1 i32:3"), so the agent's reader and the
// stand-in's can be set side by side. Texts are in hex.
class RecordingVisitor : public technology::ws::RequestVisitor {
public:
    // The raw buffer gets the protocol's buffer size, so a reader writing a full report 4 into it
    // fits.
    RecordingVisitor() : raw_(technology::ws::ReportProtocol::BUFFER_SIZE) {}

    std::vector<std::string> reports;
    // Operations that are not report boundaries, in call order ("begin0", "end0", ...).
    std::vector<std::string> calls;

    // Writes two lowercase digits per byte. The cast to unsigned char makes byte 0xff print as
    // "ff" instead of a sign-extended value. For example, "A\n" gives "410a". Four chars hold two
    // digits and the terminator.
    static std::string hex(const char* bytes, size_t n) {
        std::string out;
        char two[4];
        for (size_t i = 0; i < n; ++i) {
            std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(bytes[i]));
            out += two;
        }
        return out;
    }
    static std::string hex(const util::String& text) { return hex(text.c_str(), static_cast<size_t>(text.length())); }
    // Stops at the first NUL, so embedded zero bytes are not shown.
    static std::string hex(const char* text) { return hex(text, std::strlen(text)); }

    void beginReportType0(int64_t v) override { begin(0, v); }
    void endReportType0() override { end("end0"); }
    void beginReportType1(int64_t v) override { begin(1, v); }
    void endReportType1() override { end("end1"); }
    void beginReportType2(int64_t v) override { begin(2, v); }
    void endReportType2() override { end("end2"); }
    void beginReportType3(int64_t v) override { begin(3, v); }
    void endReportType3() override { end("end3"); }

    // A whole report in one call: it replaces any pending line and pushes it at once.
    void writeReportType9(const technology::ws::ReportType9Record& r) override {
        current_ = "report 9";
        for (int64_t v : r.longs) i64(v);
        for (int32_t v : r.ints) i32(v);
        end("write9");
    }
    void writeProxyExit(const technology::ws::ProxyExitRecord& r) override {
        current_ = "report 10";
        for (int64_t v : r.longs) i64(v);
        for (int32_t v : r.ints) i32(v);
        str(r.uri);
        str(r.query);
        str(r.text);
        i32(r.last);
        end("write10");
    }
    // The property count goes in as an i32 before the key/value pairs. A structured copy is also
    // kept in properties for direct checks.
    void writeSubAgentProperties(const technology::ws::SubAgentProperties& p) override {
        current_ = "report 7";
        i64(p.slaveAgentId);
        str(p.name);
        i32(static_cast<int32_t>(p.properties.size()));
        for (const auto& entry : p.properties) {
            str(entry.first);
            str(entry.second);
        }
        for (int64_t v : p.values) i64(v);
        properties.push_back(p);
        end("write7");
    }
    void writeReportType5(const technology::ws::ReportType5Record& r) override {
        current_ = "report 5";
        for (int64_t v : r.longs1) i64(v);
        for (int32_t v : r.ints1) i32(v);
        for (int64_t v : r.longs2) i64(v);
        for (int32_t v : r.ints2) i32(v);
        end("write5");
    }
    void writeSubAgentState(int64_t id, const int32_t* state) override {
        current_ = "report 8";
        i64(id);
        // Only the single int32 that state points to is read.
        i32(*state);
        end("write8");
    }
    void addStringAttribute(int16_t key, const char* text) override { attr(3, key, hex(text)); }
    // Typed 3 like the unchecked form, so the two cannot be told apart in the text.
    void addCheckedStringAttribute(int16_t key, const char* text) override { attr(3, key, hex(text)); }
    void addStringPairAttribute(int16_t key, const char* a, const char* b) override {
        attr(4, key, hex(a) + "," + hex(b));
    }
    void addLongAttribute(int16_t key, int64_t v) override { attr(2, key, std::to_string(v)); }
    void addIntAttribute(int16_t key, int32_t v) override { attr(1, key, std::to_string(v)); }
    void addBlobAttribute(int16_t key, const util::Blob& blob) override {
        attr(5, key, hex(reinterpret_cast<const char*>(blob.getData()), static_cast<size_t>(blob.getLength())));
    }
    agent::communication::AbstractByteBuffer* beginLiadk() override {
        calls.push_back("beginLiadk");
        return &raw_;
    }
    void flushLiadkIfFull() override { calls.push_back("flush"); }
    void endReport() override {
        // Dumps the bytes from position() onward, as many as remaining() reports, so the line
        // shows only what the reader left there.
        current_ = "report 4 raw:" + hex(reinterpret_cast<const char*>(raw_.array()) + raw_.position(), raw_.remaining());
        end("endReport");
    }

    std::vector<technology::ws::SubAgentProperties> properties;

private:
    // The begin value is recorded as the first field. For example, beginReportType1(7) starts
    // "report 1 i64:7", which gets attributes appended and is pushed at endReportType1.
    void begin(int id, int64_t v) {
        calls.push_back("begin" + std::to_string(id));
        current_ = "report " + std::to_string(id);
        i64(v);
    }
    // Pushes the line even if empty, so an end without a begin shows up as an empty report.
    void end(const char* call) {
        calls.push_back(call);
        reports.push_back(current_);
        current_.clear();
    }
    void i64(int64_t v) { current_ += " i64:" + std::to_string(v); }
    void i32(int32_t v) { current_ += " i32:" + std::to_string(v); }
    void str(const util::String& s) { current_ += " str:" + hex(s); }
    // Logs the attribute type in calls and appends it to the current line, so attributes land in
    // the report that is open.
    void attr(int type, int key, const std::string& value) {
        calls.push_back("attr" + std::to_string(type));
        current_ += " attr" + std::to_string(type) + "/" + std::to_string(key) + ":" + value;
    }

    agent::communication::ByteBuffer raw_;
    std::string current_;
};

// Keeps every datagram a report hands over.
class CapturingSink : public technology::ws::ReportSink {
public:
    std::vector<std::string> datagrams;
    bool result = true;
    // Each datagram is copied into a string, and the same result is returned for every call.
    bool send(const void* data, size_t size) override {
        datagrams.emplace_back(static_cast<const char*>(data), size);
        return result;
    }
};

}  // namespace bxtest

#endif
