// Errors, output and bail-out. The default error callback is the SAPI layer's: it remembers the
// last error, displays what error_reporting lets through and bails out on fatal levels.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "State.h"

namespace php5 {
namespace engine {

// Collects everything the engine prints in one string per thread and sends each error through a
// callback that can be replaced. zend_error finds the executing file and line, except for
// core-level errors, and passes them to zend_error_cb. errorsSetDefault points that callback at
// php_error_cb. php_error_cb records the last error in the PG globals and skips repeats when
// ignore_repeated_errors is on. It appends a "PHP <level>:" line when error_reporting and
// display_errors both allow it, and on fatal levels it sets exit status 255 and bails out.
// _zend_bailout longjmps to EG(bailout), and the printf, write and info-table functions append to
// the same buffer.
std::string &output() {
  static thread_local std::string text;
  return text;
}

void appendOutput(const char *text) { output() += text; }

// Maps one level bit to its label in a displayed message; for example E_USER_WARNING gives
// "Warning". Any other value, including several bits combined, gives "Unknown error".
const char *levelName(int type) {
  switch (type) {
    case E_ERROR:
    case E_CORE_ERROR:
    case E_COMPILE_ERROR:
    case E_USER_ERROR:
      return "Fatal error";
    case E_RECOVERABLE_ERROR:
      return "Catchable fatal error";
    case E_WARNING:
    case E_CORE_WARNING:
    case E_COMPILE_WARNING:
    case E_USER_WARNING:
      return "Warning";
    case E_PARSE:
      return "Parse error";
    case E_NOTICE:
    case E_USER_NOTICE:
      return "Notice";
    case E_STRICT:
      return "Strict Standards";
    case E_DEPRECATED:
    case E_USER_DEPRECATED:
      return "Deprecated";
    default:
      return "Unknown error";
  }
}

}  // namespace engine
}  // namespace php5

namespace {

// False when either side is null, so the first error, with no stored message yet, never counts as
// a repeat.
bool sameText(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

void php_error_cb(int type, const char *error_filename, const zend_uint error_lineno, const char *format,
                  va_list args) {
  TSRMLS_FETCH();
  char message[2048];
  // Messages longer than 2047 characters are cut short here, and the repeat check and the stored
  // copy both use the shortened text.
  vsnprintf(message, sizeof message, format, args);
  bool repeated = PG(ignore_repeated_errors) && sameText(PG(last_error_message), message) &&
                  (PG(ignore_repeated_source) ||
                   (PG(last_error_lineno) == static_cast<int>(error_lineno) &&
                    sameText(PG(last_error_file), error_filename)));
  if (!repeated) {
    // The previous copies belong to these globals and were made with strdup, so they are released
    // with free before being replaced.
    std::free(PG(last_error_message));
    std::free(PG(last_error_file));
    PG(last_error_type) = type;
    PG(last_error_message) = strdup(message);
    PG(last_error_file) = strdup(error_filename ? error_filename : "Unknown");
    PG(last_error_lineno) = static_cast<int>(error_lineno);
    // The error is recorded even when it is not displayed; display needs both its error_reporting
    // bit and display_errors.
    if ((EG(error_reporting) & type) && PG(display_errors)) {
      char line[2300];
      std::snprintf(line, sizeof line, "PHP %s:  %s in %s on line %u\n", php5::engine::levelName(type), message,
                    error_filename ? error_filename : "Unknown", error_lineno);
      php5::engine::appendOutput(line);
    }
  }
  // This runs for repeated errors as well, so a suppressed fatal error still ends execution.
  switch (type) {
    case E_ERROR:
    case E_CORE_ERROR:
    case E_COMPILE_ERROR:
    case E_USER_ERROR:
    case E_PARSE:
    case E_RECOVERABLE_ERROR:
      EG(exit_status) = 255;
      zend_bailout();
      break;
    default:
      break;
  }
}

}  // namespace

namespace php5 {
namespace engine {
// Until this runs, zend_error_cb is null and zend_error drops every error without output or
// bail-out.
void errorsSetDefault() { zend_error_cb = php_error_cb; }
}  // namespace engine
}  // namespace php5

extern "C" {

void (*zend_error_cb)(int type, const char *error_filename, const zend_uint error_lineno, const char *format,
                      va_list args) = nullptr;

void zend_error(int type, const char *format, ...) {
  TSRMLS_FETCH();
  const char *file = "Unknown";
  zend_uint line = 0;
  if (!(type & (E_CORE_ERROR | E_CORE_WARNING)) && EG(current_execute_data) && EG(active_op_array)) {
    file = zend_get_executed_filename(TSRMLS_C);
    line = zend_get_executed_lineno(TSRMLS_C);
  }
  va_list args;
  va_start(args, format);
  if (zend_error_cb) zend_error_cb(type, file, line, format, args);
  va_end(args);
}

// Unwinds to the innermost bail-out target. Every frame in between is C-style: the jump skips
// no destructor.
void _zend_bailout(char *, zend_uint) {
  TSRMLS_FETCH();
  // With no target to jump to there is no way to unwind, so the process ends.
  if (!EG(bailout)) {
    std::fputs("Bailed out without a bailout address!\n", stderr);
    std::exit(-1);
  }
  // Clears the execution state before the jump, so the code resuming at the target sees no running
  // frame.
  EG(in_execution) = 0;
  EG(current_execute_data) = nullptr;
  longjmp(*EG(bailout), -1);
}

int php_printf(const char *format, ...) {
  // Formatted text beyond 4095 characters is cut off before it is appended.
  char text[4096];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  php5::engine::appendOutput(text);
  return n;
}

int php_write(void *buf, zend_uint size TSRMLS_DC) {
  // Appends exactly size bytes, so embedded NUL bytes are kept, unlike text passed through
  // appendOutput.
  php5::engine::output().append(static_cast<const char *>(buf), size);
  return static_cast<int>(size);
}

void php_info_print_table_start(void) { php5::engine::appendOutput("<table>\n"); }
void php_info_print_table_end(void) { php5::engine::appendOutput("</table>\n"); }

namespace {
// Reads num_cols C strings and joins them with " => ", a null cell counting as empty; for example
// ("a", "b") prints "a => b". Header rows and plain rows look the same.
void printRow(int num_cols, va_list args) {
  std::string row;
  for (int i = 0; i < num_cols; ++i) {
    const char *cell = va_arg(args, const char *);
    if (i) row += " => ";
    row += cell ? cell : "";
  }
  row += "\n";
  php5::engine::appendOutput(row.c_str());
}
}  // namespace

void php_info_print_table_header(int num_cols, ...) {
  va_list args;
  va_start(args, num_cols);
  printRow(num_cols, args);
  va_end(args);
}

void php_info_print_table_row(int num_cols, ...) {
  va_list args;
  va_start(args, num_cols);
  printRow(num_cols, args);
  va_end(args);
}

}  // extern "C"
