/*
 * Builds log lines inside a signal handler with no allocation or lock. The constructor formats the
 * prefix (timestamp, optional process and thread tag, level, technology) into the line's own
 * buffer. append and appendNumber add text behind it through a bounded Cursor. write adds the
 * newline, sends the bytes with write(2) to standard error and the log's file as their thresholds
 * allow, then rewinds to the prefix. The calendar date is computed by arithmetic, and errno texts
 * come from the untranslated table where glibc offers one.
 */
#include "agent/crashhandler/CrashLogLine.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "util/Log.h"
#include "util/Platform.h"

namespace agent {
namespace crashhandler {

namespace {

// The log's technology tags, as its lines show them.
const char* const TECHNOLOGY_TEXTS[] = {"", "native", "java  ", "dotnet"};

// Only 0 to 3 index the table; any other technology gives an empty tag rather than reading past
// it.
const char* technologyText(int technology) {
    if (technology < 0 || technology > 3) {
        return "";
    }
    return TECHNOLOGY_TEXTS[technology];
}

// Appends to a fixed buffer, always leaving room for a terminating zero.
class Cursor {
public:
    Cursor(char* buffer, size_t size, size_t length) : buffer_(buffer), size_(size), length_(length) {}

    void text(const char* text, size_t count) {
        // Copies while a byte is left for the zero after it. With size 10 at most 9 characters are
        // kept, and the rest are dropped.
        for (size_t i = 0; i < count && length_ + 1 < size_; ++i) {
            buffer_[length_++] = text[i];
        }
        terminate();
    }

    void text(const char* text) { this->text(text, text != nullptr ? ::strlen(text) : 0); }

    // Decimal, at least width digits (zero-padded).
    void number(int64_t value, int width = 1) {
        char digits[24];
        int count = 0;
        // Built from the negative side, so that the lowest value has a magnitude too.
        int64_t rest = value < 0 ? value : -value;
        do {
            // rest is zero or negative, so rest % 10 lies in -9..0 and '0' minus it is the digit,
            // lowest first. Example: 3 with width 2 gives '3' then the pad '0', written in reverse
            // as "03".
            digits[count++] = static_cast<char>('0' - rest % 10);
            rest /= 10;
        } while (rest != 0);
        while (count < width && count < static_cast<int>(sizeof(digits))) {
            digits[count++] = '0';
        }
        // The sign goes before the padding, so -5 with width 3 prints "-005".
        if (value < 0) {
            text("-", 1);
        }
        while (count > 0) {
            text(&digits[--count], 1);
        }
    }

    // Lower-case hexadecimal, exactly width digits.
    void hex(uint32_t value, int width) {
        static const char* const DIGITS = "0123456789abcdef";
        // Nibbles run from the highest the width covers down to the lowest, and higher bits are
        // dropped: 0x12345 with width 4 prints "2345".
        for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) {
            text(&DIGITS[(value >> shift) & 0xf], 1);
        }
    }

    size_t length() const { return length_; }

private:
    void terminate() {
        if (size_ > 0) {
            // The zero normally goes at length_. The size_ - 1 case is reached only when the
            // constructor was given a length at or past size_.
            buffer_[length_ < size_ ? length_ : size_ - 1] = '\0';
        }
    }

