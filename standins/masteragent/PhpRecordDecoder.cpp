/*
 * Decodes the body of report 4 into PHP records. A bounded big-endian cursor (In) does every read,
 * record() picks the layout by the record code, and the attachment and value helpers decode the
 * nested lists that method records carry. Every failed read or check throws DecodeError inside the
 * anonymous namespace. The public entry points catch it and turn it into a false return with a
 * reason, so no exception leaves the file. Counts are checked against the bytes left before any
 * loop runs, and each attachment is decoded from its own framed block, whose fields must fill it
 * exactly.
 */
#include "masteragent/PhpRecordDecoder.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace masteragent {

namespace {

// Thrown by every failed read and check below. Only the three public methods catch it, and its
// text becomes their error.
struct DecodeError : std::runtime_error {
    explicit DecodeError(const std::string& what) : std::runtime_error(what) {}
};

// Bounded big-endian reads; a read past the end raises DecodeError.
class In {
public:
    // Holds a reference to data, not a copy, so the string must outlive the reader. The cursor
    // starts at begin, and every read stops at end.
    In(const std::string& data, size_t begin, size_t end) : data_(data), at_(begin), end_(end) {}

    size_t at() const { return at_; }
    // Relies on at_ never passing end_; each read keeps this by checking left() before it
    // advances.
    size_t left() const { return end_ - at_; }

    // Reads width bytes as one big-endian unsigned number, most significant byte first, so the tag
    // bytes 04 b9 give 1209. The cursor moves only when the read succeeds.
    uint64_t number(size_t width, const char* what) {
        if (left() < width) {
            throw DecodeError(std::string(what) + " past the end at byte " + std::to_string(at_));
        }
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) {
            v = (v << 8) | static_cast<unsigned char>(data_[at_ + i]);
        }
        at_ += width;
        return v;
    }
    int u8(const char* what) { return static_cast<int>(number(1, what)); }
    // Going through uint32_t makes the four bytes a two's-complement value, so ff ff ff ff reads
    // as -1. The null-length and count checks depend on this.
    int32_t i32(const char* what) { return static_cast<int32_t>(static_cast<uint32_t>(number(4, what))); }
    int64_t i64(const char* what) { return static_cast<int64_t>(number(8, what)); }
    // A length larger than what is left throws before anything is copied or the cursor moves.
    std::string bytes(size_t n, const char* what) {
        if (left() < n) {
            throw DecodeError(std::string(what) + ": " + std::to_string(n) + " bytes past the end at byte " +
                              std::to_string(at_));
        }
        std::string out = data_.substr(at_, n);
        at_ += n;
        return out;
    }
    // int16 tag, int32 length (-1 null), bytes.
    WireText text(const char* what) {
        WireText t;
        // The tag is read as unsigned 16 bits and kept whatever its value; only utf8() checks it.
        // A length of -1 consumes no bytes and leaves the text null, and any other negative length
        // is corrupt.
        t.ccsid = static_cast<int>(static_cast<uint16_t>(number(2, what)));
        const int32_t n = i32(what);
        if (n == -1) {
            t.null = true;
            return t;
        }
        if (n < -1) {
            throw DecodeError(std::string(what) + ": length " + std::to_string(n));
        }
        t.null = false;
        t.bytes = bytes(static_cast<size_t>(n), what);
        return t;
    }
    // A string field of a record: always the UTF-8 tag.
    WireText utf8(const char* what) {
        // A null text with the right tag passes, because only the tag is checked here.
        WireText t = text(what);
        if (t.ccsid != 1209) {
            throw DecodeError(std::string(what) + ": tag " + std::to_string(t.ccsid));
        }
        return t;
    }
    // Takes everything up to end, so it cannot fail and it leaves left() at zero.
    std::string rest() { return bytes(left(), "rest"); }

private:
    const std::string& data_;
    size_t at_;
    size_t end_;
};

// A count that announces more items than the bytes left could hold is corrupt.
int32_t count(In& in, const char* what, size_t leastItemBytes) {
    const int32_t n = in.i32(what);
    // The product is computed in 64 bits, so a count near 2^31 times the item size cannot wrap.
    // For example, a frame count of 10 at 22 bytes per frame needs at least 220 bytes left.
    if (n < 0 || static_cast<uint64_t>(n) * leastItemBytes > in.left()) {
        throw DecodeError(std::string(what) + " " + std::to_string(n));
    }
    return n;
}

