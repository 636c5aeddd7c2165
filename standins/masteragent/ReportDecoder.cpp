/*
 * Decodes one datagram of the master-agent report format into a DecodedReport: a header of
 * version, size and report id, then a body whose layout the id selects. A bounded big-endian
 * Reader does every read and signals failure by returning false. The helpers append one
 * ReportField per value in wire order, and decode() turns any false into an error text. The
 * datagram must be exactly the announced size, and its body must be consumed exactly.
 */
#include "masteragent/ReportDecoder.h"

#include <cstdio>

namespace masteragent {

namespace {

const int UTF8_TAG = 1209;

// Bounded big-endian reads over one datagram; any read past its end fails the decode.
class Reader {
public:
    // Keeps a pointer to the caller's bytes, not a copy, so they must stay alive while the reader
    // is used.
    Reader(const unsigned char* data, size_t length) : data_(data), length_(length), at_(0) {}

    size_t left() const { return length_ - at_; }
    size_t at() const { return at_; }

    bool bytes(size_t n, std::string& out) {
        if (n > left()) {
            return false;
        }
        out.assign(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return true;
    }

    bool u8(unsigned& out) {
        if (left() < 1) {
            return false;
        }
        out = data_[at_++];
        return true;
    }

    bool i16(int& out) {
        uint64_t v = 0;
        if (!unsignedValue(2, v)) {
            return false;
        }
        // Sign-extends through int16, so ff ff gives -1.
        out = static_cast<int16_t>(static_cast<uint16_t>(v));
        return true;
    }

    bool i32(int64_t& out) {
        uint64_t v = 0;
        if (!unsignedValue(4, v)) {
            return false;
        }
        // The value is sign-extended into int64, so ff ff ff ff gives -1 and not 4294967295; the
        // negative-count and negative-length checks rely on this.
        out = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }

    bool i64(int64_t& out) {
        uint64_t v = 0;
        if (!unsignedValue(8, v)) {
            return false;
        }
        out = static_cast<int64_t>(v);
        return true;
    }

    // Tag 1209, int32 n, n bytes (n <= 0: empty).
    bool utf8(std::string& out, std::string& error) {
        // A zero or negative length reads no bytes and yields an empty string, so null and empty
        // texts cannot be told apart here.
        int tag = 0;
        int64_t n = 0;
        if (!i16(tag) || !i32(n)) {
            error = "string header past the end";
            return false;
        }
        if (tag != UTF8_TAG) {
            error = "string tag " + std::to_string(tag);
            return false;
        }
        if (n <= 0) {
            out.clear();
            return true;
        }
        if (!bytes(static_cast<size_t>(n), out)) {
            error = "string of " + std::to_string(n) + " bytes past the end";
            return false;
        }
        return true;
    }

private:
    // Assembles width bytes most significant first. On a short read the cursor does not move and
    // out is left untouched.
    bool unsignedValue(size_t width, uint64_t& out) {
        if (left() < width) {
            return false;
        }
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) {
            v = (v << 8) | data_[at_ + i];
        }
        at_ += width;
        out = v;
        return true;
    }

    const unsigned char* data_;
    size_t length_;
    size_t at_;
};

ReportField intField(ReportField::Kind kind, int64_t value) {
    ReportField f;
    f.kind = kind;
    f.number = value;
    return f;
}

// n fields of one width.
bool numbers(Reader& in, ReportField::Kind kind, int n, DecodedReport& out) {
    // Long reads 8 bytes and every other kind reads 4.
    for (int i = 0; i < n; ++i) {
        int64_t v = 0;
        if (!(kind == ReportField::Long ? in.i64(v) : in.i32(v))) {
            return false;
        }
        out.fields.push_back(intField(kind, v));
    }
    return true;
}

bool text(Reader& in, DecodedReport& out, std::string& error) {
    ReportField f;
    f.kind = ReportField::Text;
    if (!in.utf8(f.text, error)) {
        return false;
    }
    out.fields.push_back(f);
    return true;
}

// A NUL-terminated string of an attribute item: its length counts the zero, which must be there.
bool terminated(Reader& in, std::string& out, std::string& error) {
    if (!in.utf8(out, error)) {
        return false;
    }
    // The zero is removed only after the check: length 4 with the bytes a, b, c, 0 gives "abc". A
    // length of 0 or less fails, because nothing is left to hold the zero.
    if (out.empty() || out.back() != '\0') {
        error = "attribute string without its zero byte";
        return false;
    }
    out.pop_back();
    return true;
}

// Attribute items run to the end of the body. Each is a one-byte type, an int16 key and a payload
// the type selects: 1 an int32, 2 an int64, 3 one terminated string, 4 two, and 5 an int32 length
// followed by raw bytes.
bool attributes(Reader& in, DecodedReport& out, std::string& error) {
    while (in.left() > 0) {
        ReportField f;
        f.kind = ReportField::Attribute;
        unsigned type = 0;
        int key = 0;
        if (!in.u8(type) || !in.i16(key)) {
            error = "attribute header past the end";
            return false;
        }
        f.itemType = static_cast<int>(type);
        f.key = key;
        bool ok = true;
        switch (type) {
            case 1: ok = in.i32(f.number); break;
            case 2: ok = in.i64(f.number); break;
            case 3: ok = terminated(in, f.text, error); break;
            case 4: ok = terminated(in, f.text, error) && terminated(in, f.second, error); break;
            case 5: {
                int64_t n = 0;
                ok = in.i32(n) && n >= 0 && in.bytes(static_cast<size_t>(n), f.text);
                break;
            }
            default:
                error = "attribute type " + std::to_string(type);
                return false;
        }
        if (!ok) {
            // Failures inside terminated() leave their own text, but plain read failures leave
            // none, so a generic text is filled in.
            if (error.empty()) {
                error = "attribute item past the end";
            }
            return false;
        }
        out.fields.push_back(f);
    }
    return true;
}

std::string hex(const std::string& bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof(two), "%02x", c);
        out += two;
    }
    return out;
}

}  // namespace

