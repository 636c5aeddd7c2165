/*
 * Masks secret values in a command line by walking it once, argument by argument. Blanks and
 * ordinary arguments are copied to the output, and secret values are replaced by MASKED_VALUE.
 * isSecretArgumentName decides whether a name is secret by a case-blind substring search for each
 * of SECRET_WORDS. maskNext carries that decision for a bare option over to the argument after it.
 */
#include "util/CommandLineMask.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace util {

const char* const MASKED_VALUE = "***";

namespace {

const char* const SECRET_WORDS[] = {"password", "passwd", "secret", "token", "credential", "key"};

bool containsIgnoreCase(const char* text, int length, const char* word) {
    const int wordLength = static_cast<int>(std::strlen(word));
    // Matches anywhere in the name, so "--keyfile" and "API_TOKEN" both count, and the bound keeps
    // every comparison inside the given length.
    for (int at = 0; at + wordLength <= length; ++at) {
        if (strncasecmp(text + at, word, static_cast<size_t>(wordLength)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isSecretArgumentName(const char* name, int length) {
    if (name == nullptr || length <= 0) {
        return false;
    }
    for (const char* word : SECRET_WORDS) {
        if (containsIgnoreCase(name, length, word)) {
            return true;
        }
    }
    return false;
}

String maskCommandLine(const String& commandLine) {
    const char* text = commandLine.c_str();
    const int length = commandLine.length();
    String out;
    bool maskNext = false;
    int at = 0;
    while (at < length) {
        if (text[at] == ' ') {
            out.append(' ');
            ++at;
            continue;
        }
        int end = at;
        while (end < length && text[end] != ' ') {
            ++end;
        }
        const char* argument = text + at;
        const int argumentLength = end - at;
        const char* equals = static_cast<const char*>(std::memchr(argument, '=', static_cast<size_t>(argumentLength)));
        const bool isOption = argument[0] == '-';
        if (maskNext && !isOption) {
            out.append(MASKED_VALUE);
            maskNext = false;
        } else if (equals != nullptr) {
            const int nameLength = static_cast<int>(equals - argument);
            // A secret name with an empty value, as in "--token=", is copied unchanged because no
            // value follows the "=".
            if (isSecretArgumentName(argument, nameLength) && equals + 1 < argument + argumentLength) {
                out.append(argument, nameLength + 1);
                out.append(MASKED_VALUE);
            } else {
                out.append(argument, argumentLength);
            }
            maskNext = false;
        } else {
            out.append(argument, argumentLength);
            // "--password x" sets maskNext here, and the next pass writes "--password ***". "--key
            // -v" leaves "-v" as it is and recomputes the flag from "-v", which clears it.
            maskNext = isOption && isSecretArgumentName(argument, argumentLength);
        }
        at = end;
    }
    return out;
}

}  // namespace util
