#ifndef BX_BOOTSTRAP_ENDPOINTURL_H
#define BX_BOOTSTRAP_ENDPOINTURL_H

#include "util/ArrayList.h"
#include "util/String.h"

// Checks and log forms of the newer agent's endpoint URLs. The URLs come from the collector and
// from a file on disk and end up inside comma-separated option strings, environment variables
// and log files, so the loader takes only plain http(s) URLs and never shows their secrets.
//
// Global by design, like the other loader classes.
class EndpointUrl {
public:
    // "http://" or "https://" (any letter case) and a host, and no ',', ';', white space,
    // quote or control character anywhere: nothing that could end an item of an option string
    // or a list.
    static bool isValid(const util::String& url);

    // The valid URLs of the list, in order.
    static util::ArrayList<util::String> filterValid(const util::ArrayList<util::String>& urls);

    // The text (a URL, a list of URLs or a whole option string) with the user information and
    // the query of every URL in it replaced by "***": for log lines.
    static util::String maskForLog(const util::String& text);

    // The text with the user information of every URL in it removed ("https://u:p@h/" gives
    // "https://h/"): for values put into the environment, which every child process sees.
    static util::String stripUserInfo(const util::String& text);

private:
    EndpointUrl() = delete;
};

#endif
