/*
 * Reads whole text files under /proc and /sys, below a root prefixed to each path, and turns them
 * into lists through a caller's parser; also small C-library helpers that read single lines and
 * trim or split text in place. Every path is built by rootedPath and every whole-file read goes
 * through readWhole. The three list readers sit on the three file readers and raise std::exception
 * whenever the file reader answers false.
 */
#include "util/ProcFiles.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "util/FileReader.h"
#include "util/Log.h"

namespace util {

// No separator is added: root "/tmp/fx" and "/proc/" give "/tmp/fx/proc/", and a null root gives
// "/proc/" alone.
String rootedPath(const char* root, const char* path) {
    String full(root != nullptr ? root : "");
    full.append(path);
    return full;
}

namespace {

// A file that cannot be opened leaves out empty, so a caller never keeps text from an earlier
// read; an opened file answers what readString answers.
bool readWhole(String& out, const String& path, Log* log, bool verbose) {
    FileReader reader(log, verbose);
    if (!reader.open(path)) {
        out.clear();
        return false;
    }
    return reader.readString(out, ' ', 0, 0);
}

// Pid 0 names the calling process: pid 0 with "stat" reads /proc/self/stat, pid 1234 reads
// /proc/1234/stat.
String pidText(int32_t pid) {
    if (pid == 0) {
        return String("self");
    }
    return String::valueOf(static_cast<int>(pid));
}

void debugList(Log* log, const char* format, const char* a, const char* b, const char* c, const char* d) {
    if (log != nullptr && log->isEnabled(Log::DEBUG)) {
        log->log(Log::DEBUG, format, a, b, c, d);
    }
}

}  // namespace

bool readProcFile(String& out, const char* name, Log* log, bool verbose, const char* root) {
    String path = rootedPath(root, "/proc/");
    path.append(name);
    return readWhole(out, path, log, verbose);
}

bool readPidFile(String& out, int32_t pid, const char* name, Log* log, bool verbose, const char* root) {
    String path = rootedPath(root, "/proc/");
    path.append(pidText(pid)).append("/").append(name);
    return readWhole(out, path, log, verbose);
}

bool readSysFile(String& out, const String& relativePath, Log* log, bool verbose, const char* root) {
    String path = rootedPath(root, "/sys");
    path.append("/").append(relativePath);
    return readWhole(out, path, log, verbose);
}

bool read(StringList& list, const char* name, StringListParser parser, Log* log, bool verbose, const char* root) {
    // The list is cleared before the read, so a read that throws leaves it empty; the list's text
    // for the debug line is only built when verbose is set.
    list.clear();
    String text;
    if (!readProcFile(text, name, log, verbose, root)) {
        throw std::exception();
    }
    parser(list, text);
    if (verbose) {
        debugList(log, "%s: /proc/%s='%s'", "read", name, list.toString().c_str(), nullptr);
    }
    return true;
}

bool readPid(StringList& list, int32_t pid, const char* name, StringListParser parser, Log* log, bool verbose,
             const char* root) {
    list.clear();
    String text;
    if (!readPidFile(text, pid, name, log, verbose, root)) {
        throw std::exception();
    }
    parser(list, text);
    if (verbose) {
        debugList(log, "%s: /proc/%s/%s=%s", "readPid", pidText(pid).c_str(), name, list.toString().c_str());
    }
    return true;
}

bool read(StringList& list, const String& relativePath, StringListParser parser, Log* log, bool verbose,
          const char* root) {
    list.clear();
    String text;
    if (!readSysFile(text, relativePath, log, verbose, root)) {
        throw std::exception();
    }
    parser(list, text);
    if (verbose) {
        debugList(log, "%s: %s/%s='%s'", "read", "/sys", relativePath.c_str(), list.toString().c_str());
    }
    return true;
}

void splitStatFields(StringList& list, const String& text) {
    // For "42 (my (prog)) S 1" the first '(' is at 3 and the last ')' at 13, so the command is "my
    // (prog)" with its inner parentheses kept, the pid is "42" and the tail splits into "S" and
    // "1". Text lacking either parenthesis is split on white space alone.
    int open = text.indexOf('(');
    int close = text.lastIndexOf(')');
    if (open < 0 || close < 0) {
        splitWhitespaceSeparated(list, text);
        return;
    }
    StringList rest;
    String tail = text.substring(close + 1);
    tail.trim();
    splitWhitespaceSeparated(rest, tail);

    // The pid ends at the blank before the command name.
    String pid = text.substring(0, open > 0 ? open - 1 : 0);
    pid.trim();
    String command;
    // When ')' comes before '(' the command stays empty and the removal of empty entries below
    // drops it, so the later fields move up by one.
    if (close > open) {
        command = text.substring(open + 1, close);
        command.trim();
    }
    list.clear();
    list.add(pid);
    list.add(command);
    for (const String& field : rest) {
        list.add(field);
    }
    list.removeEmptyEntries();
}

bool readFirstLine(const char* path, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) {
        return false;
    }
    buffer[0] = '\0';
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fgets(buffer, size, file) != nullptr;
    std::fclose(file);
    return ok;
}

