#ifndef BX_APPUTIL_APPCONFIG_H
#define BX_APPUTIL_APPCONFIG_H

#include <vector>

#include "apputil/ConfValue.h"
#include "util/ArrayList.h"
#include "util/String.h"
#include "util/TypedLinkedList.h"

namespace util {
class Log;
}

namespace apputil {

class CommandLine;

// A launcher's configuration file: one setting or value per line, the same grammar as the
// command line ("-name=value", "-name" then its value on the next line), "#" comments, group 1
// until "-vmargs" (group 2) or a "-Deof=..." line (raw settings after it).
class AppConfig {
public:
    static constexpr int MAX_LINE_SIZE = 100000;
    static constexpr int BLOCK_SIZE = 4096;

    explicit AppConfig(util::Log* log = nullptr);
    virtual ~AppConfig();
    AppConfig(const AppConfig&) = delete;
    AppConfig& operator=(const AppConfig&) = delete;

    void setLog(util::Log* log) { log_ = log; }

    // The path "ignore" reads nothing. False with getError() when the file cannot be opened;
    // a line of MAX_LINE_SIZE characters or more throws util::OutOfRangeException.
    bool readFromFile(const util::String& path, bool trimValues);

    // A repeatable name (or "no:" + one) always adds; another name adds once, then replaces.
    void put(const ConfValue& entry, bool trimValue);
    const ConfValue* get(const util::String& name) const;
    ConfValue* get(const util::String& name);
    util::String getValue(const util::String& name, const util::String& defaultValue) const;
    bool has(const util::String& name) const { return get(name) != nullptr; }
    int countGroup(int group) const;
    std::vector<const ConfValue*> entriesOfGroup(int group) const;
    void addRepeatable(const util::String& name);
    bool isRepeatable(const util::String& name) const;

    // At finest only: the entries by group.
    void dump(util::Log* log) const;

    const util::String& getError() const { return error_; }
    const util::TypedLinkedList<ConfValue>& getEntries() const { return entries_; }
    void clear();

private:
    void storeLine(const util::String& name, const util::String& value, int group, bool trimValues);
    void handleLine(util::String line, bool trimValues);

    util::TypedLinkedList<ConfValue> entries_;
    util::ArrayList<util::String> repeatable_;
    util::Log* log_;
    util::String error_;
    bool eof_;
    // Parse state of the file being read.
    int group_;
    bool pending_;
    util::String pendingName_;
};

// The command-line entry of that name wins (group set, copied into the configuration); else an
// existing configuration entry gets the group and its format (the given prefix and separator when
// either is not 0, else the group's); else a given default is stored. Always true.
bool defineSetting(CommandLine& commandLine, AppConfig& config, const util::String& name, int group,
                   const char* defaultValue, char prefix = 0, char separator = 0);

// "512", "64k", "2M", "1g": bytes; the first other character ends the number; null gives 0.
long long parseSizeText(const char* text);

}  // namespace apputil

#endif
