/*
 * Checks EndpointUrl against tables of inputs. isValid accepts only http and https URLs that have
 * a host, in either letter case, with user information, query, fragment or a bracketed address
 * allowed. maskForLog and stripUserInfo rewrite each URL they find inside longer text, such as a
 * whole option string, and leave other text as it is.
 */
#include <gtest/gtest.h>

#include <string>

#include "bootstrap/EndpointUrl.h"

namespace {

// Copies by length rather than up to the first zero byte, so a URL with an embedded NUL, as in the
// last validity case, is traced and compared whole.
std::string str(const util::String& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

TEST(EndpointUrlTest, OnlyPlainHttpUrlsAreValid) {
    struct Case {
        util::String url;
        bool valid;
    };
    // Rejected inputs include other schemes, an empty host, a missing scheme, a comma or semicolon
    // after the path, a space, tab, newline, quote, apostrophe or DEL, and a NUL that the explicit
    // length of 12 keeps inside the string.
    const Case cases[] = {
        {"https://a.example:8043/communication", true},
        {"http://10.0.0.1:8040/communication", true},
        {"HTTPS://A/", true},
        {"https://user:pw@a/c?x=1&y=2#f", true},
        {"https://[::1]:8043/", true},
        {"", false},
        {"https://", false},
        {"https:///path", false},
        {"ftp://a/", false},
        {"file:///etc/passwd", false},
        {"a", false},
        {"//a/", false},
        {"https://a/,loglevel=none", false},
        {"https://a/;https://b/", false},
        {"https://a /", false},
        {"https://a/\t", false},
        {"https://a/\"", false},
        {"https://a/'", false},
        {"https://a/\n", false},
        {"https://a/\x7f", false},
        {util::String("https://a/\0x", 12), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.url));
        EXPECT_EQ(c.valid, EndpointUrl::isValid(c.url));
    }
}

TEST(EndpointUrlTest, LogFormHidesUserInformationAndQueries) {
    struct Case {
        const char* text;
        const char* masked;
        const char* withoutUserInfo;
    };
    // Masking puts *** in place of the user information before the @ and in place of the query up
    // to the fragment, which stays. Stripping removes the user information with its @ but keeps
    // the query. The user part runs to the last @, so u@x:p is hidden whole, and "://@" shows that
    // even an empty user part is handled.
    const Case cases[] = {
        {"https://a:8043/communication", "https://a:8043/communication", "https://a:8043/communication"},
        {"https://u:p@a:8043/c", "https://***@a:8043/c", "https://a:8043/c"},
        {"https://u@x:p@a/c?token=1#frag", "https://***@a/c?***#frag", "https://a/c?token=1#frag"},
        {"http://a?k=v", "http://a?***", "http://a?k=v"},
        {"name=w,server=https://u:p@a/c?t=1;http://b/,loglevel=info",
         "name=w,server=https://***@a/c?***;http://b/,loglevel=info",
         "name=w,server=https://a/c?t=1;http://b/,loglevel=info"},
        {"no url at all", "no url at all", "no url at all"},
        {"://@", "://***@", "://"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.masked, str(EndpointUrl::maskForLog(c.text)));
        EXPECT_EQ(c.withoutUserInfo, str(EndpointUrl::stripUserInfo(c.text)));
    }
}

}  // namespace
