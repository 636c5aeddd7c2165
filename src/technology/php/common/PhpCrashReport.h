#ifndef BX_TECHNOLOGY_PHP_COMMON_PHPCRASHREPORT_H
#define BX_TECHNOLOGY_PHP_COMMON_PHPCRASHREPORT_H

namespace util {
class Log;
}  // namespace util

// The PHP lines of a crash report, once the crash handler has read the engine's state.
namespace phpcrashreport {

// "During request %s PHP crashed. It was processing file %s, line %d." at level severe. The
// request is logged without its query string, which may carry tokens. Nothing is allocated
// for the text beyond what the log itself needs.
void logCrash(util::Log* log, const char* request, const char* file, int line);
// The line for a thread that had no frame to read.
void logCrashWithoutFrame(util::Log* log);

}  // namespace phpcrashreport

#endif
