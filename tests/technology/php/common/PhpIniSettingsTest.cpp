// The extension's ini values: switches, the Apache version hint and the reserved-slot index.
#include <gtest/gtest.h>

#include <cstring>

#include "technology/php/common/PhpIniSettings.h"
#include "technology/php/common/PhpModuleGlobals.h"

namespace {

// Only the lowest byte decides: 256 has a low byte of 0 and is off, while 257 and -1 have nonzero
// low bytes and are on.
TEST(PhpIniSettingsTest, OnlyTheLowestByteSwitches) {
    EXPECT_FALSE(PhpIniSettings::isSwitchOn(0));
    EXPECT_TRUE(PhpIniSettings::isSwitchOn(1));
    EXPECT_TRUE(PhpIniSettings::isSwitchOn(-1));
    EXPECT_FALSE(PhpIniSettings::isSwitchOn(256));
    EXPECT_TRUE(PhpIniSettings::isSwitchOn(257));
}

TEST(PhpIniSettingsTest, ApacheVersionHints) {
    struct Case {
        const char* text;
        int32_t version;
    };
    // Only 2.0, 2.2 and 2.4, with or without a patch part, yield their minor digit. Other
    // versions, text without a dot, empty text and null all yield n.
    const Case cases[] = {{"2.4.7", '4'}, {"2.4", '4'}, {"2.2", '2'}, {"2.0.63", '0'}, {"2.", 'n'},
                          {"2.3", 'n'},   {"", 'n'},    {nullptr, 'n'}, {"3.4", 'n'}, {"24", 'n'}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.version, PhpIniSettings::apacheVersionOf(c.text)) << (c.text ? c.text : "(null)");
    }
}

TEST(PhpIniSettingsTest, ReservedSlotOutsideTheEnginesFourIsRefused) {
    for (long valid : {0L, 1L, 2L, 3L}) {
        int32_t index = -7;
        EXPECT_TRUE(PhpIniSettings::opcacheIndexOf(valid, &index));
        EXPECT_EQ(valid, index);
    }
    // Each refused value leaves the index set to 3. 0x100000003 is refused even though its low 32
    // bits are 3, so the value is checked as a long before any narrowing.
    for (long invalid : {4L, -1L, 1000L, 0x100000003L}) {
        int32_t index = -7;
        EXPECT_FALSE(PhpIniSettings::opcacheIndexOf(invalid, &index)) << invalid;
        EXPECT_EQ(3, index);
    }
}

TEST(PhpIniSettingsTest, FreshGlobalsHoldTheirInitialValues) {
    PhpModuleGlobals g;
    // Filling the struct with 0xa5 first makes any field that initialisePhpModuleGlobals misses
    // show a value other than its expected initial one.
    std::memset(static_cast<void*>(&g), 0xa5, sizeof g);
    initialisePhpModuleGlobals(g);
    EXPECT_TRUE(g.firstRequest);
    EXPECT_EQ('n', g.apacheVersion);
    EXPECT_EQ(1, g.valueTextLevel);
    EXPECT_FALSE(g.active);
    EXPECT_FALSE(g.disabled);
    EXPECT_EQ(nullptr, g.core);
    EXPECT_EQ(nullptr, g.taUuid);
    EXPECT_EQ(0, g.seenRevision);
    EXPECT_EQ(0, g.whitelistMode);
}

}  // namespace
