// The user-experience settings: the default application, reading the application list, and
// finding the application of a URL or a name.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/Text.h"
#include "support/ApplicationWire.h"
#include "support/WireBytes.h"
#include "agent/communication/Buffer.h"
#include "technology/ws/config/ApplicationConfiguration.h"
#include "technology/ws/config/UemSensorConfig.h"
#include "util/Url.h"

namespace cfg = technology::ws::config;
using bxtest::AppFields;
using bxtest::applicationListWire;
using bxtest::applicationWire;
using bxtest::Bytes;
using bxtest::hex;
using bxtest::readerOf;
using bxtest::uemWire;
using bxtest::Wire;
using bxtest::writtenBy;

namespace {

using bxtest::str;

// Compares pointer identity rather than names, so a true answer means the pointer is one of the
// list's own elements; an application that only has the same name does not count.
bool isListed(const cfg::UemSensorConfig& config, const cfg::ApplicationConfiguration* app) {
    for (const cfg::ApplicationConfiguration* element : config.applications.value) {
        if (element == app) {
            return true;
        }
    }
    return false;
}

// Reads a whole configuration and then requires that no bytes are left over, so a reader that
// stops early, or wire helpers that write extra bytes, fail here and not in some later assertion.
void readInto(cfg::UemSensorConfig& config, const Bytes& bytes) {
    auto buffer = readerOf(bytes);
    config.deserialize(*buffer);
    EXPECT_EQ(0u, buffer->remaining());
}

// Sets only the name and the default flag; every other application field keeps the value that
// AppFields gives it.
AppFields named(const std::string& name, bool isDefault = false) {
    AppFields f;
    f.name = name;
    f.isDefault = isDefault;
    return f;
}

// The patterns are added in vector order, which matters because lookups break ties by list order.
// The returned object is plain new-allocated and is handed straight to addApplication or similar
// calls by the tests.
cfg::ApplicationConfiguration* makeApp(int kind, const char* name,
                                       std::vector<cfg::StringPatternEx> patterns = {}) {
    auto* app = new cfg::ApplicationConfiguration(kind);
    app->name.value = name;
    for (const cfg::StringPatternEx& p : patterns) {
        app->urlPatterns.value.add(p);
    }
    return app;
}

}  // namespace

// A fresh configuration has exactly one application, and it is the default. It is kind 1, marked
// default, and not bound to any shared counters.
TEST(UemSensorConfigTest, FreshConfigHoldsTheDefaultInactiveApplicationAndWritesIt) {
    cfg::UemSensorConfig config;
    ASSERT_EQ(1u, config.applications.value.size());
    cfg::ApplicationConfiguration* app = config.applications.value[0];
    EXPECT_EQ(app, config.getDefaultApplication());
    EXPECT_EQ("Default inactive application", str(app->name.value));
    EXPECT_EQ(1, app->kind);
    EXPECT_TRUE(app->isDefault.value);
    EXPECT_FALSE(app->isBound());
    EXPECT_EQ(8u, config.getChildCount());

    // The expected stream has a list with a single entry of kind 1 carrying the default inactive
    // application's fields. Any change to the fresh defaults has to change this helper too.
    Bytes expected = uemWire(applicationListWire({{1, bxtest::defaultInactiveApplication()}}));
    EXPECT_EQ(hex(expected), hex(writtenBy(config)));
}

// Each getter returns a built-in name while its field is empty and the stored text once one is
// set, so callers never see an empty agent or signal name.
TEST(UemSensorConfigTest, TextsFallBackToTheStandardNamesWhenEmpty) {
    cfg::UemSensorConfig config;
    EXPECT_EQ("bxagent", str(config.getJsAgentName()));
    EXPECT_EQ("BrennoxilMonitor", str(config.getMonitorSignalName()));
    EXPECT_TRUE(config.hasNoJsAgents());
    config.jsAgentName.value = "myagent";
    config.monitorSignalName.value = "Sig";
    EXPECT_EQ("myagent", str(config.getJsAgentName()));
    EXPECT_EQ("Sig", str(config.getMonitorSignalName()));
}

