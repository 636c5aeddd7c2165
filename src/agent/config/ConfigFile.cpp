/*
 * Reads an ini-style agent configuration file into a tree of Directive entries whose root is the
 * ConfigFile itself. The constructor registers a fixed table of agent directive names in a map
 * guarded by a mutex, and other owners add their names through addKnownDirective before calling
 * read. read loads the whole file into memory under a size cap, and only then does parse split it
 * into lines. parse keeps only the lines whose lower-cased key is registered, and attaches each
 * entry either to the root or to the block opened by the last block-opening directive. Lookups
 * copy a registration under the lock, so the flags used for one line stay consistent.
 */
#include "agent/config/ConfigFile.h"

#include <apr_file_info.h>
#include <apr_file_io.h>

#include <memory>

#include "util/AutoLock.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/Mutex.h"
#include "util/StringTokenizer.h"

namespace agent {
namespace config {

namespace {

// The agent's own directives, in registration order, with their attach-to-root flag.
struct AgentDirective {
    const char* name;
    bool attachToRoot;
};

// All of these are registered with opensBlock false, so none of them opens a block; those flagged
// true attach to the root even while another owner's block is open.
const AgentDirective AGENT_DIRECTIVES[] = {
    {"name", false},         {"server", false},      {"collector", false},
    {"debugbootstrap", true}, {"nobootstrap", true},  {"storage", true},
    {"logfilesize", true},    {"loglevel", true},     {"logfilepath", true},
    {"consoleloglevel", true}, {"overridehostname", true},
};

// ASCII only: directive names are ASCII, and a locale must not change what a key means.
util::String lowerCaseAscii(const util::String& text) {
    // Works on a copy, so the caller's text is left unchanged; an empty text is returned at once.
    util::String lower = util::String::copyOf(text);
    if (lower.isEmpty()) {
        return lower;
    }
    char* data = lower.getBuffer();
    for (int i = 0; i < lower.length(); ++i) {
        if (data[i] >= 'A' && data[i] <= 'Z') {
            data[i] = static_cast<char>(data[i] - 'A' + 'a');
        }
    }
    return lower;
}

// Counts the lines that a run of line-end characters spans: "\r\n" adds one, "\n\n" adds two, and
// a lone '\r' adds none.
int countLineFeeds(const util::String& run) {
    int count = 0;
    for (int i = 0; i < run.length(); ++i) {
        if (run.c_str()[i] == '\n') {
            ++count;
        }
    }
    return count;
}

// Lets each warning site skip formatting when there is no log or warnings are off.
bool warningsEnabled(util::Log* log) { return log != nullptr && log->isEnabled(util::Log::WARNING); }

}  // namespace

ConfigFile::ConfigFile()
    : Directive(), pool_(nullptr, "ConfigFile_pool"), warnOnUnknown_(true), knownDirectives_(pool_.getPool()) {
    // The mutex is allocated from the map's own pool, and the agent set goes through
    // addKnownDirective, so these names get the same lower-casing as any later registration.
    knownDirectives_.setLock(new util::Mutex(knownDirectives_.getPool()));
    for (const AgentDirective& directive : AGENT_DIRECTIVES) {
        addKnownDirective(directive.name, directive.attachToRoot, false);
    }
}

ConfigFile::~ConfigFile() = default;

// Lower-casing happens before the lock is taken; a repeated registration overwrites the flags in
// place, so a later owner can move an agent directive into its block or to the root.
void ConfigFile::addKnownDirective(const util::String& name, bool attachToRoot, bool opensBlock) {
    util::String key = lowerCaseAscii(name);
    util::AutoLock<util::Lock> guard(knownDirectives_.getLock());
    KnownDirective* present = knownDirectives_.get(key);
    if (present != nullptr) {
        present->attachToRoot = attachToRoot;
        present->opensBlock = opensBlock;
        return;
    }
    knownDirectives_.put(key, KnownDirective(key, attachToRoot, opensBlock));
}

// Uses the same lower-casing as parse, so "Server" and "server" give the same answer.
bool ConfigFile::isKnownDirective(const util::String& name) const {
    KnownDirective ignored;
    return lookUp(lowerCaseAscii(name), ignored);
}

bool ConfigFile::lookUp(const util::String& key, KnownDirective& out) const {
    // Copied under the lock: another owner may change the flags while this thread reads.
    util::AutoLock<util::Lock> guard(knownDirectives_.getLock());
    const KnownDirective* known = knownDirectives_.get(key);
    if (known == nullptr) {
        return false;
    }
    out = *known;
    return true;
}

// The file is opened and read inside a scratch pool that is released before parsing. Because parse
// runs only once the whole text is in hand, any throw leaves the tree unchanged.
void ConfigFile::read(const util::String& path, util::Log* log) {
    util::String text;
    {
        util::AprPool scratch(pool_, "ConfigFile_read");
        apr_file_t* file = nullptr;
        util::AprException::throwOnErrorWithMessage(
            "Unable to open file: %s",
            apr_file_open(&file, path.c_str(), APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, scratch.getPool()));

        apr_finfo_t info;
        util::AprException::throwOnErrorWithMessage("Unable to get file information: %s",
                                                    apr_file_info_get(&info, APR_FINFO_SIZE, file));
        // Checked before the buffer is allocated, so the buffer never exceeds MAX_FILE_SIZE bytes;
        // a 150000-byte file, for example, is refused here.
        if (info.size > MAX_FILE_SIZE) {
            util::String message;
            message.format("Invalid file size of file %s: %ld. Allowed maximum size: %d", path.c_str(),
                           static_cast<long>(info.size), static_cast<int>(MAX_FILE_SIZE));
            throw ConfigException(message);
        }

        // A read of zero bytes reports end of file; an empty file is simply a file without lines.
        if (info.size > 0) {
            std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(info.size)]);
            apr_size_t count = static_cast<apr_size_t>(info.size);
            // apr_file_read sets count to the number of bytes actually read; a short read is
            // refused below rather than parsed as a truncated file.
            apr_status_t status = apr_file_read(file, buffer.get(), &count);
            if (status == APR_EOF) {
                // The file shrank after it was measured.
                count = 0;
            } else {
                util::AprException::throwOnErrorWithMessage("Unable to read file contents: %s", status);
            }
            if (count < static_cast<apr_size_t>(info.size)) {
                util::String message;
                message.format("Could not read %d bytes from file %s: Only %d bytes read", static_cast<int>(info.size),
                               path.c_str(), static_cast<int>(count));
                throw ConfigException(message);
            }
            text = util::String(buffer.get(), static_cast<int>(count));
        }
        // The scratch pool closes the file.
    }
    parse(path, text, log);
}

