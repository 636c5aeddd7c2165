/*
 * Runs SubAgentCoreImpl against a real master agent program, copied from BX_TEST_MASTERAGENT into
 * a temporary installation tree. It checks what the core writes to its log and what the program
 * records as JSON lines, such as ready, signal, report and exit. Layout builds the tree and ini
 * file and reads the record. Service starts the program detached with the argument "service". The
 * fixture points the bootstrap path at the layout, resets debug flags around each test and scopes
 * the BX_MASTERAGENT_* variables that steer the program. Tests cover launch and handshake, SIGTERM
 * and SIGKILL shutdown, refusal of replaceable executables, fork handling, status reports, crash
 * handler setup and SubAgentStartupSettings rules.
 */
#include <gtest/gtest.h>

#include <apr_version.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/crashhandler/CrashLogLine.h"
#include "agent/crashhandler/CustomCrashHandler.h"
#include "agent/crashhandler/UnixCrashHandler.h"
#include "masteragent/ConfigTree.h"
#include "masteragent/Json.h"
#include "masteragent/SegmentWriter.h"
#include "masteragent/TreeWriter.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "technology/ws/KeepaliveThread.h"
#include "technology/ws/SubAgentCoreImpl.h"
#include "technology/ws/SubAgentStartupSettings.h"
#include "technology/ws/WebserverAgentPathsImpl.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/WebserverDirectives.h"
#include "technology/ws/config/SnapshotRef.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/ForkableLog.h"

// The process environment, passed to posix_spawn so that a service inherits the BX_MASTERAGENT_*
// values a test has set.
extern char** environ;

namespace {

namespace ws = technology::ws;
using masteragent::JsonValue;
using Clock = std::chrono::steady_clock;

// The variable names handed to the fixture's ScopedEnvironment, which tests then set to choose how
// the program behaves.
const char* const ENVIRONMENT[] = {"BX_MASTERAGENT_MODE", "BX_MASTERAGENT_RECORD", "BX_MASTERAGENT_ANSWER_DELAY_MS",
                                   "BX_MASTERAGENT_FAULT"};

// A free UDP port on the loopback address: bound once by the kernel's choice, then released
// for the master agent to bind.
uint16_t freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // Port 0 in the address lets the kernel pick a free port, and getsockname reads back which one
    // it chose.
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    // Closing the socket releases the port before its number is returned.
    close(fd);
    return ntohs(address.sin_port);
}

// Counts this process's threads as the entries under /proc/self/task. The result is 0 when the
// directory cannot be opened.
int threadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            // Skips the "." and ".." entries.
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

std::string readFile(const std::string& path) { return bxtest::TempDir::read(path); }

// An installation: <root>/<agent>/lib64 with the master agent program as bxwsagent,
// <root>/<agent>/conf with bxwsagent.ini and the segment, <root>/log for the sub-agent log.
class Layout {
public:
    // Builds lib64 and conf under <root>/<agentName>. The port is picked once here and is the one
    // every later ini file written by this layout names.
    explicit Layout(const std::string& agentName = "agent")
        : agentDir_(dir_.path() + "/" + agentName + "/lib64"),
          confDir_(dir_.path() + "/" + agentName + "/conf"),
          logDir_(dir_.path() + "/log"),
          port_(freeUdpPort()) {
        for (const std::string& path : {dir_.path() + "/" + agentName, agentDir_, confDir_}) {
            mkdir(path.c_str(), 0755);
            // chmod after mkdir because the umask can narrow the mode mkdir applies. The launch
            // checks compare against group- and other-writable bits.
            chmod(path.c_str(), 0755);
        }
        // The temporary root gets 0755 as well.
        chmod(dir_.path().c_str(), 0755);
    }

    void writeIni(const std::string& extra = std::string()) const {
        std::ofstream out(iniPath());
        // The name php1 is the part of the log file name after the module, logfilepath places that
        // log, and port is the UDP port the core reports. Any extra lines follow these defaults.
        out << "name php1\n"
            << "port " << port_ << "\n"
            << "sharedmemoryheapsize 1048576\n"
            << "logfilepath " << logDir_ << "\n"
            << "loglevel finest\n"
            << extra;
    }

    // Copies the program byte for byte and gives it the requested mode. Tests pass wider modes to
    // check that the launch is refused.
    void installMasterAgent(mode_t mode = 0755) const {
        std::ifstream in(BX_TEST_MASTERAGENT, std::ios::binary);
        std::ofstream out(executable(), std::ios::binary);
        out << in.rdbuf();
        // Closing first flushes the copy before its mode is set.
        out.close();
        chmod(executable().c_str(), mode);
    }

    std::string executable() const { return agentDir_ + "/bxwsagent"; }
    std::string iniPath() const { return confDir_ + "/bxwsagent.ini"; }
    std::string segmentPath() const { return confDir_ + "/BrennoxilWebServerSharedMemory"; }
    std::string recordPath() const { return confDir_ + "/bxwsagent-record.jsonl"; }
    const std::string& agentDir() const { return agentDir_; }
    const std::string& confDir() const { return confDir_; }
    const std::string& logDir() const { return logDir_; }
    uint16_t port() const { return port_; }

    // Rereads the whole file on each call, so lines the program appended since the last call are
    // seen.
    std::vector<JsonValue> record() const { return masteragent::readJsonLines(recordPath()); }

    // The record's lines of one event (and, for reports, one id).
    std::vector<JsonValue> events(const std::string& event, int reportId = -1) const {
        std::vector<JsonValue> out;
        for (const JsonValue& line : record()) {
            // A negative reportId matches any id, so only the event name is compared.
            if (line["event"].text == event && (reportId < 0 || line["id"].number == reportId)) {
                out.push_back(line);
            }
        }
        return out;
    }

    // The signal numbers the program recorded receiving, in the order it recorded them.
    std::vector<int64_t> signals() const {
        std::vector<int64_t> out;
        for (const JsonValue& line : events("signal")) {
            out.push_back(line["signal"].number);
        }
        return out;
    }

