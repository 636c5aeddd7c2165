#ifndef BX_BOOTSTRAP_AGENTSTATEFILES_H
#define BX_BOOTSTRAP_AGENTSTATEFILES_H

#include "util/AprPool.h"
#include "util/ArrayList.h"
#include "util/String.h"

namespace util {
class Log;
}

// The two small files in the configuration directory that outlive a bootstrap run: the agent
// binary a technology loaded last, and the newer agent's endpoint URLs the collector sent.
//
//   <conf>/agent_<technology>_[<library name>_]<platform>.<agent name>   one path, no line end
//   <conf>/endpoints.<agent name>                                        URLs joined by ';'
//
// A path below the storage root is kept relative to it, so a moved storage keeps working.
// Reads and writes never throw: failures are logged and give an empty result. Files are
// replaced atomically and never made writable by other users.
//
// Global by design, like the other loader classes.
class AgentStateFiles {
public:
    // Technology codes of the bootstrap entries.
    static constexpr int TECHNOLOGY_JAVA = 1;
    static constexpr int TECHNOLOGY_DOTNET = 2;
    static constexpr int TECHNOLOGY_SDK = 4;
    static constexpr int TECHNOLOGY_WEBSERVER = 16;
    static constexpr int TECHNOLOGY_NODEJS = 32;
    static constexpr int TECHNOLOGY_PHP = 0x80;

    // log: the bootstrap's log (not owned, may be null); verbose: its debug switch.
    // storageRoot must be absolute for paths to be kept relative.
    AgentStateFiles(util::Log* log, bool verbose, const util::String& storageRoot, const util::String& confDirectory);

    AgentStateFiles(const AgentStateFiles&) = delete;
    AgentStateFiles& operator=(const AgentStateFiles&) = delete;

    // "java", "dotnet", "sdk", "webserver", "nodejs", "php" or "unknown".
    static const char* technologyName(int technology);

    util::String getLastUsedAgentFile(int technology, const util::String& libraryName, const util::String& platform,
                                      const util::String& agentName) const;
    util::String getEndpointsFile(const util::String& agentName) const;

    // The persisted path, absolute, when it still opens as a file or directory; else empty.
    util::String readLastUsedAgentPath(const util::String& file);
    void persistAgentPath(const util::String& file, const util::String& path);

    // The persisted URLs that pass EndpointUrl::isValid, in order; the others are dropped.
    util::ArrayList<util::String> readPersistedEndpointUrls(const util::String& file);
    // Writes the valid URLs of the list.
    void persistEndpointUrls(const util::String& file, const util::ArrayList<util::String>& urls);

    void setVerbose(bool verbose) { verbose_ = verbose; }

private:
    // Creates the file's directory and replaces the file with the text.
    void writeState(const util::String& file, const util::String& text);

    util::AprPool pool_;
    util::Log* log_;
    bool verbose_;
    util::String storageRoot_;
    util::String confDirectory_;
};

#endif
