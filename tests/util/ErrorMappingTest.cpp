/*
 * Checks that a new util::ConnectionErrorMapping already holds fixed texts for a set of numeric
 * codes, and how util::ErrorMapping answers lookups and additions. Unknown codes, including zero
 * and negative codes, give null. Adding a code that is already present returns false and keeps the
 * first text, and added text is stored as a copy.
 */
#include <gtest/gtest.h>

#include "util/ErrorMapping.h"

namespace {

struct MappedText {
    int code;
    const char* text;
};

TEST(ConnectionErrorMappingTest, HoldsTheFixedTextsOfTheSocketStatuses) {
    // The code/text pairs a fresh mapping must hold; ASSERT_NE comes first so that a missing entry
    // stops before a null is compared.
    const MappedText table[] = {
        {111, "Connection refused"},
        {115, "Operation now in progress"},
        {103, "Software caused connection abort"},
        {104, "Connection reset by peer"},
        {70007, "Connection timed out"},
        {113, "No route to host"},
        {101, "Network is unreachable"},
        {88, "Socket not available or already closed"},
    };
    util::ConnectionErrorMapping mapping;
    for (const MappedText& entry : table) {
        ASSERT_NE(mapping.lookup(entry.code), nullptr) << entry.code;
        EXPECT_STREQ(mapping.lookup(entry.code), entry.text) << entry.code;
    }
}

TEST(ConnectionErrorMappingTest, UnmappedCodesAnswerNull) {
    util::ConnectionErrorMapping mapping;
    EXPECT_EQ(mapping.lookup(110), nullptr);
    EXPECT_EQ(mapping.lookup(0), nullptr);
    // The sign matters: -111 is unmapped even though 111 is mapped.
    EXPECT_EQ(mapping.lookup(-111), nullptr);
}

TEST(ConnectionErrorMappingTest, FirstTextForACodeStays) {
    util::ConnectionErrorMapping mapping;
    // add refuses a code that is already mapped and returns false.
    EXPECT_FALSE(mapping.add(111, "something else"));
    EXPECT_STREQ(mapping.lookup(111), "Connection refused");
}

TEST(ErrorMappingTest, AddedTextIsACopy) {
    util::ErrorMapping mapping;
    char text[] = "temporary";
    EXPECT_TRUE(mapping.add(-5, text));
    // Changing the caller's buffer after add leaves the stored text unchanged.
    text[0] = 'X';
    EXPECT_STREQ(mapping.lookup(-5), "temporary");
    EXPECT_EQ(mapping.lookup(5), nullptr);
}

}  // namespace