    // Waits until the record holds n lines of the event, or a generous deadline.
    bool waitFor(const std::string& event, size_t n = 1, int reportId = -1) const {
        // Polls every 5 ms for up to 20 s and returns false on timeout, so callers can ASSERT on
        // the result.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            if (events(event, reportId).size() >= n) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    bxtest::TempDir dir_;
    std::string agentDir_;
    std::string confDir_;
    std::string logDir_;
    uint16_t port_;
};

// The master agent started as the system's service, by the test: no pipe, no parent.
class Service {
public:
    // Spawns the program with the argument "service" and the current environment. pid_ stays 0
    // when the spawn fails, and ready() then reports false without waiting.
    explicit Service(const Layout& layout) : layout_(layout), pid_(0) {
        std::string path = layout.executable();
        // argv[0] is the program path. posix_spawn takes non-const char*, hence the local copy and
        // the cast on the literal.
        char* arguments[] = {&path[0], const_cast<char*>("service"), nullptr};
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, arguments, environ) != 0) {
            pid_ = 0;
        }
    }
    // A service still running at scope end is killed and reaped, so a failed assertion leaves no
    // process behind.
    ~Service() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Waits for the program's ready line in the record.
    bool ready() const { return pid_ > 0 && layout_.waitFor("ready"); }
    // Sends the signal and waits for the line the stand-in writes when it has acted on it.
    bool signal(int number, const std::string& acted) {
        // Counts earlier lines of the event first, so a line from a previous signal does not end
        // the wait.
        const size_t before = layout_.events(acted).size();
        kill(pid_, number);
        return layout_.waitFor(acted, before + 1);
    }
    // Sends SIGTERM, waits for the exit and returns the wait status, which is 0 for a normal exit
    // with code 0.
    int stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        // Clearing pid_ keeps the destructor from signalling a process that is already reaped.
        pid_ = 0;
        return status;
    }

private:
    // Held by reference, so the Layout must outlive the Service.
    const Layout& layout_;
    pid_t pid_;
};

class SubAgentCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Debug flags are process-wide, so they are reset before and after each test to stop one
        // test's flags from reaching the next.
        ws::detail::resetDebugFlags(ws::DEFAULT_DEBUG_FLAGS, ws::DEFAULT_DEBUG_FLAGS);
    }
    void TearDown() override {
        // The bootstrap path is process-wide too, and it points into a layout that is removed at
        // the end of the test.
        ws::WebserverAgentPathsImpl::setBootstrapAgentPath(nullptr);
        ws::detail::resetDebugFlags(ws::DEFAULT_DEBUG_FLAGS, ws::DEFAULT_DEBUG_FLAGS);
    }

    // A PHP 5.6 sub-agent in the layout, with the waits short.
    static void configure(ws::SubAgentStartupSettings& settings, const Layout& layout, bool startMaster) {
        // From this lib64 path, the core finds the conf directory beside it, with the ini file,
        // the segment and the program.
        ws::WebserverAgentPathsImpl::setBootstrapAgentPath(layout.agentDir().c_str());
        settings.moduleName = "bxphpagent56";
        // The code also lands in bits 32 to 39 of the slave agent id the core generates.
        settings.technologyCode = ws::SubAgentStartupSettings::TECHNOLOGY_PHP56;
        settings.startMasterAgent = startMaster;
        // Ten-second handshake and termination waits. Tests that probe the waits override them
        // after configure.
        settings.timings.handshakeTimeoutMicros = 10000000;
        settings.timings.firstTerminationWaitMillis = 10000;
        settings.timings.secondTerminationWaitMillis = 10000;
    }

    // configure, then create: a core with nothing else set.
    static std::unique_ptr<ws::SubAgentCoreImpl> start(ws::SubAgentStartupSettings& settings, const Layout& layout,
                                                       bool startMaster) {
        configure(settings, layout, startMaster);
        return create(settings);
    }

    // The master agent installed in the layout as the system's service, and that service
    // started by the test.
    static std::unique_ptr<Service> runAsService(const Layout& layout) {
        // This ini line tells the core that a service runs the master agent, so a core with
        // startMasterAgent set still launches nothing (getMasterPid stays 0).
        layout.writeIni("ismasteragentserviceinstalled true\n");
        layout.installMasterAgent();
        return std::unique_ptr<Service>(new Service(layout));
    }

    static std::unique_ptr<ws::SubAgentCoreImpl> create(ws::SubAgentStartupSettings& settings) {
        // createSubAgentCore returns a base pointer, which is cast to the implementation to reach
        // its test accessors.
        return std::unique_ptr<ws::SubAgentCoreImpl>(
            static_cast<ws::SubAgentCoreImpl*>(settings.createSubAgentCore()));
    }

    // Set up before each test body runs, so values set through environment_ reach the programs the
    // test starts.
    bxtest::ScopedEnvironment environment_{std::vector<const char*>(std::begin(ENVIRONMENT), std::end(ENVIRONMENT))};
};

