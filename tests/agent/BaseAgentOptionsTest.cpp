/*
 * Tests option groups. A BaseAgentOptions subclass takes only names that start with its prefix,
 * asks acceptOption whether each value is valid, logs every option it takes and keeps the accepted
 * ones in a pending set. commit makes the active set a copy of the pending set. applyAll offers
 * every entry to a target, and applyProperties brings the pending set in line with a collector's
 * set. AgentOptions and DebugFlags are two concrete groups; DebugFlags maps names, some of them
 * aliases, onto bool members.
 */
#include "agent/BaseAgentOptions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/AgentOptions.h"
#include "agent/DebugFlags.h"
#include "support/LogCapture.h"

namespace {

// Accepts names whose value is not "refuse" and records every call.
class RecordingOptions : public BaseAgentOptions {
public:
    // Every name this group takes must start with "rec".
    explicit RecordingOptions(util::Log* log) : BaseAgentOptions(log, "rec") {}

    // Records each call as name=value, with " @" when a target is passed, so a check can be told
    // from an apply; the value "refuse" is rejected.
    bool acceptOption(const util::String& name, const util::String& value, void* target) override {
        calls.push_back(std::string(name.c_str()) + "=" + value.c_str() + (target != nullptr ? " @" : ""));
        return !value.equals("refuse");
    }

    std::vector<std::string> calls;
};

// Flattens properties into a set of "key=value" strings so comparisons ignore entry order.
std::set<std::string> entries(const util::Properties& properties) {
    std::set<std::string> out;
    for (const util::Properties::Entry& entry : properties) {
        out.insert(std::string(entry.key.c_str()) + "=" + entry.value.c_str());
    }
    return out;
}

class BaseAgentOptionsTest : public ::testing::Test {
protected:
    BaseAgentOptionsTest() : options_(log_.get()) {}

