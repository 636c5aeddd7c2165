/*
 * Base of a console launcher process: it owns the APR setup, a memory pool, the log, the parsed
 * command line and the configuration, and registers itself and its log in file-level pointers
 * returned by current() and applicationLog(). The constructor resolves the executable path from an
 * "outerlauncher" option or else from /proc/self/exe, argv[0] and PATH. initialize handles the
 * help and verbose flags, parses the command line, applies the log level and derives the ini and
 * log file paths. The log file opens on the first message after that, and runAsDaemon forks and
 * calls run() in the child.
 */
#include "apputil/ConsoleApp.h"

#include <apr_general.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/BuildInfo.h"
#include "util/Log.h"

namespace apputil {

namespace {

const int VERSION_MAJOR = 7;
const int VERSION_MINOR = 2;
const size_t LINK_BUFFER_SIZE = 8192;
const uint64_t LOG_SIZE_LIMIT = 0xA00000;
// Indexed by level number in levelFromText and applyLogLevel, so the order here has to match
// util::Log's level values up to NONE.
const char* const LEVEL_TEXTS[] = {"finest", "finer", "fine", "config", "info", "warning", "severe", "debug", "none"};

ConsoleApp* currentApp = nullptr;
util::Log* appLog = nullptr;
// Swappable through setLinkReader; a null reader restores ::readlink.
ConsoleApp::LinkReader linkReader = &::readlink;

bool isRegularFile(const util::String& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

util::String currentDirectoryWithSlash() {
    char buffer[4096];
    // Falls back to "." when getcwd fails, for instance on a path longer than the buffer; a slash
    // is added so names can be appended directly.
    util::String directory(::getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : ".");
    if (!directory.endsWith("/")) {
        directory.append('/');
    }
    return directory;
}

util::String withoutExe(const util::String& name) {
    if (name.endsWith(".exe") || name.endsWith(".EXE")) {
        return name.substring(0, name.length() - 4);
    }
    return name;
}

util::String fileNamePart(const util::String& path) { return path.substring(path.lastIndexOf('/') + 1); }

util::String directoryPart(const util::String& path) {
    const int slash = path.lastIndexOf('/');
    return slash >= 0 ? path.substring(0, slash + 1) : util::String("./");
}

}  // namespace

ConsoleApp::ConsoleApp(const char* title, int argc, const char* const* argv)
    : daemon_(false),
      aprInitialised_(false),
      help_(false),
      helpAll_(false),
      verbose_(false),
      quiet_(false),
      console_(false),
      initialised_(false),
      title_(title != nullptr ? title : ""),
      logLevel_(util::Log::INFO),
      exitCode_(0),
      logOpened_(false) {
    // A failed APR start is reported as bad_alloc; nothing has been set up yet, so there is
    // nothing to undo.
    if (apr_initialize() != APR_SUCCESS) {
        throw std::bad_alloc();
    }
    aprInitialised_ = true;
    try {
        pool_.reset(new util::AprPool(nullptr, "ConsoleApp_pool"));
        if (pool_->getPool() == nullptr) {
            throw std::bad_alloc();
        }
        versionText_.format("%d.%d", VERSION_MAJOR, VERSION_MINOR);
        currentApp = this;
        if (argc > 0 && argv != nullptr) {
            // A throwaway, non-strict parse with nothing declared keeps every option as a RAW
            // entry, which is enough to look up outerlauncher apart from commandLine_.
            CommandLine given;
            given.parse(argc, argv);
            const ConfValue* outer = given.get("outerlauncher");
            if (outer != nullptr) {
                setExecutablePath(outer->getValue());
            } else {
                setExecutable(argv[0]);
            }
        }
        log_.reset(new util::Log(pool_->getPool()));
        log_->setLevel(util::Log::INFO);
        log_->setConsoleLevel(util::Log::INFO);
        appLog = log_.get();
        config_.setLog(log_.get());
    } catch (...) {
        if (currentApp == this) {
            currentApp = nullptr;
        }
        log_.reset();
        pool_.reset();
        apr_terminate();
        throw;
    }
}

ConsoleApp::~ConsoleApp() {
    // The configuration is detached, and the globals are cleared only if they still point here,
    // before the log and then the pool it was built on are released.
    config_.setLog(nullptr);
    if (appLog == log_.get()) {
        appLog = nullptr;
    }
    if (currentApp == this) {
        currentApp = nullptr;
    }
    commandLine_.clear();
    config_.clear();
    log_.reset();
    pool_.reset();
    if (aprInitialised_) {
        apr_terminate();
    }
}

ConsoleApp* ConsoleApp::current() { return currentApp; }

util::Log* ConsoleApp::applicationLog() { return appLog; }

ConsoleApp::LinkReader ConsoleApp::setLinkReader(LinkReader reader) {
    LinkReader previous = linkReader;
    linkReader = reader != nullptr ? reader : &::readlink;
    return previous;
}

ConsoleApp::ExecutablePath ConsoleApp::executablePath(const char* argv0) {
    ExecutablePath result{util::String(), false};
    char buffer[LINK_BUFFER_SIZE];
    // readlink does not null-terminate, so the length is passed explicitly and one byte is kept
    // spare; a result of 0 or less falls through to argv[0].
    const ssize_t length = linkReader("/proc/self/exe", buffer, sizeof(buffer) - 1);
    const util::String name(argv0 != nullptr ? argv0 : "");
    if (length > 0) {
        result.path = util::String(buffer, static_cast<int>(length));
    } else if (name.startsWith("/") || (name.length() > 1 && name[1] == ':')) {
        result.path = name;
    } else if (name.indexOf('/') >= 0) {
        util::String relative(name);
        // "./bin/x" becomes cwd + "bin/x", while "./../x" and ".//x" keep their prefix.
        if (relative.startsWith("./") && relative.length() > 2 && relative[2] != '.' && relative[2] != '/') {
            relative = relative.substring(2);
        }
        result.path = currentDirectoryWithSlash() + relative;
    } else {
        result.path = name;
        const char* searchPath = std::getenv("PATH");
        util::ArrayList<util::String> entries;
        util::String(searchPath != nullptr ? searchPath : "").split(':', false, entries);
        // Empty PATH entries are skipped and "." means the working directory; the first entry
        // holding a regular file of that name wins, otherwise the bare name stays.
        for (size_t i = 0; i < entries.size() && !name.isEmpty(); ++i) {
            util::String entry = entries.get(i);
            if (entry.isEmpty()) {
                continue;
            }
            if (entry.equals(".") || entry.equals("./")) {
                entry = currentDirectoryWithSlash();
            }
            util::String candidate = entry;
            if (!candidate.endsWith("/")) {
                candidate.append('/');
            }
            candidate.append(name);
            if (isRegularFile(candidate)) {
                result.path = candidate;
                break;
            }
        }
    }
    result.regularFile = isRegularFile(result.path);
    return result;
}

void ConsoleApp::setExecutablePath(const util::String& path) {
    executablePath_ = path;
    // For "/opt/app/bxserver.exe" this gives the directory "/opt/app/" and the application name
    // "bxserver".
    executableDirectory_ = directoryPart(path);
    applicationName_ = withoutExe(fileNamePart(path));
}

void ConsoleApp::setExecutable(const char* argv0) { setExecutablePath(executablePath(argv0).path); }

bool ConsoleApp::initialize(int argc, const char* const* argv) {
    if (initialised_) {
        // Later calls only change the log level.
        CommandLine given;
        given.parse(argc, argv);
        const ConfValue* level = given.get("loglevel");
        if (level != nullptr) {
            commandLine_.set(*level);
            applyLogLevel();
        }
        return true;
    }
    help_ = helpAll_ = verbose_ = quiet_ = console_ = false;
    if (applicationName_.isEmpty() && argc > 0 && argv != nullptr) {
        setExecutable(argv[0]);
    }
    // The scan includes argv[0], matches whole arguments only and does not depend on declarations.
    for (int i = 0; i < argc && argv != nullptr; ++i) {
        const char* argument = argv[i] != nullptr ? argv[i] : "";
        if (std::strcmp(argument, "-?") == 0 || std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "-h") == 0 ||
            std::strcmp(argument, "--help") == 0) {
            help_ = true;
        } else if (std::strcmp(argument, "---?") == 0) {
            help_ = helpAll_ = true;
        } else if (std::strcmp(argument, "-v") == 0) {
            verbose_ = true;
        } else if (std::strcmp(argument, "-q") == 0 || std::strcmp(argument, "--launcher.suppressErrors") == 0) {
            quiet_ = true;
        } else if (std::strcmp(argument, "-console") == 0) {
            console_ = true;
        }
    }
    // Help or verbose only prints the banner and returns false; console_ is raised when a console
    // parameter was declared.
    if (help_ || verbose_) {
        if (commandLine_.findDeclared("console") != nullptr) {
            console_ = true;
        }
        std::fputs(getBanner().c_str(), stdout);
        return false;
    }
    if (quiet_) {
        log_->setConsoleLevel(util::Log::NONE);
    } else {
        std::puts(getBanner().c_str());
    }