bool ReportDecoder::decode(const unsigned char* data, size_t length, DecodedReport& out, std::string& error) {
    out = DecodedReport();
    error.clear();
    Reader in(data, length);
    int64_t version = 0;
    int64_t size = 0;
    int id = -1;
    if (!in.i32(version)) {
        error = "shorter than a version";
        return false;
    }
    if (version != VERSION) {
        error = "version " + std::to_string(version);
        return false;
    }
    // A size under 10 cannot hold the 4-byte version, the 4-byte size and the 2-byte id. After
    // both checks the id read below cannot run out, which is why its result is not tested.
    if (!in.i32(size) || size < 10) {
        error = "size " + std::to_string(size);
        return false;
    }
    // The size field must equal the datagram length exactly, so a truncated or padded datagram
    // fails here.
    if (static_cast<uint64_t>(size) != length) {
        error = "size field " + std::to_string(size) + " but " + std::to_string(length) + " bytes received";
        return false;
    }
    in.i16(id);
    out.id = id;
    out.size = static_cast<int32_t>(size);
    bool ok = false;
    switch (id) {
        case 0:
        case 1:
        case 2:
        case 3:
            // Ids 0 to 3 carry one int64 followed by attribute items up to the end.
            ok = numbers(in, ReportField::Long, 1, out) && attributes(in, out, error);
            break;
        case 4: {
            ReportField f;
            f.kind = ReportField::RawBytes;
            // Report 4 keeps its whole body as one raw field for PhpRecordDecoder; reading left()
            // bytes always succeeds.
            ok = in.bytes(in.left(), f.text);
            out.fields.push_back(f);
            break;
        }
        case 5:
            // The fixed body is 84 bytes: three int64, three int32, three int64 and six int32.
            ok = numbers(in, ReportField::Long, 3, out) && numbers(in, ReportField::Int, 3, out) &&
                 numbers(in, ReportField::Long, 3, out) && numbers(in, ReportField::Int, 6, out);
            break;
        case 7: {
            int64_t count = 0;
            ok = numbers(in, ReportField::Long, 1, out) && text(in, out, error) && in.i32(count);
            if (ok) {
                // The count is stored as its own field before it is checked; each pair then adds
                // two text fields, and four int64 close the report.
                out.fields.push_back(intField(ReportField::Int, count));
                // Two string headers per pair at least.
                if (count < 0 || static_cast<uint64_t>(count) * 12 > in.left()) {
                    error = "property count " + std::to_string(count);
                    return false;
                }
                for (int64_t i = 0; ok && i < count; ++i) {
                    ok = text(in, out, error) && text(in, out, error);
                }
                ok = ok && numbers(in, ReportField::Long, 4, out);
            }
            break;
        }
        case 8:
            ok = numbers(in, ReportField::Long, 1, out) && numbers(in, ReportField::Int, 1, out);
            break;
        case 9:
            ok = numbers(in, ReportField::Long, 3, out) && numbers(in, ReportField::Int, 7, out);
            break;
        case 10:
            ok = numbers(in, ReportField::Long, 3, out) && numbers(in, ReportField::Int, 3, out) &&
                 text(in, out, error) && text(in, out, error) && text(in, out, error) &&
                 numbers(in, ReportField::Int, 1, out);
            break;
        default:
            error = "report id " + std::to_string(id);
            return false;
    }
    if (!ok) {
        if (error.empty()) {
            error = "report " + std::to_string(id) + " ends inside a field";
        }
        return false;
    }
    // Any byte after the body fails, so each layout must account for the whole datagram.
    if (in.left() != 0) {
        error = std::to_string(in.left()) + " bytes after the body of report " + std::to_string(id);
        return false;
    }
    return true;
}

// Prints each field with its kind: numbers in decimal, texts and raw bytes in lowercase hex, and
// attributes as type/key followed by their number or hex text (two hex texts, comma-separated, for
// type 4).
std::string ReportDecoder::describe(const DecodedReport& report) {
    std::string out = "report " + std::to_string(report.id);
    for (const ReportField& f : report.fields) {
        switch (f.kind) {
            case ReportField::Int: out += " i32:" + std::to_string(f.number); break;
            case ReportField::Long: out += " i64:" + std::to_string(f.number); break;
            case ReportField::Text: out += " str:" + hex(f.text); break;
            case ReportField::RawBytes: out += " raw:" + hex(f.text); break;
            case ReportField::Attribute:
                out += " attr" + std::to_string(f.itemType) + "/" + std::to_string(f.key) + ":";
                if (f.itemType == 1 || f.itemType == 2) {
                    out += std::to_string(f.number);
                } else {
                    out += hex(f.text);
                    if (f.itemType == 4) {
                        out += "," + hex(f.second);
                    }
                }
                break;
        }
    }
    return out;
}

}  // namespace masteragent
