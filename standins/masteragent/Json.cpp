#include "masteragent/Json.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace masteragent {

namespace {

// Each method starts at `at_` and moves it past what it consumed. On malformed input it answers
// false, leaving `out` partly filled.
class Parser {
public:
    // `text_` is a reference, so the string must outlive the parser. In `parseJson` the parser
    // lives only for the one expression that uses it.
    explicit Parser(const std::string& text) : text_(text), at_(0) {}

    // Trailing blanks are allowed, but any other text after the value fails. Example: "1 2" stops
    // at '2' and answers false.
    bool parseAll(JsonValue& out) {
        if (!value(out)) {
            return false;
        }
        skipBlanks();
        return at_ == text_.size();
    }

private:
    void skipBlanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n')) {
            ++at_;
        }
    }

    // A word cut short by the end of the text compares unequal. Example: "tru" fails.
    bool literal(const char* word) {
        const std::string expected(word);
        if (text_.compare(at_, expected.size(), expected) != 0) {
            return false;
        }
        at_ += expected.size();
        return true;
    }

    bool value(JsonValue& out) {
        skipBlanks();
        if (at_ >= text_.size()) {
            return false;
        }
        const char c = text_[at_];
        if (c == '{') {
            return object(out);
        }
        if (c == '[') {
            return array(out);
        }
        if (c == '"') {
            out.kind = JsonValue::String;
            return string(out.text);
        }
        if (c == 't' || c == 'f') {
            out.kind = JsonValue::Bool;
            out.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out.kind = JsonValue::Null;
            return literal("null");
        }
        // Any other first character is tried as a number, so stray text fails there.
        return number(out);
    }

    // Only an optional minus and digits are read. In "1.5" the cursor stops at '.', and the caller
    // then fails. A lone "-" fails for lack of digits.
    bool number(JsonValue& out) {
        size_t end = at_;
        if (end < text_.size() && text_[end] == '-') {
            ++end;
        }
        const size_t digits = end;
        while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') {
            ++end;
        }
        if (end == digits) {
            return false;
        }
        out.kind = JsonValue::Number;
        out.number = std::strtoll(text_.substr(at_, end - at_).c_str(), nullptr, 10);
        at_ = end;
        return true;
    }

    // Called with the cursor on the opening quote; answers true with the cursor past the closing
    // quote. Text that ends before the closing quote answers false.
    bool string(std::string& out) {
        ++at_;  // the opening quote
        out.clear();
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            const char e = text_[at_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    if (at_ + 4 > text_.size()) {
                        return false;
                    }
                    const long code = std::strtol(text_.substr(at_, 4).c_str(), nullptr, 16);
                    at_ += 4;
                    if (code > 0xff) {
                        return false;  // the writer escapes single bytes only
                    }
                    out.push_back(static_cast<char>(code));
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    // Items are separated by commas. A trailing comma such as "[1,]" fails because ']' is then
    // parsed as a number.
    bool array(JsonValue& out) {
        ++at_;
        out.kind = JsonValue::Array;
        skipBlanks();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            JsonValue item;
            if (!value(item)) {
                return false;
            }
            out.items.push_back(std::move(item));
            skipBlanks();
            if (at_ >= text_.size()) {
                return false;
            }
            if (text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (text_[at_] == ']') {
                ++at_;
                return true;
            }
            return false;
        }
    }

    // Members keep their order and any duplicate names. Lookups through `operator[]` and `has` see
    // the first match.
    bool object(JsonValue& out) {
        ++at_;
        out.kind = JsonValue::Object;
        skipBlanks();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            skipBlanks();
            if (at_ >= text_.size() || text_[at_] != '"') {
                return false;
            }
            std::string name;
            if (!string(name)) {
                return false;
            }
            skipBlanks();
            if (at_ >= text_.size() || text_[at_] != ':') {
                return false;
            }
            ++at_;
            JsonValue member;
            if (!value(member)) {
                return false;
            }
            out.members.emplace_back(std::move(name), std::move(member));
            skipBlanks();
            if (at_ >= text_.size()) {
                return false;
            }
            if (text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (text_[at_] == '}') {
                ++at_;
                return true;
            }
            return false;
        }
    }

    const std::string& text_;
    size_t at_;
};

}  // namespace

// A missing name yields a reference to one shared default-constructed value, so lookups can be
// chained past absent members without failing.
const JsonValue& JsonValue::operator[](const std::string& name) const {
    static const JsonValue none;
    for (const auto& member : members) {
        if (member.first == name) {
            return member.second;
        }
    }
    return none;
}

bool JsonValue::has(const std::string& name) const {
    for (const auto& member : members) {
        if (member.first == name) {
            return true;
        }
    }
    return false;
}

std::string jsonQuote(const std::string& text) {
    std::string out("\"");
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out.append(escaped);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

bool parseJson(const std::string& text, JsonValue& out) {
    // Resetting first leaves nothing from an earlier value in `out`.
    out = JsonValue();
    return Parser(text).parseAll(out);
}

std::vector<JsonValue> readJsonLines(const std::string& path) {
    std::vector<JsonValue> out;
    // An unopenable file reads as empty and yields no values. Blank or unparseable lines are
    // skipped silently, and a trailing '\r' counts as a blank.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        JsonValue value;
        if (parseJson(line, value)) {
            out.push_back(std::move(value));
        }
    }
    return out;
}

}  // namespace masteragent
