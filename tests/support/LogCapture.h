#ifndef BX_TESTS_SUPPORT_LOGCAPTURE_H
#define BX_TESTS_SUPPORT_LOGCAPTURE_H

#include <string>
#include <vector>

#include "support/TempDir.h"
#include "util/Log.h"

namespace bxtest {

// Reads back what a log wrote to its file: the whole text, the raw lines, or each line's level
// name and message. The log must outlive the reader's use.
class LogReader {
public:
    struct Line {
        std::string level;    // "warning", "info", ... (padding removed)
        std::string message;  // the text after the technology tag
    };

    explicit LogReader(util::Log* log) : source_(log) {}

    std::string text() {
        source_->flush();
        const util::String name = source_->getFileName();
        return name.isEmpty() ? std::string() : TempDir::read(name.c_str());
    }

    bool contains(const std::string& part) { return text().find(part) != std::string::npos; }

    // Occurrences of part in the whole text.
    int count(const std::string& part) {
        const std::string all = text();
        int found = 0;
        for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) {
            ++found;
        }
        return found;
    }

    // The first line that holds part; empty when none does.
    std::string line(const std::string& part) {
        for (const std::string& candidate : rawLines()) {
            if (candidate.find(part) != std::string::npos) {
                return candidate;
            }
        }
        return std::string();
    }

    std::vector<std::string> rawLines() {
        std::vector<std::string> out;
        const std::string all = text();
        size_t begin = 0;
        while (begin < all.size()) {
            size_t end = all.find('\n', begin);
            if (end == std::string::npos) {
                end = all.size();
            }
            out.push_back(all.substr(begin, end - begin));
            begin = end + 1;
        }
        return out;
    }

    // Each line split into its level name and message; lines without the tag are skipped.
    std::vector<Line> entries() {
        static const std::string tag = " [native] ";
        std::vector<Line> out;
        for (const std::string& raw : rawLines()) {
            size_t at = raw.find(tag);
            if (at == std::string::npos) {
                continue;
            }
            size_t levelEnd = raw.find_last_not_of(' ', at);
            size_t levelBegin = raw.rfind(' ', levelEnd);
            levelBegin = levelBegin == std::string::npos ? 0 : levelBegin + 1;
            out.push_back({raw.substr(levelBegin, levelEnd + 1 - levelBegin), raw.substr(at + tag.size())});
        }
        return out;
    }

    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const Line& entry : entries()) {
            out.push_back(entry.message);
        }
        return out;
    }

    // The level name of the first line with exactly this message; empty when none has it.
    std::string levelOf(const std::string& message) {
        for (const Line& entry : entries()) {
            if (entry.message == message) {
                return entry.level;
            }
        }
        return std::string();
    }

    bool has(const std::string& message) { return !levelOf(message).empty(); }

private:
    util::Log* source_;
};

// A log that writes every level (or from a given level) to a file of its own and nothing to
// the console, so a test can read back what the code under test logged.
class LogCapture : public LogReader {
public:
    explicit LogCapture(int level = util::Log::FINEST) : LogReader(&log_), log_(nullptr) {
        log_.setConsoleLevel(util::Log::NONE);
        log_.setLevel(level);
        log_.setTechnology(util::Log::TECHNOLOGY_NATIVE);
        log_.setLogFile(false, dir_.file("capture.log").c_str(), 10485760, false, true);
    }

    util::Log* get() { return &log_; }
    util::Log* operator->() { return &log_; }

private:
    TempDir dir_;
    util::Log log_;
};

}  // namespace bxtest

#endif