bool readLineWithPrefix(const char* path, const char* prefix, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) {
        return false;
    }
    buffer[0] = '\0';
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return false;
    }
    const size_t prefixLength = std::strlen(prefix);
    bool found = false;
    // Whole lines only: a line longer than the buffer comes in pieces, and no piece after its
    // first is a line of its own. A line that does not fit whole is not taken either.
    bool atLineStart = true;
    while (std::fgets(buffer, size, file) != nullptr) {
        const size_t length = std::strlen(buffer);
        bool lineEnds = length > 0 && buffer[length - 1] == '\n';
        if (!lineEnds) {
            // The buffer is full or the file ended: the line ends here when only its line feed
            // or nothing at all follows.
            const int next = std::getc(file);
            // End of file or a line feed right after the piece means the piece was the whole line,
            // so a last line without a line feed still counts.
            lineEnds = next == EOF || next == '\n';
            if (!lineEnds) {
                // The peeked byte goes back so the next fgets continues the same line: with size 8
                // and prefix "ab", "abcdefghij" arrives as "abcdefg", the peek finds 'h', and the
                // rest "hij" is then skipped because atLineStart is false.
                std::ungetc(next, file);
            }
        }
        if (atLineStart && lineEnds && std::strncmp(buffer, prefix, prefixLength) == 0) {
            found = true;
            break;
        }
        atLineStart = lineEnds;
    }
    std::fclose(file);
    if (!found) {
        // fgets leaves the last piece read in the buffer; clearing it keeps a non-matching line
        // from looking like a result.
        buffer[0] = '\0';
    }
    return found;
}

// The answer may point past the start into the same buffer, so a caller that frees must keep its
// own pointer; "  7 kB\n" becomes "7 kB".
char* trimInPlace(char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    size_t length = std::strlen(text);
    while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t' || text[length - 1] == '\n')) {
        text[--length] = '\0';
    }
    return text;
}

// Units as in /proc/meminfo, where "16 kB" means 16 * 1024 bytes; the comparison is
// case-sensitive, so "KB" gives 1.
int64_t getUnitMultiplier(const char* unit) {
    if (unit != nullptr && std::strcmp(unit, "kB") == 0) {
        return 1024;
    }
    return 1;
}

// strtok_r writes NULs into text and each appended pointer points into it, so text must outlive
// the list; runs of delimiters give no empty tokens and the list is not cleared first.
void tokenizeInto(char* text, const char* delimiters, ArrayList<char*>& list) {
    char* state = nullptr;
    for (char* token = strtok_r(text, delimiters, &state); token != nullptr;
         token = strtok_r(nullptr, delimiters, &state)) {
        list.add(token);
    }
}

}  // namespace util
