/*
 * Checks how PublicSuffixList finds the registrable domain of a host. getDomainForHost returns the
 * matched public suffix plus one label below it, or an empty string. Most tests build the list
 * from kFixture, a small set of rule, wildcard and exception tables, so the test itself fixes
 * every expected answer. One test uses the built-in tables, and another checks the stored form of
 * those tables. The cases cover ordinary, wildcard and exception rules and their precedence,
 * trailing and empty labels, unmatched names, refused hosts and lookups from several threads on
 * one list.
 */
#include "technology/ws/PublicSuffixList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using technology::ws::PublicSuffixList;

namespace {

// A small list whose answers do not depend on the snapshot compiled into the agent.
const char* const kRules[] = {"com", "uk", "co.uk", "jp", "ac.jp", "xn--p1ai", "\xd1\x80\xd1\x84"};
// Wildcards are stored without a "*." prefix: "kawasaki.jp" makes any single label below it a
// public suffix, so "a.kawasaki.jp" gives "" and "b.a.kawasaki.jp" gives itself.
const char* const kWildcards[] = {"kawasaki.jp", "sch.uk", "ck"};
// Exceptions are stored without a "!": each names a host that a wildcard covers but that is still
// a registrable domain, so "city.kawasaki.jp" maps to itself rather than to "".
const char* const kExceptions[] = {"city.kawasaki.jp", "www.ck"};

// Each table pointer is paired with its count; sizeof array over sizeof element gives 7, 3 and 2
// here.
const PublicSuffixList::RuleTables kFixture = {
    kRules, sizeof kRules / sizeof kRules[0],
    kWildcards, sizeof kWildcards / sizeof kWildcards[0],
    kExceptions, sizeof kExceptions / sizeof kExceptions[0],
};

struct Case {
    const char* host;
    const char* domain;
};

// Each case is traced with its host, so a failure names the input. An expected "" means the host
// was refused or has no registrable domain.
void expectDomains(const PublicSuffixList& list, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("host '") + c.host + "'");
        EXPECT_STREQ(c.domain, list.getDomainForHost(c.host).c_str());
    }
}

}  // namespace

// The longest matching rule wins: "x.y.z.ac.jp" matches "ac.jp" rather than "jp", so the answer is
// "z.ac.jp". A host that equals a rule gives "".
TEST(PublicSuffixListTest, OrdinaryRules) {
    PublicSuffixList list(kFixture);
    expectDomains(list, {
        {"a.b.co.uk", "b.co.uk"},
        {"b.co.uk", "b.co.uk"},
        {"co.uk", ""},           // the host is a public suffix itself
        {"uk", ""},
        {"com", ""},
        {"www.example.com", "example.com"},
        {"A.B.COM", "b.com"},    // lower-cased
        {"x.y.z.ac.jp", "z.ac.jp"},
    });
}

TEST(PublicSuffixListTest, WildcardsAndExceptions) {
    PublicSuffixList list(kFixture);
    expectDomains(list, {
        {"a.kawasaki.jp", ""},
        {"b.a.kawasaki.jp", "b.a.kawasaki.jp"},
        {"c.b.a.kawasaki.jp", "b.a.kawasaki.jp"},
        {"kawasaki.jp", ""},
        {"city.kawasaki.jp", "city.kawasaki.jp"},
        {"x.city.kawasaki.jp", "city.kawasaki.jp"},
        {"y.x.city.kawasaki.jp", "city.kawasaki.jp"},
        {"a.b.sch.uk", "a.b.sch.uk"},
        {"b.sch.uk", ""},
        {"ck", ""},
        {"a.ck", ""},
        {"b.a.ck", "b.a.ck"},
        {"www.ck", "www.ck"},
        {"x.www.ck", "www.ck"},
    });
}

// With no matching rule, the last label acts as the suffix: "a.b.example.internal" gives
// "example.internal", and a single label such as "intranet" gives "".
TEST(PublicSuffixListTest, HostsWithoutAMatchingRule) {
    PublicSuffixList list(kFixture);
    expectDomains(list, {
        {"intranet", ""},
        {"example.internal", "example.internal"},
        {"a.b.example.internal", "example.internal"},
        // One trailing dot (a fully qualified name) is no label of its own.
        {"b.com.", "b.com"},
        {"a.b.example.internal.", "example.internal"},
        {"a.", ""},
        {".", ""},
        // An empty label anywhere makes the name unusable.
        {"b.com..", ""},
        {"a..b.com", ""},
        {".b.com", ""},
        {".com", ""},
        {"..", ""},
    });
}

