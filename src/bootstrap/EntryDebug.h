#ifndef BX_BOOTSTRAP_ENTRYDEBUG_H
#define BX_BOOTSTRAP_ENTRYDEBUG_H

#include "util/Log.h"

// The entries' debug line: only with the bootstrap debug switch on, at the debug level.
inline void entryDebug(util::Log* log, bool verbose, const char* text) {
    if (verbose && log != nullptr && log->isEnabled(util::Log::DEBUG)) {
        log->log(util::Log::DEBUG, "%s", text);
    }
}

#endif
