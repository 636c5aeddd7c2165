/*
 * Tests for the web-server debug flags: a process-wide 64-bit word of switches, a copy of the word
 * as the ini file left it, and a table of 36 named switches with one bit each. applyDebugFlags
 * sets the word and the copy from a read ConfigFile. setDebugFlag and setDebugFlagBits change only
 * the live word, and restoreDebugFlags puts the copy back. DebugFlagChangeReport records the word
 * when built and logs each switch that changed. The fixture resets both words to the start-up
 * value, because they outlive each test.
 */
#include "technology/ws/WebserverDebugFlags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "agent/config/ConfigFile.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "technology/ws/DebugFlagChangeReport.h"
#include "technology/ws/WebserverDirectives.h"

using agent::config::ConfigFile;
using technology::ws::WebserverDebugFlagsSpec;

namespace ws = technology::ws;

namespace {

// The word is process-wide: every test starts from and leaves the start-up value.
class WebserverDebugFlagsTest : public ::testing::Test {
protected:
    // The first argument sets the live word and the second the ini copy, as the 0x5 and 0x900
    // check below shows.
    void SetUp() override { ws::detail::resetDebugFlags(ws::DEFAULT_DEBUG_FLAGS, ws::DEFAULT_DEBUG_FLAGS); }
    void TearDown() override { ws::detail::resetDebugFlags(ws::DEFAULT_DEBUG_FLAGS, ws::DEFAULT_DEBUG_FLAGS); }

    // Registers both sets as the sub-agent does, reads text and applies its flags.
    void apply(const std::string& text) {
        // Both directive sets are registered before the read, so the file's web-server and flag
        // keys are known directives.
        ws::WebserverDirectives::registerKnownDirectives(ini_);
        ws::registerDebugFlagDirectives(ini_);
        ini_.read(dir_.write("bxwsagent.ini", text).c_str(), log_.get());
        ws::applyDebugFlags(log_.get(), &ini_);
    }

