/*
 * Recognises and rewrites the http(s) URLs that end up in option strings, the environment and log
 * lines. isValid checks the scheme, a host start and the characters, and filterValid keeps the
 * valid URLs in order. maskForLog and stripUserInfo share one scan, rewriteUrls, and differ only
 * in what they write for the user information and whether the query is hidden.
 */
#include "bootstrap/EndpointUrl.h"

#include <strings.h>

#include <cstring>

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Characters that can never be part of a URL the loader accepts; in a longer text they end
// the URL that runs into them.
bool endsUrl(unsigned char c) {
    // A URL stops at list separators, white space, quotes, angle brackets or control characters,
    // so a URL inside a comma-separated option string ends at the comma.
    return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
           c == '"' || c == '\'' || c == '<' || c == '>' || isControl(c);
}

bool hasPrefixIgnoreCase(const util::String& text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return static_cast<size_t>(text.length()) >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

enum class Mode { MASK, STRIP_USER_INFO };

// Rewrites every "scheme://authority[path][?query]" of the text: the user information (up to
// the last '@' of the authority) is masked or removed, and in MASK mode the query as well.
util::String rewriteUrls(const util::String& text, Mode mode) {
    const char* data = text.c_str();
    const int length = text.length();
    util::String out;
    int copied = 0;
    int search = 0;
    // copied marks how much of the text is already in out; a piece is appended only when a rewrite
    // follows it.
    for (;;) {
        const int marker = text.indexOf("://", search);
        if (marker < 0) {
            break;
        }
        const int authorityStart = marker + 3;
        int authorityEnd = authorityStart;
        int lastAt = -1;
        // The authority stops at '/', '?', '#' or a URL-ending character; the last '@' wins, so in
        // "u@x:p@h" all of "u@x:p" is user information.
        while (authorityEnd < length) {
            const unsigned char c = static_cast<unsigned char>(data[authorityEnd]);
            if (c == '/' || c == '?' || c == '#' || endsUrl(c)) {
                break;
            }
            if (c == '@') {
                lastAt = authorityEnd;
            }
            ++authorityEnd;
        }
        if (lastAt >= 0) {
            out.append(data + copied, authorityStart - copied);
            if (mode == Mode::MASK) {
                out.append("***@");
            }
            copied = lastAt + 1;
        }
        int position = authorityEnd;
        if (mode == Mode::MASK) {
            while (position < length) {
                const unsigned char c = static_cast<unsigned char>(data[position]);
                if (c == '?' || c == '#' || endsUrl(c)) {
                    break;
                }
                ++position;
            }
            if (position < length && data[position] == '?') {
                int queryEnd = position + 1;
                while (queryEnd < length) {
                    const unsigned char c = static_cast<unsigned char>(data[queryEnd]);
                    if (c == '#' || endsUrl(c)) {
                        break;
                    }
                    ++queryEnd;
                }
                out.append(data + copied, position + 1 - copied);
                out.append("***");
                copied = queryEnd;
                position = queryEnd;
            }
        }
        // Resuming no earlier than authorityStart keeps the loop moving even when nothing follows
        // "://".
        search = position > authorityStart ? position : authorityStart;
    }
    // copied stays 0 only when nothing was rewritten, so the text comes back as it is.
    if (copied == 0) {
        return text;
    }
    out.append(data + copied, length - copied);
    return out;
}

}  // namespace

bool EndpointUrl::isValid(const util::String& url) {
    int hostStart;
    if (hasPrefixIgnoreCase(url, "http://")) {
        hostStart = 7;
    } else if (hasPrefixIgnoreCase(url, "https://")) {
        hostStart = 8;
    } else {
        return false;
    }
    if (hostStart >= url.length() || url.charAt(hostStart) == '/' || url.charAt(hostStart) == '?' ||
        url.charAt(hostStart) == '#') {
        return false;
    }
    for (int i = 0; i < url.length(); ++i) {
        if (endsUrl(url.charAt(i))) {
            return false;
        }
    }
    return true;
}

util::ArrayList<util::String> EndpointUrl::filterValid(const util::ArrayList<util::String>& urls) {
    util::ArrayList<util::String> valid(urls.size() > 0 ? urls.size() : 1);
    for (const util::String& url : urls) {
        if (isValid(url)) {
            valid.add(url);
        }
    }
    return valid;
}

util::String EndpointUrl::maskForLog(const util::String& text) { return rewriteUrls(text, Mode::MASK); }

util::String EndpointUrl::stripUserInfo(const util::String& text) { return rewriteUrls(text, Mode::STRIP_USER_INFO); }
