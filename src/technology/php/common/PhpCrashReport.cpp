/*
 * Builds each crash line on a CrashLogLine, which is filled and then written in one step at severe
 * level. logCrash cuts the request at its first '?' and turns a null request or file into empty
 * text. The line for a missing frame is one fixed text.
 */
#include "technology/php/common/PhpCrashReport.h"

#include <cstring>

#include "agent/crashhandler/CrashLogLine.h"
#include "util/Log.h"

namespace phpcrashreport {

void logCrash(util::Log* log, const char* request, const char* file, int line) noexcept {
    if (request == nullptr) {
        request = "";
    }
    const char* query = std::strchr(request, '?');
    // Worked: "/shop/cart?id=7" keeps its first 10 characters, "/shop/cart"; without a '?' the
    // whole request is kept.
    const size_t pathLength = query != nullptr ? static_cast<size_t>(query - request) : std::strlen(request);
    agent::crashhandler::CrashLogLine text(log, util::Log::SEVERE);
    text.append("During request ")
        .append(request, pathLength)
        .append(" PHP crashed. It was processing file ")
        .append(file != nullptr ? file : "")
        .append(", line ")
        .appendNumber(line)
        .append(".");
    text.write();
}

void logCrashWithoutFrame(util::Log* log) noexcept {
    agent::crashhandler::CrashLogLine::write(
        log, util::Log::SEVERE,
        "During request PHP crashed. It is not possible to get more data because execute_data was NULL.");
}

}  // namespace phpcrashreport
