/*
 * Checks util::Version, which reads up to four dot-separated signed numbers from text, compares
 * versions part by part, and tells whether a text yields a given count of numbers.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/Version.h"

namespace {

TEST(VersionTest, ParsesUpToFourPartsAndFillsTheRestWithZero) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Missing parts become zero, and parts past the fourth and any non-numeric tail are dropped. A
    // text that does not start with a number, or a null pointer, gives 0.0.0.0.
    const Case cases[] = {
        {"7.2.0.1697", "7.2.0.1697"}, {"7.2", "7.2.0.0"},       {"", "0.0.0.0"},
        {"x7.2", "0.0.0.0"},          {"1.2.3.4.5", "1.2.3.4"}, {"6.5.0.1000-rc", "6.5.0.1000"},
        {"-1.2.3.4", "-1.2.3.4"},     {nullptr, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(c.expected, std::string(util::Version(c.text).toString().c_str()));
    }
    EXPECT_EQ("7.2.0.1697", std::string(util::Version(util::String("7.2.0.1697")).toString().c_str()));
}

TEST(VersionTest, ComparesPartByPartAsSignedNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"7.2.0.1697", "7.10", -1}, {"7.2.0.1697", "7.2.0.1697", 0}, {"7.2.0.1697", "7.2.0.1696", 1},
        {"1.0.0.0", "0.9.9.9", 1},  {"-1.0.0.0", "0.0.0.0", -1},     {"7.0.0.0", "7", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(c.expected, util::Version(c.a).compareTo(util::Version(c.b)));
        EXPECT_EQ(-c.expected, util::Version(c.b).compareTo(util::Version(c.a)));
    }
    EXPECT_TRUE(util::Version(7, 0, 0, 0) < util::Version(7, 0, 0, 1));
    EXPECT_TRUE(util::Version(7, 1, 0, 5) > util::Version(7, 0, 0, 0));
}

// isValid compares how many numbers the text yields with the count given: "7.2" passes for 2 but
// not for 4, and text with no number or a null pointer fails.
TEST(VersionTest, ValidityCountsTheNumbersRead) {
    EXPECT_FALSE(util::Version::isValid("7.2", 4));
    EXPECT_TRUE(util::Version::isValid("7.2", 2));
    EXPECT_TRUE(util::Version::isValid("7.2.0.1697", 4));
    EXPECT_FALSE(util::Version::isValid("seven", 1));
    EXPECT_FALSE(util::Version::isValid(static_cast<const char*>(nullptr), 1));
}

}  // namespace