std::vector<WirePair> pairs(In& in, const char* what, bool withOne) {
    // Each pair is two text headers of 6 bytes each (int16 tag plus int32 length), plus the int32
    // marker when withOne is set. That gives a minimum of 16 or 12 bytes per pair.
    const int32_t n = count(in, what, withOne ? 16 : 12);
    std::vector<WirePair> out;
    for (int32_t i = 0; i < n; ++i) {
        WirePair pair;
        pair.first = in.text(what);
        if (withOne) {
            // The marker between key and value must be exactly 1. Any other value means the layout
            // is off, so decoding stops instead of reading on four bytes out of step.
            const int32_t one = in.i32(what);
            if (one != 1) {
                throw DecodeError(std::string(what) + ": pair marker " + std::to_string(one));
            }
        }
        pair.second = in.text(what);
        out.push_back(pair);
    }
    return out;
}

// Reads an int32 that the layout fixes and fails on any other value, so a mismatch is reported at
// that field and not at some later one.
void expectInt(In& in, int32_t expected, const char* what) {
    const int32_t v = in.i32(what);
    if (v != expected) {
        throw DecodeError(std::string(what) + " " + std::to_string(v) + ", expected " + std::to_string(expected));
    }
}

// Decodes one attachment type's fields from a reader bounded by that attachment's framed block,
// then stores them in out.body as the matching struct. Unknown types throw.
void attachmentBody(In& in, DecodedAttachment& out) {
    switch (out.type) {
        case 0: {
            WebRequestEntryBlock b;
            b.leadByte = in.u8("entry lead byte");
            b.clientAddress = in.text("client address");
            expectInt(in, 0, "entry int after the client address");
            b.method = in.text("request method");
            expectInt(in, 0, "entry int after the method");
            b.uri = in.text("request URI");
            b.query = in.text("query");
            b.traceTag = in.text("trace-tag header");
            b.flagByte = in.u8("entry flag byte");
            b.int1 = in.i32("entry int 1");
            b.int2 = in.i32("entry int 2");
            b.parameters = pairs(in, "parameter count", true);
            expectInt(in, 0, "entry int after the parameters");
            b.headers = pairs(in, "header count", false);
            b.serverName = in.text("server name");
            out.body = b;
            break;
        }
        case 1: {
            WebRequestExitBlock b;
            b.e3 = in.i32("exit e3");
            b.e1 = in.i32("exit e1");
            b.e2 = in.i32("exit e2");
            b.listA = pairs(in, "exit list A", true);
            b.listB = pairs(in, "exit list B", true);
            for (int i = 0; i < 2; ++i) {
                // Two texts follow the lists and both must be null. Their bytes are consumed and
                // nothing is kept.
                if (!in.text("exit null text").null) {
                    throw DecodeError("exit attachment: a null text expected");
                }
            }
            b.headers = pairs(in, "exit header count", false);
            out.body = b;
            break;
        }
        case 5: {
            WebServiceBlock b;
            b.text1 = in.text("web service text 1");
            b.text2 = in.text("web service text 2");
            b.text3 = in.text("web service text 3");
            b.int1 = in.i32("web service int 1");
            b.int2 = in.i32("web service int 2");
            b.byteValue = in.u8("web service byte");
            out.body = b;
            break;
        }
        case 12: {
            SqlNodeBlock b;
            b.statementInt = in.i32("statement int");
            expectInt(in, 0, "SQL int after the statement int");
            b.statement = in.text("statement");
            // The sign of the bind count chooses the layout: positive means name-value pairs,
            // negative means |n| values without names, and zero means no binds. For n = -3 three
            // texts are read; for n = 2 four are read (name, value, name, value). The per-bind
            // minimum is therefore 12 or 6 bytes.
            const int32_t n = in.i32("bind count");
            b.named = n > 0;
            const int64_t values = n < 0 ? -static_cast<int64_t>(n) : n;
            if (static_cast<uint64_t>(values) * (b.named ? 12 : 6) > in.left()) {
                throw DecodeError("bind count " + std::to_string(n));
            }
            for (int64_t i = 0; i < values; ++i) {
                if (b.named) {
                    b.names.push_back(in.text("bind name"));
                }
                b.values.push_back(in.text("bind value"));
            }
            out.body = b;
            break;
        }
        case 22: {
            TestNodeBlock b;
            b.failed = in.u8("test failed") != 0;
            // The first text is present only when the failed byte is non-zero.
            if (b.failed) {
                b.x1 = in.text("test text 1");
            }
            b.x2 = in.text("test text 2");
            if (!in.text("test null text").null) {
                throw DecodeError("test node: a null text expected");
            }
            b.x3 = in.text("test text 3");
            b.x4 = in.text("test text 4");
            out.body = b;
            break;
        }
        case 24: {
            ConnectionPoolBlock b;
            b.poolId = in.i32("pool id");
            // A zero pool id ends the block. Any other id is followed by an int, and a negative id
            // also by the name: -3 reads the int and the name, while 3 reads only the int.
            if (b.poolId != 0) {
                b.secondInt = in.i32("pool second int");
                if (b.poolId < 0) {
                    b.name = in.text("pool name");
                }
            }
            out.body = b;
            break;
        }
        case 28: {
            ClientWebRequestBlock b;
            expectInt(in, 0, "client request int 1");
            b.url = in.text("client URL");
            b.query = in.text("client query");
            expectInt(in, 0, "client request int 2");
            b.method = in.text("client method");
            b.status = in.i32("client status");
            out.body = b;
            break;
        }
        case 44: {
            MemUsageBlock b;
            b.memoryAtStart = in.i32("memory at start");
            b.peakMemory = in.i32("peak memory");
            out.body = b;
            break;
        }
        default:
            throw DecodeError("attachment type " + std::to_string(out.type));
    }
    // Every byte of the framed block must be used. A block longer than its type's fields fails
    // here; a shorter one fails at the read that runs out.
    if (in.left() != 0) {
        throw DecodeError("attachment " + std::to_string(out.type) + ": " + std::to_string(in.left()) +
                          " bytes after its fields");
    }
}

