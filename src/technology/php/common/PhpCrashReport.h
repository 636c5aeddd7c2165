#ifndef BX_TECHNOLOGY_PHP_COMMON_PHPCRASHREPORT_H
#define BX_TECHNOLOGY_PHP_COMMON_PHPCRASHREPORT_H

namespace util {
class Log;
}  // namespace util

// The PHP lines of a crash report, once the crash handler has read the engine's state. They are
// written from the signal handler: no allocation, no lock, straight to the log's descriptors.
namespace phpcrashreport {

// "During request %s PHP crashed. It was processing file %s, line %d." at level severe. The
// request is logged without its query string, which may carry tokens.
void logCrash(util::Log* log, const char* request, const char* file, int line) noexcept;
// The line for a thread that had no frame to read.
void logCrashWithoutFrame(util::Log* log) noexcept;

}  // namespace phpcrashreport

#endif