    char* buffer_;
    size_t size_;
    size_t length_;
};

}  // namespace

size_t CrashLogLine::formatTimestamp(char* buffer, size_t size, int64_t micros, uint64_t flags) noexcept {
    // A null or empty buffer gets nothing, not even a terminator, and the answer is 0.
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    // Clamping to the epoch keeps every division below on non-negative numbers, where truncation
    // equals flooring.
    if (micros < 0) {
        micros = 0;
    }
    // gmtime takes the time-zone lock of the C library; the calendar is computed here instead
    // (days since 1970-01-01 to year, month and day of the proleptic Gregorian calendar).
    int64_t seconds = micros / 1000000;
    int64_t fraction = micros % 1000000;
    int64_t days = seconds / 86400;
    int64_t secondOfDay = seconds % 86400;
    // Shifts day 0 to 0000-03-01, so each year begins in March and the leap day falls last; an era
    // is a 400-year cycle of 146097 days. Traced for micros 0: z 719468, era 4, dayOfEra 135080,
    // yearOfEra 369, dayOfYear 306, monthIndex 10, day 1, month 1, year 369 + 1600 + 1 = 1970.
    int64_t z = days + 719468;
    int64_t era = z / 146097;
    int64_t dayOfEra = z - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // monthIndex 0 is March. January and February (10 and 11) belong to the next calendar year,
    // hence the added 1 below.
    int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    Cursor out(buffer, size, 0);
    out.number(year);
    out.text("-", 1);
    out.number(month, 2);
    out.text("-", 1);
    out.number(day, 2);
    out.text(" ", 1);
    out.number(secondOfDay / 3600, 2);
    out.text(":", 1);
    out.number(secondOfDay / 60 % 60, 2);
    out.text(":", 1);
    out.number(secondOfDay % 60, 2);
    out.text(" UTC");
    // Microseconds win when both flags are set, and the fraction follows "UTC".
    if ((flags & util::Log::FLAG_MICROSECONDS) != 0) {
        out.text(".", 1);
        out.number(fraction, 6);
    } else if ((flags & util::Log::FLAG_MILLISECONDS) != 0) {
        out.text(".", 1);
        out.number(fraction / 1000, 3);
    }
    return out.length();
}

void CrashLogLine::writeFully(int fd, const char* data, size_t length) noexcept {
    // An interrupted write is retried. Any other error, or a write of zero bytes, ends quietly and
    // drops the rest.
    while (length > 0) {
        ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (written == 0) {
            return;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// On glibc before 2.32, and on other C libraries, every error reads "Unknown error".
const char* CrashLogLine::errorText(int error) noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    // The untranslated table text, the same as strerror gives in the C locale.
    const char* text = ::strerrordesc_np(error);
    return text != nullptr ? text : "Unknown error";
#else
    (void)error;
    return "Unknown error";
#endif
}

CrashLogLine::CrashLogLine(util::Log* log, int level) noexcept
    : log_(log), level_(level), prefixLength_(0), length_(0) {
    // The buffer is an empty string even for a null log, whose prefix stays empty.
    buffer_[0] = '\0';
    if (log_ == nullptr) {
        return;
    }
    const uint64_t flags = log_->getFlags();
    struct timespec now;
    int64_t micros = 0;
    // If the clock cannot be read, the line carries the epoch, 1970-01-01 00:00:00 UTC.
    if (::clock_gettime(CLOCK_REALTIME, &now) == 0) {
        micros = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }
    // The prefix may use the full capacity, while appends stop one byte earlier to leave room for
    // the newline.
    size_t length = formatTimestamp(buffer_, CAPACITY, micros, flags);
    Cursor out(buffer_, CAPACITY, length);
    const bool pid = (flags & util::Log::FLAG_PROCESS_ID) != 0;
    const bool tid = (flags & util::Log::FLAG_THREAD_ID) != 0;
    out.text(" ", 1);
    // The tag appears only when a flag asks for it: "[pid] ", "[tid] " or "[pid/tid] ", with the
    // thread id as eight hex digits.
    if (pid || tid) {
        out.text("[", 1);
        if (pid) {
            out.number(static_cast<int64_t>(::getpid()));
        }
        if (pid && tid) {
            out.text("/", 1);
        }
        if (tid) {
            out.hex(util::getCurrentThreadId(), 8);
        }
        out.text("] ");
    }
    out.text(util::Log::levelName(level));
    out.text(" [");
    out.text(technologyText(log_->getTechnology()));
    out.text("] ");
    // write rewinds to prefixLength_, so one object can write several lines with the same prefix
    // and timestamp.
    prefixLength_ = out.length();
    length_ = prefixLength_;
}

CrashLogLine& CrashLogLine::append(const char* text) noexcept {
    return append(text, text != nullptr ? ::strlen(text) : 0);
}

CrashLogLine& CrashLogLine::append(const char* text, size_t length) noexcept {
    // The last byte stays free for the newline.
    Cursor out(buffer_, CAPACITY - 1, length_);
    out.text(text, length);
    length_ = out.length();
    return *this;
}

CrashLogLine& CrashLogLine::appendNumber(int64_t value) noexcept {
    Cursor out(buffer_, CAPACITY - 1, length_);
    out.number(value);
    length_ = out.length();
    return *this;
}

void CrashLogLine::write() noexcept {
    if (log_ != nullptr) {
        // The newline overwrites the terminator and stays inside the buffer, since length_ is
        // below CAPACITY. The terminator is restored after the rewind.
        buffer_[length_] = '\n';
        const size_t total = length_ + 1;
        bool onStandardError = false;
        // Standard error comes first, so a log whose file is descriptor 2 gets the line only once.
        if (level_ >= log_->getConsoleLevel()) {
            writeFully(2, buffer_, total);
            onStandardError = true;
        }
        if (level_ >= log_->getLevel()) {
            const int fd = log_->getFileDescriptor();
            // A descriptor of 0 or below is never written to.
            if (fd > 0 && !(fd == 2 && onStandardError)) {
                writeFully(fd, buffer_, total);
            }
        }
    }
    // This also runs for a null log, so the line can be reused after any write.
    length_ = prefixLength_;
    buffer_[length_] = '\0';
}

void CrashLogLine::write(util::Log* log, int level, const char* text) noexcept {
    CrashLogLine line(log, level);
    line.append(text).write();
}

}  // namespace crashhandler
}  // namespace agent
