// One user-experience application: wire form and copies, the client-address filter, injection
// sampling and the mobile crash limiter on shared counter cells, and the text forms.

#include <gtest/gtest.h>

#include <apr_strings.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/Text.h"
#include "support/ApplicationWire.h"
#include "support/WireBytes.h"
#include "support/TempDir.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/config/ApplicationConfiguration.h"
#include "technology/ws/config/SamplingRatio.h"
#include "util/IpRange.h"
#include "util/Log.h"

namespace cfg = technology::ws::config;
using bxtest::AppFields;
using bxtest::applicationWire;
using bxtest::Bytes;
using bxtest::hex;
using bxtest::readerOf;
using bxtest::writtenBy;

namespace {

using bxtest::str;

// A text that fails to parse is recorded as a test failure, but a range is still built from
// whatever the arrays hold.
util::IpRange range(const char* text) {
    unsigned char address[util::IpRange::ADDRESS_LENGTH];
    unsigned char mask[util::IpRange::ADDRESS_LENGTH];
    EXPECT_TRUE(util::IpRange::parseAddress(text, address, mask)) << text;
    return util::IpRange(address, mask);
}

// A log writing every level to a file of its own, nothing to the console.
class CapturedLog {
public:
    // The console is silenced and FINEST admits every level, so text() sees everything the code
    // logs; the file sits in the temporary directory owned by dir_.
    CapturedLog() : log_(nullptr) {
        log_.setConsoleLevel(util::Log::NONE);
        log_.setLevel(util::Log::FINEST);
        log_.setTechnology(util::Log::TECHNOLOGY_NATIVE);
        EXPECT_EQ(0, log_.setLogFile(false, dir_.file("app.log").c_str(), 10485760, false, true));
    }
    util::Log* get() { return &log_; }
    // Flushes first so buffered lines are on disk. An empty file name means no file was opened,
    // and that reads as no output.
    std::string text() {
        log_.flush();
        util::String name = log_.getFileName();
        return name.isEmpty() ? std::string() : bxtest::TempDir::read(name.c_str());
    }

private:
    bxtest::TempDir dir_;
    util::Log log_;
};

// The message part of each line (what follows the technology tag).
std::vector<std::string> messages(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        size_t tag = line.find("[native] ");
        out.push_back(tag == std::string::npos ? line : line.substr(tag + 9));
        start = end + 1;
    }
    return out;
}

// Pads the label and a space with dots to 29 characters, e.g. "Name " (5) gets 24 dots, then a
// space and the value.
std::string aligned(const std::string& label, const std::string& value) {
    std::string line = label + " ";
    while (line.size() < 29) {
        line += '.';
    }
    return line + " " + value;
}

}  // namespace

TEST(ApplicationConfigurationTest, DefaultsAndWireForm) {
    // The constructor argument becomes kind. The default wire bytes must equal those built from
    // default AppFields, which ties the 38 children to the helper's layout.
    cfg::ApplicationConfiguration app(2);
    EXPECT_EQ(2, app.kind);
    EXPECT_EQ(38u, app.getChildCount());
    EXPECT_FALSE(app.isBound());
    EXPECT_EQ(hex(applicationWire(AppFields())), hex(writtenBy(app)));
}

// Every field is set away from its default, so a child read out of order or skipped shows up. The
// buffer must be drained, and writing back must reproduce the exact bytes.
TEST(ApplicationConfigurationTest, ReadsEveryChildInOrder) {
    AppFields f;
    f.injectionPass = 3;
    f.injectionBlock = 7;
    f.excludeListedIps = false;
    f.agentUri = "/agent.js";
    f.patterns = {{"/a", 2, false, true}, {"/b", 4, true, false}};
    f.isDefault = true;
    f.name = "shop";
    f.maxCrashes = 9;
    f.agentKey = "k_1";
    f.injectionMode = "innermost";
    f.captureUserSide = true;
    f.injectionPercentage = 30000;
    Bytes bytes = applicationWire(f);
    cfg::ApplicationConfiguration app(1);
    auto buffer = readerOf(bytes);
    app.deserialize(*buffer);
    EXPECT_EQ(0u, buffer->remaining());
    EXPECT_EQ(3, app.injectionPass.value);
    EXPECT_EQ(7, app.injectionBlock.value);
    EXPECT_FALSE(app.excludeListedIps.value);
    EXPECT_EQ("/agent.js", str(app.agentUri.value));
    ASSERT_EQ(2u, app.urlPatterns.value.size());
    EXPECT_TRUE(app.urlPatterns.value[0].autoDetected);
    EXPECT_EQ(4, app.urlPatterns.value[1].getMatchType());
    EXPECT_TRUE(app.isDefault.value);
    EXPECT_EQ("shop", str(app.name.value));
    EXPECT_EQ(9, app.maxMobileCrashesPerMinute.value);
    EXPECT_EQ("innermost", str(app.injectionMode.value));
    EXPECT_TRUE(app.captureUserSide.value);
    EXPECT_EQ(30000, app.injectionPercentage.value);
    EXPECT_EQ(hex(bytes), hex(writtenBy(app)));
}

