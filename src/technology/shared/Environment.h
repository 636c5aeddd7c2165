#ifndef BX_TECHNOLOGY_SHARED_ENVIRONMENT_H
#define BX_TECHNOLOGY_SHARED_ENVIRONMENT_H

#include <apr_errno.h>

#include <cstdint>
#include <memory>

#include "util/AprPool.h"
#include "util/String.h"
#include "util/TypedLinkedList.h"

namespace util {
class Log;
class Properties;
}  // namespace util

namespace technology {
namespace shared {

// The process an agent runs in: its command line, working directory and, where a technology
// can tell, the application server it hosts. These facts become the "agent.environment.*"
// properties an agent reports, and name the agent when no name was configured.
//
// This class detects no application server; a technology's subclass overrides
// detectApplicationServer and fills the detection through the protected setters. The texts
// live in the object's own pool. Used by the thread that starts the agent only.
class Environment {
public:
    // Application-server kinds.
    static constexpr int32_t APP_SERVER_NONE = 0;
    static constexpr int32_t APP_SERVER_WEBLOGIC = 1;
    static constexpr int32_t APP_SERVER_WEBSPHERE = 2;
    static constexpr int32_t APP_SERVER_JBOSS = 3;
    static constexpr int32_t APP_SERVER_TOMCAT = 4;
    static constexpr int32_t APP_SERVER_ORACLE_10G = 5;
    static constexpr int32_t APP_SERVER_NETWEAVER = 6;
    static constexpr int32_t APP_SERVER_BORLAND = 7;
    static constexpr int32_t APP_SERVER_SUN = 8;
    static constexpr int32_t APP_SERVER_DOTNET = 9;
    static constexpr int32_t APP_SERVER_IIS = 10;

    // Status of a check that ran out of memory.
    static constexpr apr_status_t OUT_OF_MEMORY = 12;

    // One argument of a split command line and the offset of its first character.
    struct StringOffset {
        StringOffset() : offset(0) {}
        StringOffset(const util::String& argument, int32_t at) : text(argument), offset(at) {}
        bool operator==(const StringOffset& other) const { return offset == other.offset && text == other.text; }

        util::String text;
        int32_t offset;
    };
    typedef util::TypedLinkedList<StringOffset> StringOffsetList;

    // Everything empty; the log is not owned and may be null (nothing is logged then).
    explicit Environment(util::Log* log);
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    // The kind's name; "Unknown" for 0 and for any kind outside the table.
    virtual const char* getAppServerName(int32_t kind) const;
    // Keeps a copy of a non-null text; null changes nothing.
    virtual void setCommandLine(const char* text);
    // Asks APR for the current directory and keeps it; the APR status.
    virtual apr_status_t determineWorkingDirectory();
    // A new property table of what is known now, in a pool of its own.
    virtual std::unique_ptr<util::Properties> createProperties() const;
    // The detection hook: fills the detection and answers 0 on success. Detects nothing here.
    virtual apr_status_t detectApplicationServer();
    // Working directory, detection, then the log lines of what is known; the detection status,
    // or OUT_OF_MEMORY (with a severe line) when memory ran out.
    virtual apr_status_t checkEnvironment();
    virtual ~Environment();
    // Built by the first call whose check succeeds, then kept; null while checks fail.
    virtual util::Properties* getProperties();
    // The configured name, or for an unset one (null, empty, "unnamed") the detected server's
    // name, followed by "[cell-node-server]" of the flagged detected names:
    // "IBM WebSphere[cell1-node1-server1]", "myagent[node1]".
    virtual util::String getDetectedAgentName(const char* configuredName, const util::Properties* properties) const;

    // Appends each blank-separated argument of the command line with its offset. Double quotes
    // hold blanks together and stay part of the argument; only spaces separate. Null appends
    // nothing.
    static void splitParams(const char* commandLine, StringOffsetList& list);

    const char* getWorkingDirectory() const noexcept { return workingDirectory_; }
    const char* getCommandLine() const noexcept { return commandLine_; }
    bool isCommandLineMayBeTruncated() const noexcept { return commandLineMayBeTruncated_; }
    const char* getApplicationCommandLine() const noexcept { return applicationCommandLine_; }
    int32_t getDetectedAppServer() const noexcept { return detectedAppServer_; }
    int32_t getAppServerMajorVersion() const noexcept { return appServerMajor_; }
    int32_t getAppServerMinorVersion() const noexcept { return appServerMinor_; }
    const char* getDetectedNodeName() const noexcept { return detectedNodeName_; }
    const char* getDetectedCellName() const noexcept { return detectedCellName_; }
    const char* getDetectedServerName() const noexcept { return detectedServerName_; }

protected:
    // For the detection of subclasses; texts are copied into the pool, null clears.
    void setCommandLineMayBeTruncated(bool value) noexcept { commandLineMayBeTruncated_ = value; }
    void setApplicationCommandLine(const char* text) { applicationCommandLine_ = copyText(text); }
    void setDetectedAppServer(int32_t kind, int32_t major, int32_t minor) noexcept {
        detectedAppServer_ = kind;
        appServerMajor_ = major;
        appServerMinor_ = minor;
    }
    void setDetectedNodeName(const char* text) { detectedNodeName_ = copyText(text); }
    void setDetectedCellName(const char* text) { detectedCellName_ = copyText(text); }
    void setDetectedServerName(const char* text) { detectedServerName_ = copyText(text); }

    util::Log* getLog() const noexcept { return log_; }
    apr_pool_t* getPool() const noexcept { return pool_.getPool(); }

private:
    char* copyText(const char* text);
    void logDetection();

    std::unique_ptr<util::Properties> properties_;
    util::Log* log_;
    util::AprPool pool_;
    char* workingDirectory_;
    bool commandLineMayBeTruncated_;
    char* commandLine_;
    char* applicationCommandLine_;
    int32_t detectedAppServer_;
    int32_t appServerMajor_;
    int32_t appServerMinor_;
    char* detectedNodeName_;
    char* detectedCellName_;
    char* detectedServerName_;
};

}  // namespace shared
}  // namespace technology

#endif
