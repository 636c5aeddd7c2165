// util::ProcessMetrics and its values: the /proc scan against a fixture and the live system,
// the pattern rules, the texts, the lock and the masking of logged command lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "metrics/ProcessMetrics.h"
#include "support/MetricsFixture.h"

namespace {

using util::ProcessInfo;
using util::ProcessMetricCount;
using util::ProcessMetricInfo;
using util::ProcessMetrics;
using util::ProcessState;
using util::ProcessTable;
using util::String;

// A cmdline file: every argument followed by a NUL.
std::string args(std::initializer_list<const char*> arguments) {
    // Builds the exact bytes of a /proc cmdline file: args({"a", "b"}) gives a, NUL, b, NUL. An
    // empty argument still adds its NUL, which is how args({""}) differs from an empty string.
    std::string out;
    for (const char* argument : arguments) {
        out.append(argument);
        out.push_back('\0');
    }
    return out;
}

// Copies by length rather than up to the first NUL, so a String is compared in full against
// std::string expectations.
std::string text(const String& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

// Sorts the members so tests compare a set's contents without depending on the order the hash
// table iterates in.
std::vector<std::string> members(const ProcessMetrics::PatternSet& set) {
    std::vector<std::string> out;
    for (const String& pattern : set) {
        out.push_back(text(pattern));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Builds a ProcessInfo by hand for the value tests, with matchedPatterns filled as if a scan had
// matched each listed pattern. The state is a raw int, so 3 (the value 'S' maps to, printed
// Sleeping) can be passed directly.
ProcessInfo process(int pid, const char* name, int state, const char* commandLine,
                    std::initializer_list<const char*> patterns) {
    ProcessInfo info(pid);
    info.name = name;
    info.state = state;
    info.commandLine = commandLine;
    for (const char* pattern : patterns) {
        info.matchedPatterns.add(pattern);
    }
    return info;
}

// ---- pattern texts and values ----

TEST(ProcessPatternsTest, PatternTextsCompileToTheirNonEmptyTrimmedPieces) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // Each parse starts from a set holding "stale", so an empty expectation also proves that
    // parsePatterns replaces the set rather than adding to it. Duplicates and blank pieces around
    // ';' are dropped, while inner spaces and the characters '?' and '*' are kept as typed.
    const Case cases[] = {
        {"", {}},
        {";", {}},
        {";;", {}},
        {" ; \t ; ", {}},
        {"worker", {"worker"}},
        {" dbserver ; worker;; dbserver ", {"dbserver", "worker"}},
        {"worker;dbserver", {"dbserver", "worker"}},
        {"a b;a?c;*x*", {"*x*", "a b", "a?c"}},
    };
    for (const Case& c : cases) {
        ProcessMetrics::PatternSet set;
        set.add("stale");
        ProcessMetrics::parsePatterns(c.text, set);
        EXPECT_EQ(c.expected, members(set)) << "'" << c.text << "'";
        // The set has 16 buckets after every parse, whether it ends with zero members or two, so a
        // parse of these small texts never grows the table.
        EXPECT_EQ(16u, set.getBucketCount()) << c.text;
    }
}

// Twelve members in sixteen buckets is exactly three quarters, the load at which the next add must
// grow the table.
TEST(ProcessPatternsTest, TheSetGrowsAtThreeQuartersAndKeepsEveryMember) {
    ProcessMetrics::PatternSet set;
    // Multiples of 7 give twelve distinct texts, from "0" to "77".
    for (int i = 0; i < 12; ++i) {
        set.add(String::valueOf(i * 7));
    }
    EXPECT_EQ(16u, set.getBucketCount());
    set.add("0");  // present: the growth check still runs first
    EXPECT_EQ(32u, set.getBucketCount());
    // The table doubled to 32 while the size stayed 12, so the duplicate "0" was not stored twice;
    // the loop below proves that every member was carried into the grown table.
    EXPECT_EQ(12u, set.size());
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(set.contains(String::valueOf(i * 7)));
    }
}

TEST(ProcessPatternsTest, MatchingFindsEachPatternInsideTheTextWithWildcardsAndCase) {
    ProcessMetrics::PatternSet patterns;
    ProcessMetrics::parsePatterns("worker;a?c;db*srv", patterns);
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // A pattern matches anywhere inside the text and is case-sensitive. '?' takes exactly one
    // character, so "ac" fails "a?c". '*' takes any run, as "dbXsrv" shows. One text can match
    // several patterns.
    const Case cases[] = {
        {"worker", {"worker"}},
        {"/usr/bin/python3 /opt/app/worker.py", {"worker"}},
        {"Worker", {}},
        {"xabcx", {"a?c"}},
        {"axc", {"a?c"}},
        {"ac", {}},
        {"/opt/dbXsrv -p 1 worker", {"db*srv", "worker"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        ProcessMetrics::PatternSet found;
        found.add("stale");
        // The return value is true only when at least one pattern matched, and found is replaced
        // rather than extended, since the "stale" seed is gone from every result.
        EXPECT_EQ(!c.expected.empty(), ProcessMetrics::collectMatchingPatterns(c.text, patterns, found)) << c.text;
        EXPECT_EQ(c.expected, members(found)) << c.text;
    }
}

TEST(ProcessPatternsTest, OnlyDigitsMakeAProcessId) {
    // The empty string counts as all digits but null does not; "self", "thread-self" and "12a" are
    // the kinds of /proc entry names the scan must skip.
    EXPECT_TRUE(ProcessMetrics::isAllDigits("123"));
    EXPECT_TRUE(ProcessMetrics::isAllDigits(""));
    EXPECT_FALSE(ProcessMetrics::isAllDigits(nullptr));
    EXPECT_FALSE(ProcessMetrics::isAllDigits("self"));
    EXPECT_FALSE(ProcessMetrics::isAllDigits("thread-self"));
    EXPECT_FALSE(ProcessMetrics::isAllDigits("12a"));
}

TEST(ProcessValuesTest, StateNamesAndLinuxStateLetters) {
    EXPECT_EQ("Unknown", text(ProcessState::toString(0)));
    EXPECT_EQ("Idle", text(ProcessState::toString(1)));
    EXPECT_EQ("Terminated", text(ProcessState::toString(7)));
    // Values outside the enum, negative ones included, print as a qualified enum text carrying the
    // number instead of failing.
    EXPECT_EQ("util::ProcessState::Enum(8)", text(ProcessState::toString(8)));
    EXPECT_EQ("util::ProcessState::Enum(-1)", text(ProcessState::toString(-1)));

    // Both 'D' and 'W' map to 4. The letters 'I', 't', 's' and NUL map to 0, which prints as
    // Unknown.
    const std::pair<char, int> letters[] = {{'R', 2}, {'S', 3}, {'D', 4}, {'W', 4}, {'T', 5}, {'Z', 6},
                                            {'X', 7}, {'I', 0}, {'t', 0}, {'s', 0}, {'\0', 0}};
    for (const auto& letter : letters) {
        EXPECT_EQ(letter.second, ProcessState::fromLinuxStateLetter(letter.first)) << letter.first;
    }
}

TEST(ProcessValuesTest, TextsOfAProcessAndOfTheInfoValue) {
    const ProcessInfo db =
        process(812, "dbserver", ProcessState::Sleeping, "/opt/db/bin/dbserver -p 5000", {"dbserver"});
    // The pid is right-aligned in eight columns, and the matched patterns appear between the
    // second pair of brackets.
    EXPECT_EQ("{ [     812], [ dbserver ], dbserver, Sleeping, /opt/db/bin/dbserver -p 5000 }", text(db.toString()));

    ProcessInfo unset;
    // A default ProcessInfo has pid -1 and every text empty.
    EXPECT_EQ("{ [      -1], [  ], , Unknown,  }", text(unset.toString()));

    ProcessTable table;
    table.put(812, db);
    ProcessMetricInfo info;
    info.reset();
    // After reset the value prints the not-set text and counts as an error until an update fills
    // it.
    EXPECT_EQ("Metric value not set!", text(info.toString()));
    EXPECT_TRUE(info.hasError);
    // update returns false on this call, yet the value now holds the table's one process; the test
    // pins both.
    EXPECT_FALSE(info.update(table));
    EXPECT_EQ("{ 812: { [     812], [ dbserver ], dbserver, Sleeping, /opt/db/bin/dbserver -p 5000 } }",
              text(info.toString()));

    ProcessTable empty;
    // An empty table is a valid value: it prints as empty braces and not as the not-set text.
    info.update(empty);
    EXPECT_EQ("{  }", text(info.toString()));
    // A non-empty error message replaces the printed value and sets hasError; an empty message
    // clears the flag again.
    info.setErrorMessage("scan failed");
    EXPECT_EQ("scan failed", text(info.toString()));
    EXPECT_TRUE(info.hasError);
    info.setErrorMessage("");
    EXPECT_FALSE(info.hasError);
}

TEST(ProcessValuesTest, CountsAccumulateResetAndSumPerPattern) {
    ProcessTable table;
    // Pid 2 matches two patterns and is counted once under each. Pid 4 matches none and appears
    // nowhere. Pid 3 has an empty command line, and pid 5's command line begins with a space.
    table.put(1, process(1, "dbserver", 3, "/opt/db/bin/dbserver -p 1", {"dbserver"}));
    table.put(2, process(2, "dbserver", 3, "/opt/db/bin/dbserver -p 2", {"dbserver", "db"}));
    table.put(3, process(3, "kdb", 0, "", {"db"}));
    table.put(4, process(4, "lonely", 3, "/bin/lonely", {}));
    table.put(5, process(5, "dbtool", 3, " leading", {"db"}));

    ProcessMetricCount count;
    count.reset();
    EXPECT_EQ("Metric value not set!", text(count.toString()));
    EXPECT_FALSE(count.update(table));
    ASSERT_NE(nullptr, count.PatternCounts.get("dbserver"));
    EXPECT_EQ(2, *count.PatternCounts.get("dbserver"));
    EXPECT_EQ(3, *count.PatternCounts.get("db"));
    // Only patterns that some process matched get an entry, so there are two here and none for
    // unmatched ones.
    EXPECT_EQ(2u, count.PatternCounts.size());
    // Per-pattern counts are keyed by the command line's first word, so both dbserver lines fold
    // into "/opt/db/bin/dbserver". A line that begins with a space is kept whole, as " leading"
    // shows.
    EXPECT_EQ(2, *count.PatternProcessCounts.get("dbserver")->get("/opt/db/bin/dbserver"));
    EXPECT_EQ(1, *count.PatternProcessCounts.get("db")->get(""));
    EXPECT_EQ(1, *count.PatternProcessCounts.get("db")->get(" leading"));
    // For each pattern the per-word counts add up to its total. For db: 1 for
    // "/opt/db/bin/dbserver", 1 for "" and 1 for " leading" gives 3.
    for (const auto& entry : count.PatternCounts) {
        int sum = 0;
        for (const auto& word : *count.PatternProcessCounts.get(entry.first)) {
            sum += word.second;
        }
        EXPECT_EQ(entry.second, sum) << text(entry.first);
    }

    // A second update without a reset adds onto the first, so dbserver goes from 2 to 4 in both
    // maps.
    count.update(table);
    EXPECT_EQ(4, *count.PatternCounts.get("dbserver"));
    EXPECT_EQ(4, *count.PatternProcessCounts.get("dbserver")->get("/opt/db/bin/dbserver"));

    count.reset();
    // After a reset, an update with an empty table still sets the value, so the text shows two
    // empty maps instead of the not-set message.
    count.update(ProcessTable());
    EXPECT_EQ("ProcessMetricCount: { PatternCounts : {  }, PatternProcessCounts : {  } }", text(count.toString()));

    ProcessTable two;
    two.put(7, process(7, "dbserver", 3, "/opt/db/bin/dbserver -a", {"dbserver"}));
    two.put(8, process(8, "dbserver", 3, "/opt/db/bin/dbserver -b", {"dbserver"}));
    count.reset();
    count.update(two);
    EXPECT_EQ("ProcessMetricCount: { PatternCounts : { dbserver: 2 }, PatternProcessCounts : { dbserver: { "
              "/opt/db/bin/dbserver: 2 } } }",
              text(count.toString()));
    // commandWord leaves an empty string empty and a single word unchanged.
    EXPECT_EQ("", text(ProcessMetricCount::commandWord("")));
    EXPECT_EQ("/bin/x", text(ProcessMetricCount::commandWord("/bin/x")));
}

// ---- the scan ----

class ProcessScanTest : public ::testing::Test {
protected:
    // Each test gets a fresh fixture whose root has no /proc until addProcess writes one, plus
    // metrics made through create for that fixture's context.
    ProcessScanTest() : metrics_(ProcessMetrics::create(&fixture_.context)) {}

    void addProcess(int pid, const std::string& stat, const std::string& cmdline) {
        const std::string dir = "proc/" + std::to_string(pid) + "/";
        // An empty stat leaves the stat file out, imitating a process whose stat is gone. The
        // cmdline file is always written, even when it is empty.
        if (!stat.empty()) {
            fixture_.write(dir + "stat", stat);
        }
        fixture_.write(dir + "cmdline", cmdline);
    }

    static std::string stat(int pid, const std::string& name, char state) {
        // Writes a line in the /proc stat layout: the pid, the name in parentheses, the state
        // letter, then numeric fields whose values no test checks.
        return std::to_string(pid) + " (" + name + ") " + state + " 1 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 77\n";
    }

    ProcessMetrics::Sample scan(const char* patterns) {
        // The pattern must be accepted before the sample is taken. Tests that scan again call
        // getMetrics directly, keeping the same pattern.
        EXPECT_TRUE(metrics_->setPattern(patterns));
        ProcessMetrics::Sample sample;
        metrics_->getMetrics(sample);
        return sample;
    }

    bxtest::MetricsFixture fixture_;
    std::unique_ptr<ProcessMetrics> metrics_;
};

TEST_F(ProcessScanTest, AFixtureProcReadsNamesStatesAndCommandLines) {
    addProcess(100, stat(100, "worker", 'S'), args({"worker", "--threads", "4"}));
    addProcess(101, stat(101, "python3", 'R'), args({"/usr/bin/python3", "/opt/app/worker.py"}));
    addProcess(102, stat(102, "Worker", 'S'), args({"/opt/Worker"}));
    addProcess(103, stat(103, "(sd-pam)", 'S'), "");
    // The expected names show that the text between the first '(' and the last ')' is kept, so
    // inner parentheses and spaces survive. 't' maps to Unknown, and the command line is a single
    // empty argument.
    addProcess(104, stat(104, "my worker (x)", 't'), args({""}));
    addProcess(2, stat(2, "kworker/0:1", 'I'), "");
    addProcess(105, "", args({"/opt/worker-without-stat"}));
    addProcess(106, stat(106, "alpha", 'D'), args({"/bin/beta"}));
    // Not processes: the links to the reader's own entries and anything else that is no number.
    fixture_.write("proc/self/stat", stat(1, "worker", 'S'));
    fixture_.write("proc/thread-self/stat", stat(1, "worker", 'S'));
    fixture_.write("proc/12ab/stat", stat(12, "worker", 'S'));
    // Even a numeric name is skipped when it is a plain file rather than a process directory.
    fixture_.write("proc/777", "a plain file named like a process");

    const ProcessMetrics::Sample sample = scan("worker;sd-pam;alpha;beta");
    // The error message is streamed so that a failing scan shows why it failed.
    EXPECT_FALSE(sample.info.hasError) << text(sample.info.errorMessage);
    EXPECT_EQ(4242u, sample.timestamp);
    EXPECT_EQ("worker;sd-pam;alpha;beta", text(sample.patternText));

    const ProcessTable& table = sample.info.processes;
    std::vector<int> pids;
    for (const auto& entry : table) {
        pids.push_back(entry.first);
    }
    std::sort(pids.begin(), pids.end());
    // Pid 105 is present although its stat file is missing. 777 and the non-numeric names are not.
    EXPECT_EQ((std::vector<int>{2, 100, 101, 103, 104, 105, 106}), pids);

    // Argument NULs become single spaces with no trailing one. Process 101 matches "worker"
    // through its command line, although its name is python3.
    EXPECT_EQ("{ [     100], [ worker ], worker, Sleeping, worker --threads 4 }", text(table.get(100)->toString()));
    EXPECT_EQ("{ [     101], [ worker ], python3, Running, /usr/bin/python3 /opt/app/worker.py }",
              text(table.get(101)->toString()));
    EXPECT_EQ("(sd-pam)", text(table.get(103)->name));
    EXPECT_EQ("my worker (x)", text(table.get(104)->name));
    EXPECT_EQ(ProcessState::Unknown, table.get(104)->state);
    // A command line made of one empty argument reads back as an empty string.
    EXPECT_EQ("", text(table.get(104)->commandLine));
    // A kernel thread: matched by its name, no command line, state 'I' unknown.
    EXPECT_EQ("{ [       2], [ worker ], kworker/0:1, Unknown,  }", text(table.get(2)->toString()));
    // Its stat file gone: no name, no state, found by its command line.
    EXPECT_EQ("{ [     105], [ worker ], , Unknown, /opt/worker-without-stat }", text(table.get(105)->toString()));
    // The command line's match replaces the name's.
    EXPECT_EQ((std::vector<std::string>{"beta"}), members(table.get(106)->matchedPatterns));
    EXPECT_EQ(ProcessState::Wait, table.get(106)->state);
}

TEST_F(ProcessScanTest, WildcardPatternAndAProcessThatEndsBetweenScans) {
    addProcess(10, stat(10, "xabcx", 'S'), "");
    addProcess(11, stat(11, "other", 'S'), args({"/bin/axc"}));
    addProcess(12, stat(12, "ac", 'S'), args({"ac"}));
    // xabcx matches through its name, since its command line is empty. "other" matches through
    // /bin/axc. "ac" matches neither, because '?' needs one character.
    ProcessMetrics::Sample sample = scan("a?c");
    EXPECT_EQ(2u, sample.info.processes.size());
    EXPECT_NE(nullptr, sample.info.processes.get(10));
    EXPECT_NE(nullptr, sample.info.processes.get(11));

    // Removing the directory between scans imitates an exit. Reusing the same Sample shows that
    // the next scan replaces the table rather than merging into it.
    std::remove(fixture_.root().file("proc/10/stat").c_str());
    std::remove(fixture_.root().file("proc/10/cmdline").c_str());
    rmdir(fixture_.root().file("proc/10").c_str());
    metrics_->getMetrics(sample);
    EXPECT_EQ(1u, sample.info.processes.size());
    EXPECT_EQ(nullptr, sample.info.processes.get(10));
}

TEST_F(ProcessScanTest, WithoutAPatternNoScanIsMade) {
    // No /proc under the root: a scan would fail loudly.
    for (const char* empty : {"", ";", " ; ;  "}) {
        ASSERT_TRUE(metrics_->setPattern(empty));
        EXPECT_FALSE(metrics_->hasPattern());
        ProcessMetrics::Sample sample;
        metrics_->getMetrics(sample);
        // Timestamp 0 and the not-set text show that getMetrics returned without scanning, while
        // the pattern text is still copied as given.
        EXPECT_EQ(0u, sample.timestamp);
        EXPECT_EQ(empty, text(sample.patternText));
        EXPECT_EQ("Metric value not set!", text(sample.info.toString()));
        EXPECT_TRUE(sample.info.hasError);
    }
    // The log notes the pattern as not set, and there is no collection error, which a scan of the
    // missing /proc would have logged.
    EXPECT_TRUE(fixture_.log().has(bxtest::alignedLine("Process metrics pattern", "not set")));
    EXPECT_FALSE(fixture_.log().contains("Error in collecting"));
}

TEST_F(ProcessScanTest, AMissingProcFolderFailsTheScan) {
    ProcessMetrics::Sample sample = scan("worker");
    // No process was added, so there is no /proc under the root, and the message names that folder
    // by its full path.
    const std::string expected = "Failed to access procfs folder '" + fixture_.root().path() + "/proc'";
    EXPECT_EQ(expected, text(sample.info.errorMessage));
    EXPECT_TRUE(sample.info.hasError);
    EXPECT_TRUE(fixture_.log().has("ProcessMetrics: Error in collecting process count metric: '" + expected + "'"));
    EXPECT_TRUE(fixture_.log().has(bxtest::alignedLine("Process metrics pattern", "'worker'")));
}

TEST_F(ProcessScanTest, APlatformWithoutAScanReportsSo) {
    // Built with false, the object has no scan at all: the pattern is refused and the sample
    // reports the info metric as unsupported.
    ProcessMetrics none(&fixture_.context, false);
    EXPECT_FALSE(none.setPattern("worker"));
    EXPECT_FALSE(none.hasPattern());
    ProcessMetrics::Sample sample;
    none.getMetrics(sample);
    EXPECT_EQ("Process metric 'info' not supported!", text(sample.info.toString()));
    EXPECT_TRUE(
        fixture_.log().has("ProcessMetrics: Implementation of platform specific process metrics not available!"));

    // Built with true, the base class's own collect runs and reports that it is not implemented.
    ProcessMetrics base(&fixture_.context, true);
    ASSERT_TRUE(base.setPattern("worker"));
    base.getMetrics(sample);
    EXPECT_EQ("Process metrics not implemented for current architecture!", text(sample.info.errorMessage));
}

TEST_F(ProcessScanTest, LoggedCommandLinesAreMaskedAndOnlyRecordedProcessesLogged) {
    // With the native debug flag on, each recorded process is logged. The sample keeps the real
    // command line, while the logged copy shows *** after each of these arguments' '='.
    fixture_.debugFlags().debugProcessMetricsNative = true;
    addProcess(300, stat(300, "dbtool", 'S'), args({"/opt/dbtool", "--password=s3cret", "-Dapp.secret=hunter2"}));
    addProcess(301, stat(301, "bystander", 'S'), args({"/bin/bystander", "--token=t0ken"}));
    const ProcessMetrics::Sample sample = scan("dbtool");
    ASSERT_NE(nullptr, sample.info.processes.get(300));
    EXPECT_EQ("/opt/dbtool --password=s3cret -Dapp.secret=hunter2", text(sample.info.processes.get(300)->commandLine));

    const std::string log = fixture_.log().text();
    EXPECT_NE(std::string::npos,
              log.find("Process found: { [     300], [ dbtool ], dbtool, Sleeping, /opt/dbtool --password=*** "
                       "-Dapp.secret=*** }"));
    EXPECT_NE(std::string::npos, log.find("Sending ProcessMetrics: { Timestamp: 4242"));
    // None of the secret values appears anywhere in the log, and process 301, which no pattern
    // matched, is not logged at all.
    EXPECT_EQ(std::string::npos, log.find("s3cret"));
    EXPECT_EQ(std::string::npos, log.find("hunter2"));
    EXPECT_EQ(std::string::npos, log.find("t0ken"));
    EXPECT_EQ(std::string::npos, log.find("Process found: { [     301]"));
}

// A scan that holds the lock until the test lets it go.
class BlockingScan : public ProcessMetrics {
public:
    explicit BlockingScan(const util::MetricsContext* context) : ProcessMetrics(context, true) {}
    // Parks the scan inside collect. entered tells the test that the scan is running; release lets
    // it return. The promises can be fulfilled only once, so this class serves a single scan.
    bool collect(String& /*error*/) override {
        entered.set_value();
        release.get_future().wait();
        return true;
    }
    std::promise<void> entered;
    std::promise<void> release;
};

TEST_F(ProcessScanTest, SetPatternGivesUpBehindARunningScan) {
    BlockingScan blocking(&fixture_.context);
    ASSERT_TRUE(blocking.setPattern("first"));
    std::thread scanner([&] {
        ProcessMetrics::Sample sample;
        blocking.getMetrics(sample);
    });
    // Waiting for entered ensures the scan is inside collect before setPattern is tried.
    blocking.entered.get_future().wait();
    // setPattern fails while the scan holds the lock, logs why, and keeps the old pattern.
    EXPECT_FALSE(blocking.setPattern("second"));
    blocking.release.set_value();
    scanner.join();
    EXPECT_TRUE(fixture_.log().has(
        "ProcessMetrics: Unable to acquire mutex - applying new pattern is ignored! (Collecting process metrics took "
        "too long or  is blocked?)"));
    EXPECT_EQ((std::vector<std::string>{"first"}), members(blocking.getPatterns()));
    // Once the scan has returned and the thread has joined, the same call succeeds.
    EXPECT_TRUE(blocking.setPattern("second"));
}

TEST(ProcessScanLiveTest, ASpawnedChildIsFoundThenGoneAfterItIsKilled) {
    bxtest::MetricsFixture fixture;
    // An empty root points the system paths at the real system, so this test reads the live /proc.
    fixture.context.systemPaths.setRoot("");
    std::unique_ptr<ProcessMetrics> metrics(ProcessMetrics::create(&fixture.context));
    // The marker carries this process's pid, so concurrent runs cannot match each other's child.
    const std::string marker = "bxprobe-" + std::to_string(getpid()) + "-live";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The marker is passed as $0 of the shell script, so it shows in the child's command line
        // while the loop keeps the child alive.
        execl("/bin/sh", "sh", "-c", "while :; do sleep 1; done", marker.c_str(), static_cast<char*>(nullptr));
        // Exits without running the forked test process's exit handlers if exec fails.
        _exit(127);
    }
    ASSERT_TRUE(metrics->setPattern(marker.c_str()));
    ProcessMetrics::Sample sample;
    // exec may not have happened yet; the child's command line shows the marker once it has.
    bool found = false;
    // Up to 200 tries 10 ms apart, about two seconds, for exec to replace the forked copy's
    // command line with the marker.
    for (int attempt = 0; attempt < 200 && !found; ++attempt) {
        metrics->getMetrics(sample);
        found = sample.info.processes.get(child) != nullptr;
        if (!found) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Kill and reap before the assertion, so a failed assertion does not leave the child running.
    // Reaping removes the zombie, so the next scan cannot see it.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(found);
    metrics->getMetrics(sample);
    EXPECT_EQ(nullptr, sample.info.processes.get(child));
    EXPECT_FALSE(sample.info.hasError);
}

}  // namespace