// Walks the text line by line, keeping a running line number that is used only in warnings. block
// is the directive that non-root entries attach to, and it starts at the root.
void ConfigFile::parse(const util::String& path, const util::String& file, util::Log* log) {
    // Editors on some systems begin a UTF-8 file with a byte-order mark; it belongs to no line,
    // and left in place it would make the first directive's key unknown.
    static const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
    // The three mark bytes are dropped only when they open the text.
    const util::String text = file.startsWith(BYTE_ORDER_MARK) ? file.substring(3) : file;
    Directive* block = this;
    int lineNumber = 1;
    // Line-end characters come back as their own tokens, so the line count can follow empty lines
    // that would otherwise vanish.
    util::StringTokenizer lines(text, "\r\n", true, false);
    while (lines.hasMoreTokens()) {
        util::String line = lines.nextToken();
        if (line.charAt(0) == '\r' || line.charAt(0) == '\n') {
            // A run of line ends: every line feed in it starts a new line, empty ones included.
            lineNumber += countLineFeeds(line);
            continue;
        }
        line.trim();
        // After trimming, blank lines and lines starting with '#' are skipped; their line ends
        // were already counted.
        if (line.isEmpty() || line.charAt(0) == '#') {
            continue;
        }

        // '=' takes precedence over a space as the separator: "server = host:1" splits at '=' and
        // "server host" at the space; a lone key with no separator is skipped.
        int separator = line.indexOf('=');
        if (separator < 0) {
            separator = line.indexOf(' ');
        }
        if (separator < 0) {
            if (warningsEnabled(log)) {
                log->log(util::Log::WARNING, "%s, line %d: No valid key/value pair. Skipping line '%s'", path.c_str(),
                         lineNumber, line.c_str());
            }
            continue;
        }

        util::String key = line.substring(0, separator);
        key.trim();
        key = lowerCaseAscii(key);
        // A leading '-' is dropped after lower-casing, so "-Server x" is looked up as "server".
        if (key.length() > 0 && key.charAt(0) == '-') {
            key = key.substring(1);
        }
        // The value is everything after the first separator, trimmed, so it may itself contain '='
        // or spaces.
        util::String value = line.substring(separator + 1);
        value.trim();

        KnownDirective known;
        if (!lookUp(key, known)) {
            if (warnOnUnknown_ && warningsEnabled(log)) {
                log->log(util::Log::WARNING, "%s, line %d. Ignoring unknown directive '%s' (line: '%s')", path.c_str(),
                         lineNumber, key.c_str(), line.c_str());
            }
            continue;
        }
        // Root-attached directives ignore the current block, while others go under the block
        // opened last (or the root if none has been opened). A block-opening entry becomes the
        // parent of the following non-root entries until the next block opens.
        Directive* parent = known.attachToRoot ? static_cast<Directive*>(this) : block;
        Directive* entry = parent->addChild(key, value);
        if (known.opensBlock) {
            block = entry;
        }
    }
}

}  // namespace config
}  // namespace agent