// After every read the default is the first application marked default, or an appended
// "Default inactive application" when none is.
TEST(UemSensorConfigTest, ReadReestablishesTheDefaultApplication) {
    // expectedCount includes an appended default where one is expected. defaultIndex is the list
    // position that getDefaultApplication must return.
    struct Case {
        const char* label;
        std::vector<std::pair<int, AppFields>> apps;
        size_t expectedCount;
        std::string expectedDefault;
        size_t defaultIndex;
    };
    // Traced: in the first case "first" at index 1 and "second" at index 2 are both marked, so the
    // count stays 3 and index 1 wins. In the second case nothing is marked, so the default is
    // appended after the two read entries at index 2. In the third case the appended one is the
    // only entry, at index 0.
    const std::vector<Case> cases = {
        {"two marked: the first wins",
         {{2, named("a")}, {1, named("first", true)}, {1, named("second", true)}},
         3, "first", 1},
        {"none marked: one appended",
         {{1, named("a")}, {2, named("b")}},
         3, "Default inactive application", 2},
        {"empty list: one appended", {}, 1, "Default inactive application", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        cfg::UemSensorConfig config;
        // The read replaces the fresh configuration's own default application. That is why the
        // empty case ends with 1 application and not 2.
        readInto(config, uemWire(applicationListWire(c.apps)));
        ASSERT_EQ(c.expectedCount, config.applications.value.size());
        EXPECT_EQ(config.applications.value[c.defaultIndex], config.getDefaultApplication());
        EXPECT_EQ(c.expectedDefault, str(config.getDefaultApplication()->name.value));
        // An appended default is also marked, so a later call to ensureDefaultApplication would
        // pick the same one again.
        EXPECT_TRUE(config.getDefaultApplication()->isDefault.value);
    }
}

// A stream written by one configuration and read by another must give identical bytes when written
// again, so no field may be dropped, reordered or changed on the way.
TEST(UemSensorConfigTest, ReadStreamWrittenByAConfigGivesTheSameStream) {
    cfg::UemSensorConfig source;
    // The arguments are pattern, match type, ignore case and auto-detected, in that order, as the
    // lookup tests below confirm by reading each one back.
    auto* app = makeApp(2, "shop", {cfg::StringPatternEx("/shop", 1, false, true)});
    app->agentUri.value = "/a.js";
    // 25000 reads back as an injectionBlock of 3, which is the same one-in-four ratio that the
    // path-sampling table gives for 25000 as 1 passing and 3 blocked.
    app->setInjectionPercentage(25000);
    // The fresh default already sits at index 0, so this application lands at index 1 in both the
    // source and the copy.
    source.addApplication(app);
    source.sendAgentCompressed.value = true;
    source.jsAgentName.value = "x";
    source.debuggingState.value.parse("|isDebugJavaAgent=true");
    Bytes written = writtenBy(source);

    cfg::UemSensorConfig copy;
    readInto(copy, written);
    ASSERT_EQ(2u, copy.applications.value.size());
    EXPECT_EQ(2, copy.applications.value[1]->kind);
    EXPECT_EQ(3, copy.applications.value[1]->injectionBlock.value);
    // The copy keeps the marked fresh default first, so the added kind-2 application does not take
    // over as default.
    EXPECT_EQ(copy.applications.value[0], copy.getDefaultApplication());
    EXPECT_EQ(hex(written), hex(writtenBy(copy)));
}

// An application written with a different number of children fails the whole read; the
// default pointer still names a listed application, so the half-read tree can be destroyed
// or inspected safely.
TEST(UemSensorConfigTest, FailedReadKeepsTheDefaultApplicationValid) {
    cfg::UemSensorConfig config;
    Wire list;
    // A count of 2, then a fully valid default-marked "ok", then a "bad" entry whose own child
    // count disagrees with what the reader expects. "ok" has already been read and marked default
    // by the time the read fails.
    list.i32(2).i32(1).append(applicationWire(named("ok", true))).i32(1).append(applicationWire(named("bad"), 37));
    auto buffer = readerOf(uemWire(list.bytes()));
    try {
        config.deserialize(*buffer);
        FAIL() << "no exception";
    } catch (const agent::communication::Buffer::IndexOutOfBoundsException& e) {
        EXPECT_STREQ("Cannot synchronize from shared memory: Attribute size mismatch.", e.what());
    }
    ASSERT_NE(nullptr, config.getDefaultApplication());
    EXPECT_TRUE(isListed(config, config.getDefaultApplication()));
    EXPECT_EQ("ok", str(config.getDefaultApplication()->name.value));
}

// Only kinds 1 and 2 survive a read. Every other value, including negative ones, becomes 0 and is
// written back as 0, so the rewritten stream differs from the input for those cases.
TEST(UemSensorConfigTest, ApplicationKindsOtherThanOneAndTwoReadAsZero) {
    const std::vector<std::pair<int, int>> kinds = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {7, 0}, {-1, 0}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.first);
        cfg::ApplicationConfigurationListAttribute list;
        Bytes bytes = applicationListWire({{k.first, named("a", true)}});
        auto buffer = readerOf(bytes);
        list.deserialize(*buffer);
        ASSERT_EQ(1u, list.value.size());
        EXPECT_EQ(k.second, list.value[0]->kind);
        EXPECT_EQ(hex(applicationListWire({{k.second, named("a", true)}})), hex(writtenBy(list)));
    }
}

