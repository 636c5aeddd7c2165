/*
 * Checks Directive's typed getters against tables of value strings, each mapped either to a parsed
 * result or to the default it must fall back to. The getters tested are int, size with KiB and
 * MiB, bool, log-level name or number, and EndPoint. The tree tests then check parent links,
 * case-insensitive lookups limited to direct children, name-filtered iterators, renaming, and
 * freeing a very long sibling chain. EndPoint's text form and equality are checked as well.
 */
#include "agent/config/Directive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "agent/EndPoint.h"

using agent::EndPoint;
using agent::config::Directive;

namespace {

Directive withValue(const char* value) { return Directive("x", value); }

struct IntCase {
    const char* value;
    int32_t expected;
};

// "0x10" gives 0 because reading stops at "x", and "- 5" gives the default because the sign must
// be followed directly by a digit.
TEST(DirectiveGetterTest, IntReadsTheLeadingDecimalNumber) {
    const IntCase cases[] = {
        {"12", 12},           {"12abc", 12},     {"  -7", -7},   {"+5", 5},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"abc", -1},          {"", -1},          {"- 5", -1},    {"0x10", 0},
        // A number beyond 32 bits is no number: it must not wrap into a plausible value.
        {"4294975297", -1},   {"99999999999", -1},
    };
    for (const IntCase& c : cases) {
        Directive d("x", c.value);
        EXPECT_EQ(c.expected, d.getInt(-1)) << "'" << c.value << "'";
    }
}

struct SizeCase {
    const char* value;
    int64_t expected;
};

// "kib" multiplies by 1024 and "mib" by 1048576, in any case, so "10 MiB" gives 10485760. "kb" and
// "MB" are not units, so only the number is kept. A value with no leading number gives the
// default.
TEST(DirectiveGetterTest, SizeTakesKibAndMibInAnyCase) {
    const int64_t def = -42;
    const SizeCase cases[] = {
        {"10 MiB", 10485760},
        {"10mib", 10485760},
        {"4kib", 4096},
        {"4 KIB", 4096},
        {"  3   KiB  ", 3072},
        {"10kb", 10},
        {"10 MB", 10},
        {"123456", 123456},
        {"-1 kib", -1024},
        {"abc", def},
        {"", def},
        {"kib", def},
        {"MiB 5", def},
        // "kib" is looked for first, and text after the unit is ignored.
        {"1 kib 1 mib", 1024},
        {"2mib 3kib", 2048},
        {"5 KiBibytes", 5120},
        {"9223372036854775807", INT64_MAX},
        {"8796093022207 mib", 8796093022207LL * 1048576},
        // Products beyond 64 bits give the default, never a wrapped size: 2^44 + 2 MiB would
        // wrap to exactly 2 MiB.
        {"17592186044418 MiB", def},
        {"9007199254740993 kib", def},
        {"-9007199254740993 kib", def},
        {"99999999999999999999", def},
    };
    for (const SizeCase& c : cases) {
        Directive d("x", c.value);
        EXPECT_EQ(c.expected, d.getSize(def)) << "'" << c.value << "'";
    }
}

// Only "true" or "false", in any case, decide the result; any other text returns the given
// default.
TEST(DirectiveGetterTest, BoolKnowsOnlyTrueAndFalse) {
    struct {
        const char* value;
        bool whenDefaultFalse;
        bool whenDefaultTrue;
    } cases[] = {
        {"true", true, true},   {"TRUE", true, true},    {"False", false, false}, {"false", false, false},
        {"yes", false, true},   {"1", false, true},      {"0", false, true},      {"", false, true},
        {"truex", false, true}, {"on", false, true},
    };
    for (const auto& c : cases) {
        Directive d("x", c.value);
        EXPECT_EQ(c.whenDefaultFalse, d.getBool(false)) << "'" << c.value << "'";
        EXPECT_EQ(c.whenDefaultTrue, d.getBool(true)) << "'" << c.value << "'";
    }
}

// Names map to 0 through 8, and a leading number is taken as is ("4 info" gives 4). An unknown
// name or an empty value gives the default of 99.
TEST(DirectiveGetterTest, LogLevelTakesNumbersAsTheyAreAndNamesInAnyCase) {
    const IntCase cases[] = {
        {"finest", 0}, {"FINER", 1}, {"Fine", 2},  {"config", 3}, {"info", 4}, {"WARNING", 5},
        {"severe", 6}, {"debug", 7}, {"none", 8},  {"12", 12},    {"-3", -3},  {"4 info", 4},
        {"loud", 99},  {"", 99},     {"off", 99},  {"warn", 99},
    };
    for (const IntCase& c : cases) {
        Directive d("x", c.value);
        EXPECT_EQ(c.expected, d.getLogLevel(99)) << "'" << c.value << "'";
    }
}

