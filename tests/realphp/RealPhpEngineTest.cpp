// Every release build of the PHP agent in a real PHP 5 command-line engine of its own kind, run
// as a user runs it (`-n`, the agent's ini settings on the command line, the command line
// enabled for the agent) with the master agent stand-in listening in this process: the module
// loads without a word from the engine, `-m` lists it, the information page shows its section,
// scripts see its ini entries, functions and class, and the stand-in receives its registration.
// A build of another API level or thread safety is refused by the engine with the engine's own
// message. Where the engine has pcntl, a forked child re-initialises the sub-agent when it ends.
//
// The engines are found through BX_PHP5_DIR (php53-nts ... php56-zts), by default the folder
// beside the checkout that the build names (BX_DEFAULT_PHP5_DIR). Without them every case is
// skipped, saying where it looked; never passed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "masteragent/ConfigTree.h"
#include "masteragent/PhpRecordDecoder.h"
#include "support/AgentInstallation.h"
#include "support/TempDir.h"

namespace {

using bxtest::AgentInstallation;
using bxtest::Registration;

struct Variant {
    int minor;
    bool threadSafe;

    std::string name() const { return "5" + std::to_string(minor) + (threadSafe ? "_ts" : ""); }
    std::string engineName() const { return "php5" + std::to_string(minor) + (threadSafe ? "-zts" : "-nts"); }
    std::string library() const { return std::string(BX_RELEASE_AGENT_DIR) + "/libbxphpagent" + name() + ".so"; }
    int32_t technologyCode() const { return minor + 6; }
    int32_t apiNumber() const {
        static const int32_t NUMBERS[] = {20090626, 20100525, 20121212, 20131226};
        return NUMBERS[minor - 3];
    }
    std::string buildId() const { return "API" + std::to_string(apiNumber()) + (threadSafe ? ",TS" : ",NTS"); }
};

void PrintTo(const Variant& variant, std::ostream* out) {
    *out << "PHP 5." << variant.minor << (variant.threadSafe ? " thread-safe" : "");
}

const Variant VARIANTS[] = {{3, false}, {3, true}, {4, false}, {4, true}, {5, false}, {5, true}, {6, false}, {6, true}};

std::string engineDirectory() {
    const char* configured = std::getenv("BX_PHP5_DIR");
    return configured != nullptr && *configured != '\0' ? configured : BX_DEFAULT_PHP5_DIR;
}

// What a run of a program left behind.
struct ProgramRun {
    pid_t pid = 0;
    int status = -1;
    bool timedOut = false;
    std::string out;
    std::string err;