    // A note after a successful parse comes from a lenient overwrite and is a warning; after a
    // failed parse it explains the refusal and is an error.
    const bool parsed = commandLine_.parse(argc, argv);
    if (!commandLine_.getNote().isEmpty()) {
        if (parsed) {
            warning("%s", commandLine_.getNote().c_str());
        } else {
            error("%s", commandLine_.getNote().c_str());
        }
    }
    if (!parsed) {
        help_ = true;
        exitCode_ = 1;
        return false;
    }
    if (!applyLogLevel()) {
        exitCode_ = 1;
        return false;
    }

    const ConfValue* ini = commandLine_.get("ini");
    const util::String iniValue = ini != nullptr ? ini->getValue() : util::String();
    // "ignore" passes through. Values longer than two characters that start with '/' or '\' or
    // have ':' second are absolute, and other long values go under the executable directory.
    // Anything shorter, or no option, gives the executable path minus .exe plus ".ini", e.g.
    // "/opt/app/bxserver.ini".
    if (ini != nullptr && iniValue.equals("ignore")) {
        iniPath_ = "ignore";
    } else if (iniValue.length() > 2 && (iniValue.startsWith("/") || iniValue.startsWith("\\") || iniValue[1] == ':')) {
        iniPath_ = iniValue;
    } else if (iniValue.length() > 2) {
        iniPath_ = executableDirectory_ + "/" + iniValue;
    } else {
        iniPath_ = withoutExe(executablePath_) + ".ini";
    }