// The text after the last colon becomes the port only if it starts with a number from 1 to 65535,
// and trailing text is ignored ("8040x" gives 8040). Otherwise the whole value is the host, with
// the default port.
TEST(DirectiveGetterTest, EndPointSplitsAtTheLastColonOnlyForAValidPort) {
    const EndPoint def("default", 9998);
    struct {
        const char* value;
        const char* host;
        int64_t port;
    } cases[] = {
        {"host", "host", 9998},
        {"host:8040", "host", 8040},
        {"10.0.0.7:1", "10.0.0.7", 1},
        {"host:65535", "host", 65535},
        {"host:8040x", "host", 8040},
        {"[::1]:8080", "[::1]", 8080},
        {"host:", "host:", 9998},
        {"host:0", "host:0", 9998},
        {"host:x", "host:x", 9998},
        {"host:65536", "host:65536", 9998},
        {"host:-1", "host:-1", 9998},
        {"host:4294975297", "host:4294975297", 9998},
        {"", "", 9998},
    };
    for (const auto& c : cases) {
        EndPoint got = withValue(c.value).getEndPoint(def);
        EXPECT_STREQ(c.host, got.getHost().c_str()) << "'" << c.value << "'";
        EXPECT_EQ(c.port, got.getPort()) << "'" << c.value << "'";
    }
}

TEST(EndPointTest, TextFormIsHostColonPort) {
    EXPECT_STREQ("collector.local:9998", EndPoint("collector.local", 9998).toString().c_str());
    // A default EndPoint has an empty host and port 0.
    EXPECT_STREQ(":0", EndPoint().toString().c_str());
    EXPECT_EQ(EndPoint("a", 1), EndPoint("a", 1));
    EXPECT_NE(EndPoint("a", 1), EndPoint("a", 2));
}

TEST(DirectiveTreeTest, ChildrenKeepTheirOrderAndLookupsSearchOnlyDirectChildren) {
    Directive root;
    Directive* first = root.addChild("port", "1");
    Directive* block = root.addChild("Section", "a");
    Directive* nested = block->addChild("inner", "x");
    root.addChild("port", "2");

    EXPECT_EQ(&root, first->getParent());
    EXPECT_EQ(block, nested->getParent());
    EXPECT_EQ(nullptr, root.getParent());
    EXPECT_EQ(first, root.findDirective("PORT"));
    EXPECT_EQ(block, root.findDirective("section"));
    // An empty name returns the root's first child, while on a childless entry it returns nullptr.
    EXPECT_EQ(first, root.findDirective(""));
    EXPECT_EQ(nullptr, root.findDirective("inner"));
    EXPECT_EQ(nested, block->findDirective("inner"));
    EXPECT_EQ(nullptr, nested->findDirective(""));

    Directive::Iterator all = root.iterator();
    int count = 0;
    while (all.hasNext()) {
        ASSERT_NE(nullptr, all.next());
        ++count;
    }
    // The unfiltered iterator visits only the root's three direct children, not the entry nested
    // in the block.
    EXPECT_EQ(3, count);
    // Calling next past the end returns nullptr.
    EXPECT_EQ(nullptr, all.next());

    // The filter ignores case, so "Port" finds both "port" entries in order.
    Directive::Iterator ports = root.iterator("Port");
    ASSERT_TRUE(ports.hasNext());
    EXPECT_STREQ("1", ports.next()->getValue().c_str());
    ASSERT_TRUE(ports.hasNext());
    EXPECT_STREQ("2", ports.next()->getValue().c_str());
    EXPECT_FALSE(ports.hasNext());

    first->setName("renamed");
    first->setValue("9");
    // After setName, lookups match the new name.
    EXPECT_EQ(first, root.findDirective("renamed"));
    EXPECT_STREQ("9", first->getValue().c_str());
}

TEST(DirectiveTreeTest, LongChainsAreFreedWithoutRecursion) {
    // Half a million siblings: a recursive sibling chain would exhaust the stack (checked under
    // the sanitizers, which also report any entry left behind).
    Directive root;
    for (int i = 0; i < 500000; ++i) {
        root.addChild("item", "v");
    }
}

}  // namespace
