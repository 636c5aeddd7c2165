#ifndef BX_TESTS_UTIL_LOGCAPTURE_H
#define BX_TESTS_UTIL_LOGCAPTURE_H

#include <string>

#include "support/TempDir.h"
#include "util/Log.h"

namespace bxtest {

// A log that writes every level to a file of its own and nothing to the console, so a test can
// read back what the code under test logged.
class LogCapture {
public:
    LogCapture() : log_(nullptr) {
        log_.setConsoleLevel(util::Log::NONE);
        log_.setLevel(util::Log::FINEST);
        log_.setLogFile(false, dir_.file("capture.log").c_str(), 10485760, false, true);
    }

    util::Log* get() { return &log_; }
    util::Log* operator->() { return &log_; }

    std::string text() {
        log_.flush();
        const util::String name = log_.getFileName();
        return name.isEmpty() ? std::string() : TempDir::read(name.c_str());
    }
    bool contains(const std::string& part) { return text().find(part) != std::string::npos; }
    // The first line that holds part; empty when none does.
    std::string line(const std::string& part) {
        const std::string all = text();
        size_t at = all.find(part);
        if (at == std::string::npos) {
            return std::string();
        }
        size_t begin = all.rfind('\n', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        size_t end = all.find('\n', at);
        return all.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }
    // Occurrences of part.
    int count(const std::string& part) {
        const std::string all = text();
        int found = 0;
        for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) {
            ++found;
        }
        return found;
    }

private:
    TempDir dir_;
    util::Log log_;
};

}  // namespace bxtest

#endif