TEST_F(SubAgentCoreTest, StartsInTheLayoutReadsTheMastersConfigurationAndRegistersEveryProperty) {
    Layout layout;
    std::unique_ptr<Service> service = runAsService(layout);
    ASSERT_TRUE(service->ready());

    ws::SubAgentStartupSettings settings;
    configure(settings, layout, true);
    // The interval appears later as the subagent.metrics.interval property, "60".
    settings.setMetricsInterval(60);
    std::unique_ptr<ws::SubAgentCoreImpl> core = create(settings);

    bxtest::LogReader log(core->getLog());
    const std::string logFile = core->getLog()->getFileName().c_str();
    // A position of 0 means the log file name starts with the log directory and the
    // bx_<module>_<ini name>_ prefix.
    EXPECT_EQ(0u, logFile.find(layout.logDir() + "/bx_bxphpagent56_php1_")) << logFile;
    EXPECT_TRUE(log.has("Reading configuration file: " + layout.iniPath()));
    EXPECT_TRUE(log.has("Successfully attached to shared memory file " + layout.segmentPath()));
    EXPECT_NE(std::string::npos, log.line("Agent for").find("Brennoxil Agent for PHP Web Server "));
    EXPECT_NE(std::string::npos, log.line("APR version ").find(std::string(" ") + apr_version_string()));
    EXPECT_NE(std::string::npos, log.line("Version ").find("7.2.0.1697, build date Oct  4 2018 15:09:55, svn rev. 810176"));
    EXPECT_NE(std::string::npos, log.line("SHM layout").find("7.0.0.368"));
    EXPECT_NE(std::string::npos, log.line("Bootstrap version").find("warning"));
    char slaveAgentId[32];
    // The id is logged as 0x-prefixed hex, and snprintf builds the same text to look it up.
    snprintf(slaveAgentId, sizeof(slaveAgentId), "0x%lx", static_cast<unsigned long>(core->getSlaveAgentId()));
    EXPECT_TRUE(log.has(std::string("using slave agent ID: ") + slaveAgentId));
    EXPECT_TRUE(log.has("using threads for communication to master"));
    EXPECT_EQ(layout.logDir(), core->getLogDirectory().c_str());
    EXPECT_EQ(layout.port(), core->getHostSettings().port);
    // The stand-in's configuration was read at construction.
    ws::config::SnapshotRef snapshot = core->getConfiguration();
    ASSERT_TRUE(snapshot);
    // The server id published by the program, read while the core was being built.
    EXPECT_EQ(4711, snapshot->serverId.value);
    // The service runs the master agent: nothing launched.
    EXPECT_EQ(0, core->getMasterPid());
    // Bits 32 to 39 of the slave agent id hold the technology code, 12 for the PHP 5.6 code that
    // configure sets.
    EXPECT_EQ(12u, (core->getSlaveAgentId() >> 32) & 0xff);

    // Registration at start (mode 1): every property, in the map's order, as report 7.
    ASSERT_TRUE(layout.waitFor("report", 1, 7));
    const JsonValue registration = layout.events("report", 7).front();
    // The registration carries the id as the decimal text of its signed 64-bit value.
    EXPECT_EQ(std::to_string(static_cast<int64_t>(core->getSlaveAgentId())), registration["slaveAgentId"].text);
    EXPECT_EQ(layout.segmentPath(), registration["name"].text);
    std::vector<std::pair<std::string, std::string>> expected;
    // Builds the expected list in the map's iteration order, so comparing it with the received
    // list checks order as well as content.
    for (const auto& entry : core->getRegistrationProperties().properties) {
        expected.emplace_back(entry.first.c_str(), entry.second.c_str());
    }
    std::vector<std::pair<std::string, std::string>> received;
    for (const JsonValue& pair : registration["properties"].items) {
        received.emplace_back(pair.items[0].text, pair.items[1].text);
    }
    EXPECT_EQ(expected, received);
    std::map<std::string, std::string> byKey(received.begin(), received.end());
    EXPECT_EQ("not bootstrapped", byKey["agent.bootstrap"]);
    EXPECT_EQ("7.2.0.1697", byKey["agent.version"]);
    EXPECT_EQ("Linux x86 64-bit", byKey["agent.build.platform"]);
    EXPECT_EQ("Oct  4 2018", byKey["agent.build.date"]);
    EXPECT_EQ(logFile, byKey["agent.logFileLocation"]);
    // The pid is this test process, since the core runs in it.
    EXPECT_EQ(std::to_string(getpid()), byKey["subagent.pid"]);
    EXPECT_EQ("0", byKey["subagent.status"]);
    EXPECT_EQ("60", byKey["subagent.metrics.interval"]);
    EXPECT_EQ("1", byKey["subagent.metrics.sendatonce"]);
    EXPECT_FALSE(byKey["agent.startuptime"].empty());
    // Ten properties and four values in this setup, so adding or removing a property changes these
    // counts.
    EXPECT_EQ(10u, received.size());
    EXPECT_EQ(4u, registration["values"].items.size());

    // Ends the core before looking for signals. This core launched no program, so it sends none.
    core.reset();
    // Only the process that launched a master agent stops it.
    EXPECT_TRUE(layout.signals().empty());
    // The service exits with status 0 on SIGTERM.
    EXPECT_EQ(0, service->stop());
}

TEST_F(SubAgentCoreTest, WithoutAnIniFileTheDefaultsApplyAndNoLogFileIsOpened) {
    Layout layout;
    ws::SubAgentStartupSettings settings;
    std::unique_ptr<ws::SubAgentCoreImpl> core = start(settings, layout, true);

    // Without an ini there is no log file path, so the log has no file and logFileLocation reads
    // "disabled".
    EXPECT_TRUE(core->getLog()->getFileName().isEmpty());
    const ws::SubAgentProperties& properties = core->getRegistrationProperties();
    EXPECT_STREQ("disabled", properties.properties.get(util::String("agent.logFileLocation"))->c_str());
    // No metrics interval was set, so its property is absent and is not written as -1.
    EXPECT_FALSE(properties.properties.containsKey(util::String("subagent.metrics.interval")));
    EXPECT_EQ(layout.segmentPath(), properties.name.c_str());
    EXPECT_EQ(static_cast<int64_t>(core->getSlaveAgentId()), properties.slaveAgentId);
    const ws::WebserverDirectives directives = core->getHostSettings();
    // Without an ini the port is 0 and the shared memory heap size is 1024.
    EXPECT_EQ(0, directives.port);
    EXPECT_EQ(1024, directives.sharedMemoryHeapSize);
    EXPECT_EQ(ws::DEFAULT_DEBUG_FLAGS, ws::getDebugFlags());
    EXPECT_TRUE(core->getLogDirectory().isEmpty());
    // No executable was installed: the launch fails, is logged, and the core lives on.
    EXPECT_EQ(0, core->getMasterPid());
}

