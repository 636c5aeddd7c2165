// URLs, their query parameters and form encoding from requests: parsing any text answers true
// or false; a parsed URL rebuilt from its parts parses into the same parts; form decoding
// undoes form encoding; and the URL patterns agree with plain byte comparisons.
//
// Input: the first byte chooses match types and case handling, the rest is split at the first
// newline into a pattern and the text (a URL) it is matched against.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "util/StringPattern.h"
#include "util/Url.h"
#include "util/UrlEncoding.h"
#include "util/UrlPattern.h"

namespace {

struct Parts {
    std::string scheme, host, path, query, fragment;
    bool operator==(const Parts& other) const {
        return scheme == other.scheme && host == other.host && path == other.path && query == other.query &&
               fragment == other.fragment;
    }
};

Parts partsOf(const util::Url& url) {
    return {bxfuzz::bytes(url.getScheme()), bxfuzz::bytes(url.getHost()), bxfuzz::bytes(url.getPath()),
            bxfuzz::bytes(url.getQuery()), bxfuzz::bytes(url.getFragment())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    if (size == 0) {
        return 0;
    }
    const int selector = data[0];
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t newline = rest.find('\n');
    const std::string patternText = newline == std::string::npos ? std::string() : rest.substr(0, newline);
    const std::string subject = newline == std::string::npos ? rest : rest.substr(newline + 1);
    const util::String pattern(patternText.data(), static_cast<int>(patternText.size()));
    const util::String text(subject.data(), static_cast<int>(subject.size()));

    util::Url url;
    if (url.parse(text)) {
        BXFUZZ_CHECK(bxfuzz::bytes(url.getText()) == subject);
        util::String value;
        url.getParameter(pattern, value);
        url.parseQueryParameters();
        // Rebuilt from its parts, the text parses into the same parts (texts without NUL
        // bytes: a URL from the host is a C text).
        const Parts before = partsOf(url);
        const bool cText = subject.find('\0') == std::string::npos;
        url.setScheme(url.getScheme());
        util::Url again;
        BXFUZZ_CHECK(again.parse(url.getText()) || !cText);
        BXFUZZ_CHECK(partsOf(again) == before || !cText);
    } else {
        (void)url.getText();
    }

    BXFUZZ_CHECK(bxfuzz::bytes(util::urlDecode(util::urlEncode(text))) == subject);
    (void)util::urlDecode(text);
    const util::String safe = util::percentEncodeUnsafeBytes(text);
    for (int i = 0; i < safe.length(); ++i) {
        const unsigned char c = safe.charAt(i);
        BXFUZZ_CHECK(c > ' ' && c < 0x80);
    }

    // Case-sensitive patterns against plain byte comparisons. Searches read texts up to their
    // first NUL byte, as the C texts they come from end there.
    const int type = 1 + (selector & 3);
    const bool found = util::StringPattern(pattern, type).matches(text);
    if (rest.find('\0') != std::string::npos) {
        // Compared as C texts only.
    } else if (type == util::StringPattern::STARTS) {
        BXFUZZ_CHECK(found == (subject.compare(0, patternText.size(), patternText) == 0));
    } else if (type == util::StringPattern::CONTAINS) {
        BXFUZZ_CHECK(found == (subject.find(patternText) != std::string::npos));
    }
    (void)util::StringPattern(pattern, type, (selector & 4) != 0).matches(text);
    const util::UrlPattern entry((selector & 8) != 0, pattern, (selector >> 4) & 3, pattern, type, text,
                                 (selector >> 6) & 3);
    (void)entry.matches(url.getPath(), url.getQuery());
    (void)entry.matches(pattern, url.getPath(), url.getQuery());
    return 0;
}