// A count of 0 or below empties the list, including an entry that was there before. A count near
// the int32 maximum with one int after it runs out of bytes, so the read fails with an underflow
// and the list still holds nothing.
TEST(UemSensorConfigTest, ListCountBelowOneEmptiesTheListAndHostileCountsFailBeforeAllocating) {
    cfg::ApplicationConfigurationListAttribute list;
    list.add(new cfg::ApplicationConfiguration(1));
    for (int64_t count : {int64_t{0}, int64_t{-5}}) {
        auto buffer = readerOf(Wire().i32(count));
        list.deserialize(*buffer);
        EXPECT_TRUE(list.value.isEmpty());
    }
    auto buffer = readerOf(Wire().i32(0x7fffffff).i32(1));
    EXPECT_THROW(list.deserialize(*buffer), agent::communication::Buffer::BufferUnderflowException);
    EXPECT_TRUE(list.value.isEmpty());
}

// After SetUp the list is the fresh default followed by A, B and C. A and C have kind 1 and B has
// kind 2.
class FindApplicationTest : public ::testing::Test {
protected:
    // A: auto-detected /shop, configured /admin; B: configured /shop/cart; C: auto-detected /shop.
    void SetUp() override {
        a_ = makeApp(1, "A", {cfg::StringPatternEx("/shop", 1, false, true),
                              cfg::StringPatternEx("/admin", 1, false, false)});
        b_ = makeApp(2, "B", {cfg::StringPatternEx("/shop/cart", 1, false, false)});
        c_ = makeApp(1, "C", {cfg::StringPatternEx("/shop", 1, false, true)});
        config_.addApplication(a_);
        config_.addApplication(b_);
        config_.addApplication(c_);
    }

    cfg::UemSensorConfig config_;
    cfg::ApplicationConfiguration* a_ = nullptr;
    cfg::ApplicationConfiguration* b_ = nullptr;
    cfg::ApplicationConfiguration* c_ = nullptr;
};

