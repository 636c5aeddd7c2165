// Server API kinds, the grandparent pid from a process status file and the CGI slave agent id.
#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"
#include "technology/php/common/ServerApi.h"

namespace {

TEST(ServerApiTest, KindsByName) {
    struct Case {
        const char* name;
        int kind;
    };
    const Case cases[] = {{"cli", SERVER_API_CLI},       {"fpm-fcgi", SERVER_API_FPM}, {"cgi-fcgi", SERVER_API_CGI},
                          {"cgi", SERVER_API_CGI},       {"cli-server", SERVER_API_OTHER},
                          {"apache2handler", SERVER_API_OTHER}, {"fpm", SERVER_API_OTHER},
                          {"CLI", SERVER_API_OTHER},     {"", SERVER_API_OTHER},       {nullptr, SERVER_API_OTHER}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.kind, getServerApiKind(c.name)) << (c.name ? c.name : "(null)");
    }
}

TEST(ServerApiTest, GrandparentPidComesAfterTheLastParenthesisOfTheStatusLine) {
    bxtest::TempDir proc;
    struct Case {
        const char* stat;
        pid_t expected;
    };
    const Case cases[] = {
        {"4711 (php-cgi) S 4700 4711 4700 0 -1 4194560 100 0 0 0\n", 4700},
        // A process name may hold blanks and parentheses of its own.
        {"4711 (evil) (x) 99 S) R 4321 4711 4700 0 -1\n", 4321},
        {"4711 (a b) S 17\n", 17},
        // No parent field, a parent 0, no closing parenthesis, an empty file: the pid itself.
        {"4711 (php-cgi) S\n", 4711},
        {"4711 (php-cgi) S 0 4711\n", 4711},
        {"4711 (php-cgi S 4700\n", 4711},
        {"", 4711},
    };
    for (const Case& c : cases) {
        proc.write("4711/stat", c.stat);
        EXPECT_EQ(c.expected, getGrandparentPid(4711, proc.path().c_str())) << c.stat;
    }
    EXPECT_EQ(4712, getGrandparentPid(4712, proc.path().c_str()));  // no status file
}

TEST(ServerApiTest, GrandparentOfThisProcessFromTheRealProcFiles) {
    EXPECT_EQ(getppid(), getGrandparentPid(getpid()));
}

TEST(ServerApiTest, CgiSlaveIdHoldsTheModuleTypeCodeAboveThePid) {
    EXPECT_EQ((static_cast<int64_t>(12) << 32) + 4711, makeCgiSlaveAgentId(12, 4711));
    EXPECT_EQ(12, makeCgiSlaveAgentId(12, 4711) >> 32);
    EXPECT_EQ(4711, makeCgiSlaveAgentId(12, 4711) & 0xffffffff);
    EXPECT_EQ((static_cast<int64_t>(9) << 32) + 0x7fffffff, makeCgiSlaveAgentId(9, 0x7fffffff));
}

}  // namespace
