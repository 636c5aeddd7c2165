// Captured values: the type numbers are the record's value type bytes, and a text keeps the
// pointer it was given (no copy) with the UTF-8 tag.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "agent/CapturedArgument.h"

namespace {

using agent::CapturedArgument;

TEST(CapturedArgumentTest, TypeNumbersAreTheWireValueTypes) {
    EXPECT_EQ(0, CapturedArgument::none().type);
    EXPECT_EQ(1, CapturedArgument::ofBool(true).type);
    EXPECT_EQ(4, CapturedArgument::ofDouble(1.5).type);
    EXPECT_EQ(7, CapturedArgument::ofLong(-3).type);
    EXPECT_EQ(17, CapturedArgument::ofText("x", -1).type);
}

TEST(CapturedArgumentTest, ScalarsKeepTheirValue) {
    EXPECT_TRUE(CapturedArgument::ofBool(true).value.boolValue);
    EXPECT_FALSE(CapturedArgument::ofBool(false).value.boolValue);
    EXPECT_DOUBLE_EQ(-2.25, CapturedArgument::ofDouble(-2.25).value.doubleValue);
    // The most negative 64-bit value is kept exactly.
    EXPECT_EQ(INT64_MIN, CapturedArgument::ofLong(INT64_MIN).value.longValue);
}

TEST(CapturedArgumentTest, TextPointsAtTheCallersBytes) {
    const char engineString[] = "abc\0def";
    // A given length counts past the embedded NUL, so all 7 bytes stay in.
    const CapturedArgument whole = CapturedArgument::ofText(engineString, 7);
    EXPECT_EQ(engineString, whole.value.text.data);
    EXPECT_EQ(7, whole.value.text.length);
    EXPECT_EQ(1209, whole.value.text.ccsid);

    // A length of -1 is measured up to the first NUL: "abc" gives 3.
    const CapturedArgument toNul = CapturedArgument::ofText(engineString, -1);
    EXPECT_EQ(3, toNul.value.text.length);

    // A null text with -1 gets length 0 and the same ccsid as any other text.
    const CapturedArgument null = CapturedArgument::ofText(nullptr, -1);
    EXPECT_EQ(nullptr, null.value.text.data);
    EXPECT_EQ(0, null.value.text.length);
    EXPECT_EQ(1209, null.value.text.ccsid);
}

}  // namespace