// The copy keeps kind and the binding but owns its values: renaming it and clearing its patterns
// leaves the source alone. Its wire form differs from the defaults only in the name.
TEST(ApplicationConfigurationTest, CopyIsIndependentAndWritesItsOwnValues) {
    apr_uint32_t cells[3] = {0, 0, 0};
    cfg::ApplicationConfiguration source(2);
    source.name.value = "src";
    source.urlPatterns.value.add(cfg::StringPatternEx("/x", 1, false, false));
    int index = 0;
    source.bindSharedCounters(index, &cells[0], &cells[1], &cells[2], 1);

    cfg::ApplicationConfiguration copy(source);
    EXPECT_EQ(38u, copy.getChildCount());
    EXPECT_EQ(2, copy.kind);
    EXPECT_TRUE(copy.isBound());
    copy.name.value = "copy";
    copy.urlPatterns.value.clear();
    EXPECT_EQ("src", str(source.name.value));
    EXPECT_EQ(1u, source.urlPatterns.value.size());

    AppFields expected;
    expected.name = "copy";
    EXPECT_EQ(hex(applicationWire(expected)), hex(writtenBy(copy)));

    // Assignment takes kind 2 and the values present at that moment, so the later rename of source
    // does not reach assigned.
    cfg::ApplicationConfiguration assigned(0);
    assigned = source;
    EXPECT_EQ(2, assigned.kind);
    source.name.value = "changed";
    AppFields fromSource;
    fromSource.name = "src";
    fromSource.patterns = {{"/x", 1, false, false}};
    EXPECT_EQ(hex(applicationWire(fromSource)), hex(writtenBy(assigned)));
}

// With skipping on, "/a" (auto detected, starts) is passed over and a miss leaves matched
// untouched ("keep"). The ignore-case "/A/B" then matches "/a/b/c" and is reported lowercased.
// With skipping off, the auto-detected "/a" wins first.
TEST(ApplicationConfigurationTest, FindPatternSkipsAutoDetectedOnlyWhenAsked) {
    cfg::ApplicationConfiguration app(1);
    app.urlPatterns.value.add(cfg::StringPatternEx("/a", 1, false, true));
    app.urlPatterns.value.add(cfg::StringPatternEx("/A/B", 1, true, false));
    cfg::StringPatternEx matched("keep", 3, false, false);
    EXPECT_FALSE(app.findPattern("/a/x", matched, true));
    EXPECT_EQ("keep", str(matched.getPattern()));
    EXPECT_TRUE(app.findPattern("/a/b/c", matched, true));
    EXPECT_EQ("/a/b", str(matched.getPattern()));
    EXPECT_TRUE(matched.isIgnoreCase());
    EXPECT_TRUE(app.findPattern("/a/x", matched, false));
    EXPECT_TRUE(matched.autoDetected);
    EXPECT_TRUE(app.matchesUrl("/a"));
    EXPECT_FALSE(app.matchesUrl("/b"));
}