    // From argv[0]'s file part: "BXServer.exe" is lowercased, stripped to "server" and shown as
    // "Server", so the log file becomes <exe dir>/log/server/Server.log.
    util::String name = argc > 0 && argv != nullptr && argv[0] != nullptr ? fileNamePart(argv[0]) : util::String();
    name.toLowerCase();
    if (name.startsWith("bx")) {
        name = name.substring(2);
    }
    if (name.endsWith(".exe")) {
        name = name.substring(0, name.length() - 4);
    }
    displayName_ = name;
    if (!displayName_.isEmpty()) {
        const char first = static_cast<char>(displayName_[0]);
        displayName_ = util::String(&first, 1).toUpperCase() + displayName_.substring(1);
    }
    logFilePath_ = executableDirectory_ + "/log/" + name + "/" + displayName_ + ".log";
    initialised_ = true;
    return true;
}

// Accepts digits only when there are at most two and the number is no larger than NONE, or an
// exact name from LEVEL_TEXTS: "3" gives 3, while "123" and empty text give -1.
int ConsoleApp::levelFromText(const util::String& text) {
    if (text.isEmpty()) {
        return -1;
    }
    bool digits = true;
    for (int i = 0; i < text.length(); ++i) {
        digits = digits && text[i] >= '0' && text[i] <= '9';
    }
    if (digits) {
        // Long digit runs are out of range whatever they say.
        return text.length() <= 2 && std::atoi(text.c_str()) <= util::Log::NONE ? std::atoi(text.c_str()) : -1;
    }
    for (int level = 0; level <= util::Log::NONE; ++level) {
        if (text.equals(LEVEL_TEXTS[level])) {
            return level;
        }
    }
    return -1;
}

bool ConsoleApp::applyLogLevel() {
    // Precedence: -loglevel, then -l, then the configuration's loglevel; a missing or empty value
    // leaves the level unchanged and succeeds.
    const ConfValue* given = commandLine_.get("loglevel");
    if (given == nullptr) {
        given = commandLine_.get("l");
    }
    if (given == nullptr) {
        given = config_.get("loglevel");
    }
    if (given == nullptr || given->getValue().isEmpty()) {
        return true;
    }
    const util::String text = given->getValue();
    log(util::Log::INFO, "Setting log level %s ...", text.c_str());
    const int level = levelFromText(text);
    if (level < 0) {
        error("Invalid loglevel specified: %s", text.c_str());
        help_ = true;
        return false;
    }
    logLevel_ = level;
    if (!quiet_) {
        log_->setConsoleLevel(level);
    }
    log_->setLevel(level);
    log(util::Log::INFO, "Log level set %s(%d)", LEVEL_TEXTS[level], level);
    return true;
}

void ConsoleApp::openLog() {
    // Runs at most once, and not before initialize has set the path; messages logged earlier go
    // out without opening the file.
    if (logOpened_ || logFilePath_.isEmpty()) {
        return;
    }
    logOpened_ = true;
    const bool fileLogging = log_->setLogFile(false, logFilePath_, LOG_SIZE_LIMIT, true, true) == APR_SUCCESS;
    // The banner goes to the file whatever the levels say.
    log_->setConsoleLevel(util::Log::NONE);
    log_->setLevel(util::Log::INFO);
    const util::String dashes = util::String().fill('-', 77);
    log_->log(util::Log::INFO, "%s", dashes.c_str());
    // Without a file, the file level drops to NONE and the console, unless quiet, gets the chosen
    // level, so the warning and the rest of the banner can reach the console instead.
    if (!fileLogging) {
        log_->setLevel(util::Log::NONE);
        if (!quiet_) {
            log_->setConsoleLevel(logLevel_);
        }
        log_->log(util::Log::WARNING, "File logging disabled");
    }
    log_->log(util::Log::INFO, " %s, %s", title_.c_str(), getLegalLine().c_str());
    log_->log(util::Log::INFO, "%s", dashes.c_str());
    log_->log(util::Log::INFO, "%s version: %s - built %s", "Native Launcher", getVersion().c_str(),
              agent::BuildInfo::getBuildDateDotted());
    // Final levels: the console at the chosen level unless quiet, and the file at the chosen level
    // only when it opened.
    log_->setConsoleLevel(quiet_ ? util::Log::NONE : logLevel_);
    log_->setLevel(fileLogging ? logLevel_ : util::Log::NONE);
}

void ConsoleApp::vlog(int level, const char* format, va_list args) {
    openLog();
    log_->vlog(level, format, args);
}

// The text is kept in lastError_ and logged through "%s", so characters in it are not read as
// format directives.
void ConsoleApp::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    lastError_.vformat(format, args);
    va_end(args);
    log(util::Log::SEVERE, "%s", lastError_.c_str());
}

