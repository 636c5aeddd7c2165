// Build-time tool: turns the Public Suffix List data file into the three rule tables that
// technology::ws::PublicSuffixList is built from.
//
//   PublicSuffixTableGenerator <public_suffix_list.dat> <output.cpp>
//
// Each rule is read up to the first white space; comments and empty lines are dropped.
// "*.x" goes to the wildcard table as "x", "!x" to the exception table as "x", everything else
// to the ordinary rules. Rules are lower-cased; a rule with non-ASCII labels is emitted twice,
// as UTF-8 and in its "xn--" ASCII form. No table repeats an entry. Texts are written with
// octal escapes so the generated source stays ASCII whatever the list holds.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

class Table {
public:
    void add(const std::string& entry) {
        if (seen_.insert(entry).second) {
            entries_.push_back(entry);
        }
    }
    const std::vector<std::string>& entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
    std::unordered_set<std::string> seen_;
};

std::vector<uint32_t> decodeUtf8(const std::string& text) {
    std::vector<uint32_t> out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            extra = 0;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            throw std::runtime_error("invalid UTF-8 in rule: " + text);
        }
        if (i + static_cast<size_t>(extra) >= text.size() && extra > 0) {
            throw std::runtime_error("truncated UTF-8 in rule: " + text);
        }
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                throw std::runtime_error("invalid UTF-8 in rule: " + text);
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            throw std::runtime_error("invalid UTF-8 in rule: " + text);
        }
        out.push_back(cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

// Punycode (RFC 3492) of one label.
const uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
const uint32_t kInitialBias = 72, kInitialN = 128;

uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::string punycode(const std::vector<uint32_t>& input) {
    std::string out;
    for (uint32_t c : input) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        }
    }
    const uint32_t basic = static_cast<uint32_t>(out.size());
    uint32_t handled = basic;
    if (basic > 0) {
        out += '-';
    }
    uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
    while (handled < input.size()) {
        uint32_t m = UINT32_MAX;
        for (uint32_t c : input) {
            if (c >= n && c < m) {
                m = c;
            }
        }
        delta += (m - n) * (handled + 1);
        n = m;
        for (uint32_t c : input) {
            if (c < n) {
                ++delta;
            }
            if (c == n) {
                uint32_t q = delta;
                for (uint32_t k = kBase;; k += kBase) {
                    uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
                    if (q < t) {
                        break;
                    }
                    out += digit(t + (q - t) % (kBase - t));
                    q = (q - t) / (kBase - t);
                }
                out += digit(q);
                bias = adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return out;
}

bool isAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string toAsciiForm(const std::string& rule) {
    std::string out;
    size_t start = 0;
    while (true) {
        size_t dot = rule.find('.', start);
        std::string label = rule.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (start > 0) {
            out += '.';
        }
        out += isAscii(label) ? label : "xn--" + punycode(decodeUtf8(label));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    return out;
}

void addRule(Table& table, const std::string& rule) {
    if (rule.empty() || rule.find('*') != std::string::npos || rule.find('!') != std::string::npos ||
        rule.front() == '.' || rule.back() == '.' || rule.find("..") != std::string::npos) {
        throw std::runtime_error("unsupported rule form: " + rule);
    }
    decodeUtf8(rule);  // validates
    table.add(rule);
    if (!isAscii(rule)) {
        table.add(toAsciiForm(rule));
    }
}

void writeTable(std::ostream& out, const char* name, const Table& table) {
    out << "const char* const " << name << "[] = {\n";
    for (const std::string& entry : table.entries()) {
        out << "    \"";
        for (char ch : entry) {
            unsigned char c = static_cast<unsigned char>(ch);
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
                out << ch;
            } else {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\%03o", c);
                out << escaped;
            }
        }
        out << "\",\n";
    }
    if (table.entries().empty()) {
        out << "    nullptr,\n";
    }
    out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " <public_suffix_list.dat> <output.cpp>\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            throw std::runtime_error(std::string("cannot read ") + argv[1]);
        }
        Table rules, wildcards, exceptions;
        std::string line;
        while (std::getline(in, line)) {
            size_t end = line.find_first_of(" \t\r\v\f");
            std::string rule = line.substr(0, end);
            if (rule.empty() || rule.compare(0, 2, "//") == 0) {
                continue;
            }
            for (char& c : rule) {
                if (c >= 'A' && c <= 'Z') {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
            if (rule[0] == '!') {
                addRule(exceptions, rule.substr(1));
            } else if (rule.compare(0, 2, "*.") == 0) {
                addRule(wildcards, rule.substr(2));
            } else {
                addRule(rules, rule);
            }
        }
        if (rules.entries().empty()) {
            throw std::runtime_error(std::string("no rules in ") + argv[1]);
        }

        std::ostringstream out;
        out << "// Generated at build time from the Public Suffix List; do not edit.\n"
               "#include \"technology/ws/PublicSuffixList.h\"\n\n"
               "namespace technology {\nnamespace ws {\n\nnamespace {\n\n";
        writeTable(out, "kRules", rules);
        writeTable(out, "kWildcards", wildcards);
        writeTable(out, "kExceptions", exceptions);
        out << "\nconst PublicSuffixList::RuleTables kTables = {\n"
            << "    kRules, " << rules.entries().size() << ",\n"
            << "    kWildcards, " << wildcards.entries().size() << ",\n"
            << "    kExceptions, " << exceptions.entries().size() << ",\n"
            << "};\n\n}  // namespace\n\n"
               "const PublicSuffixList::RuleTables& PublicSuffixList::builtInTables() { return kTables; }\n\n"
               "}  // namespace ws\n}  // namespace technology\n";

        // Write beside the target and rename, so an interrupted build never leaves half a file.
        std::string target = argv[2];
        std::string temporary = target + ".tmp";
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file << out.str();
            if (!file.flush()) {
                throw std::runtime_error("cannot write " + temporary);
            }
        }
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            throw std::runtime_error("cannot rename " + temporary + " to " + target);
        }
        std::cout << "public suffixes: " << rules.entries().size() << " rules, " << wildcards.entries().size()
                  << " wildcards, " << exceptions.entries().size() << " exceptions\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
}