std::vector<DecodedAttachment> attachmentList(In& in) {
    // Each attachment is at least its int32 type and its int32 length, hence 8 bytes per announced
    // item.
    const int32_t n = count(in, "attachment count", 8);
    std::vector<DecodedAttachment> out;
    for (int32_t i = 0; i < n; ++i) {
        DecodedAttachment a;
        a.type = in.i32("attachment type");
        const int32_t length = in.i32("attachment length");
        if (length < 0) {
            throw DecodeError("attachment length " + std::to_string(length));
        }
        a.block = in.bytes(static_cast<size_t>(length), "attachment block");
        // The nested reader holds a reference to a.block, so a is moved into the list only after
        // its body is decoded. The outer cursor has already passed the whole block, so its
        // position does not depend on how the body parses.
        In block(a.block, 0, a.block.size());
        attachmentBody(block, a);
        out.push_back(std::move(a));
    }
    return out;
}

WireValue value(In& in) {
    WireValue v;
    v.type = in.u8("value type");
    switch (v.type) {
        case 0: break;
        case 1: v.boolValue = in.u8("bool value") != 0; break;
        case 4: {
            // The eight bytes are the double's bit pattern, and memcpy reinterprets them as the
            // double's bits.
            const uint64_t bits = static_cast<uint64_t>(in.i64("double value"));
            std::memcpy(&v.doubleValue, &bits, sizeof bits);
            break;
        }
        case 7: v.longValue = in.i64("long value"); break;
        case 17: v.text = in.utf8("text value"); break;
        default: throw DecodeError("value type " + std::to_string(v.type));
    }
    return v;
}

std::vector<WireValue> valueList(In& in) {
    // Each value is at least its one type byte, which is the only bound the count check can use.
    const int32_t n = count(in, "value count", 1);
    std::vector<WireValue> out;
    for (int32_t i = 0; i < n; ++i) {
        out.push_back(value(in));
    }
    return out;
}

// The entry id, tag id and attachments at the head of a method record.
void methodHead(In& in, PhpRecord& r) {
    r.entryId = in.i32("entry id");
    r.tagId = in.i32("tag id");
    r.attachments = attachmentList(in);
}

// The caller's agent id, tag id and node of a path start.
void caller(In& in, PhpRecord& r) {
    r.hasCaller = true;
    r.callerAgentId = in.i32("caller agent id");
    r.callerTagId = in.i32("caller tag id");
    r.callerNode = in.i32("caller node");
}

