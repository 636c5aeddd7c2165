/*
 * Keeps the extra log-file entries that other parts of the agent supply, together with their count
 * and a set of their paths, all behind one mutex. setExtraFiles replaces the entries, and the list
 * answer drains and frees them through writeExtraFiles. isExtraFile still finds a path after its
 * entry is gone, and a name holding "!" is told apart as remote.
 */
#include "agent/ControllerLogFileRequestHandler.h"

#include "util/AutoLock.h"
#include "util/Connection.h"
#include "util/Log.h"

namespace agent {

ControllerLogFileRequestHandler::ControllerLogFileRequestHandler(util::Log* log)
    : LogFileRequestHandler(log), count_(0), mutex_(new util::Mutex(getPool(), "LogFileRequestHandler_mutex")) {}

// Entries that no list answer has written out are still owned here and are freed with the handler.
ControllerLogFileRequestHandler::~ControllerLogFileRequestHandler() { freeFileEntries(extraFiles_); }

int32_t ControllerLogFileRequestHandler::getExtraFileCount() {
    util::AutoLock<util::Mutex> guard(mutex_.get());
    return count_;
}

void ControllerLogFileRequestHandler::writeExtraFiles(util::Connection& connection) {
    util::AutoLock<util::Mutex> guard(mutex_.get());
    // Drains the whole list in one lock hold, so a concurrent setExtraFiles cannot swap entries in
    // the middle of an answer. extraPaths_ is left alone, so written paths stay requestable.
    while (!extraFiles_.isEmpty()) {
        apr_finfo_t* entry = extraFiles_.getFirst();
        connection.writeString(entry->fname);
        connection.writeLong(entry->ctime);
        connection.writeLong(entry->mtime);
        connection.writeLong(entry->size);
        extraFiles_.removeFirst();
        --count_;
        freeFileEntry(entry);
    }
}

bool ControllerLogFileRequestHandler::isRemoteFileName(const util::String& name) {
    util::Log::logTo(getLog(), util::Log::FINE, "isRemoteFileName: %s", escapeForLog(name).c_str());
    // A "!" anywhere makes the name remote; for example, "a!b.log" is remote.
    return name.indexOf('!') >= 0;
}

bool ControllerLogFileRequestHandler::isExtraFile(const util::String& path) {
    util::AutoLock<util::Mutex> guard(mutex_.get());
    return extraPaths_.count(std::string(path.c_str(), static_cast<size_t>(path.length()))) != 0;
}

void ControllerLogFileRequestHandler::lockExtraFiles() { mutex_->lock(); }

void ControllerLogFileRequestHandler::unlockExtraFiles() { mutex_->unlock(); }

void ControllerLogFileRequestHandler::setExtraFiles(FileList& list) {
    util::AutoLock<util::Mutex> guard(mutex_.get());
    freeFileEntries(extraFiles_);
    extraPaths_.clear();
    count_ = 0;
    while (!list.isEmpty()) {
        apr_finfo_t* entry = list.getFirst();
        // Null entries are dropped but still taken off the caller's list; a null fname is recorded
        // as the empty path.
        if (entry != nullptr) {
            extraFiles_.add(entry);
        }
        list.removeFirst();
        if (entry != nullptr) {
            ++count_;
            extraPaths_.insert(entry->fname != nullptr ? entry->fname : "");
        }
    }
}

}  // namespace agent