// Rules are compared as bytes, so the "xn--" form and the raw UTF-8 form are separate entries.
// Upper-case ASCII in a host is folded before the comparison.
TEST(PublicSuffixListTest, UnicodeRulesMatchByteForByte) {
    PublicSuffixList list(kFixture);
    expectDomains(list, {
        {"a.b.xn--p1ai", "b.xn--p1ai"},
        {"a.b.XN--P1AI", "b.xn--p1ai"},
        {"a.b.\xd1\x80\xd1\x84", "b.\xd1\x80\xd1\x84"},
        // Only ASCII letters are lower-cased; other bytes stay as they are.
        {"A.\xd0\xa0\xd0\xa4", "a.\xd0\xa0\xd0\xa4"},
    });
}

// These hosts are refused outright: empty, localhost in any case, dotted IPv4, IPv6 with or
// without brackets, and names holding angle brackets, a quote, a pipe, CR/LF, a tab or DEL.
TEST(PublicSuffixListTest, UnusableHostsGiveNothing) {
    PublicSuffixList list(kFixture);
    expectDomains(list, {
        {"", ""},
        {"localhost", ""},
        {"LocalHost", ""},
        {"127.0.0.1", ""},
        {"10.1.2.3", ""},
        {"::1", ""},
        {"[::1]", ""},
        {"fe80::1:2", ""},
        {"a.b<.com", ""},
        {"a.b>.com", ""},
        {"a.\"b.com", ""},
        {"a|b.com", ""},
        {"a.b.com|", ""},
        {"a.b.com\r\nSet-Cookie: x=1", ""},
        {"a.b\t.com", ""},
        {"a.b.com\x7f", ""},
    });
    // A NUL inside the host must not let the part before it through.
    util::String withNul("a.b.com", 7);
    // The 7-byte name is followed by a NUL and an 'x', giving a 9-byte host. The lookup must see
    // the whole length; stopping at the NUL would give "b.com".
    withNul.append("\0x", 2);
    EXPECT_STREQ("", list.getDomainForHost(withNul).c_str());
    // Near misses of the refused forms are ordinary names.
    expectDomains(list, {
        {"localhost.com", "localhost.com"},
        {"my.localhost", "my.localhost"},
        {"1.2.3.4.com", "4.com"},
    });
}

// All three kinds of rule sit on the same suffix here. "both.test" is a rule and a wildcard, and
// it acts as a rule, so the answer is one label below it. "wild.test" is a wildcard and an
// exception, and the exception makes "wild.test" itself the domain. "all.test", in all three
// tables, acts as a rule.
TEST(PublicSuffixListTest, AtOneSuffixRulesBeatExceptionsBeatWildcards) {
    const char* const rules[] = {"both.test", "all.test"};
    const char* const wildcards[] = {"both.test", "wild.test", "all.test"};
    const char* const exceptions[] = {"wild.test", "all.test"};
    PublicSuffixList list({rules, 2, wildcards, 3, exceptions, 2});
    expectDomains(list, {
        {"x.y.both.test", "y.both.test"},  // as a rule: one label below
        {"x.y.all.test", "y.all.test"},
        {"x.y.wild.test", "wild.test"},    // as an exception: the suffix itself
    });
}

// Null tables with zero counts are accepted. Only the fallback to the last label then applies, so
// "a.b.c" gives "b.c" and "c" gives "".
TEST(PublicSuffixListTest, EmptyTables) {
    PublicSuffixList list({nullptr, 0, nullptr, 0, nullptr, 0});
    expectDomains(list, {
        {"a.b.c", "b.c"},
        {"c", ""},
    });
}

// Four threads each run 2000 rounds of three lookups on one shared list. Any answer that differs
// from the expected one bumps the atomic counter, which must stay at zero.
TEST(PublicSuffixListTest, ConcurrentLookupsAgree) {
    PublicSuffixList list(kFixture);
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&list, &wrong]() {
            for (int i = 0; i < 2000; ++i) {
                if (!list.getDomainForHost("a.b.co.uk").equals("b.co.uk") ||
                    !list.getDomainForHost("x.city.kawasaki.jp").equals("city.kawasaki.jp") ||
                    !list.getDomainForHost("a.kawasaki.jp").isEmpty()) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, wrong.load());
}