TEST_F(SubAgentCoreTest, EachStatusChangeOfTheSegmentGoesOutOnceAsReport8) {
    Layout layout;
    std::unique_ptr<Service> service = runAsService(layout);
    ASSERT_TRUE(service->ready());
    ws::SubAgentStartupSettings settings;
    std::unique_ptr<ws::SubAgentCoreImpl> core = start(settings, layout, false);

    // SIGUSR1 makes the program mark the segment corrupted. The wait ends when it records having
    // done so.
    ASSERT_TRUE(service->signal(SIGUSR1, "corrupted"));
    // The first check after the change sends report 8. The second finds nothing new and sends
    // nothing, as the final count of two shows.
    EXPECT_FALSE(core->checkForUpdate(false));
    EXPECT_FALSE(core->checkForUpdate(false));
    ASSERT_TRUE(layout.waitFor("report", 1, 8));

    ASSERT_TRUE(service->signal(SIGUSR2, "repaired"));
    // After SIGUSR2 repairs the segment, the first check reads a configuration again and returns
    // true.
    EXPECT_TRUE(core->checkForUpdate(false));
    EXPECT_FALSE(core->checkForUpdate(false));
    ASSERT_TRUE(layout.waitFor("report", 2, 8));

    core.reset();
    const std::vector<JsonValue> states = layout.events("report", 8);
    ASSERT_EQ(2u, states.size());
    // 7 for the corrupted segment, then 0 after the repair.
    EXPECT_EQ(7, states[0]["state"].number);
    EXPECT_EQ(0, states[1]["state"].number);
    // The status reports use the same slave agent id as the registration.
    EXPECT_EQ(states[0]["slaveAgentId"].text, layout.events("report", 7).front()["slaveAgentId"].text);
}

TEST_F(SubAgentCoreTest, AStatusFoundWhileTheCoreIsBuiltGoesOutWithTheFirstLaterCheck) {
    Layout layout;
    // Set before the spawn, so the service inherits it through environ.
    environment_.set("BX_MASTERAGENT_FAULT", "GarbageTree");
    std::unique_ptr<Service> service = runAsService(layout);
    ASSERT_TRUE(service->ready());
    // The tree is undecodable before the sub-agent starts; later checks have nothing new to
    // read, so only the status of the first read can tell the master agent.
    ASSERT_TRUE(service->signal(SIGUSR1, "corrupted"));
    ws::SubAgentStartupSettings settings;
    configure(settings, layout, false);
    settings.communicationMode = ws::SubAgentStartupSettings::COMMUNICATION_MONITOR_HOOK;
    std::unique_ptr<ws::SubAgentCoreImpl> core = create(settings);
    // The status found while the core was being built is held back, and nothing is reported before
    // the first check.
    EXPECT_TRUE(layout.events("report", 8).empty());

    EXPECT_FALSE(core->checkForUpdate(false));
    // The first check sends that held-back status as report 8.
    ASSERT_TRUE(layout.waitFor("report", 1, 8));
    // A second check reports nothing more, leaving one report in the record.
    EXPECT_FALSE(core->checkForUpdate(false));
    core.reset();
    const std::vector<JsonValue> states = layout.events("report", 8);
    ASSERT_EQ(1u, states.size());
    // Undecodable (7) or failing otherwise (8): an error either way.
    EXPECT_TRUE(states[0]["state"].number == 7 || states[0]["state"].number == 8) << states[0]["state"].number;
    // Mode 0 never registers.
    EXPECT_TRUE(layout.events("report", 7).empty());
}

struct HandshakeCase {
    // The BX_MASTERAGENT_MODE value that chooses how the program answers on the pipe.
    const char* mode;
    // The delay in milliseconds before the program answers.
    const char* answerDelayMs;
    // The handshake timeout given to the core for this case.
    int64_t handshakeMicros;
    // The log line the core writes for this answer.
    const char* line;
    // That line's level as LogReader::levelOf names it.
    const char* level;
};

class SubAgentCoreLaunchTest : public SubAgentCoreTest, public ::testing::WithParamInterface<HandshakeCase> {};

// Each answer on the pipe gives its own line; in every case the module start goes on, and the
// master agent it launched receives exactly one SIGTERM when the core ends.
TEST_P(SubAgentCoreLaunchTest, TheMasterAgentIsLaunchedThroughThePipeAndStoppedWithOneSigterm) {
    const HandshakeCase& c = GetParam();
    // A directory name that makes the program's path longer than 159 characters.
    Layout layout("agent-" + std::string(150, 'a'));
    ASSERT_GT(layout.executable().size(), 159u);
    layout.writeIni();
    layout.installMasterAgent();
    environment_.set("BX_MASTERAGENT_MODE", c.mode);
    environment_.set("BX_MASTERAGENT_ANSWER_DELAY_MS", c.answerDelayMs);
    ws::SubAgentStartupSettings settings;
    configure(settings, layout, true);
    settings.timings.handshakeTimeoutMicros = c.handshakeMicros;
    std::unique_ptr<ws::SubAgentCoreImpl> core = create(settings);

    // The core launched the program itself, so it holds a pid.
    const pid_t master = core->getMasterPid();
    ASSERT_GT(master, 0);
    const std::string logFile = core->getLog()->getFileName().c_str();
    {
        bxtest::LogReader log(core->getLog());
        EXPECT_TRUE(log.has("Starting web server master agent: " + layout.executable()));
        EXPECT_TRUE(log.has("Web server master agent started, pid: " + std::to_string(master) +
                            ". Waiting for initialization."));
        // On failure, the whole log text is printed to show which line was written.
        EXPECT_EQ(c.level, log.levelOf(c.line)) << log.text();
    }
    ASSERT_TRUE(layout.waitFor("ready"));
    const JsonValue ready = layout.events("ready").front();
    EXPECT_EQ(layout.executable(), ready["argv0"].text);
    // The program's parent is this process, because the core spawns it as its own child, unlike
    // Service.
    EXPECT_EQ(getpid(), ready["parentpid"].number);
    EXPECT_EQ(master, ready["pid"].number);

    core.reset();
    // One SIGTERM and one exit line: the program ended within the first wait, so nothing was
    // resent.
    EXPECT_EQ(std::vector<int64_t>{SIGTERM}, layout.signals());
    EXPECT_EQ(1u, layout.events("exit").size());
    const std::string text = readFile(logFile);
    EXPECT_NE(std::string::npos, text.find("Waiting for master agent to terminate..."));
    EXPECT_EQ(std::string::npos, text.find("resending SIGTERM"));
    EXPECT_NE(std::string::npos, text.find("Shutdown complete."));
}