// Traced: "/shop/cart/1" matches the auto-detected "/shop" of A and C and the configured
// "/shop/cart" of B, and the configured pattern wins. "/shop/x" matches only auto-detected
// patterns, so A wins by coming before C. "/admin/y" matches A's configured "/admin".
TEST_F(FindApplicationTest, ConfiguredPatternsWinOverAutoDetectedOnesAndListOrderBreaksTies) {
    struct Case {
        const char* url;
        const char* expected;  // application name
        const char* pattern;
        bool autoDetected;
    };
    const std::vector<Case> cases = {
        {"/shop/cart/1", "B", "/shop/cart", false},
        {"/shop/x", "A", "/shop", true},
        {"/admin/y", "A", "/admin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The out-parameter starts with values different from every expected field, so the checks
        // prove that findApplication overwrites all of them, including autoDetected.
        cfg::StringPatternEx matched("stale", 4, false, true);
        EXPECT_EQ(c.expected, str(config_.findApplication(util::String(c.url), matched)->name.value));
        EXPECT_EQ(c.pattern, str(matched.getPattern()));
        EXPECT_EQ(1, matched.getMatchType());
        EXPECT_EQ(c.autoDetected, matched.autoDetected);
    }
}

// When nothing matches, the out-parameter is reset to an empty pattern with match type 1,
// case-sensitive and not auto-detected, rather than being left stale.
TEST_F(FindApplicationTest, UnmatchedOrEmptyUrlGivesTheDefaultAndAnEmptyPattern) {
    for (const char* url : {"/other", ""}) {
        SCOPED_TRACE(url);
        cfg::StringPatternEx matched("stale", 4, true, true);
        EXPECT_EQ(config_.getDefaultApplication(), config_.findApplication(util::String(url), matched));
        EXPECT_EQ("", str(matched.getPattern()));
        EXPECT_EQ(1, matched.getMatchType());
        EXPECT_FALSE(matched.isIgnoreCase());
        EXPECT_FALSE(matched.autoDetected);
    }
}

// The Url overload matches on the full text, so "/shop/cart/9" reaches B just as the string form
// would.
TEST_F(FindApplicationTest, UrlFormUsesTheFullText) {
    util::Url url;
    url.setText("/shop/cart/9");
    EXPECT_EQ(b_, config_.findApplication(url));
}

// A matched URL gives the application's name. A URL that falls to the default gives back the URL
// itself, not the default's name.
TEST_F(FindApplicationTest, ApplicationNameIsTheUrlForTheDefault) {
    EXPECT_EQ("B", str(config_.getApplicationName("/shop/cart")));
    EXPECT_EQ("/nowhere", str(config_.getApplicationName("/nowhere")));
}

// With only one application, the lookup returns it without matching anything. The matched pattern
// stays empty even though "/x" would match "/x/1".
TEST(UemSensorConfigTest, SingleApplicationGetsEveryUrlEvenAMatchingOne) {
    cfg::UemSensorConfig config;
    cfg::ApplicationConfiguration* only = config.getDefaultApplication();
    only->urlPatterns.value.add(cfg::StringPatternEx("/x", 1, false, false));
    cfg::StringPatternEx matched;
    EXPECT_EQ(only, config.findApplication(util::String("/x/1"), matched));
    EXPECT_EQ("", str(matched.getPattern()));
}

// The list is now default, A, B (kind 2), C and a second B of kind 1. Kind 0 behaves like no kind
// at all and returns the first "B". A right name with the wrong kind falls back to the default, as
// do unknown and empty names.
TEST_F(FindApplicationTest, ByNameMatchesKindWhenGivenAndAnyKindWithoutOne) {
    cfg::ApplicationConfiguration* dflt = config_.getDefaultApplication();
    // A second "B" of kind 1 behind the kind 2 one.
    cfg::ApplicationConfiguration* b1 = makeApp(1, "B");
    config_.addApplication(b1);
    // Kinds are passed by pointer so that nullptr, meaning any kind, stays distinct from an
    // explicit 0, even though both pick the same entry here.
    const int zero = 0;
    const int one = 1;
    const int two = 2;
    struct Case {
        const char* name;
        const int* kind;
        cfg::ApplicationConfiguration* expected;
    };
    const std::vector<Case> cases = {
        {"B", nullptr, b_},  // no kind: any kind
        {"B", &zero, b_},
        {"B", &two, b_},
        {"B", &one, b1},
        {"A", &two, dflt},  // right name, wrong kind
        {"Z", nullptr, dflt},
        {"", nullptr, dflt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.kind ? "/" + std::to_string(*c.kind) : "/any"));
        EXPECT_EQ(c.expected, config_.findApplicationByName(c.name, c.kind));
    }
}

