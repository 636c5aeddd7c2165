#ifndef BX_APPUTIL_CONSOLEAPP_H
#define BX_APPUTIL_CONSOLEAPP_H

#include <sys/types.h>

#include <memory>

#include "apputil/AppConfig.h"
#include "apputil/CommandLine.h"
#include "util/AprPool.h"
#include "util/String.h"

namespace util {
class Log;
}

namespace apputil {

// What every native launcher needs: its own executable path, directory and name, the
// application log (opened on first use, with the version banner), a log level, the parsed
// command line and the launcher's configuration file. One application is the process's current
// one; single-threaded.
class ConsoleApp {
public:
    // Reads a symbolic link like readlink(2); the executable-path rule reads "/proc/self/exe"
    // through it, so a test can pretend the link is missing or points elsewhere.
    typedef ssize_t (*LinkReader)(const char* path, char* buffer, size_t size);

    struct ExecutablePath {
        util::String path;
        bool regularFile;
    };

    // Throws when APR or the application pool cannot be set up (out of memory).
    ConsoleApp(const char* title, int argc, const char* const* argv);
    virtual ~ConsoleApp();
    ConsoleApp(const ConsoleApp&) = delete;
    ConsoleApp& operator=(const ConsoleApp&) = delete;

    // True when the application may run; false for help, verbose, a bad command line or level.
    virtual bool initialize(int argc, const char* const* argv);
    virtual int run() = 0;
    virtual bool isConsole() { return true; }

    void setExecutable(const char* argv0);

    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    util::String getBanner() const;
    util::String getLegalLine() const;
    // The build version, "7.2.0.1697".
    static util::String getVersion();
    // The launcher framework's own version, "7.2".
    const util::String& getVersionText() const { return versionText_; }

    // Forks: the parent reports the child and returns true; the child leaves its session and
    // terminal behind and runs the application.
    bool runAsDaemon();

    bool defineSetting(const util::String& name, int group, const char* defaultValue, char prefix = 0,
                       char separator = 0) {
        return apputil::defineSetting(commandLine_, config_, name, group, defaultValue, prefix, separator);
    }

    // The executable's path from "/proc/self/exe", else from argv0 (absolute, relative to the
    // current directory, or found on PATH), and whether it names a regular file.
    static ExecutablePath executablePath(const char* argv0);
    static LinkReader setLinkReader(LinkReader reader);
    static util::String libraryFileName(const util::String& name) { return "lib" + name + ".so"; }
    static char pathSeparator() { return '/'; }

    static ConsoleApp* current();
    static util::Log* applicationLog();

    const util::String& getTitle() const { return title_; }
    const util::String& getExecutablePath() const { return executablePath_; }
    const util::String& getExecutableDirectory() const { return executableDirectory_; }
    const util::String& getApplicationName() const { return applicationName_; }
    const util::String& getIniPath() const { return iniPath_; }
    const util::String& getLogFilePath() const { return logFilePath_; }
    const util::String& getDisplayName() const { return displayName_; }
    const util::String& getLastError() const { return lastError_; }
    const util::String& getLastWarning() const { return lastWarning_; }
    int getLogLevel() const { return logLevel_; }
    int getExitCode() const { return exitCode_; }
    void setExitCode(int code) { exitCode_ = code; }
    bool isHelp() const { return help_; }
    bool isHelpAll() const { return helpAll_; }
    bool isVerbose() const { return verbose_; }
    bool isQuiet() const { return quiet_; }
    bool isConsoleFlag() const { return console_; }
    bool isLogOpened() const { return logOpened_; }
    CommandLine& getCommandLine() { return commandLine_; }
    AppConfig& getConfig() { return config_; }
    apr_pool_t* getPool() const { return pool_->getPool(); }

protected:
    void setHelp(bool help) { help_ = help; }
    void setExecutablePath(const util::String& path);
    // Applies the level from the command line ("loglevel", else "l") or the configuration.
    bool applyLogLevel();

    bool daemon_;

private:
    // Parses a level text: 0..8 or a level name; -1 when it is neither.
    static int levelFromText(const util::String& text);
    void openLog();
    void vlog(int level, const char* format, va_list args);

    bool aprInitialised_;
    std::unique_ptr<util::AprPool> pool_;
    bool help_;
    bool helpAll_;
    bool verbose_;
    bool quiet_;
    bool console_;
    bool initialised_;
    util::String title_;
    util::String executablePath_;
    util::String executableDirectory_;
    util::String applicationName_;
    util::String iniPath_;
    util::String logFilePath_;
    util::String displayName_;
    int logLevel_;
    CommandLine commandLine_;
    AppConfig config_;
    int exitCode_;
    util::String versionText_;
    util::String lastError_;
    util::String lastWarning_;
    bool logOpened_;
    std::unique_ptr<util::Log> log_;
};

}  // namespace apputil

#endif