// The last argument names each instance after its mode, so the modes must stay distinct and usable
// in test names.
INSTANTIATE_TEST_SUITE_P(
    Answers, SubAgentCoreLaunchTest,
    ::testing::Values(
        HandshakeCase{"normal", "0", 20000000, "Web server agent fully initialized.", "info"},
        HandshakeCase{"late", "300", 20000000, "Web server agent fully initialized.", "info"},
        // The answer in two writes is put together.
        HandshakeCase{"split", "200", 20000000, "Web server agent fully initialized.", "info"},
        HandshakeCase{"okonly", "0", 20000000,
                      "Web server master agent didn't report back (2 bytes received). Continuing execution. Msg: OKIN.",
                      "warning"},
        HandshakeCase{"close", "0", 20000000,
                      "Web server master agent didn't report back (0 bytes received). Continuing execution. Msg: NOIN.",
                      "warning"},
        HandshakeCase{"garbage", "0", 20000000,
                      "Web server master agent didn't report back (4 bytes received). Continuing execution. Msg: BAD!.",
                      "warning"},
        HandshakeCase{"never", "0", 300000,
                      "Web server master agent did not start up after 1 seconds. Continuing execution.", "warning"}),
    [](const ::testing::TestParamInfo<HandshakeCase>& info) { return std::string(info.param.mode); });

TEST_F(SubAgentCoreTest, AMasterAgentThatIgnoresSigtermGetsItAgainAndThenSigkill) {
    struct Case {
        const char* mode;
        int64_t secondWaitMillis;
        std::vector<int64_t> signals;
        bool exited;
        bool killed;
    };
    // The second wait ends early when the master agent goes; one that stays gets it in full.
    for (const Case& c : {Case{"ignorefirstterm", 5000, {SIGTERM, SIGTERM}, true, false},
                          Case{"ignoreterm", 1000, {SIGTERM, SIGTERM}, false, true}}) {
        SCOPED_TRACE(c.mode);
        Layout layout;
        layout.writeIni();
        layout.installMasterAgent();
        environment_.set("BX_MASTERAGENT_MODE", c.mode);
        ws::SubAgentStartupSettings settings;
        configure(settings, layout, true);
        // The 300 ms first wait runs out while the program is still up, so the core sends SIGTERM
        // a second time.
        settings.timings.firstTerminationWaitMillis = 300;
        settings.timings.secondTerminationWaitMillis = c.secondWaitMillis;
        std::unique_ptr<ws::SubAgentCoreImpl> core = create(settings);
        ASSERT_GT(core->getMasterPid(), 0);
        // Waits for the program's answered line, so the core is only ended once the handshake is
        // done.
        ASSERT_TRUE(layout.waitFor("answered"));
        const std::string logFile = core->getLog()->getFileName().c_str();
        core.reset();

        // Two SIGTERMs in both modes. SIGKILL cannot be caught, so it never appears among the
        // recorded signals.
        EXPECT_EQ(c.signals, layout.signals());
        // ignorefirstterm exits after the second SIGTERM and records its exit. ignoreterm is
        // killed and records none.
        EXPECT_EQ(c.exited, layout.events("exit").size() == 1);
        const std::string text = readFile(logFile);
        EXPECT_NE(std::string::npos, text.find("Still waiting after 10s, resending SIGTERM..."));
        // Only the program that stays past the second wait gets SIGKILL.
        EXPECT_EQ(c.killed, text.find("Master did not terminate gracefully, sending SIGKILL") != std::string::npos);
    }
}

TEST_F(SubAgentCoreTest, AnExecutableOthersCouldReplaceIsNotLaunched) {
    struct Case {
        const char* name;
        mode_t fileMode;
        mode_t directoryMode;
        const char* reason;
    };
    for (const Case& c : {Case{"file writable by others", 0757, 0755, "it is writable by group or others"},
                          Case{"file writable by group", 0775, 0755, "it is writable by group or others"},
                          Case{"directory writable by others", 0755, 0777,
                               "its directory is writable by group or others"}}) {
        SCOPED_TRACE(c.name);
        Layout layout;
        layout.writeIni();
        // Either the file mode or the lib64 directory mode is widened, and each refuses the
        // launch.
        layout.installMasterAgent(c.fileMode);
        chmod(layout.agentDir().c_str(), c.directoryMode);
        ws::SubAgentStartupSettings settings;
        std::unique_ptr<ws::SubAgentCoreImpl> core = start(settings, layout, true);
        // Refused launches leave the core without a master pid, and the core still runs.
        EXPECT_EQ(0, core->getMasterPid());
        bxtest::LogReader log(core->getLog());
        const std::string line = log.line("Refusing to launch web server master agent binary");
        // The refusal line names the reason given in the case.
        EXPECT_NE(std::string::npos, line.find(c.reason)) << line;
        EXPECT_FALSE(log.contains("Web server master agent started"));
        // Puts lib64 back to 0755 before the layout is removed.
        chmod(layout.agentDir().c_str(), 0755);
    }
}