// The snapshot compiled in: rules that have stood in the list for many years.
TEST(PublicSuffixListTest, BuiltInSnapshot) {
    // The default constructor loads the built-in snapshot. Besides the rule cases, this covers a
    // trailing dot on a refused form ("localhost.", "10.1.2.3.") and empty labels next to a real
    // rule.
    PublicSuffixList list;
    expectDomains(list, {
        {"a.b.co.uk", "b.co.uk"},
        {"co.uk", ""},
        {"uk", ""},
        {"A.B.COM", "b.com"},
        {"a.kawasaki.jp", ""},
        {"b.a.kawasaki.jp", "b.a.kawasaki.jp"},
        {"x.city.kawasaki.jp", "city.kawasaki.jp"},
        {"city.kawasaki.jp", "city.kawasaki.jp"},
        {"a.b.sch.uk", "a.b.sch.uk"},
        {"b.sch.uk", ""},
        {"b.com.", "b.com"},
        {"www.example.co.uk.", "example.co.uk"},
        {"co.uk.", ""},
        {"x..co.uk", ""},
        {".co.uk", ""},
        {"a..b.com", ""},
        {".b.com", ""},
        {"localhost", ""},
        {"localhost.", ""},
        {"10.1.2.3.", ""},
        {"[::1]", ""},
        // Internationalised rules in both forms.
        {"a.b.xn--p1ai", "b.xn--p1ai"},
        {"a.b.\xd1\x80\xd1\x84", "b.\xd1\x80\xd1\x84"},
        {"a.b.xn--55qx5d.cn", "b.xn--55qx5d.cn"},
    });
}

// The lookup relies on the built-in tables being stored in normalised form. Each table must be
// non-empty, with more than 1000 rules. Within a table there must be no repeated or empty entry,
// no '*', '!', space, tab, '/' or upper-case ASCII, and no leading or trailing dot.
TEST(PublicSuffixListTest, BuiltInTablesHaveTheStoredForm) {
    const PublicSuffixList::RuleTables& tables = PublicSuffixList::builtInTables();
    ASSERT_GT(tables.ruleCount, 1000u);
    ASSERT_GT(tables.wildcardCount, 0u);
    ASSERT_GT(tables.exceptionCount, 0u);
    struct Table {
        const char* name;
        const char* const* texts;
        size_t count;
    } all[] = {{"rules", tables.rules, tables.ruleCount},
               {"wildcards", tables.wildcards, tables.wildcardCount},
               {"exceptions", tables.exceptions, tables.exceptionCount}};
    for (const Table& table : all) {
        SCOPED_TRACE(table.name);
        std::set<std::string> seen;
        for (size_t i = 0; i < table.count; ++i) {
            std::string text = table.texts[i];
            EXPECT_TRUE(seen.insert(text).second) << "repeated: " << text;
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(std::string::npos, text.find_first_of("*! \t/ABCDEFGHIJKLMNOPQRSTUVWXYZ")) << text;
            EXPECT_NE('.', text.front()) << text;
            EXPECT_NE('.', text.back()) << text;
        }
    }
    // Internationalised rules come in both forms.
    std::set<std::string> rules(tables.rules, tables.rules + tables.ruleCount);
    // Each pair holds a raw UTF-8 rule and its "xn--" form, and both must be among the rules.
    const char* pairs[][2] = {{"\xd1\x80\xd1\x84", "xn--p1ai"},
                              {"\xe5\x85\xac\xe5\x8f\xb8.cn", "xn--55qx5d.cn"},
                              {"\xe4\xb8\xad\xe5\x9b\xbd", "xn--fiqs8s"}};
    for (const auto& pair : pairs) {
        EXPECT_EQ(1u, rules.count(pair[0])) << pair[1];
        EXPECT_EQ(1u, rules.count(pair[1]));
    }
    std::set<std::string> wildcards(tables.wildcards, tables.wildcards + tables.wildcardCount);
    // The wildcards and the exception used in kFixture also exist in the built-in tables, so
    // BuiltInSnapshot can expect the same answers for them.
    EXPECT_EQ(1u, wildcards.count("kawasaki.jp"));
    EXPECT_EQ(1u, wildcards.count("sch.uk"));
    std::set<std::string> exceptions(tables.exceptions, tables.exceptions + tables.exceptionCount);
    EXPECT_EQ(1u, exceptions.count("city.kawasaki.jp"));
}