    bxtest::LogCapture log_;
    RecordingOptions options_;
};

TEST_F(BaseAgentOptionsTest, NameOutsideThePrefixIsNotTaken) {
    EXPECT_FALSE(options_.setDebugOption("other", "1"));
    // The prefix is compared case-sensitively.
    EXPECT_FALSE(options_.setDebugOption("RecX", "1"));
    EXPECT_TRUE(options_.calls.empty());
    EXPECT_TRUE(options_.getPendingProperties().isEmpty());
    // A name outside the prefix is also never logged.
    EXPECT_EQ(0, log_.count("agent debug option"));
}

TEST_F(BaseAgentOptionsTest, RefusedOptionIsTakenButNotStored) {
    // The name is taken, so the result is true, but the refused value never reaches the pending
    // set; it is still logged at info level.
    EXPECT_TRUE(options_.setDebugOption("recA", "refuse"));
    EXPECT_TRUE(options_.getPendingProperties().isEmpty());
    EXPECT_EQ("info", log_.levelOf("[AgentOptions] agent debug option: recA=refuse"));
}

TEST_F(BaseAgentOptionsTest, AcceptedOptionReplacesItsPendingValue) {
    EXPECT_TRUE(options_.setDebugOption("recA", "1"));
    EXPECT_TRUE(options_.setDebugOption("recA", "2"));
    // Only the latest accepted value stays pending, and each setDebugOption checks its value
    // through acceptOption.
    EXPECT_EQ((std::set<std::string>{"recA=2"}), entries(options_.getPendingProperties()));
    // Checked without a target.
    EXPECT_EQ((std::vector<std::string>{"recA=1", "recA=2"}), options_.calls);
}

TEST_F(BaseAgentOptionsTest, OriginAppearsInTheMessage) {
    // The origin text goes into the message as given, trailing space included, right after the
    // tag.
    options_.setOrigin("bootstrap ");
    options_.setDebugOption("recB", "x");
    EXPECT_TRUE(log_.has("[AgentOptions] bootstrap agent debug option: recB=x"));
}

TEST_F(BaseAgentOptionsTest, CommitMakesTheActiveSetACopyOfThePendingSet) {
    options_.setDebugOption("recA", "1");
    options_.commit();
    // After the first commit, removing recA from pending leaves active alone; the second commit
    // replaces active with pending as a whole, so recA drops out of active too.
    options_.getPendingProperties().remove("recA");
    options_.setDebugOption("recB", "2");
    options_.commit();
    EXPECT_EQ((std::set<std::string>{"recB=2"}), entries(options_.getActiveProperties()));
    EXPECT_EQ((std::set<std::string>{"recB=2"}), entries(options_.getPendingProperties()));
}

TEST_F(BaseAgentOptionsTest, ApplyAllOffersActiveOnlyEntriesThenPendingOnes) {
    options_.setDebugOption("recOld", "1");
    options_.commit();
    options_.getPendingProperties().remove("recOld");
    options_.setDebugOption("recNew", "2");
    options_.calls.clear();
    int target = 0;
    // recOld is only in the active set and is offered first; recNew, only in the pending set,
    // follows. Both carry the target.
    options_.applyAll(&target);
    EXPECT_TRUE(options_.isApplied());
    EXPECT_EQ((std::vector<std::string>{"recOld=1 @", "recNew=2 @"}), options_.calls);
}

TEST_F(BaseAgentOptionsTest, ApplyPropertiesFollowsTheCollectorsSet) {
    // Active: recKeep=1, recBack=a. Pending: recKeep=1, recBack=b, recGone=x.
    options_.setDebugOption("recKeep", "1");
    options_.setDebugOption("recBack", "a");
    options_.commit();
    options_.setDebugOption("recBack", "b");
    options_.setDebugOption("recGone", "x");

    util::Properties incoming(nullptr);
    incoming.setProperty("recKeep", "1");
    incoming.setProperty("recNew", "n");
    incoming.setProperty("other", "z");
    options_.calls.clear();
    // "other" is outside the prefix and is ignored.
    options_.applyProperties(incoming);

    // recBack is missing from the collector's set: back to its active value; recGone has no
    // active value: dropped; recNew differs from pending (none): set; recKeep unchanged.
    EXPECT_EQ((std::set<std::string>{"recKeep=1", "recBack=a", "recNew=n"}),
              entries(options_.getPendingProperties()));
    // acceptOption sees only names whose value changes: recKeep is unchanged, and recGone is
    // dropped without a call.
    std::set<std::string> calls(options_.calls.begin(), options_.calls.end());
    EXPECT_EQ((std::set<std::string>{"recBack=a", "recNew=n"}), calls);
}

TEST(AgentOptionsTest, KeepsEveryOptionName) {
    bxtest::LogCapture log;
    AgentOptions options(log.get());
    // With prefix "option", the bare prefix counts as a name, and an empty value is kept.
    EXPECT_EQ("option", std::string(options.getPrefix().c_str()));
    EXPECT_TRUE(options.setDebugOption("optionAnything", "v"));
    EXPECT_TRUE(options.setDebugOption("option", ""));
    EXPECT_FALSE(options.setDebugOption("debugX", "v"));
    EXPECT_EQ((std::set<std::string>{"optionAnything=v", "option="}), entries(options.getPendingProperties()));
}

TEST(DebugFlagsTest, KnowsSixtyFourFlagsUnderSixtySevenNames) {
    bxtest::LogCapture log;
    DebugFlags flags(log.get());
    // 67 names point at 64 distinct bools, so three names are aliases (see
    // OldNamesSwitchTheNewFlags).
    ASSERT_EQ(67u, DebugFlags::getNameCount());
    std::set<bool*> distinct;
    for (size_t i = 0; i < DebugFlags::getNameCount(); ++i) {
        bool* flag = flags.findFlag(DebugFlags::getName(i));
        ASSERT_NE(nullptr, flag) << DebugFlags::getName(i);
        distinct.insert(flag);
        // Only the Java 8 switch starts on.
        EXPECT_EQ(std::string(DebugFlags::getName(i)) == "debugAllowJava8Native", *flag) << DebugFlags::getName(i);
    }
    EXPECT_EQ(64u, distinct.size());
    // An index one past the last name returns nullptr.
    EXPECT_EQ(nullptr, DebugFlags::getName(67));
}

TEST(DebugFlagsTest, ValueTrueInAnyCaseSetsAFlagAnythingElseClearsIt) {
    bxtest::LogCapture log;
    DebugFlags flags(log.get());
    // "TRUE" sets the flag, and "yes" clears it again. The pending set keeps the raw text, not the
    // resulting bool.
    EXPECT_TRUE(flags.setDebugOption("debugBootstrapNative", "TRUE"));
    EXPECT_TRUE(flags.debugBootstrapNative);
    EXPECT_TRUE(flags.setDebugOption("debugBootstrapNative", "yes"));
    EXPECT_FALSE(flags.debugBootstrapNative);
    EXPECT_TRUE(flags.setDebugOption("debugHandshakeNative", "true"));
    EXPECT_TRUE(flags.debugHandshakeNative);
    EXPECT_TRUE(flags.setDebugOption("debugAllowJava8Native", "false"));
    EXPECT_FALSE(flags.debugAllowJava8Native);
    EXPECT_EQ((std::set<std::string>{"debugBootstrapNative=yes", "debugHandshakeNative=true",
                                     "debugAllowJava8Native=false"}),
              entries(flags.getPendingProperties()));
}

TEST(DebugFlagsTest, OldNamesSwitchTheNewFlags) {
    // Each old name is paired with a member pointer to the flag it must switch.
    const std::pair<const char*, bool DebugFlags::*> aliases[] = {
        {"debugDisableHostMetrics", &DebugFlags::debugDisableHostMetricsNative},
        {"debugDisableProcessMetrics", &DebugFlags::debugDisableProcessMetricsNative},
        {"debugIncreasedTimeoutsNative", &DebugFlags::debugIncreasedEventSenderTimeoutsNative},
    };
    for (const auto& alias : aliases) {
        SCOPED_TRACE(alias.first);
        bxtest::LogCapture log;
        DebugFlags flags(log.get());
        EXPECT_TRUE(flags.acceptOption(alias.first, "true", nullptr));
        EXPECT_TRUE(flags.*alias.second);
    }
}

TEST(DebugFlagsTest, UnknownNamesAreRefused) {
    bxtest::LogCapture log;
    DebugFlags flags(log.get());
    EXPECT_FALSE(flags.acceptOption("debugNoSuchFlag", "true", nullptr));
    // Names are matched case-sensitively, so the all-lowercase spelling is refused and the flag
    // stays false.
    EXPECT_FALSE(flags.acceptOption("debugbootstrapnative", "true", nullptr));
    EXPECT_FALSE(flags.debugBootstrapNative);
    // The prefix matches, so the group takes the name but stores nothing.
    EXPECT_TRUE(flags.setDebugOption("debugNoSuchFlag", "true"));
    EXPECT_TRUE(flags.getPendingProperties().isEmpty());
}

}  // namespace