TEST_F(SubAgentCoreTest, AForkedChildReinitialisesRegistersWithOneKeepaliveAndNeverSignalsTheMaster) {
    Layout layout;
    layout.writeIni();
    layout.installMasterAgent();
    ws::SubAgentStartupSettings settings;
    configure(settings, layout, true);
    // Delayed threads: the parent registers never, the first forked child at once.
    settings.communicationMode = ws::SubAgentStartupSettings::COMMUNICATION_DELAYED_THREADS;
    std::unique_ptr<ws::SubAgentCoreImpl> core = create(settings);
    ASSERT_GT(core->getMasterPid(), 0);
    // No keepalive thread in the parent in this mode.
    ASSERT_EQ(nullptr, core->getKeepalive());
    ASSERT_TRUE(layout.waitFor("answered"));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // alarm kills a hung child after 30 s, so waitpid in the parent cannot block forever.
        alarm(30);
        // Exit codes tell the parent which expectation failed.
        const int before = threadCount();
        // afterFork(true) in the child starts the keepalive thread, drops the master pid and
        // registers the child.
        core->afterFork(true);
        if (core->getKeepalive() == nullptr || !core->getKeepalive()->isRunning()) _exit(10);
        // Exactly one new thread, the keepalive.
        if (threadCount() != before + 1) _exit(11);
        if (core->getMasterPid() != 0) _exit(12);
        // The child's registration reaches the program as report 7.
        if (!layout.waitFor("report", 1, 7)) _exit(13);
        // A second call in the same process changes nothing.
        core->afterFork(true);
        if (threadCount() != before + 1) _exit(14);
        // With its master pid at 0, the child's core sends no SIGTERM when it ends, which the
        // parent checks below.
        core.reset();
        // _exit skips the atexit handlers and static destructors copied from the parent.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    const std::vector<JsonValue> registrations = layout.events("report", 7);
    // One registration in all: the parent, in delayed-thread mode, did not register.
    ASSERT_EQ(1u, registrations.size());
    // The worker registers as itself, not as the process it was forked from.
    std::string registeredPid;
    for (const JsonValue& pair : registrations[0]["properties"].items) {
        if (pair.items.size() == 2 && pair.items[0].text == "subagent.pid") {
            registeredPid = pair.items[1].text;
        }
    }
    EXPECT_EQ(std::to_string(child), registeredPid);
    EXPECT_TRUE(layout.signals().empty());

    core.reset();
    // The parent still owns the launch and sends the single SIGTERM when its core ends.
    EXPECT_EQ(std::vector<int64_t>{SIGTERM}, layout.signals());
}

