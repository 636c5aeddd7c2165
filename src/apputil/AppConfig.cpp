/*
 * Reads option files into an ordered list of ConfValue entries, each tagged with a group, and
 * merges command-line values and defaults into that list. readFromFile reads fixed-size blocks and
 * cuts them into lines. handleLine recognises "-name=value", a bare "-name" whose value is the
 * next non-dash line, "-vmargs" and "-Deof", and sends each entry through put. put appends entries
 * whose names are repeatable and replaces others by name. The parse state (eof_, group_, pending_,
 * pendingName_) lives in members, so one file is read at a time.
 */
#include "apputil/AppConfig.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "apputil/CommandLine.h"
#include "util/Exceptions.h"
#include "util/Log.h"

namespace apputil {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The byte 0x15 also ends a line, and "\r\n" yields an empty line between its two ends.
bool isLineEnd(char c) { return c == '\r' || c == '\n' || c == 0x15; }

}  // namespace

AppConfig::AppConfig(util::Log* log)
    : repeatable_(16), log_(log), eof_(false), group_(ConfValue::APPLICATION), pending_(false) {}

AppConfig::~AppConfig() {}

void AppConfig::clear() {
    entries_.clear();
    error_.clear();
}

bool AppConfig::readFromFile(const util::String& path, bool trimValues) {
    // The path "ignore" reads nothing and reports success.
    if (path.equals("ignore")) {
        return true;
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error_ = util::String("Configuration file does not exist or failed to open file for reading: ") + path;
        return false;
    }
    // Only the parse state is reset; entries are kept, so a second file adds to or overrides the
    // first.
    eof_ = false;
    group_ = ConfValue::APPLICATION;
    pending_ = false;
    pendingName_.clear();

    char block[BLOCK_SIZE];
    util::String line;
    while (!eof_) {
        const size_t count = std::fread(block, 1, sizeof(block), file.get());
        // A short read, at end of file or on a read error, marks this block as the last.
        if (count < sizeof(block)) {
            eof_ = true;
        }
        size_t start = 0;
        for (size_t i = 0; i < count; ++i) {
            if (!isLineEnd(block[i])) {
                continue;
            }
            line.append(block + start, static_cast<int>(i - start));
            // Checked on each completed line, so a line of exactly MAX_LINE_SIZE characters
            // already throws.
            if (line.length() >= MAX_LINE_SIZE) {
                throw util::OutOfRangeException(
                    util::String().format("Line size exceeded maximum line size of %d characters", MAX_LINE_SIZE));
            }
            handleLine(line, trimValues);
            line.clear();
            start = i + 1;
        }
        // An unterminated tail carries over into the next block.
        line.append(block + start, static_cast<int>(count - start));
        if (line.length() >= MAX_LINE_SIZE) {
            throw util::OutOfRangeException(
                util::String().format("Line size exceeded maximum line size of %d characters", MAX_LINE_SIZE));
        }
    }
    // Handles a final line that has no line end.
    handleLine(line, trimValues);
    // A trailing "-name" with no value line after it is stored with an empty value.
    if (pending_) {
        storeLine(pendingName_, util::String(), group_, trimValues);
        pending_ = false;
    }
    return true;
}

// Runs of line ends give empty lines here, which are skipped like the comments.
void AppConfig::handleLine(util::String line, bool trimValues) {
    if (line.isEmpty() || line.startsWith("#")) {
        return;
    }
    if (line.equals("-vmargs")) {
        group_ = ConfValue::VM;
        return;
    }
    // A non-dash line becomes the value of the pending name, or an entry with an empty name when
    // no name is pending.
    if (!line.startsWith("-")) {
        storeLine(pendingName_, line, group_, trimValues);
        pending_ = false;
        pendingName_.clear();
        return;
    }
    // An earlier bare "-name" got no value line before this option, so it is stored empty first.
    if (pending_) {
        storeLine(pendingName_, util::String(), group_, trimValues);
    }
    pending_ = false;
    pendingName_.clear();
    // "-Xmx=512m" gives the name "Xmx" and the value "512m"; "-=x" finds '=' at index 1 and stores
    // an empty name.
    const int equals = line.indexOf('=', 1);
    if (equals > 0) {
        util::String name = line.substring(1, equals);
        storeLine(name, line.substring(equals + 1), group_, trimValues);
        name.trim();
        // The Deof entry itself stays in the current group, and only the lines after it are RAW.
        // The test uses a trimmed copy while the stored name keeps any spaces.
        if (name.equals("Deof")) {
            // What follows is handed on as it is.
            group_ = ConfValue::RAW;
        }
    } else {
        pending_ = true;
        pendingName_ = line.substring(1);
    }
}

void AppConfig::storeLine(const util::String& name, const util::String& value, int group, bool trimValues) {
    put(ConfValue(name, value, group), trimValues);
}

bool AppConfig::isRepeatable(const util::String& name) const {
    for (size_t i = 0; i < repeatable_.size(); ++i) {
        const util::String& listed = repeatable_.get(i);
        // Listing "lib" also makes "no:lib" repeatable.
        if (name.equals(listed) || (name.startsWith("no:") && name.substring(3).equals(listed))) {
            return true;
        }
    }
    return false;
}

