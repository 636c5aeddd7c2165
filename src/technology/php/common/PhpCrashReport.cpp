#include "technology/php/common/PhpCrashReport.h"

#include <cstring>

#include "util/Log.h"

namespace phpcrashreport {

void logCrash(util::Log* log, const char* request, const char* file, int line) {
    if (log == nullptr) {
        return;
    }
    if (request == nullptr) {
        request = "";
    }
    const char* query = std::strchr(request, '?');
    const int pathLength = static_cast<int>(query != nullptr ? query - request : std::strlen(request));
    log->log(util::Log::SEVERE, "During request %.*s PHP crashed. It was processing file %s, line %d.", pathLength,
             request, file != nullptr ? file : "", line);
}

void logCrashWithoutFrame(util::Log* log) {
    util::Log::logTo(log, util::Log::SEVERE,
                     "During request PHP crashed. It is not possible to get more data because execute_data was NULL.");
}

}  // namespace phpcrashreport
