#ifndef BX_AGENT_CONTROLLERLOGFILEREQUESTHANDLER_H
#define BX_AGENT_CONTROLLERLOGFILEREQUESTHANDLER_H

#include <memory>
#include <set>
#include <string>

#include "agent/LogFileRequestHandler.h"
#include "util/Mutex.h"

namespace agent {

// The log-file handler of the controller's client: besides the local files it answers the
// entries another part of the agent supplied (setExtraFiles), and a requested name holding
// "!" is remote: the controller waits for its contents instead of reading the disk.
//
// An extra entry is written once, in the next list answer, and then freed; its path may still
// be requested until the entries are replaced.
//
// Threads: setExtraFiles may come from any thread; the entries, their count and the list
// answer's use of them are guarded by the handler's mutex.
class ControllerLogFileRequestHandler : public LogFileRequestHandler {
public:
    explicit ControllerLogFileRequestHandler(util::Log* log);
    ~ControllerLogFileRequestHandler() override;

    int32_t getExtraFileCount() override;
    // Full path, creation and modification time as the entry holds them, size; each entry is
    // freed once written.
    void writeExtraFiles(util::Connection& connection) override;
    bool isRemoteFileName(const util::String& name) override;
    bool isExtraFile(const util::String& path) override;
    void lockExtraFiles() override;
    void unlockExtraFiles() override;

    // Frees the current entries and takes over the given ones (made by createFileEntry); the
    // list is left empty.
    void setExtraFiles(FileList& list);

private:
    int32_t count_;
    FileList extraFiles_;
    // The paths of the entries since the last setExtraFiles, written or not.
    std::set<std::string> extraPaths_;
    std::unique_ptr<util::Mutex> mutex_;
};

}  // namespace agent

#endif
