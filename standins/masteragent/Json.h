#ifndef BX_STANDINS_MASTERAGENT_JSON_H
#define BX_STANDINS_MASTERAGENT_JSON_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace masteragent {

// The small JSON the master-agent stand-in writes its record in (one object per line) and its
// readers parse: objects, arrays, strings, integers, booleans and null. Numbers are integers
// only; texts are kept as bytes, with the escapes \" \\ \/ \b \f \n \r \t and \u00XX.
struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Null;
    bool boolean = false;
    int64_t number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // The member's value, or a null value when there is none (or this is no object).
    const JsonValue& operator[](const std::string& name) const;
    bool has(const std::string& name) const;
    bool isNull() const { return kind == Null; }
};

// The text in double quotes with every byte that JSON does not allow escaped.
std::string jsonQuote(const std::string& text);

// One value; false for malformed text or text after the value.
bool parseJson(const std::string& text, JsonValue& out);

// Every line of the file that parses; an unfinished last line is skipped.
std::vector<JsonValue> readJsonLines(const std::string& path);

}  // namespace masteragent

#endif
