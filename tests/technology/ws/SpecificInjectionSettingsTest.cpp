/*
 * Tests InjectionBehavior's text form and its injects flag. It also tests
 * SpecificInjectionSettings, an ordered list of URL pattern rules: findBehavior returns the
 * behavior of the earliest rule that matches, and AUTO with empty text when none does. Further
 * tests check that clear empties the list, and that assignment copies the rules in order, survives
 * self-assignment and stays independent of its source. The last test checks that adding rules
 * grows the list past the capacity given to the constructor.
 */
#include "technology/ws/SpecificInjectionSettings.h"

#include <gtest/gtest.h>

#include "util/Exceptions.h"

using technology::ws::SpecificInjectionSettings;
using technology::ws::InjectionBehavior;
using util::StringPattern;

TEST(InjectionBehaviorTest, TextFormAndInjection) {
    struct Case {
        int kind;
        const char* text;
        const char* expected;
        bool injects;
    } cases[] = {
        {0, "x", "noop", false},
        {1, "x", "auto", true},
        {2, "x", "before 'x'", true},
        {3, "</head>", "after '</head>'", true},
        {2, "", "before ''", true},
        {4, "x", "block", false},
        {5, "x", "(faulty InjectionBehavior)", false},
        {7, "x", "(faulty InjectionBehavior)", false},
        {-1, "x", "(faulty InjectionBehavior)", false},
    };
    // Kinds 0 to 4 have names, and only the before and after kinds (2 and 3) show their text. Any
    // other kind prints as faulty and does not inject, yet getKind still returns the number
    // unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        InjectionBehavior b(c.kind, c.text);
        EXPECT_STREQ(c.expected, b.toString().c_str());
        EXPECT_EQ(c.injects, b.injects());
        EXPECT_EQ(c.kind, b.getKind());
    }
    // A default behavior is kind 0 with empty text, which prints as noop.
    InjectionBehavior fresh;
    EXPECT_EQ(0, fresh.getKind());
    EXPECT_TRUE(fresh.getText().isEmpty());
}

TEST(SpecificInjectionSettingsTest, EmptyListGivesAuto) {
    SpecificInjectionSettings settings;
    // With no rules at all, the result is AUTO with empty text.
    InjectionBehavior b = settings.findBehavior("/anything");
    EXPECT_EQ(InjectionBehavior::AUTO, b.getKind());
    EXPECT_TRUE(b.getText().isEmpty());
}

TEST(SpecificInjectionSettingsTest, FirstMatchWins) {
    SpecificInjectionSettings settings;
    settings.addSetting(StringPattern("/a", StringPattern::STARTS, false), InjectionBehavior(4, ""));
    settings.addSetting(StringPattern("/a/b", StringPattern::STARTS, false), InjectionBehavior(0, ""));
    // The .php rule only decides for URLs that neither /a rule catches, as /a/index.php giving
    // block shows.
    settings.addSetting(StringPattern(".php", StringPattern::ENDS, false), InjectionBehavior(2, "<x>"));
    settings.addSetting(StringPattern("/SHOP", StringPattern::CONTAINS, true), InjectionBehavior(3, "</h>"));

    struct Case {
        const char* url;
        const char* expected;
    } cases[] = {
        {"/a/b/c", "block"},               // the earlier, shorter rule wins
        {"/a", "block"},
        {"/b/index.php", "before '<x>'"},
        {"/a/index.php", "block"},
        {"/x/Shop/y", "after '</h>'"},     // ignore-case rule lower-cases the URL
        {"/x/y", "auto"},
        {"", "auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The expected texts are the behaviors' toString forms, so a rule's kind and text are
        // checked together.
        EXPECT_STREQ(c.expected, settings.findBehavior(c.url).toString().c_str());
    }
}

TEST(SpecificInjectionSettingsTest, ClearForgetsEveryRule) {
    SpecificInjectionSettings settings;
    settings.addSetting(StringPattern("/", StringPattern::STARTS, false), InjectionBehavior(4, ""));
    settings.clear();
    EXPECT_TRUE(settings.isEmpty());
    // After clear, no rule matches, and the result falls back to AUTO.
    EXPECT_EQ(InjectionBehavior::AUTO, settings.findBehavior("/x").getKind());
    // get with an index past the end throws util::OutOfRangeException.
    EXPECT_THROW(settings.get(0), util::OutOfRangeException);
}

TEST(SpecificInjectionSettingsTest, AssignmentCopiesInOrderAndGrows) {
    // Capacity 1, fewer than the 20 rules later assigned into it.
    SpecificInjectionSettings small(1);
    small.addSetting(StringPattern("/old", StringPattern::STARTS, false), InjectionBehavior(0, ""));

    SpecificInjectionSettings big;
    for (int i = 0; i < 20; ++i) {
        util::String text;
        text.format("/p%d", i);
        // The match types cycle through 1 to 4, case sensitivity alternates, and the kinds cycle
        // through 0 to 4, so the copy check covers mixed rules.
        big.addSetting(StringPattern(text, i % 4 + 1, i % 2 == 0), InjectionBehavior(i % 5, text));
    }
    small = big;
    ASSERT_EQ(20u, small.size());
    for (size_t i = 0; i < 20; ++i) {
        const SpecificInjectionSettings::Setting& a = small.get(i);
        const SpecificInjectionSettings::Setting& b = big.get(i);
        EXPECT_STREQ(b.getPattern().getPattern().c_str(), a.getPattern().getPattern().c_str());
        EXPECT_EQ(b.getPattern().getMatchType(), a.getPattern().getMatchType());
        EXPECT_EQ(b.getPattern().isIgnoreCase(), a.getPattern().isIgnoreCase());
        EXPECT_TRUE(b.getBehavior() == a.getBehavior());
    }
    // /old matches none of the /pN rules, so the AUTO result shows the earlier /old rule of kind 0
    // was replaced and not kept ahead of the copied rules.
    EXPECT_EQ(InjectionBehavior::AUTO, small.findBehavior("/old").getKind());

    // Assignment to itself keeps the rules.
    SpecificInjectionSettings& alias = small;
    // Assigning through a reference to the same object leaves all 20 rules in place.
    small = alias;
    EXPECT_EQ(20u, small.size());

    // The copy stays as it is when the source changes.
    big.clear();
    // Clearing the source after assignment leaves the copy's rules as they were.
    EXPECT_EQ(20u, small.size());
}

TEST(SpecificInjectionSettingsTest, AddGrowsPastInitialCapacity) {
    // Starts with room for 2 rules, then adds 40.
    SpecificInjectionSettings settings(2);
    for (int i = 0; i < 40; ++i) {
        settings.addSetting(StringPattern("/", StringPattern::STARTS, false), InjectionBehavior(i % 5, "t"));
    }
    EXPECT_EQ(40u, settings.size());
    // All 40 rules match "/", and the result is the first added rule, whose kind is 0.
    EXPECT_EQ(0, settings.findBehavior("/").getKind());
}