// With a single application every name returns the default, whether it matches or not.
TEST(UemSensorConfigTest, ByNameWithOneApplicationGivesTheDefault) {
    cfg::UemSensorConfig config;
    EXPECT_EQ(config.getDefaultApplication(), config.findApplicationByName("anything", nullptr));
}

// addApplication makes a marked application the default at once, even though the fresh default is
// also marked.
TEST(UemSensorConfigTest, AddingAnApplicationMarkedDefaultMakesItTheDefault) {
    cfg::UemSensorConfig config;
    auto* app = makeApp(2, "new");
    app->isDefault.value = true;
    config.addApplication(app);
    EXPECT_EQ(app, config.getDefaultApplication());
    // The first marked one wins when the default is re-established.
    config.ensureDefaultApplication();
    // Index 0 holds the fresh configuration's own marked default, which comes before "new".
    EXPECT_EQ(config.applications.value[0], config.getDefaultApplication());
}

// Deactivation: the list is cleared and the default application rebuilt.
TEST(UemSensorConfigTest, ClearedListGetsANewDefaultApplication) {
    cfg::UemSensorConfig config;
    config.addApplication(makeApp(1, "a"));
    // clear removes every entry, including the default, so ensureDefaultApplication has no marked
    // entry to find and appends a new default inactive application.
    config.applications.clear();
    config.ensureDefaultApplication();
    ASSERT_EQ(1u, config.applications.value.size());
    EXPECT_EQ("Default inactive application", str(config.getDefaultApplication()->name.value));
}

// Slots are counted locally and the shared index cell receives the final count once.
TEST(UemSensorConfigTest, BindingTakesConsecutiveSlotsFromTheSharedIndex) {
    // Three applications (the default, a and b) starting at cell value 2 take slots 2, 3 and 4 in
    // list order. The cell is then set once to 5.
    cfg::UemSensorConfig config;
    config.addApplication(makeApp(1, "a"));
    config.addApplication(makeApp(1, "b"));
    apr_uint32_t injection[6] = {0};
    apr_uint32_t minutes[6] = {0};
    apr_uint32_t crashes[6] = {0};
    apr_uint32_t indexCell = 2;
    config.bindSharedCounters(&indexCell, injection, minutes, crashes, 6);
    EXPECT_EQ(5u, indexCell);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        cfg::ApplicationConfiguration* app = config.applications.value[i];
        ASSERT_TRUE(app->isBound());
        // One injection increment per application lands in its own slot, which proves the slots
        // are consecutive and follow list order.
        app->nextInjectionCounter();
        EXPECT_EQ(1u, injection[2 + i]);
    }

    // Past the end of the arrays nothing more is bound and the cell stops at the length.
    cfg::UemSensorConfig other;
    other.addApplication(makeApp(1, "a"));
    other.addApplication(makeApp(1, "b"));
    // Only slot 5 is left in arrays of length 6. The first application gets it, the other two stay
    // unbound, and the cell stops at 6 instead of 8.
    indexCell = 5;
    other.bindSharedCounters(&indexCell, injection, minutes, crashes, 6);
    EXPECT_EQ(6u, indexCell);
    EXPECT_TRUE(other.applications.value[0]->isBound());
    EXPECT_FALSE(other.applications.value[1]->isBound());
    EXPECT_FALSE(other.applications.value[2]->isBound());

    // A missing array binds nothing and leaves the cell alone.
    cfg::UemSensorConfig unbound;
    indexCell = 1;
    // With the minutes array null, no application is bound and the cell keeps its value of 1.
    unbound.bindSharedCounters(&indexCell, injection, nullptr, crashes, 6);
    EXPECT_EQ(1u, indexCell);
    EXPECT_FALSE(unbound.getDefaultApplication()->isBound());
}
