#ifndef BX_UTIL_PROCFILES_H
#define BX_UTIL_PROCFILES_H

#include <cstdint>

#include "util/ArrayList.h"
#include "util/String.h"
#include "util/StringList.h"

namespace util {

class Log;

// Readers of the text files under /proc and /sys.
//
// Every reader takes a root that is put in front of "/proc", "/sys" and "/etc": the empty
// text (or null) for the running system, a directory that mirrors their layout for a fixture.

// Fills the list from the text of one file.
typedef void (*StringListParser)(StringList& list, const String& text);

// root + "/proc/" + name, read whole with NULs as blanks and trimmed; true for a non-empty text.
bool readProcFile(String& out, const char* name, Log* log, bool verbose, const char* root = nullptr);
// root + "/proc/" + ("self" for pid 0, else the pid) + "/" + name.
bool readPidFile(String& out, int32_t pid, const char* name, Log* log, bool verbose, const char* root = nullptr);
// root + "/sys/" + relativePath.
bool readSysFile(String& out, const String& relativePath, Log* log, bool verbose, const char* root = nullptr);

// List readers: the list is emptied, then filled by the parser from the file's text. A file
// that yields no text raises std::exception; otherwise the result is true.
bool read(StringList& list, const char* name, StringListParser parser, Log* log, bool verbose,
          const char* root = nullptr);
bool readPid(StringList& list, int32_t pid, const char* name, StringListParser parser, Log* log, bool verbose,
             const char* root = nullptr);
// The /sys form.
bool read(StringList& list, const String& relativePath, StringListParser parser, Log* log, bool verbose,
          const char* root = nullptr);

// For "stat" files whose second field is a command name in parentheses, which may hold blanks
// and parentheses itself: pid, command name, then the words after the last ')'.
void splitStatFields(StringList& list, const String& text);

// Plain C-library line readers; they never allocate.
// The first line (newline kept, at most size - 1 characters); false when the file cannot be
// opened or is empty.
bool readFirstLine(const char* path, char* buffer, int32_t size);
// The first line that starts with prefix; false when none does.
bool readLineWithPrefix(const char* path, const char* prefix, char* buffer, int32_t size);
// Skips leading blanks and tabs and cuts trailing blanks, tabs and line feeds in place;
// answers the first kept character (null stays null).
char* trimInPlace(char* text);
// 1024 for exactly "kB", else 1.
int64_t getUnitMultiplier(const char* unit);
// Splits the text in place and appends a pointer to each token.
void tokenizeInto(char* text, const char* delimiters, ArrayList<char*>& list);

// root + path for the file readers; the path must start with "/".
String rootedPath(const char* root, const char* path);

}  // namespace util

#endif