    bxtest::TempDir dir_;
    bxtest::LogCapture log_;
    ConfigFile ini_;
};

TEST_F(WebserverDebugFlagsTest, TableHolds36LowerCaseSwitchesOnDistinctSingleBits) {
    const util::ArrayList<WebserverDebugFlagsSpec>& specs = ws::getDebugFlagsSpecs();
    ASSERT_EQ(36u, specs.size());
    EXPECT_STREQ("debuginjection", specs[0].name);
    EXPECT_EQ(0x1u, specs[0].mask);
    EXPECT_STREQ("debugrequestparameters", specs[16].name);
    EXPECT_EQ(0x10000u, specs[16].mask);
    EXPECT_STREQ("debuguemmobilestatus60", specs[17].name);
    // Index 17 jumps to bit 18 because bit 17 (0x20000) belongs to no switch.
    EXPECT_EQ(0x40000u, specs[17].mask);
    EXPECT_STREQ("debugdisablejsagentcorsdownload", specs[35].name);
    EXPECT_EQ(0x1000000000ull, specs[35].mask);

    uint64_t all = 0;
    std::set<std::string> names;
    for (const WebserverDebugFlagsSpec& spec : specs) {
        SCOPED_TRACE(spec.name);
        EXPECT_EQ(0, std::strncmp(spec.name, "debug", 5));
        for (const char* p = spec.name; *p != '\0'; ++p) {
            EXPECT_FALSE(*p >= 'A' && *p <= 'Z');
        }
        // Each mask has exactly one bit and overlaps none seen before it, so the table maps names
        // to bits one to one.
        EXPECT_EQ(1, __builtin_popcountll(spec.mask));
        EXPECT_EQ(0u, all & spec.mask);
        EXPECT_FALSE(spec.inverted);
        all |= spec.mask;
        names.insert(spec.name);
    }
    EXPECT_EQ(36u, names.size());
    // Bits 0..36 but 0x20000.
    EXPECT_EQ(0x1fffffffffull & ~0x20000ull, all);
    // The same table object comes back from every call.
    EXPECT_EQ(&specs, &ws::getDebugFlagsSpecs());
}

TEST_F(WebserverDebugFlagsTest, WithoutFlagDirectivesWordAndIniCopyStayAtTheStartUpValue) {
    // The start-up word 0x900 is 0x800 (the suppress-crash-dump switch, traced below) plus 0x100
    // (debugenablesubagentderegistration, traced further down).
    EXPECT_EQ(0x900u, ws::getDebugFlags());
    apply("name=n\nport=8001\n");
    EXPECT_EQ(0x900u, ws::getDebugFlags());
    EXPECT_EQ(0x900u, ws::getIniDebugFlags());
    EXPECT_TRUE(ws::isDebugFlagSet(ws::DEBUG_FLAG_SUPPRESS_CRASH_DUMP));
    EXPECT_FALSE(ws::isDebugFlagSet(ws::DEBUG_FLAG_AUTOSENSOR));
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(WebserverDebugFlagsTest, DirectivesSwitchBitsAndBecomeTheIniCopyThatRestoreReturnsTo) {
    apply("name=n\ndebugsuppresscrashdump=false\nDebugInjection=TRUE\ndebugautosensor=yes\n"
          "debugiisexperimental9=true\n");
    // Trace from 0x900: debugsuppresscrashdump=false clears 0x800, DebugInjection=TRUE sets 0x1,
    // "yes" leaves the autosensor bit off, and experimental9 sets 0x100000000. This leaves
    // 0x100|0x1|0x100000000.
    const uint64_t expected = 0x100ull | 0x1ull | 0x100000000ull;
    EXPECT_EQ(expected, ws::getDebugFlags());
    EXPECT_EQ(expected, ws::getIniDebugFlags());
    // Logged in table order, with the bit's state afterwards; "yes" left the switch as it was.
    EXPECT_EQ((std::vector<std::string>{
                  "setting webserver debug flag 'debuginjection' to true",
                  "setting webserver debug flag 'debugautosensor' to false",
                  "setting webserver debug flag 'debugsuppresscrashdump' to false",
                  "setting webserver debug flag 'debugiisexperimental9' to true",
              }),
              log_.messages());
    EXPECT_EQ("debug", log_.levelOf("setting webserver debug flag 'debuginjection' to true"));

    // A live configuration switches flags; each update first returns to what the file said.
    EXPECT_TRUE(ws::setDebugFlag("debugSuppressCrashDumpNative", "true"));
    EXPECT_TRUE(ws::setDebugFlag("debugautosensor", "TRUE"));
    EXPECT_TRUE(ws::setDebugFlag("debuginjection", "false"));
    // 0x800 comes back from the suppress switch, 0x200 is the autosensor bit and 0x1 is cleared.
    // The ini copy stays unchanged until restoreDebugFlags copies it back into the word.
    EXPECT_EQ(0x100ull | 0x800ull | 0x200ull | 0x100000000ull, ws::getDebugFlags());
    EXPECT_EQ(expected, ws::getIniDebugFlags());
    ws::restoreDebugFlags();
    EXPECT_EQ(expected, ws::getDebugFlags());
}

TEST_F(WebserverDebugFlagsTest, FirstDirectiveOfANameDecides) {
    // The first directive of a name decides, so the later "false" has no effect.
    apply("name=n\ndebugtraffic=true\ndebugtraffic=false\n");
    EXPECT_TRUE(ws::isDebugFlagSet(ws::DEBUG_FLAG_TRAFFIC));
}

TEST_F(WebserverDebugFlagsTest, NoIniFileChangesNothing) {
    // A null ConfigFile leaves both words as they were and logs nothing.
    ws::detail::resetDebugFlags(0x5, 0x900);
    ws::applyDebugFlags(log_.get(), nullptr);
    EXPECT_EQ(0x5u, ws::getDebugFlags());
    EXPECT_EQ(0x900u, ws::getIniDebugFlags());
    EXPECT_TRUE(log_.messages().empty());
}

TEST_F(WebserverDebugFlagsTest, ApplyWorksWithoutALog) {
    ws::registerDebugFlagDirectives(ini_);
    ini_.read(dir_.write("a.ini", "debugmodule=true\n").c_str(), nullptr);
    ws::applyDebugFlags(nullptr, &ini_);
    // 0x900 | 0x20 = 0x920, the debugmodule bit. The ini copy follows even though no log was
    // given.
    EXPECT_EQ(0x920u, ws::getDebugFlags());
    EXPECT_EQ(0x920u, ws::getIniDebugFlags());
}

TEST_F(WebserverDebugFlagsTest, FlagNamesIgnoreCaseAndOneTrailingNative) {
    struct {
        const char* text;
        bool isName;
    } cases[] = {
        {"debugautosensor", true},
        {"debugAutosensorNative", true},
        {"DEBUGAUTOSENSORNATIVE", true},
        {"debugautosensornative", true},
        {"DebugTraffic", true},
        {"debugiisexperimental1", true},
        {"debugautosensorNativeNative", false},
        {"autosensor", false},
        {"debugunknown", false},
        {"debug", false},
        {"native", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Names match the table ignoring case, with at most one trailing "Native". "debug" alone,
        // unknown names and a doubled suffix are refused.
        EXPECT_EQ(c.isName, ws::isDebugFlagName(c.text)) << c.text;
    }
}

TEST_F(WebserverDebugFlagsTest, SetDebugFlagTakesOnlyTrueAsOnAndLeavesTheIniCopy) {
    EXPECT_TRUE(ws::setDebugFlag("debugAutosensorNative", "True"));
    // 0x900 | 0x200 = 0xb00.
    EXPECT_EQ(0xb00u, ws::getDebugFlags());
    // Any value other than a case-insensitive "true" turns the switch off, yet the call still
    // returns true because the name is known.
    EXPECT_TRUE(ws::setDebugFlag("debugautosensor", "yes"));
    EXPECT_EQ(0x900u, ws::getDebugFlags());
    EXPECT_TRUE(ws::setDebugFlag("DEBUGENABLESUBAGENTDEREGISTRATION", ""));
    // An empty value clears 0x100 from 0x900, leaving 0x800.
    EXPECT_EQ(0x800u, ws::getDebugFlags());
    // Unknown names return false and leave the word alone.
    EXPECT_FALSE(ws::setDebugFlag("debugnothing", "true"));
    EXPECT_FALSE(ws::setDebugFlag("optionsomething", "true"));
    EXPECT_EQ(0x800u, ws::getDebugFlags());
    EXPECT_EQ(0x900u, ws::getIniDebugFlags());
}

TEST_F(WebserverDebugFlagsTest, ConcurrentSwitchesOfDifferentFlagsAreNotLost) {
    // Two threads each toggle their own switch and finish with it on: neither may undo the
    // other's last change.
    auto toggler = [](const char* name) {
        for (int i = 0; i < 20000; ++i) {
            // The last pass has i = 19999, which is odd, so every toggler ends on "true".
            ws::setDebugFlag(name, (i % 2) == 0 ? "false" : "true");
        }
    };
    // Request threads switch the opcode-manipulation bit by mask, beside them.
    auto opcodeBit = [] {
        for (int i = 0; i < 20000; ++i) {
            // Odd i sets the bit, so this loop also ends with 0x8000 set.
            ws::setDebugFlagBits(0x8000, (i % 2) != 0);
        }
    };
    std::thread a(toggler, "debuginjection");
    std::thread b(toggler, "debugrequests");
    std::thread c(opcodeBit);
    uint64_t seen = 0;
    for (int i = 0; i < 20000; ++i) {
        // seen collects every word observed while the threads run.
        seen |= ws::getDebugFlags();
    }
    a.join();
    b.join();
    c.join();
    // Final word: 0x900 | 0x1 (injection) | 0x2 (requests) | 0x8000 = 0x8903. No bit outside it
    // may ever be seen.
    EXPECT_EQ(0x8903u, ws::getDebugFlags());
    EXPECT_EQ(0u, seen & ~0x8903ull);
}

TEST_F(WebserverDebugFlagsTest, ChangeReportNamesEachChangedSwitchLowestBitFirst) {
    // The report takes the current word, 0x900, as its baseline.
    ws::DebugFlagChangeReport report(log_.get());
    EXPECT_EQ(0x900u, report.getPreviousFlags());
    ws::setDebugFlag("debugsuppresscrashdump", "false");
    ws::setDebugFlag("debuginjection", "true");
    ws::setDebugFlag("debugdisablejsagentcorsdownload", "true");
    // Bit 0x20000 names no switch and is not reported.
    ws::detail::resetDebugFlags(ws::getDebugFlags() | 0x20000ull, ws::getIniDebugFlags());
    report.report();
    // Changes are listed from the lowest bit up: 0x1, then 0x800, then 0x1000000000.
    EXPECT_EQ((std::vector<std::string>{
                  "Enabling debug flag 'debuginjection'",
                  "Disabling debug flag 'debugsuppresscrashdump'",
                  "Enabling debug flag 'debugdisablejsagentcorsdownload'",
              }),
              log_.messages());
    EXPECT_EQ("debug", log_.levelOf("Enabling debug flag 'debuginjection'"));
}

TEST_F(WebserverDebugFlagsTest, ChangeReportIsSilentWithoutChangeLogOrEnabledLevel) {
    ws::DebugFlagChangeReport unchanged(log_.get());
    ws::setDebugFlag("debugtraffic", "true");
    ws::setDebugFlag("debugtraffic", "false");
    // The switch ended where it started, so there is nothing to report.
    unchanged.report();

    ws::DebugFlagChangeReport noLog(nullptr);
    ws::setDebugFlag("debugtraffic", "true");
    // With a null log the report writes nothing.
    noLog.report();

    ws::DebugFlagChangeReport muted(log_.get());
    ws::setDebugFlag("debugtraffic", "false");
    // With the level at NONE nothing is written. The level is then put back so that messages() can
    // read the capture.
    log_.get()->setLevel(util::Log::NONE);
    muted.report();
    log_.get()->setLevel(util::Log::FINEST);
    EXPECT_TRUE(log_.messages().empty());
}

}  // namespace
