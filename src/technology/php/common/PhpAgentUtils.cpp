/*
 * Implements the agent's engine-free helpers: bounding text, parsing status lines and tags, naming
 * error types, trimming paths, and building the outgoing trace tag and its header line from a
 * sender's current ids. The functions keep no state. getErrorTypeName answers static literals, and
 * getBaseName and stripDocumentRoot answer pointers into the caller's text.
 */
#include "technology/php/common/PhpAgentUtils.h"

#include <cstdio>
#include <cstring>

#include "agent/Attachment.h"
#include "technology/php/common/PhpEventSender.h"

namespace {

const char kTagHeaderName[] = "X-Brennoxil";

}  // namespace

void PhpAgentUtils::truncate(std::string& text, size_t maximum, char closing) {
    if (closing == '\0' || maximum < 4) {
        if (text.size() > maximum) {
            text.resize(maximum);
        }
        return;
    }
    // Worked: with maximum 10 and closing ')', cut is 6, so any text of 7 or more characters keeps
    // 6 and gains "...)", giving exactly 10.
    const size_t cut = maximum - 4;
    if (text.size() > cut) {
        text.resize(cut);
        text.append("...");
        text.push_back(closing);
    }
}

int PhpAgentUtils::parseHttpStatusCode(const char* statusLine) {
    if (statusLine == nullptr) {
        return -1;
    }
    // sscanf skips the blanks after the first one and stops at the first non-digit, so "HTTP/1.1
    // 200 OK" gives 200 and "HTTP/1.1 OK" gives -1.
    const char* blank = std::strchr(statusLine, ' ');
    int code = -1;
    if (blank == nullptr || std::sscanf(blank + 1, "%d", &code) != 1) {
        return -1;
    }
    return code;
}

const char* PhpAgentUtils::getErrorTypeName(int type) {
    switch (type) {
        case 1:     // error
        case 16:    // core error
        case 64:    // compile error
        case 256:   // user error
            return "Fatal error";
        case 2:
        case 32:
        case 128:
        case 512:
            return "Warning";
        case 4:
            return "Parse error";
        case 8:
        case 1024:
            return "Notice";
        case 2048:
            return "Strict Standards";
        case 4096:
            return "Catchable fatal error";
        case 8192:
        case 16384:
            return "Deprecated";
        default:
            return "Unknown error";
    }
}

const char* PhpAgentUtils::getBaseName(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

const char* PhpAgentUtils::stripDocumentRoot(const char* file, const char* documentRoot) {
    if (file == nullptr) {
        return nullptr;
    }
    const char* root = documentRoot != nullptr ? documentRoot : "";
    const size_t rootLength = std::strlen(root);
    // With a null or empty root every file matches. A leading '/' is then dropped, so "/a/b" gives
    // "a/b"; any other file comes back whole.
    if (std::strncmp(file, root, rootLength) != 0) {
        return file;
    }
    const char* rest = file + rootLength;
    if (*rest == '/') {
        return rest + 1;
    }
    // Only whole path elements: /var/wwwx is not below /var/www.
    const bool rootEndsElement = rootLength > 0 && root[rootLength - 1] == '/';
    // Worked: root "/var/www/" with file "/var/www/a.php" gives "a.php" through the trailing
    // slash; root "/var/www" with file "/var/www" gives "".
    return *rest == '\0' || rootEndsElement ? rest : file;
}

bool PhpAgentUtils::parseTagFields(const char* text, apr_int32_t fields[8]) {
    if (text == nullptr) {
        return false;
    }
    int read[8];
    // "FW" must open the text exactly, and the result counts only converted numbers, so seven
    // fields answer false. The numbers are read into a local array so that fields stays untouched
    // on failure.
    if (std::sscanf(text, "FW%d;%d;%d;%d;%d;%d;%d;%d", &read[0], &read[1], &read[2], &read[3], &read[4], &read[5],
                    &read[6], &read[7]) != 8) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        fields[i] = read[i];
    }
    return true;
}

std::string PhpAgentUtils::buildTraceTag(const PhpEventSender& sender, apr_int32_t eventCountOffset) {
    // Both terms are added as unsigned so the sum wraps rather than overflowing; %u prints it.
    // Worked: count 5 with offset -1 gives 4.
    const unsigned int events =
        static_cast<unsigned int>(sender.getEventCount()) + static_cast<unsigned int>(eventCountOffset);
    char text[160];
    const int length = std::snprintf(text, sizeof text, "FW%d;%d;%d;%d;%u;%d;%d;%d", 1, sender.getServerId(),
                                     sender.getAgentId(), sender.getTagId(), events, sender.getRootAgentId(),
                                     sender.getRootTagId(), 2);
    // Eight numbers, seven separators and "FW" fit well inside 160 bytes. A negative snprintf
    // result yields an empty tag.
    return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string PhpAgentUtils::buildTraceTagHeader(const std::string& tag) {
    std::string header(kTagHeaderName);
    header.append(": ");
    header.append(tag);
    return header;
}

void deleteAttachmentList(util::ArrayList<agent::Attachment*>* list) {
    if (list == nullptr) {
        return;
    }
    // Each attachment is deleted before the list itself, so no element may be used elsewhere after
    // this call.
    for (size_t i = 0; i < list->size(); ++i) {
        delete (*list)[i];
    }
    delete list;
}
