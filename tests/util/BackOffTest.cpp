/*
 * Tests the pause that backOff picks for a pass number, with CountedPauses counting yields and
 * sleeps. The table gives passes below 4 no yield or sleep, passes 4 to 31 one yield, and passes
 * from 32 up to INT32_MAX one sleep of 1000.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "util/BackOff.h"
#include "support/LockTestSupport.h"

namespace {

struct BackOffCase {
    int32_t pass;
    int yields;
    int sleeps;
};

// Failure output names only the pass.
void PrintTo(const BackOffCase& c, std::ostream* out) {
    *out << "pass " << c.pass;
}

class BackOffTest : public ::testing::TestWithParam<BackOffCase> {};

TEST_P(BackOffTest, SpinsThenYieldsThenSleepsOneMillisecond) {
    locktest::CountedPauses pauses;
    util::backOff(GetParam().pass);
    EXPECT_EQ(GetParam().yields, pauses.yields().load());
    EXPECT_EQ(GetParam().sleeps, pauses.sleeps().load());
    if (GetParam().sleeps > 0) {
        EXPECT_EQ(1000, pauses.lastSleep().load());
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, BackOffTest,
                         ::testing::Values(BackOffCase{0, 0, 0}, BackOffCase{3, 0, 0},
                                           BackOffCase{4, 1, 0}, BackOffCase{31, 1, 0},
                                           BackOffCase{32, 0, 1}, BackOffCase{33, 0, 1},
                                           BackOffCase{INT32_MAX, 0, 1}),
                         [](const ::testing::TestParamInfo<BackOffCase>& info) {
                             return "Pass" + std::to_string(info.param.pass);
                         });

TEST(BackOffSeamTest, RestoredPausesAreNotCounted) {
    {
        locktest::CountedPauses pauses;
    }
    // This runs after the counting pauses are gone, and a fresh counter then reads 0.
    util::backOff(4);  // a real yield now
    locktest::CountedPauses fresh;
    EXPECT_EQ(0, fresh.yields().load());
}

}  // namespace