    bool exitedWith(int code) const { return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == code; }
    std::string describe() const {
        std::string how = timedOut ? "timed out" : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                                        : "exit " + std::to_string(WEXITSTATUS(status));
        return how + "\n--- stdout\n" + out + "--- stderr\n" + err;
    }
};

// Runs the program in the folder and collects its output until every writer of its pipes is
// gone (a child it forked included); a run that outlives the limit is killed.
ProgramRun runProgram(const std::vector<std::string>& arguments, const std::string& folder,
                      const std::vector<std::string>& environment = {}, int limitSeconds = 60) {
    ProgramRun run;
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        return run;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    run.pid = fork();
    if (run.pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        for (const std::string& setting : environment) {
            putenv(const_cast<char*>(setting.c_str()));
        }
        if (chdir(folder.c_str()) == 0) {
            execv(argv[0], argv.data());
        }
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && run.pid > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            kill(run.pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (const pollfd& entry : fds) {
        if (entry.fd >= 0) {
            close(entry.fd);
        }
    }
    if (run.pid > 0) {
        waitpid(run.pid, &run.status, 0);
    }
    return run;
}

// Only "key: value" lines of the registration are compared, so one message names them all.
std::string propertiesText(const Registration& r) {
    std::string text;
    for (const auto& entry : r.properties) {
        text += entry.first + ": " + entry.second + "\n";
    }
    return text;
}

std::string readFolder(const std::string& folder) {
    std::string text;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        text += bxtest::TempDir::read(entry.path().string());
    }
    return text;
}

class RealPhpEngineTest : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        engine_ = engineDirectory() + "/" + GetParam().engineName();
        if (access(engine_.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "no real PHP 5 engine at " << engine_
                         << " (BX_PHP5_DIR names a folder with php53-nts ... php56-zts)";
        }
        ASSERT_EQ(0, access(GetParam().library().c_str(), R_OK)) << GetParam().library();
    }

    // The engine of this case with the build in the installation and the agent's settings.
    ProgramRun php(const std::string& library, const std::vector<std::string>& arguments,
            const std::vector<std::string>& settings = {}) {
        std::vector<std::string> command = {engine_, "-n", "-d", "date.timezone=UTC", "-d", "extension=" + library,
                                            "-d", "bxphpagent.useAgentForCmdLine=1"};
        for (const std::string& setting : settings) {
            command.push_back("-d");
            command.push_back(setting);
        }
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runProgram(command, installation_.root());
    }

    ProgramRun php(const std::vector<std::string>& arguments, const std::vector<std::string>& settings = {}) {
        return php(installation_.install(GetParam().library()), arguments, settings);
    }

    // A clean run: it ended by itself with status 0; neither the engine nor the agent
    // complained (a debug engine's leak report included); the reports that came were well-formed.
    void expectClean(const ProgramRun& run) {
        EXPECT_TRUE(run.exitedWith(0)) << run.describe();
        static const std::regex ENGINE_MESSAGE(
            "(^|\n)(PHP )?(Warning|Fatal error|Catchable fatal error|Notice|Deprecated|Strict Standards|Parse error): ");
        const std::string all = run.out + run.err;
        EXPECT_FALSE(std::regex_search(all, ENGINE_MESSAGE)) << run.describe();
        for (const char* complaint : {"Unable to", "memory leaks detected", "Caught exception"}) {
            EXPECT_EQ(std::string::npos, all.find(complaint)) << complaint << "\n" << run.describe();
        }
        const std::string log = readFolder(installation_.logDirectory());
        for (const char* complaint : {"Caught exception", "severe"}) {
            EXPECT_EQ(std::string::npos, log.find(complaint)) << complaint << "\n" << log;
        }
        EXPECT_EQ(0u, installation_.malformedReports());
    }

    // The one registration of the run's process: this build's technology, the segment it
    // reads, its own process id, the agent's version.
    void expectRegisteredOnce(const ProgramRun& run) {
        installation_.take();
        // The registration comes first; the rest is the trace of the run's request (report 4).
        ASSERT_FALSE(installation_.reports().empty()) << readFolder(installation_.logDirectory());
        EXPECT_EQ(7, installation_.reports()[0]);
        for (size_t i = 1; i < installation_.reports().size(); ++i) {
            EXPECT_EQ(4, installation_.reports()[i]) << i;
        }
        ASSERT_EQ(1u, installation_.registrations().size()) << readFolder(installation_.logDirectory());
        const Registration& r = installation_.registrations()[0];
        EXPECT_EQ(GetParam().technologyCode(), static_cast<int32_t>(r.slaveAgentId >> 32));
        EXPECT_EQ(installation_.segmentPath(), r.name);
        EXPECT_EQ(std::to_string(run.pid), r.property("subagent.pid")) << propertiesText(r);
        EXPECT_EQ("7.2.0.1697", r.property("agent.version")) << propertiesText(r);
        EXPECT_EQ("0", r.property("subagent.status")) << propertiesText(r);
    }

    std::string engine_;
    AgentInstallation installation_;
};

TEST_P(RealPhpEngineTest, TheModuleListLoadsAndRegisters) {
    const ProgramRun run = php({"-m"});
    expectClean(run);
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\\[PHP Modules\\]\n(.*\n)*bxphpagent\n"))) << run.out;
    expectRegisteredOnce(run);
}

TEST_P(RealPhpEngineTest, TheInformationPageShowsTheAgentsSection) {
    const ProgramRun run = php({"-i"});
    expectClean(run);
    const std::string section = "\nbxphpagent\n\nAgent support => enabled\nVersion => 7\\.2\\.0\\.1697\nLog file => " +
                                installation_.logDirectory() + "/bx_bxphpagent5" + std::to_string(GetParam().minor) +
                                "_php1_" + std::to_string(run.pid) + "[.0-9]*log\n";
    EXPECT_TRUE(std::regex_search(run.out, std::regex(section))) << run.out;
    expectRegisteredOnce(run);
}

// A script sees the seven ini entries (defaults and values from the command line), calls the
// two functions and makes and drops the class's object; its user functions, methods, an
// include, an eval and a caught exception pass the agent's engine hooks on the way.
TEST_P(RealPhpEngineTest, ScriptsSeeTheIniEntriesFunctionsAndClass) {
    bxtest::TempDir scripts;
    const std::string included = scripts.write("included.php", "<?php\nfunction inc($x) { return $x . '!'; }\n");
    const std::string script =
        "foreach (array('startMasterAgent', 'autosensor.rate', 'useAgentForCmdLine', 'TAUUID', 'enableUserFunctions',"
        " 'apacheVersion', 'opcacheIndex') as $n) { echo $n, '=', var_export(ini_get('bxphpagent.' . $n), true), \"\\n\"; }\n"
        "echo 'loaded=', var_export(extension_loaded('bxphpagent'), true), ' version=', phpversion('bxphpagent'), \"\\n\";\n"
        "bxphpagent_entered('hello');\n"
        "bxphpagent_left();\n"
        "$o = new bxExtClass();\n"
        "unset($o);\n"
        "class Shop { function total($a, $b) { return twice($a) + $b; } }\n"
        "function twice($x) { return 2 * $x; }\n"
        "$s = new Shop();\n"
        "include '" + included + "';\n"
        "try { throw new Exception('thrown'); } catch (Exception $e) { echo 'caught ', $e->getMessage(), \"\\n\"; }\n"
        "echo eval('return inc($s->total(20, 2));'), \"\\n\";\n";
    const ProgramRun run = php({"-r", script}, {"bxphpagent.TAUUID=ta-42", "bxphpagent.apacheVersion=2.4.7"});
    expectClean(run);
    const std::string expected[] = {"startMasterAgent=''\n",
                                    "autosensor.rate=''\n",
                                    "useAgentForCmdLine='1'\n",
                                    "TAUUID='ta-42'\n",
                                    "enableUserFunctions='1'\n",
                                    "apacheVersion='2.4.7'\n",
                                    "opcacheIndex='3'\n",
                                    "loaded=true version=0.1\n",
                                    "passed string: hello\n",
                                    "bxphpagent_left\n",
                                    "caught thrown\n",
                                    "42!\n"};
    for (const std::string& line : expected) {
        EXPECT_NE(std::string::npos, run.out.find(line)) << line << run.describe();
    }
    EXPECT_TRUE(std::regex_search(run.out, std::regex("bxphpagent_entered usage:[0-9]+/[0-9]+\n"))) << run.out;
    EXPECT_EQ("\tbxExtClass::__construct\n\tbxExtClass::__destruct\n", run.err);
    expectRegisteredOnce(run);
}

// The engine refuses a build of another API level and one of the other thread safety with its
// own message, goes on without it and registers nothing.
TEST_P(RealPhpEngineTest, TheEngineRefusesBuildsOfAnotherKind) {
    const Variant mine = GetParam();
    const Variant otherApi{mine.minor == 6 ? 5 : mine.minor + 1, mine.threadSafe};
    const Variant otherSafety{mine.minor, !mine.threadSafe};
    struct Case {
        Variant build;
        std::string message;
    };
    const Case cases[] = {
        {otherApi, "Module compiled with module API=" + std::to_string(otherApi.apiNumber()) +
                       "\nPHP    compiled with module API=" + std::to_string(mine.apiNumber()) +
                       "\nThese options need to match\n"},
        {otherSafety, "Module compiled with build ID=" + otherSafety.buildId() +
                          "\nPHP    compiled with build ID=" + mine.buildId() + "\nThese options need to match\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build.name());
        const ProgramRun run = php(installation_.install(c.build.library()),
                            {"-r", "echo extension_loaded('bxphpagent') ? 'loaded' : 'refused', \"\\n\";"});
        EXPECT_TRUE(run.exitedWith(0)) << run.describe();
        EXPECT_EQ("refused\n", run.out);
        EXPECT_NE(std::string::npos, run.err.find("PHP Startup: bxphpagent: Unable to initialize module\n" + c.message))
            << run.err;
    }
    installation_.take();
    EXPECT_TRUE(installation_.reports().empty());
}

// The script forks; the child ends at once. The sub-agent of the child re-initialises when
// the child's engine shuts down: without thread safety that starts the keepalive with a
// registration of the child's own; with it the keepalive restarts with its first round
// seconds away, so the child (gone by then) sends nothing.
TEST_P(RealPhpEngineTest, AForkedChildEndsCleanlyAndRegistersOnceWithoutThreadSafety) {
    const std::string script =
        "if (!function_exists('pcntl_fork')) { echo \"no pcntl\\n\"; exit(0); }\n"
        "$pid = pcntl_fork();\n"
        "if ($pid == 0) { echo 'child ', getmypid(), \"\\n\"; exit(0); }\n"
        "pcntl_waitpid($pid, $status);\n"
        "echo 'parent ', getmypid(), ' child status ', $status, \"\\n\";\n";
    const ProgramRun run = php({"-r", script});
    if (run.out == "no pcntl\n") {
        GTEST_SKIP() << engine_ << " has no pcntl";
    }
    expectClean(run);
    std::smatch child;
    ASSERT_TRUE(std::regex_search(run.out, child, std::regex("child ([0-9]+)\n"))) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("parent " + std::to_string(run.pid) + " child status 0\n")) << run.out;
    const pid_t childPid = static_cast<pid_t>(std::stol(child[1].str()));
    installation_.take();
    EXPECT_EQ(1u, installation_.registrationsOf(run.pid));
    EXPECT_EQ(GetParam().threadSafe ? 0u : 1u, installation_.registrationsOf(childPid));
    EXPECT_EQ(installation_.registrations().size(),
              static_cast<size_t>(std::count(installation_.reports().begin(), installation_.reports().end(), 7)));
}

// ---- one scripted request in the real engine and in the engine stand-in ----

// The same request as a PHP script of the real engine and as a scenario of the stand-in: nested
// functions and a method, an eval, an include, a caught exception, a warning and an exit inside
// a function. The stand-in keeps its functions in functions.php and its classes in classes.php,
// so the script's are there too (prepended), and the eval sits on the same line of index.php.
const char* const FUNCTIONS_PHP =
    "<?php\n"
    "function render($n) { helper(); return $n * 2; }\n"
    "function helper() { }\n"
    "require 'classes.php';\n"
    "function risky() { throw new Exception('card declined'); }\n"
    "function outer() { quit(); }\n"
    "function quit() { exit; }\n"
    "function never() { }\n";
const char* const INDEX_PHP =
    "<?php\n"
    "render(3);\n"
    "$c = new Cart(); $c->add('book');\n"
    "eval('return 1;');\n"
    "include 'footer.php';\n"
    "try { risky(); } catch (Exception $e) { }\n"
    "trigger_error('low disk', E_USER_WARNING);\n"
    "outer();\n"
    "never();\n";
const char* const SCENARIO =
    "file /index.php\n"
    "  call render 3\n"
    "  call Cart::add \"book\"\n"
    "  eval code\n"
    "  include /footer.php\n"
    "  try risky\n"
    "  call trigger_error \"low disk\" 512\n"
    "  call outer\n"
    "  call never\n"
    "function render\n"
    "  call helper\n"
    "function helper\n"
    "function Cart::add\n"
    "function risky\n"
    "  call bx_throw \"card declined\"\n"
    "function outer\n"
    "  call quit\n"
    "function quit\n"
    "  exit\n"
    "function never\n"
    "eval code\n"
    "file /footer.php\n"
    "request GET /index.php\n"
    "run\n";

masteragent::ConfigTree scriptedConfiguration() {
    auto rule = [](const std::string& name, std::vector<int32_t> positions = {}) {
        masteragent::PhpRule r;
        r.fileMatcher = 4;
        r.name = name;
        r.matcher = 1;
        r.argumentPositions = std::move(positions);
        return r;
    };
    masteragent::ConfigTree tree;
    tree.serverId = 5;
    tree.clockMode = 1;
    tree.php.monitoringEnabled = true;
    tree.php.exceptionSensorEnabled = true;
    tree.php.captureCompileTime = false;
    tree.php.errorTypeMask = 2 | 512;
    tree.php.userFunctions = {rule("render", {1}), rule("helper"), rule("eval"), rule("risky"), rule("outer"),
                              rule("quit")};
    masteragent::PhpRule add = rule("add", {0});
    add.className = "Cart";
    tree.php.userMethods = {add};
    return tree;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A record as both engines must agree on it: its kind, method, class, file (by name), line,
// captured values, text and error type. Ids, ticks, frames and the request's attachments are
// left out (a command-line request has no URI), and so are the lines of functions (the stand-in
// lays each function out from line 1 of its file).
std::string comparable(const masteragent::PhpRecord& r, const std::string& scripts) {
    std::string text = masteragent::PhpRecordDecoder::name(r.code);
    if (r.code == 4) {
        text += " #" + std::to_string(r.methodId);
    }
    if (!r.methodName.null) {
        text += " method=" + r.methodName.bytes;
    }
    if (!r.className.null) {
        text += " class=" + r.className.bytes;
    }
    if (!r.file.null) {
        text += " file=" + baseName(r.file.bytes);
    }
    for (const masteragent::WireValue& v : r.values) {
        text += " value=" + std::to_string(v.type) + ":" +
                (v.type == 17 ? v.text.bytes : v.type == 1 ? std::to_string(v.boolValue) : std::to_string(v.longValue));
    }
    if (!r.text.null) {
        std::string message = r.text.bytes;
        for (size_t at = message.find(scripts); !scripts.empty() && at != std::string::npos; at = message.find(scripts)) {
            message.erase(at, scripts.size());
        }
        text += " text=" + std::regex_replace(message, std::regex(" on line [0-9]+"), "");
    }
    if (r.errorType != 0) {
        text += " errorType=" + std::to_string(r.errorType);
    }
    // The stand-in lays every function out from line 1 of its file; a real file cannot.
    const std::string file = baseName(r.file.bytes);
    if (file != "functions.php" && file != "classes.php") {
        text += " line=" + std::to_string(r.line);
    }
    return text;
}

std::vector<std::string> comparableTrace(const AgentInstallation& installation, const std::string& scripts) {
    std::vector<std::string> out;
    for (const masteragent::DecodedReport& report : installation.traces()) {
        std::vector<masteragent::PhpRecord> records;
        std::string error;
        EXPECT_TRUE(masteragent::PhpRecordDecoder::decode(report, records, error)) << error;
        for (const masteragent::PhpRecord& r : records) {
            out.push_back(comparable(r, scripts));
        }
    }
    return out;
}

std::string lines(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        out += "  " + t + "\n";
    }
    return out;
}

TEST_P(RealPhpEngineTest, TheScriptedRequestGivesTheRecordsOfTheEngineStandIn) {
    const Variant v = GetParam();
    // The real engine, with the release build.
    installation_.publish(scriptedConfiguration());
    bxtest::TempDir scripts;
    scripts.write("functions.php", FUNCTIONS_PHP);
    scripts.write("classes.php", "<?php\nclass Cart { function add($item) { } }\n");
    scripts.write("footer.php", "<?php\n");
    const std::string index = scripts.write("index.php", INDEX_PHP);
    const ProgramRun run = php(std::vector<std::string>{index}, {"auto_prepend_file=" + scripts.file("functions.php"),
                                         "include_path=" + scripts.path()});
    EXPECT_TRUE(run.exitedWith(0)) << run.describe();
    installation_.take();
    const std::vector<std::string> real = comparableTrace(installation_, scripts.path());

    // The stand-in engine, with the test build of the same variant, over an installation of its own.
    AgentInstallation standIn;
    standIn.publish(scriptedConfiguration());
    const std::string library = standIn.install(std::string(BX_TEST_AGENT_DIR) + "/libbxphpagent" + v.name() + ".so");
    const std::string scenario = scripts.write(
        "request.scenario", "sapi cli\nini bxphpagent.useAgentForCmdLine 1\nload " + library + "\nstart\n" + SCENARIO);
    // As the stand-in's own smoke runs: what the module keeps for the process stays reachable
    // when the engine keeps it mapped; 5.3 always unloads it.
    const ProgramRun host = runProgram({std::string(BX_STANDIN_HOST_DIR) + "/bx_php5host" + v.name(), scenario},
                                       standIn.root(),
                                       {"ZEND_DONT_UNLOAD_MODULES=1",
                                        v.minor == 3 ? "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0"
                                                     : "BX_UNUSED=1"});
    EXPECT_TRUE(host.exitedWith(0)) << host.describe();
    standIn.take();
    const std::vector<std::string> expected = comparableTrace(standIn, "");

    ASSERT_FALSE(real.empty()) << run.describe();
    EXPECT_EQ(expected, real) << "stand-in:\n" << lines(expected) << "real engine:\n" << lines(real);
}

INSTANTIATE_TEST_SUITE_P(Builds, RealPhpEngineTest, ::testing::ValuesIn(VARIANTS),
                         [](const ::testing::TestParamInfo<Variant>& info) { return "php" + info.param.name(); });

}  // namespace
