#ifndef BX_TESTS_AGENT_CONFIG_INITESTLOG_H
#define BX_TESTS_AGENT_CONFIG_INITESTLOG_H

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "util/Log.h"

namespace bxtest {

// A log that keeps every level in a file of its own (nothing on the console), so a test can
// read back what the code under test wrote: each line's level name and its message.
class IniTestLog {
public:
    struct Line {
        std::string level;    // "warning", "info", ... (padding removed)
        std::string message;  // the text after the technology tag
    };

    IniTestLog() : log_(nullptr) {
        log_.setConsoleLevel(util::Log::NONE);
        log_.setLevel(util::Log::FINEST);
        log_.setTechnology(util::Log::TECHNOLOGY_NATIVE);
        log_.setLogFile(false, dir_.file("ini.log").c_str(), 10485760, false, true);
    }

    util::Log* get() { return &log_; }

    std::vector<Line> lines() {
        log_.flush();
        std::vector<Line> out;
        const util::String name = log_.getFileName();
        if (name.isEmpty()) {
            return out;
        }
        const std::string all = TempDir::read(name.c_str());
        const std::string tag = " [native] ";
        size_t begin = 0;
        while (begin < all.size()) {
            size_t end = all.find('\n', begin);
            if (end == std::string::npos) {
                end = all.size();
            }
            const std::string line = all.substr(begin, end - begin);
            begin = end + 1;
            size_t at = line.find(tag);
            if (at == std::string::npos) {
                continue;
            }
            size_t levelEnd = line.find_last_not_of(' ', at);
            size_t levelBegin = line.rfind(' ', levelEnd);
            levelBegin = levelBegin == std::string::npos ? 0 : levelBegin + 1;
            out.push_back({line.substr(levelBegin, levelEnd + 1 - levelBegin), line.substr(at + tag.size())});
        }
        return out;
    }

    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const Line& line : lines()) {
            out.push_back(line.message);
        }
        return out;
    }

    // The level name of the first line with exactly this message; empty when none has it.
    std::string levelOf(const std::string& message) {
        for (const Line& line : lines()) {
            if (line.message == message) {
                return line.level;
            }
        }
        return std::string();
    }

    bool has(const std::string& message) { return !levelOf(message).empty(); }

    // Messages that contain part.
    int count(const std::string& part) {
        int found = 0;
        for (const Line& line : lines()) {
            if (line.message.find(part) != std::string::npos) {
                ++found;
            }
        }
        return found;
    }

private:
    TempDir dir_;
    util::Log log_;
};

}  // namespace bxtest

#endif
