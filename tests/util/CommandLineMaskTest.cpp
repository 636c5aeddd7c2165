// util::maskCommandLine: the command line fit for a log.
#include <gtest/gtest.h>

#include <string>

#include "util/CommandLineMask.h"

namespace {

// Only the value of an argument whose key names a secret (password, secret, passwd, token,
// credentials, key, in any case) becomes ***; every other byte, blanks included, is kept. A value
// after "=" is masked whole, even "a=b". The next word is masked only when it is not itself a
// flag, and an empty value stays empty.
TEST(CommandLineMaskTest, SecretValuesAreMaskedAndEverythingElseKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"/usr/bin/php-fpm -c /etc/php.ini", "/usr/bin/php-fpm -c /etc/php.ini"},
        {"/opt/db --password=s3cret -p 5000", "/opt/db --password=*** -p 5000"},
        {"java -Dapp.secret=x -Dapp.name=shop", "java -Dapp.secret=*** -Dapp.name=shop"},
        {"app --PassWd=a --api-token=b --credentials=c --ssl-key=d",
         "app --PassWd=*** --api-token=*** --credentials=*** --ssl-key=***"},
        {"env DB_PASSWORD=x HOME=/root", "env DB_PASSWORD=*** HOME=/root"},
        {"mysql --password s3cret --user root", "mysql --password *** --user root"},
        {"tool --token --verbose", "tool --token --verbose"},
        {"tool --password=", "tool --password="},
        {"tool --password=a=b", "tool --password=***"},
        {"keygen plain-argument", "keygen plain-argument"},
        {"two  blanks --secret=x ", "two  blanks --secret=*** "},
        {"/path/with-key-in-it=value", "/path/with-key-in-it=***"},
    };
    for (const auto& c : cases) {
        // c.first is streamed so a failing comparison names its input.
        EXPECT_EQ(c.second, std::string(util::maskCommandLine(c.first).c_str())) << c.first;
    }
}

}  // namespace