void ConsoleApp::warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    lastWarning_.vformat(format, args);
    va_end(args);
    log(util::Log::WARNING, "%s", lastWarning_.c_str());
}

void ConsoleApp::log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(level, format, args);
    va_end(args);
}

util::String ConsoleApp::getVersion() { return agent::BuildInfo::getVersionString(); }

util::String ConsoleApp::getLegalLine() const {
    return util::String(agent::BuildInfo::getCopyright()) + ", " + agent::BuildInfo::getVendorName();
}

util::String ConsoleApp::getBanner() const {
    return util::String().format("%s\nVersion: %s - built %s\n%s\n", title_.c_str(), getVersion().c_str(),
                                 agent::BuildInfo::getBuildDateDotted(), getLegalLine().c_str());
}

bool ConsoleApp::runAsDaemon() {
    // A failed fork returns false. The parent prints the child's pid and returns true without
    // running; the child continues below.
    const pid_t child = ::fork();
    if (child < 0) {
        log(util::Log::SEVERE, "Failed to start in daemon mode!");
        return false;
    }
    if (child > 0) {
        std::printf("Starting %s as background process, pid: %d\n\n", title_.c_str(), static_cast<int>(child));
        return true;
    }
    ::setsid();
    const int devNull = ::open("/dev/null", O_RDWR);
    // A descriptor above 0 is duplicated onto 0, 1 and 2, and is closed only if it is not one of
    // them. If open returns 0, that descriptor is closed and the case is treated as a failure,
    // with a warning.
    if (devNull > 0) {
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        if (devNull > 2) {
            ::close(devNull);
        }
    } else {
        if (devNull == 0) {
            ::close(devNull);
        }
        warning("Failed to redirect standard I/O file descriptors to '/dev/null'");
    }
    run();
    return true;
}

}  // namespace apputil
