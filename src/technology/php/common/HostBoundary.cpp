/*
 * Keeps the boundary log in one atomic pointer that setLog, getLog and reportException share
 * across threads. reportException writes to that log when one is set and to standard error
 * otherwise.
 */
#include "technology/php/common/HostBoundary.h"

#include <atomic>
#include <cstdio>

#include "util/Log.h"

namespace hostboundary {

namespace {
std::atomic<util::Log*> boundaryLog{nullptr};
}  // namespace

void setLog(util::Log* log) noexcept { boundaryLog.store(log); }

util::Log* getLog() noexcept { return boundaryLog.load(); }

void reportException(const char* file, int line, const char* what) noexcept {
    try {
        util::Log* log = boundaryLog.load();
        if (log != nullptr) {
            log->log(util::Log::SEVERE, "Caught exception at %s:%i - %s", file, line, what);
            return;
        }
    } catch (...) {
        // The log itself failed: standard error is all that is left.
    }
    // Reached when no log is set, or when logging threw; unlike the log call, this line ends with
    // its own newline.
    std::fprintf(stderr, "Caught exception at %s:%i - %s\n", file, line, what);
}

}  // namespace hostboundary