// An empty address counts as unlisted, so in exclude-listed mode it passes and in include-listed
// mode it is excluded. An unparsable address behaves the same way.
TEST(ApplicationConfigurationTest, IpExclusionTable) {
    struct Case {
        bool excludeListed;
        const char* ip;
        bool excluded;
    };
    // Listed: 10.0.0.0/8 and 192.168.1.5.
    const std::vector<Case> cases = {
        {true, "", false},         {false, "", true},
        {true, "10.1.2.3", true},  {true, "192.168.1.5", true},  {true, "192.168.1.6", false},
        {false, "10.1.2.3", false}, {false, "192.168.1.6", true}, {false, "not an ip", true},
        {true, "not an ip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + (c.excludeListed ? " exclude listed" : " include listed"));
        cfg::ApplicationConfiguration app(1);
        app.ipRanges.value.add(range("10.0.0.0/8"));
        app.ipRanges.value.add(range("192.168.1.5"));
        app.excludeListedIps.value = c.excludeListed;
        EXPECT_EQ(c.excluded, app.isIpExcluded(c.ip));
    }
}

// The percentage is in thousandths of a percent, reduced by the common divisor: 60000 against
// 40000 share 20000, giving pass 3 and block 2. At or above 100000 nothing is blocked, at or below
// 0 all is, and the raw value is stored as given.
TEST(ApplicationConfigurationTest, InjectionPercentageReducesToTheShortestCycle) {
    struct Case {
        int percentage;
        int pass;
        int block;
    };
    const std::vector<Case> cases = {
        {25000, 1, 3}, {1, 1, 99999}, {50000, 1, 1}, {60000, 3, 2}, {99999, 99999, 1},
        {100000, 1, 0}, {250000, 1, 0}, {0, 0, 1}, {-7, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percentage);
        cfg::ApplicationConfiguration app(1);
        app.setInjectionPercentage(c.percentage);
        EXPECT_EQ(c.pass, app.injectionPass.value);
        EXPECT_EQ(c.block, app.injectionBlock.value);
        EXPECT_EQ(c.percentage, app.injectionPercentage.value);
    }
}

// Both objects bind the same three cells, as two processes sharing one slot would; a successful
// bind advances index from 0 to 1.
TEST(ApplicationConfigurationTest, SamplingOnTheSharedCellPassesOneInFour) {
    apr_uint32_t injection = 77;
    apr_uint32_t minute = 0;
    apr_uint32_t crashes = 0;
    cfg::ApplicationConfiguration app(1);
    cfg::ApplicationConfiguration sibling(1);  // another process bound to the same slot
    int index = 0;
    app.bindSharedCounters(index, &injection, &minute, &crashes, 1);
    EXPECT_EQ(1, index);
    index = 0;
    sibling.bindSharedCounters(index, &injection, &minute, &crashes, 1);

    // Setting the percentage restarts the shared cell (77 becomes 0).
    app.setInjectionPercentage(25000);
    sibling.setInjectionPercentage(25000);
    EXPECT_EQ(0u, injection);  // restarted
    std::string seen;
    // Each call takes the next shared count: counts 0 and 4 fall in the one-pass part of the 1:3
    // cycle and the rest block, whichever object asks, and eight calls leave the cell at 8.
    for (int i = 0; i < 8; ++i) {
        cfg::ApplicationConfiguration& who = i % 2 == 0 ? app : sibling;
        seen += who.isInjectionBlocked() ? 'B' : 'P';
    }
    EXPECT_EQ("PBBBPBBB", seen);
    EXPECT_EQ(8u, injection);
}

// Defaults never block, and percentage 0 always blocks.
TEST(ApplicationConfigurationTest, DefaultsAndFullBlockNeverTouchTheDecision) {
    apr_uint32_t cells[3] = {5, 0, 0};
    cfg::ApplicationConfiguration app(1);
    int index = 0;
    app.bindSharedCounters(index, &cells[0], &cells[1], &cells[2], 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(app.isInjectionBlocked());
    }
    app.setInjectionPercentage(0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(app.isInjectionBlocked());
    }
    // An empty cycle (as it may come from shared memory) blocks nothing and leaves the cell.
    app.injectionPass.value = 0;
    app.injectionBlock.value = 0;
    apr_uint32_t before = cells[0];
    EXPECT_FALSE(app.isInjectionBlocked());
    EXPECT_EQ(before, cells[0]);
}

// Each call returns the cell and advances it. A stored value of 0x7fffffff or more reads as 0, so
// after 0x7ffffffe the next value is 0 and no count above 0x7ffffffe is returned.
TEST(ApplicationConfigurationTest, CounterWrapsAboveTheLargestPositiveValue) {
    struct Case {
        apr_uint32_t start;
        apr_uint32_t first;
        apr_uint32_t second;
    };
    const std::vector<Case> cases = {
        {0x7ffffffdu, 0x7ffffffdu, 0x7ffffffeu},
        {0x7ffffffeu, 0x7ffffffeu, 0u},
        {0x7fffffffu, 0u, 1u},
        {0xffffffffu, 0u, 1u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        apr_uint32_t cells[3] = {c.start, 0, 0};
        cfg::ApplicationConfiguration app(1);
        int index = 0;
        app.bindSharedCounters(index, &cells[0], &cells[1], &cells[2], 1);
        EXPECT_EQ(c.first, app.nextInjectionCounter());
        EXPECT_EQ(c.second, app.nextInjectionCounter());
    }
}

// Without cells the counter is always 0, which under the 1:3 cycle is the pass position.
TEST(ApplicationConfigurationTest, UnboundApplicationCountsNothing) {
    cfg::ApplicationConfiguration app(1);
    EXPECT_EQ(0u, app.nextInjectionCounter());
    app.setInjectionPercentage(25000);
    EXPECT_EQ(1, app.injectionPass.value);
    // Counter stays 0, which always falls into the passing part.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(app.isInjectionBlocked());
    }
}

// Binding needs 0 <= index < length and non-null arrays. Success advances index by one; failure
// leaves both index and the unbound state as they were.
TEST(ApplicationConfigurationTest, BindingChecksIndexAndArrays) {
    apr_uint32_t a[2] = {0, 0};
    apr_uint32_t b[2] = {0, 0};
    apr_uint32_t c[2] = {0, 0};
    struct Case {
        const char* label;
        int index;
        bool nullArray;
        bool bound;
        int indexAfter;
    };
    const std::vector<Case> cases = {
        {"first slot", 0, false, true, 1},
        {"last slot", 1, false, true, 2},
        {"at length", 2, false, false, 2},
        {"negative", -1, false, false, -1},
        {"null array", 0, true, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        cfg::ApplicationConfiguration app(1);
        int index = k.index;
        app.bindSharedCounters(index, a, k.nullArray ? nullptr : b, c, 2);
        EXPECT_EQ(k.bound, app.isBound());
        EXPECT_EQ(k.indexAfter, index);
    }
}

// Flags are saved and reset so that debug messages stay off unless a test enables them. The clock
// is replaced by fakeNow, starting 5 microseconds into minute 1000 (apr_time_t counts
// microseconds), and app_ is bound to the three member cells.
class CrashLimiterTest : public ::testing::Test {
protected:
    static apr_time_t fakeNow() { return now_.load(); }

    void SetUp() override {
        savedWord_ = technology::ws::getDebugFlags();
        savedIni_ = technology::ws::getIniDebugFlags();
        technology::ws::detail::resetDebugFlags(technology::ws::DEFAULT_DEBUG_FLAGS,
                                                technology::ws::DEFAULT_DEBUG_FLAGS);
        now_ = 1000 * kMinute + 5;
        cfg::detail::setCrashLimiterClock(&fakeNow);
        int index = 0;
        app_.bindSharedCounters(index, &injection_, &minute_, &crashes_, 1);
    }
    void TearDown() override {
        cfg::detail::setCrashLimiterClock(nullptr);
        technology::ws::detail::resetDebugFlags(savedWord_, savedIni_);
    }

    static constexpr apr_time_t kMinute = 60000000;
    // Atomic because the concurrent test's threads read the clock together.
    static std::atomic<apr_time_t> now_;
    uint64_t savedWord_ = 0;
    uint64_t savedIni_ = 0;
    apr_uint32_t injection_ = 0;
    apr_uint32_t minute_ = 0;
    apr_uint32_t crashes_ = 0;
    cfg::ApplicationConfiguration app_{1};
};

std::atomic<apr_time_t> CrashLimiterTest::now_{0};

// With the default limit of 5 the sixth report is refused. The minute cell stores now divided by
// kMinute (1000), and the counter stops at 5.
TEST_F(CrashLimiterTest, SixthReportOfAMinuteIsRefusedAndTheNextMinuteStartsAgain) {
    std::string seen;
    for (int i = 0; i < 6; ++i) {
        seen += app_.allowMobileCrashReport(nullptr) ? 'A' : 'R';
    }
    EXPECT_EQ("AAAAAR", seen);
    EXPECT_EQ(1000u, minute_);
    EXPECT_EQ(5u, crashes_);

    // The last microsecond of minute 1000 still refuses; minute 1001 resets the counter and counts
    // this report as 1.
    now_ = 1001 * kMinute - 1;  // still the same minute
    EXPECT_FALSE(app_.allowMobileCrashReport(nullptr));
    now_ = 1001 * kMinute;
    EXPECT_TRUE(app_.allowMobileCrashReport(nullptr));
    EXPECT_EQ(1001u, minute_);
    EXPECT_EQ(1u, crashes_);

    // A limit of 0 refuses every report.
    app_.maxMobileCrashesPerMinute.value = 0;
    EXPECT_FALSE(app_.allowMobileCrashReport(nullptr));
}

// Concurrent reports (several processes on one slot) never pass the limit together.
TEST_F(CrashLimiterTest, ConcurrentReportsStayWithinTheLimit) {
    // Eight threads make 1600 attempts within one fixed minute on the same cells through their own
    // copies. Exactly 50 may pass, and the shared counter must end at 50.
    app_.maxMobileCrashesPerMinute.value = 50;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, &accepted] {
            cfg::ApplicationConfiguration mine(app_);  // its own copy, same cells
            for (int i = 0; i < 200; ++i) {
                if (mine.allowMobileCrashReport(nullptr)) {
                    ++accepted;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(50, accepted.load());
    EXPECT_EQ(50u, crashes_);
}

TEST_F(CrashLimiterTest, UnboundCellsRefuseAndTheDebugMessageShowsTheirAddresses) {
    CapturedLog log;
    cfg::ApplicationConfiguration unbound(1);
    // Unbound cells refuse, and with the debug flag off nothing is logged.
    EXPECT_FALSE(unbound.allowMobileCrashReport(log.get()));
    EXPECT_EQ("", log.text());  // debug flag off

    ASSERT_TRUE(technology::ws::setDebugFlag("debugrequests", "true"));
    EXPECT_FALSE(unbound.allowMobileCrashReport(log.get()));
    // APR's formatter spells the pointer conversion "%pp".
    char nullText[64];
    // The expected text is built with APR's own null-pointer formatting instead of assuming its
    // spelling.
    apr_snprintf(nullText, sizeof nullText, "%pp", static_cast<void*>(nullptr));
    EXPECT_STRNE("", nullText);
    std::string expected = std::string("mobile crash report: pointers are null! counter=") + nullText +
                           ", time=" + nullText;
    EXPECT_EQ(expected, messages(log.text()).at(0));

    // Six reports on the bound app_: the logged refusal shows the minute 1000, the reset minute
    // and the counter 5 against the limit 5.
    for (int i = 0; i < 6; ++i) {
        app_.allowMobileCrashReport(log.get());
    }
    EXPECT_EQ("mobile crash report won't be attached: timeNow=1000, lastReset=1000, crashCounter=5, maxCrashes=5",
              messages(log.text()).at(1));
}

// The part is the text between the first and second underscore: "_x" gives "x", while no
// underscore or an empty middle ("a__c", "a_") gives "".
TEST(ApplicationConfigurationTest, AgentKeyPartIsTheSecondPiece) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"abc_def_ghi", "def"}, {"abc", ""}, {"", ""}, {"_x", "x"}, {"a__c", ""}, {"a_", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        cfg::ApplicationConfiguration app(1);
        app.agentKey.value = c.first;
        EXPECT_EQ(c.second, str(app.getAgentKeyPart()));
    }
}

TEST(ApplicationConfigurationTest, TextForm) {
    cfg::ApplicationConfiguration app(1);
    app.name.value = "n";
    app.agentNameSeed.value = "s";
    app.agentUri.value = "/u";
    app.debugAgentUri.value = "/d";
    app.configSuffix.value = "c";
    app.agentKey.value = "k";
    // Fields are joined by '|' in this order, and the unset injection mode shows its default
    // "auto".
    EXPECT_EQ("ApplicationConfiguration[n|s|/u|/d|c|k|auto]", str(app.toString()));
}

// Kind 1 prints only the name, marked "(Default Application)" by isDefault, and the server-side
// capture line.
TEST(ApplicationConfigurationTest, DumpOfAServerSideApplicationStopsAfterTheCaptureLine) {
    CapturedLog log;
    cfg::ApplicationConfiguration app(1);
    app.name.value = "Default inactive application";
    app.isDefault.value = true;
    app.dump(log.get());
    std::vector<std::string> lines = messages(log.text());
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(aligned("Name", "Default inactive application (Default Application)"), lines[0]);
    EXPECT_EQ(aligned("User Experience Monitoring", "capture server side"), lines[1]);

    // A null log is accepted and writes nothing.
    app.dump(nullptr);  // nothing, no crash
}

// Kind 2 with user-side capture adds agent, injection, IP and pattern sections. excludeListedIps
// false reads as "Exclude all IPs but include following", an empty pattern prints "<empty>", and
// match types 1 and 4 print as "starts" and "equals". "----" appears only between patterns.
TEST(ApplicationConfigurationTest, DumpOfAUserSideApplicationListsRangesAndPatterns) {
    CapturedLog log;
    cfg::ApplicationConfiguration app(2);
    app.name.value = "shop";
    app.captureUserSide.value = true;
    app.agentUri.value = "/a.js";
    app.agentKey.value = "key";
    app.setInjectionPercentage(25000);
    app.excludeListedIps.value = false;
    app.ipRanges.value.add(range("10.0.0.0/8"));
    app.urlPatterns.value.add(cfg::StringPatternEx("/shop", 1, false, true));
    app.urlPatterns.value.add(cfg::StringPatternEx("", 4, false, false));
    app.dump(log.get());
    const std::vector<std::string> expected = {
        aligned("Name", "shop"),
        aligned("User Experience Monitoring", "capture server and user sides"),
        aligned("Agent URI", "/a.js"),
        aligned("Agent Key", "key"),
        aligned("Injection pass", "1"),
        aligned("Injection mode", "auto"),
        aligned("Injection block", "3"),
        aligned("IP block mode", "Exclude all IPs but include following"),
        "IP ranges:",
        aligned("    Range", str(range("10.0.0.0/8").toString())),
        "Patterns:",
        aligned("    Pattern", "/shop"),
        aligned("    Matcher", "starts"),
        aligned("    Auto detected", "true"),
        "    ----",
        aligned("    Pattern", "<empty>"),
        aligned("    Matcher", "equals"),
        aligned("    Auto detected", "false"),
        aligned("Capture mobile lifecycles", "1"),
        aligned("Capture mobile crashes", "1"),
        aligned("Capture mobile errors", "1"),
    };
    EXPECT_EQ(expected, messages(log.text()));
}

// Newline, carriage return and escape become \x0a, \x0d and \x1b and a backslash is doubled, so no
// value can start a line of its own.
TEST(ApplicationConfigurationTest, DumpWritesControlBytesEscapedSoNoLineCanBeForged) {
    CapturedLog log;
    cfg::ApplicationConfiguration app(1);
    app.name.value = "x\n2024-01-01 forged\\";
    app.captureUserSide.value = true;
    app.urlPatterns.value.add(cfg::StringPatternEx("/a\r\n\x1b", 1, false, true));
    app.dump(log.get());
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find(aligned("Name", "x\\x0a2024-01-01 forged\\\\") + "\n"));
    EXPECT_NE(std::string::npos, text.find(aligned("    Pattern", "/a\\x0d\\x0a\\x1b") + "\n"));
    EXPECT_EQ(std::string::npos, text.find("\n2024-01-01 forged"));
}

// At INFO the whole dump, even with user-side capture on, is below the threshold.
TEST(ApplicationConfigurationTest, DumpBelowTheLevelWritesNothing) {
    CapturedLog log;
    log.get()->setLevel(util::Log::INFO);
    cfg::ApplicationConfiguration app(1);
    app.captureUserSide.value = true;
    app.dump(log.get());
    EXPECT_EQ("", log.text());
}
