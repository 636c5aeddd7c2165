#ifndef BX_AGENT_CRASHHANDLER_CRASHLOGLINE_H
#define BX_AGENT_CRASHHANDLER_CRASHLOGLINE_H

#include <cstddef>
#include <cstdint>

namespace util {
class Log;
}

namespace agent {
namespace crashhandler {

// One log line written from a signal handler. util::Log takes a mutex, formats through
// allocating helpers and writes through a stdio stream; a crash inside any of them would hang
// the dying process on its own lock. This line is built in a buffer of its own, in the log's
// line format ("<timestamp><process tag><level> [<technology>] <text>\n"), and written with
// write(2) where the log would write it: to the log's open file when the level reaches the
// file threshold, and to standard error when it reaches the console threshold. No call here
// allocates or locks. The log's repeat collapsing and size accounting are left out: the
// process is about to end.
class CrashLogLine {
public:
    // Room for the prefix and a text as long as a path; a longer text is cut.
    static constexpr size_t CAPACITY = 4608;

    // The prefix is taken now (time, process, thread). A null log makes a line that goes
    // nowhere.
    CrashLogLine(util::Log* log, int level) noexcept;
    CrashLogLine(const CrashLogLine&) = delete;
    CrashLogLine& operator=(const CrashLogLine&) = delete;

    CrashLogLine& append(const char* text) noexcept;
    CrashLogLine& append(const char* text, size_t length) noexcept;
    CrashLogLine& appendNumber(int64_t value) noexcept;

    // Adds the newline and writes the line; the text is then empty again, the prefix kept.
    void write() noexcept;

    // A whole line at once.
    static void write(util::Log* log, int level, const char* text) noexcept;

    // The log's timestamp for a time in microseconds since the epoch, with the fraction the
    // flags ask for: "2024-05-01 10:00:00 UTC.123456". Answers the length (cut to size - 1).
    static size_t formatTimestamp(char* buffer, size_t size, int64_t micros, uint64_t flags) noexcept;

    // Writes all of the bytes, going on after interruptions and short writes.
    static void writeFully(int fd, const char* data, size_t length) noexcept;

    // The text for an errno value without the locale machinery strerror may load.
    static const char* errorText(int error) noexcept;

private:
    util::Log* log_;
    int level_;
    size_t prefixLength_;
    size_t length_;
    char buffer_[CAPACITY];
};

}  // namespace crashhandler
}  // namespace agent

#endif
