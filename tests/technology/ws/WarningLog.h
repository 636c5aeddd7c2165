#ifndef BX_TESTS_TECHNOLOGY_WS_WARNINGLOG_H
#define BX_TESTS_TECHNOLOGY_WS_WARNINGLOG_H

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "util/Log.h"

namespace bxtest {

// A log that writes every level to a file of its own and nothing to the console, so a test can
// read back the lines the code under test wrote.
class WarningLog {
public:
    explicit WarningLog(int level = util::Log::FINEST) : log_(nullptr) {
        log_.setConsoleLevel(util::Log::NONE);
        log_.setLevel(level);
        log_.setLogFile(false, dir_.file("warnings.log").c_str(), 10485760, false, true);
    }

    util::Log* get() { return &log_; }

    std::vector<std::string> lines() {
        log_.flush();
        const util::String name = log_.getFileName();
        std::vector<std::string> out;
        if (name.isEmpty()) {
            return out;
        }
        std::istringstream in(TempDir::read(name.c_str()));
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }

    // The text of every line after its level name and technology tag.
    std::vector<std::string> messages() {
        static const std::regex prefix(
            "^.*?(finest|finer|fine|config|info|warning|severe|debug) +\\[[a-z]*\\] ");
        std::vector<std::string> out;
        for (const std::string& line : lines()) {
            std::smatch match;
            out.push_back(std::regex_search(line, match, prefix) ? match.suffix().str() : line);
        }
        return out;
    }

private:
    TempDir dir_;
    util::Log log_;
};

}  // namespace bxtest

#endif
