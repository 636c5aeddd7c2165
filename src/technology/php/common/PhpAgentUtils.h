#ifndef BX_TECHNOLOGY_PHP_COMMON_PHPAGENTUTILS_H
#define BX_TECHNOLOGY_PHP_COMMON_PHPAGENTUTILS_H

#include <apr.h>

#include <string>

#include "util/ArrayList.h"

namespace agent {
class Attachment;
}  // namespace agent

class PhpEventSender;

// Engine-free helpers of the PHP agent; class-level operations only.
class PhpAgentUtils {
public:
    virtual ~PhpAgentUtils() = default;

    // Bounds a built value text to maximum characters. With a closing character ('\0' for
    // none) a text longer than maximum - 4 keeps its first maximum - 4 characters followed by
    // "..." and the closing character, exactly maximum in all; without one a longer text is
    // cut at maximum. Below 4 there is no room for the ellipsis: the text is cut at maximum.
    static void truncate(std::string& text, size_t maximum, char closing);

    // The number after the first blank of an HTTP status line ("HTTP/1.1 404 Not Found"
    // gives 404); -1 without a blank or a number there.
    static int parseHttpStatusCode(const char* statusLine);

    // The display name of a PHP error type ("Fatal error", "Warning", ..., "Unknown error").
    static const char* getErrorTypeName(int type);
    // The part after the last "/", or the whole path.
    static const char* getBaseName(const char* path);
    // The file relative to the document root: the rest after a leading document root without
    // one following "/", the empty text for the root itself, the file unchanged otherwise. A
    // null root counts as empty.
    static const char* stripDocumentRoot(const char* file, const char* documentRoot);
    // The eight numbers of "FW%d;%d;%d;%d;%d;%d;%d;%d"; true only when all eight were read.
    static bool parseTagFields(const char* text, apr_int32_t fields[8]);

    // The outgoing trace tag of the sender's current path: "FW1;server;agent;tag;events + offset;
    // root agent;root tag;2", the event count counted as unsigned.
    static std::string buildTraceTag(const PhpEventSender& sender, apr_int32_t eventCountOffset);
    // The header line carrying a tag text: "X-Brennoxil: " and the text.
    static std::string buildTraceTagHeader(const std::string& tag);
};

// Deletes every attachment of a call's list, then the list; nothing for null.
void deleteAttachmentList(util::ArrayList<agent::Attachment*>* list);

#endif