TEST_F(SubAgentCoreTest, AForkedChildOfAThreadedCoreRestartsItsKeepalive) {
    Layout layout;
    std::unique_ptr<Service> service = runAsService(layout);
    ASSERT_TRUE(service->ready());
    ws::SubAgentStartupSettings settings;
    // Master start is requested, but the ini says a service runs it, so nothing is launched and no
    // signals follow.
    std::unique_ptr<ws::SubAgentCoreImpl> core = start(settings, layout, true);
    // In threads mode the parent already runs a keepalive.
    ASSERT_NE(nullptr, core->getKeepalive());
    ASSERT_TRUE(layout.waitFor("report", 1, 7));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        const int before = threadCount();
        // afterFork(false) starts no thread in the child.
        core->afterFork(false);
        if (threadCount() != before) _exit(10);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const pid_t restarting = fork();
    ASSERT_GE(restarting, 0);
    if (restarting == 0) {
        alarm(30);
        const int before = threadCount();
        // fork copies only the calling thread, so afterFork(true) starts the keepalive again in
        // the child.
        core->afterFork(true);
        if (threadCount() != before + 1) _exit(10);
        if (!core->getKeepalive()->isRunning()) _exit(11);
        core.reset();
        _exit(0);
    }
    ASSERT_EQ(restarting, waitpid(restarting, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    core.reset();
    // Neither the children nor the parent signalled the service's program.
    EXPECT_TRUE(layout.signals().empty());
}

TEST(SubAgentStartupSettingsTest, TechnologyNamesAndTheStartMasterRule) {
    struct Case {
        int32_t code;
        const char* name;
        bool requested;
        bool started;
    };
    // In this table the PHP codes 9 to 12 keep the requested value. The Apache codes 6 and 7 turn
    // it on whatever was asked, and the other codes turn it off.
    for (const Case& c : {Case{1, "IIS", true, false}, Case{3, "IIS", true, false}, Case{5, "IIS", false, false},
                          Case{6, "Apache", false, true}, Case{7, "Apache", false, true},
                          Case{9, "PHP", true, true}, Case{10, "PHP", false, false}, Case{11, "PHP", true, true},
                          Case{12, "PHP", true, true}, Case{12, "PHP", false, false},
                          Case{13, "nginx", true, false}, Case{14, "iPlanet", true, false},
                          Case{15, "Node.js", true, false}, Case{0, "<unknown technology>", true, false},
                          Case{16, "<unknown technology>", true, false}}) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(c.name, ws::SubAgentStartupSettings::technologyName(c.code));
        bxtest::TempDir dir;
        // prepare derives the shared memory default from this path: its parent directory, then
        // conf, then the segment file.
        ws::WebserverAgentPathsImpl::setBootstrapAgentPath((dir.path() + "/lib64").c_str());
        ws::SubAgentStartupSettings settings;
        settings.technologyCode = c.code;
        settings.startMasterAgent = c.requested;
        settings.prepare();
        EXPECT_EQ(c.started, settings.startMasterAgent);
        EXPECT_EQ(dir.path() + "/conf/BrennoxilWebServerSharedMemory", settings.defaultSharedMemoryPath.c_str());
        // A generated id carries the code in bits 32 to 39 (and above).
        EXPECT_EQ(static_cast<uint64_t>(c.code), static_cast<uint64_t>(settings.slaveAgentId) >> 32);
        EXPECT_EQ(c.code, ws::SubAgentStartupSettings::technologyOf(static_cast<uint64_t>(settings.slaveAgentId)));
    }
    // Clears the process-wide bootstrap path, since this test has no fixture to do it.
    ws::WebserverAgentPathsImpl::setBootstrapAgentPath(nullptr);
}

TEST(SubAgentStartupSettingsTest, APresetSlaveAgentIdStaysAndGeneratedOnesDiffer) {
    bxtest::TempDir dir;
    ws::WebserverAgentPathsImpl::setBootstrapAgentPath((dir.path() + "/lib64").c_str());
    ws::SubAgentStartupSettings preset;
    preset.technologyCode = 9;
    preset.slaveAgentId = 0x123456789LL;
    preset.prepare();
    // A preset id is kept by prepare, even though its upper bits do not hold code 9.
    EXPECT_EQ(0x123456789LL, preset.slaveAgentId);
    ws::WebserverAgentPathsImpl::setBootstrapAgentPath(nullptr);

    const uint64_t first = ws::SubAgentStartupSettings::generateSlaveAgentId(11);
    const uint64_t second = ws::SubAgentStartupSettings::generateSlaveAgentId(11);
    EXPECT_EQ(11u, first >> 32);
    // Two ids generated for the same code differ.
    EXPECT_NE(first, second);
}

TEST(SubAgentStartupSettingsTest, TheSettersPutTheirProperties) {
    ws::SubAgentStartupSettings settings;
    EXPECT_STREQ("unnamed_module", settings.moduleName.c_str());
    // -1 is the id prepare replaces with a generated one.
    EXPECT_EQ(-1, settings.slaveAgentId);
    EXPECT_EQ(ws::SubAgentStartupSettings::COMMUNICATION_THREADS, settings.communicationMode);
    EXPECT_EQ(-1, settings.metricsInterval);
    EXPECT_EQ(10000000, settings.timings.handshakeTimeoutMicros);
    EXPECT_EQ(10000, settings.timings.firstTerminationWaitMillis);
    EXPECT_EQ(5000, settings.timings.secondTerminationWaitMillis);
    EXPECT_EQ(11, settings.timings.keepalivePeriodSeconds);
    // Each setter stores its value as a registration property, and the instrumentation state is
    // stored as decimal text.
    settings.setDetectedNodeName(util::String("node-a"));
    settings.setInstrumentationState(3);
    settings.setExtendedAgentState(util::String("extended"));
    const auto& properties = settings.registrationProperties.properties;
    EXPECT_STREQ("node-a", settings.nodeName.c_str());
    EXPECT_STREQ("node-a", properties.get(util::String("agent.environment.detectedNodeName"))->c_str());
    EXPECT_STREQ("3", properties.get(util::String("agent.instrumentationState"))->c_str());
    EXPECT_STREQ("extended", properties.get(util::String("extended.agent.state"))->c_str());
}

// The PHP 5.3 and 5.4 builds take no JavaScript agents: a configuration reaches their readers
// without them; the later builds keep them.
TEST_F(SubAgentCoreTest, JsAgentFeaturesAreRemovedForTheOlderPhpBuildsBeforeAnyReaderSeesThem) {
    Layout layout;
    const std::string segment = layout.confDir() + "/segment";
    layout.writeIni("sharedmemoryfilename " + segment + "\n");
    // The test writes a segment of its own at the path the ini names, so no master agent program
    // is needed.
    masteragent::SegmentWriter writer(segment, 1048576, 0600);
    writer.initialize(masteragent::SegmentWriter::makeStamp());
    const masteragent::ConfigTree tree = masteragent::TreeWriter::nonDefaultTree();
    // The published tree must carry features, or the removal could not be seen.
    ASSERT_FALSE(tree.userExperience.features.empty());
    writer.publish(tree);
    for (int32_t code : {9, 10, 11, 12}) {
        SCOPED_TRACE(code);
        ws::SubAgentStartupSettings settings;
        configure(settings, layout, false);
        settings.technologyCode = code;
        settings.communicationMode = ws::SubAgentStartupSettings::COMMUNICATION_MONITOR_HOOK;
        std::unique_ptr<ws::SubAgentCoreImpl> core = create(settings);
        // Codes 11 and 12 keep the JS agent features, while 9 and 10 lose them.
        const bool kept = code >= 11;
        ws::config::SnapshotRef first = core->getConfiguration();
        ASSERT_TRUE(first);
        EXPECT_EQ(kept, !first->uemSensorConfig.jsAgentFeatures.value.isEmpty());
        // The pre-compressed delivery stays as published for every build.
        EXPECT_TRUE(first->uemSensorConfig.sendAgentCompressed.value);
        bxtest::LogReader log(core->getLog());
        EXPECT_EQ(!kept, log.has("removing JS agent from configuration because the Sub Agent does not want them"));

        // Publishing again gives checkForUpdate a new configuration to read.
        writer.publish(tree);
        EXPECT_TRUE(core->checkForUpdate(false));
        EXPECT_EQ(kept, !core->getConfiguration()->uemSensorConfig.jsAgentFeatures.value.isEmpty());
        // The snapshot held across the new read is the one it was.
        EXPECT_EQ(kept, !first->uemSensorConfig.jsAgentFeatures.value.isEmpty());
    }
}

// The technology's part of a crash report, written the crash-safe way.
class MarkerReport : public agent::crashhandler::CustomCrashHandler {
public:
    // The crash handler calls this with the crash log. CrashLogLine writes one SEVERE line, which
    // the crash test looks for in the log directory.
    void handleCrash(util::Log* log) override {
        agent::crashhandler::CrashLogLine line(log, util::Log::SEVERE);
        line.append("technology report of the crash");
        line.write();
    }
};

// Joins the contents of each non-hidden file in the directory, so the crash output is found
// whatever the file is named.
std::string logDirectoryText(const std::string& directory) {
    std::string all;
    if (DIR* entries = opendir(directory.c_str())) {
        while (dirent* entry = readdir(entries)) {
            if (entry->d_name[0] != '.') {
                all += readFile(directory + "/" + entry->d_name);
            }
        }
        closedir(entries);
    }
    return all;
}

// The core installs the crash handler with itself as the configuration: only when the ini file
// lets crash dumps through, and then for the fatal signals, with the core limit raised and the
// log directory as the place of the dump. Ending the core puts the dispositions back.
TEST_F(SubAgentCoreTest, TheCrashHandlerFollowsTheIniFilesDumpSwitch) {
    struct Case {
        const char* ini;
        bool installed;
    };
    // Without the switch in the ini, crash dumps stay suppressed and no handler is installed.
    for (const Case& c : {Case{"", false}, Case{"debugsuppresscrashdump false\n", true}}) {
        SCOPED_TRACE(c.ini);
        Layout layout;
        layout.writeIni(c.ini);
        MarkerReport report;
        // Runs in a child, because installing handlers, changing limits and crashing affect the
        // whole process.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(30);
            // No core file of a sanitized process, whatever the handler does to the limit.
            struct rlimit none;
            getrlimit(RLIMIT_CORE, &none);
            // The handler can raise the soft limit to infinity only if the hard limit is already
            // infinite. Otherwise the check expects the limit unchanged.
            const bool raisable = none.rlim_max == RLIM_INFINITY;
            none.rlim_cur = 0;
            setrlimit(RLIMIT_CORE, &none);
            struct sigaction before;
            // The disposition before any core exists, to compare with the one left after the core
            // ends.
            sigaction(SIGSEGV, nullptr, &before);
            ws::SubAgentStartupSettings settings;
            configure(settings, layout, false);
            settings.communicationMode = ws::SubAgentStartupSettings::COMMUNICATION_MONITOR_HOOK;
            settings.customCrashHandler = &report;
            std::unique_ptr<ws::SubAgentCoreImpl> core = create(settings);
            struct sigaction installed;
            sigaction(SIGSEGV, nullptr, &installed);
            // SA_SIGINFO together with UnixCrashHandler::onSignal identifies the installed
            // handler.
            const bool ours = (installed.sa_flags & SA_SIGINFO) != 0 &&
                              installed.sa_sigaction == &agent::crashhandler::UnixCrashHandler::onSignal;
            if (ours != c.installed) _exit(10);
            struct rlimit limit;
            getrlimit(RLIMIT_CORE, &limit);
            // The soft limit is infinite exactly when the handler was installed and the hard limit
            // allowed raising it.
            if ((limit.rlim_cur == RLIM_INFINITY) != (c.installed && raisable)) _exit(11);
            struct sigaction term;
            sigaction(SIGTERM, nullptr, &term);
            // SIGTERM is left without the SA_SIGINFO handler.
            if ((term.sa_flags & SA_SIGINFO) != 0) _exit(12);
            core.reset();
            struct sigaction after;
            sigaction(SIGSEGV, nullptr, &after);
            // Ending the core restores SIGSEGV's handler and flags.
            if (after.sa_handler != before.sa_handler || after.sa_flags != before.sa_flags) _exit(13);
            if (!c.installed) _exit(0);
            // A second core installs the handler again, and the soft limit is then set back to 0
            // so that no core file is written.
            core = create(settings);
            getrlimit(RLIMIT_CORE, &none);
            none.rlim_cur = 0;
            setrlimit(RLIMIT_CORE, &none);
            // The handler logs and then lets the child die by SIGSEGV. Reaching _exit(14) means
            // the handler returned instead.
            raise(SIGSEGV);
            _exit(14);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        if (!c.installed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            continue;
        }
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(SIGSEGV, WTERMSIG(status));
        const std::string text = logDirectoryText(layout.logDir());
        // The dump location named in the log is the log directory.
        EXPECT_NE(std::string::npos, text.find("Caught signal: 11, a core dump should emerge at " + layout.logDir()));
        EXPECT_NE(std::string::npos, text.find("=> stack trace for the crashing process"));
        EXPECT_NE(std::string::npos, text.find("=> memory map for the crashing process:"));
        EXPECT_NE(std::string::npos, text.find("technology report of the crash"));
    }
}

TEST_F(SubAgentCoreTest, CrashModesAndJsAgentSupportFollowTheTechnologyAndTheDebugFlag) {
    Layout layout;
    struct Case {
        int32_t code;
        bool jsAgents;
    };
    for (const Case& c : {Case{9, false}, Case{10, false}, Case{11, true}, Case{12, true}}) {
        SCOPED_TRACE(c.code);
        ws::SubAgentStartupSettings settings;
        configure(settings, layout, false);
        settings.technologyCode = c.code;
        std::unique_ptr<ws::SubAgentCoreImpl> core = create(settings);
        // Passing true reports JS agent support whatever the code.
        EXPECT_EQ(c.jsAgents, core->supportsJsAgent(false));
        EXPECT_TRUE(core->supportsJsAgent(true));

        // Crash dumps are suppressed by default.
        for (int signal : {4, 6, 7, 8, 11, 13, 15, 31}) {
            EXPECT_EQ(0, core->getCrashHandlerMode(signal)) << signal;
        }
        // Flags of 0 lift the suppression: signals 4, 6, 7, 8, 11 and 31 get mode 4.
        ws::detail::resetDebugFlags(0, 0);
        for (int signal : {4, 6, 7, 8, 11, 31}) {
            EXPECT_EQ(4, core->getCrashHandlerMode(signal)) << signal;
        }
        // Hangup, interrupt, pipe, termination and values outside the signal range stay at 0.
        for (int signal : {1, 2, 13, 15, 32, 64, -1}) {
            EXPECT_EQ(0, core->getCrashHandlerMode(signal)) << signal;
        }
        // Restores the default flags before the next code is tried.
        ws::detail::resetDebugFlags(ws::DEFAULT_DEBUG_FLAGS, ws::DEFAULT_DEBUG_FLAGS);
    }
}

}  // namespace
