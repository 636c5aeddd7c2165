/*
 * Tests util::Header: the default has an empty name and type 0, copying and assignment
 * (self-assignment too) keep the name and any type, even 7, and fromRecord always takes a record's
 * name but takes its kind only when it is 0, 1 or 2.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/Text.h"
#include "util/Header.h"

namespace {

using bxtest::str;

TEST(HeaderTest, ConstructionKeepsAnyKind) {
    util::Header none;
    EXPECT_EQ("", str(none.getName()));
    EXPECT_EQ(0, none.getType());

    util::Header odd("X-Odd", 7);
    util::Header copy(odd);
    EXPECT_EQ("X-Odd", str(copy.getName()));
    EXPECT_EQ(7, copy.getType());

    util::Header assigned;
    assigned = odd;
    const util::Header& self = assigned;
    assigned = self;
    EXPECT_EQ("X-Odd", str(assigned.getName()));
    EXPECT_EQ(7, assigned.getType());
}

// Only the three known kinds are taken from a record; the name is taken either way.
TEST(HeaderTest, FromRecordTakesKnownKindsOnly) {
    // Kinds 3 and 0xFFFFFFFF are refused, leaving the old type 1 in place.
    struct Case {
        uint32_t kind;
        bool taken;
        int32_t typeAfter;
    };
    const Case cases[] = {
        {0, true, 0}, {1, true, 1}, {2, true, 2}, {3, false, 1}, {0xFFFFFFFFu, false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        util::Header header("Old", 1);
        util::Header::Record record{c.kind, "Location"};
        EXPECT_EQ(c.taken, header.fromRecord(record));
        EXPECT_EQ("Location", str(header.getName()));
        EXPECT_EQ(c.typeAfter, header.getType());
    }
}

}  // namespace