// Every record starts with the int32 code and the int64 slave agent id, 12 bytes in all, and the
// code then selects the rest of the layout. Fields a code does not read keep their defaults, so
// eventCount stays -1 for codes 38 and above.
void record(In& in, PhpRecord& r) {
    r.code = in.i32("record code");
    r.slaveAgentId = in.i64("slave agent id");
    switch (r.code) {
        case 1:
            r.file = in.utf8("file name");
            r.methodName = in.utf8("method name");
            r.apiName = in.utf8("API name");
            r.line = in.i32("line");
            methodHead(in, r);
            r.values = valueList(in);
            r.tick = in.i64("tick");
            r.cpuTime = in.i64("CPU time");
            r.eventCount = in.i32("event count");
            r.ruleLabel = in.utf8("rule label");
            break;
        case 2:
            methodHead(in, r);
            r.returnValue = value(in);
            r.tick = in.i64("tick");
            r.cpuTime = in.i64("CPU time");
            r.eventCount = in.i32("event count");
            break;
        case 3:
            methodHead(in, r);
            r.text = in.utf8("exception text");
            r.tick = in.i64("tick");
            r.tick2 = in.i64("second tick");
            r.eventCount = in.i32("event count");
            break;
        case 4:
            r.methodId = in.i32("pseudo-method id");
            methodHead(in, r);
            r.values = valueList(in);
            r.tick = in.i64("tick");
            r.cpuTime = in.i64("CPU time");
            r.eventCount = in.i32("event count");
            break;
        case 20:
            r.loggerKind = in.i32("logger kind");
            r.tagId = in.i32("tag id");
            r.level = in.i32("level");
            r.text = in.utf8("log message");
            r.loggerName = in.utf8("logger name");
            r.tick = in.i64("tick");
            r.eventCount = in.i32("event count");
            break;
        case 27:
        case 28: {
            r.source = in.i32("source");
            r.tagId = in.i32("tag id");
            r.text = in.utf8("exception message");
            r.className = in.utf8("exception class");
            // Each frame is at least three text headers (18 bytes) plus its int32 line, 22 bytes
            // in all. Code 28 differs from 27 only in needing exactly one frame and in the error
            // type after the event count.
            const int32_t n = count(in, "frame count", 22);
            if (r.code == 28 && n != 1) {
                throw DecodeError("error record with " + std::to_string(n) + " frames");
            }
            for (int32_t i = 0; i < n; ++i) {
                WireFrame f;
                f.className = in.utf8("frame class");
                f.file = in.utf8("frame file");
                f.function = in.utf8("frame function");
                f.line = in.i32("frame line");
                r.frames.push_back(f);
            }
            r.tick = in.i64("tick");
            r.eventCount = in.i32("event count");
            if (r.code == 28) {
                r.errorType = in.i32("error type");
            }
            break;
        }
        case 36:
        case 37:
            r.tagId = in.i32("tag id");
            r.origin = in.u8("link origin");
            r.tick = in.i64("tick");
            r.eventCount = in.i32("event count");
            break;
        case 38:
            r.tagId = in.i32("tag id");
            r.value = in.i32("path int");
            r.text1 = in.utf8("path text 1");
            r.text2 = in.utf8("path text 2");
            r.origin = in.u8("path origin");
            r.tick = in.i64("tick");
            r.foreignServerId = in.i32("foreign server id");
            // The caller part follows only when the foreign server id is not -1.
            if (r.foreignServerId != -1) {
                caller(in, r);
            }
            break;
        case 39:
        case 42:
            r.tagId = in.i32("tag id");
            // Unlike code 38, these two codes always carry the caller part.
            caller(in, r);
            r.rootAgentId = in.i32("root agent id");
            r.rootTagId = in.i32("root tag id");
            r.origin = in.u8("path origin");
            r.value = in.i32("path int");
            r.text1 = in.utf8("path text");
            r.tick = in.i64("tick");
            break;
        case 40:
            r.tagId = in.i32("tag id");
            break;
        case 65:
            // The snapshot is not framed: it fills the rest of its report.
            r.revision = in.i32("revision");
            // Because rest() empties the body, a code 65 record is always the last one decoded.
            r.snapshot = in.rest();
            break;
        case 68:
            r.tagId = in.i32("tag id");
            expectInt(in, 0, "pool int 1");
            r.poolId = in.i32("pool id");
            expectInt(in, 0, "pool int 2");
            // These texts are read with text(), not utf8(), so their tag is not checked; the same
            // holds for the file name of code 83.
            r.host = in.text("host");
            r.databaseName = in.text("database name");
            r.databaseType = in.text("database type");
            r.empty1 = in.text("pool empty text 1");
            r.url = in.text("URL");
            r.userName = in.text("user name");
            r.poolKind = in.i32("pool kind");
            r.empty2 = in.text("pool empty text 2");
            break;
        case 83:
            r.tagId = in.i32("tag id");
            r.startTick = in.i64("start tick");
            r.endTick = in.i64("end tick");
            r.cpuTime = in.i64("CPU time");
            r.fileName = in.text("file name");
            break;
        default:
            throw DecodeError("record code " + std::to_string(r.code));
    }
}