void AppConfig::addRepeatable(const util::String& name) { repeatable_.add(name); }

void AppConfig::put(const ConfValue& entry, bool trimValue) {
    ConfValue stored(entry);
    if (trimValue) {
        util::String value(stored.getValue());
        stored.setValue(value.trim());
    }
    // Repeatable names are always appended. Others replace the first entry of that name in place,
    // keeping its position but taking the new group.
    ConfValue* existing = isRepeatable(stored.getName()) ? nullptr : get(stored.getName());
    if (existing == nullptr) {
        entries_.add(stored);
        return;
    }
    // An identical value changes nothing, not even the existing entry's group.
    if (!existing->getValue().equals(stored.getValue())) {
        util::Log::logTo(log_, util::Log::FINE, "Overriding existing configuration setting %s = %s (old value: %s)",
                         stored.getName().c_str(), stored.getValue().c_str(), existing->getValue().c_str());
        *existing = stored;
    }
}

ConfValue* AppConfig::get(const util::String& name) {
    for (ConfValue& entry : entries_) {
        if (entry.getName().equals(name)) {
            return &entry;
        }
    }
    return nullptr;
}

// Returns the first entry with that name, which matters for repeatable names.
const ConfValue* AppConfig::get(const util::String& name) const { return const_cast<AppConfig*>(this)->get(name); }

util::String AppConfig::getValue(const util::String& name, const util::String& defaultValue) const {
    const ConfValue* entry = get(name);
    return entry != nullptr ? entry->getValue() : defaultValue;
}

int AppConfig::countGroup(int group) const {
    int count = 0;
    for (const ConfValue& entry : entries_) {
        if (entry.getGroup() == group) {
            ++count;
        }
    }
    return count;
}

std::vector<const ConfValue*> AppConfig::entriesOfGroup(int group) const {
    std::vector<const ConfValue*> found;
    for (const ConfValue& entry : entries_) {
        if (entry.getGroup() == group) {
            found.push_back(&entry);
        }
    }
    return found;
}

void AppConfig::dump(util::Log* log) const {
    // Prints only when the log level is exactly FINEST.
    if (log == nullptr || log->getLevel() != util::Log::FINEST || entries_.isEmpty()) {
        return;
    }
    static const struct {
        int group;
        const char* heading;
    } SECTIONS[] = {{ConfValue::APPLICATION, "  Application Arguments:"},
                    {ConfValue::VM, "  Java VM Arguments:"},
                    {ConfValue::JAVA_APPLICATION, "  Java Application Arguments:"},
                    {ConfValue::INTERNAL, "  Internal Settings:"}};
    // Only these four groups are listed.
    for (const auto& section : SECTIONS) {
        log->log(util::Log::FINEST, "%s", section.heading);
        for (const ConfValue* entry : entriesOfGroup(section.group)) {
            log->log(util::Log::FINEST, "    %s", entry->toString().c_str());
        }
    }
}

bool defineSetting(CommandLine& commandLine, AppConfig& config, const util::String& name, int group,
                   const char* defaultValue, char prefix, char separator) {
    // The command line wins over the file, and the file wins over the default. The command line's
    // own entry is retagged before it is copied in without trimming.
    ConfValue* given = commandLine.get(name);
    if (given != nullptr) {
        given->setGroup(group);
        // A prefix and separator that are both zero leave the entry's format as it is.
        if (prefix != 0 || separator != 0) {
            given->setFormat(prefix, separator);
        }
        config.put(*given, false);
        return true;
    }
    ConfValue* existing = config.get(name);
    if (existing != nullptr) {
        existing->setGroup(group);
        if (prefix != 0 || separator != 0) {
            existing->setFormat(prefix, separator);
        }
        return true;
    }
    // With no default and no other source nothing is stored, yet the result is still true.
    if (defaultValue != nullptr) {
        ConfValue entry(name, defaultValue, group);
        if (prefix != 0 || separator != 0) {
            entry.setFormat(prefix, separator);
        }
        config.put(entry, false);
    }
    return true;
}

// Reads leading digits and one optional k/m/g suffix, so "64m" gives 64 × 1048576 = 67108864. Any
// other following character gives factor 1, so "12x" gives 12, and "" or "-5" gives 0.
long long parseSizeText(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    // Absurdly long numbers stay at the largest value rather than wrapping round.
    const long long largest = std::numeric_limits<long long>::max();
    long long value = 0;
    const char* at = text;
    for (; *at >= '0' && *at <= '9'; ++at) {
        const int digit = *at - '0';
        // Once the next digit would overflow, the value sticks at the largest value.
        value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
    }
    long long factor = 1;
    switch (*at) {
        case 'k':
        case 'K':
            factor = 1024LL;
            break;
        case 'm':
        case 'M':
            factor = 1048576LL;
            break;
        case 'g':
        case 'G':
            factor = 1073741824LL;
            break;
        default:
            break;
    }
    // "9000000000g" exceeds largest / 1073741824 and so yields the largest value.
    return value > largest / factor ? largest : value * factor;
}

}  // namespace apputil