// Renders a text for messages. A null text becomes the word null; otherwise the bytes go in
// quotes, with printable ASCII kept and every other byte, plus the quote itself, written as \xNN,
// so a newline becomes \x0a.
std::string hexOrText(const WireText& t) {
    if (t.null) {
        return "null";
    }
    std::string out = "\"";
    for (unsigned char c : t.bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"') {
            out += static_cast<char>(c);
        } else {
            char cell[8];
            std::snprintf(cell, sizeof cell, "\\x%02x", c);
            out += cell;
        }
    }
    return out + "\"";
}

}  // namespace

// Reads records back to back until the body is used up, noting where each one sat; a code 40
// record at offset 0, for example, has length 16 (code, agent id, tag id). On failure, out keeps
// the records decoded so far, and the message names the failing record's index, which equals
// out.size().
bool PhpRecordDecoder::decode(const std::string& body, std::vector<PhpRecord>& out, std::string& error) {
    out.clear();
    error.clear();
    In in(body, 0, body.size());
    try {
        while (in.left() > 0) {
            PhpRecord r;
            r.offset = in.at();
            record(in, r);
            r.length = in.at() - r.offset;
            out.push_back(std::move(r));
        }
    } catch (const DecodeError& e) {
        error = "record " + std::to_string(out.size()) + ": " + e.what();
        return false;
    }
    return true;
}

bool PhpRecordDecoder::decode(const DecodedReport& report, std::vector<PhpRecord>& out, std::string& error) {
    out.clear();
    // Only report 4 with its single RawBytes field, the shape ReportDecoder produces for that id,
    // holds records.
    if (report.id != 4 || report.fields.size() != 1 || report.fields[0].kind != ReportField::RawBytes) {
        error = "not a raw-event report: " + std::to_string(report.id);
        return false;
    }
    return decode(report.fields[0].text, out, error);
}

bool PhpRecordDecoder::decodeAttachment(int type, const std::string& block, DecodedAttachment& out,
                                        std::string& error) {
    // out.block is filled before the reader is built because In keeps a reference, and reading
    // from out's own copy keeps the bytes alive. On failure out.body stays empty, since each case
    // assigns it only after all its fields are read.
    out = DecodedAttachment();
    out.type = type;
    out.block = block;
    In in(out.block, 0, out.block.size());
    try {
        attachmentBody(in, out);
    } catch (const DecodeError& e) {
        error = e.what();
        return false;
    }
    return true;
}

// Unknown codes give "code N", so describe() works for any record.
std::string PhpRecordDecoder::name(int32_t code) {
    switch (code) {
        case 1: return "MethodEnter";
        case 2: return "MethodExit";
        case 3: return "MethodException";
        case 4: return "MethodEntryById";
        case 20: return "Log";
        case 27: return "Exception";
        case 28: return "ExceptionWithErrorType";
        case 36: return "InsertLink";
        case 37: return "InsertAsyncLink";
        case 38: return "StartRootPath";
        case 39: return "StartPath";
        case 40: return "EndPath";
        case 42: return "StartLinkedRootPath";
        case 65: return "AutosensorSnapshot";
        case 68: return "ConnectionPool";
        case 83: return "CompilationTime";
        default: return "code " + std::to_string(code);
    }
}

// Starts with the name and tag id, then adds only the parts the code carries: the entry id for
// codes 1 to 4, the method and file for code 1, and the id for code 4. It also adds the event
// count when one was read, the attachment types in order, and the text when it is not null.
std::string PhpRecordDecoder::describe(const PhpRecord& r) {
    std::string out = name(r.code) + " tag=" + std::to_string(r.tagId);
    switch (r.code) {
        case 1:
        case 2:
        case 3:
        case 4:
            out += " entry=" + std::to_string(r.entryId);
            break;
        default:
            break;
    }
    if (r.code == 1) {
        out += " method=" + hexOrText(r.methodName) + " file=" + hexOrText(r.file);
    }
    if (r.code == 4) {
        out += " id=" + std::to_string(r.methodId);
    }
    if (r.eventCount >= 0) {
        out += " event=" + std::to_string(r.eventCount);
    }
    if (!r.attachments.empty()) {
        out += " attachments=";
        for (const DecodedAttachment& a : r.attachments) {
            out += std::to_string(a.type) + ",";
        }
    }
    if (!r.text.null) {
        out += " text=" + hexOrText(r.text);
    }
    return out;
}

}  // namespace masteragent
