// The bootstrap library as a JVM meets it: a fake caller (a child process per case) loads
// libbxagent and calls its agent entry points; the library loads the fake agent core from the
// storage (or the collector stand-in's newer agent) and forwards. In this process: the
// application-server detection, the log-path rule and the agent-name clean-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "collector/CollectorServer.h"
#include "support/LoaderEntryFixture.h"
#include "technology/java/JavaAgentBootstrap.h"
#include "technology/java/JavaConfiguration.h"
#include "technology/java/JavaEnvironment.h"
#include "util/Properties.h"

namespace {

using bxtest::HostRun;
using technology::java::JavaEnvironment;

// Each run starts the caller host as a child process. Its arguments are "java", the JVM's own
// arguments, a "--" separator, the path of the library under test, and then the operations in
// order, each an entry name followed by its option text. The variables map is handed over as the
// child's environment.
class JavaEntryTest : public bxtest::LoaderEntryFixture {
protected:
    HostRun runJvm(const std::vector<std::string>& operations, std::map<std::string, std::string> variables,
                   const std::vector<std::string>& jvmArguments = {}) {
        std::vector<std::string> arguments = {"java"};
        arguments.insert(arguments.end(), jvmArguments.begin(), jvmArguments.end());
        arguments.push_back("--");
        arguments.push_back(loaderLibrary());
        arguments.insert(arguments.end(), operations.begin(), operations.end());
        return bxtest::runHostProcess(BX_FAKE_CALLER_HOST, arguments, variables);
    }
};

// The third load is forwarded because the unload came before it. The second load and the attach
// return 0 at the host without a forwarded call, as the "Agent_OnAttach: 0" output line and the
// missing Agent_OnAttach record show.
TEST_F(JavaEntryTest, TheAgentIsLoadedOncePerProcessAndEachEntryForwarded) {
    place("classic", "bxagentcore");
    const HostRun run =
        runJvm({"load", "exclude=y,agentname=jvm", "load", "a=b", "attach", "c=d", "unload", "load", "e=f"}, offline());
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ(2, run.count("Agent_OnLoad vm=set")) << run.output;
    // indexOf finds the first Agent_OnLoad record, so this checks that the first load's options
    // reach the agent unchanged.
    EXPECT_EQ("Agent_OnLoad vm=set options=exclude=y,agentname=jvm", run.calls[run.indexOf("Agent_OnLoad")]);
    EXPECT_FALSE(run.called("Agent_OnAttach"));
    EXPECT_TRUE(run.called("Agent_OnUnload vm=set"));
    // After the unload a load bootstraps again, into the agent that stayed loaded (its record
    // of calls runs on).
    EXPECT_EQ(2, run.count("setBootstrapped ")) << run.output;
    EXPECT_EQ("Agent_OnLoad vm=set options=e=f", run.calls.back());
    EXPECT_EQ("42", run.value("Agent_OnLoad"));
    EXPECT_NE(std::string::npos, run.output.find("Agent_OnLoad: 0")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("Agent_OnAttach: 0")) << run.output;
}

// Each case calls the profiling entry twice in one process. With no options ("-") or with
// enablejvmpi=false, the entry answers 0 and loads nothing. Only enablejvmpi=true loads and
// forwards, once, answering 43. The notice is logged at severe when nothing loads and at warning
// otherwise, with "severe " padded to the seven characters of "warning".
TEST_F(JavaEntryTest, TheProfilingEntryLoadsOnlyWhenAskedTo) {
    place("classic", "bxagentcore");
    struct Case {
        const char* options;
        const char* result;
        const char* level;
    };
    const Case cases[] = {
        {"-", "0", "severe "},
        {"enablejvmpi=false", "0", "severe "},
        {"enablejvmpi=true,agentname=jvm1", "43", "warning"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        clearLogs();
        const HostRun run = runJvm({"jvmpi", c.options, "jvmpi", c.options}, offline());
        ASSERT_EQ(0, run.exitCode) << run.output;
        // The second call of a process returns at once.
        EXPECT_NE(std::string::npos, run.output.find(std::string("JVM_OnLoad: ") + c.result + "\nJVM_OnLoad: 0\n"))
            << run.output;
        // Expects exactly one forwarded JVM_OnLoad and one bootstrap when the first call answered
        // non-zero, and none when it answered 0.
        EXPECT_EQ(std::strcmp(c.result, "0") != 0 ? 1 : 0, run.count("JVM_OnLoad vm=set")) << run.output;
        EXPECT_EQ(std::strcmp(c.result, "0") != 0 ? 1 : 0, run.count("setBootstrapped ")) << run.output;
        // Without a load the bootstrap log is never opened: the line goes to the console.
        EXPECT_NE(std::string::npos,
                  run.output.find(std::string(c.level) + " [native] The Java Profiling Interface is not supported anymore."))
            << run.output;
    }
}

// The main class among the JVM arguments identifies the application server. Its name, with spaces
// turned into underscores, becomes part of the bootstrap log file's name. The "-" operation passes
// null options, which are logged and then reach the agent as empty text.
TEST_F(JavaEntryTest, TheDetectedServerNamesTheAgentAndItsLog) {
    place("classic", "bxagentcore");
    const HostRun run = runJvm({"load", "-"}, offline(),
                               {"-Xmx1g", "-cp", "a.jar:b.jar", "org.apache.catalina.startup.Bootstrap", "start"});
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("Agent_OnLoad vm=set options=", run.calls.back());
    EXPECT_TRUE(std::filesystem::exists(storage() + "/log/bx_Apache_Tomcat_bootstrap.0.log")) << bootstrapLogs();
    EXPECT_NE(std::string::npos, bootstrapLogs().find("Agent_OnLoad: got NULL agent options"));
}

TEST_F(JavaEntryTest, TheRewrittenOptionTextReachesTheNewerAgent) {
    // The collector offers a newer agent, here the same recording build, together with two
    // endpoint URLs. Only the storage and BX_WAIT=5 are passed as variables, in place of the
    // offline set, so the library can reach the collector.
    collector::CollectorServer collector;
    collector::LoaderScript script;
    script.wantNewer = true;
    script.finalNewer = true;
    script.endpointUrls = {"http://127.0.0.1:1/communication", "https://127.0.0.1:2/communication"};
    script.fileName = "libbxagentcore.so";
    script.binary = readAll(fakeEntry("classic"));
    collector.setLoaderScript(script);
    const std::string server = "127.0.0.1:" + std::to_string(collector.port());
    // The server item has spaces around its comma. The forwarded text drops that item and usehttp,
    // keeps name, exclude and collector in order, and then appends one server item that begins
    // with the received URLs, each followed by a semicolon.
    const HostRun run = runJvm({"load", "server=" + server + " , name=x,usehttp=false,exclude=y,collector"},
                               {{"BX_STORAGE", storage()}, {"BX_WAIT", "5"}});
    ASSERT_EQ(0, run.exitCode) << run.output;
    // The collector items are gone; the candidates (the received URLs first) are the one server.
    EXPECT_EQ(0u, run.calls.back().rfind("Agent_OnLoad vm=set options=name=x,exclude=y,collector,server="
                                         "http://127.0.0.1:1/communication;https://127.0.0.1:2/communication;",
                                         0))
        << run.output;
    EXPECT_EQ(std::string::npos, run.calls.back().find("usehttp"));
    EXPECT_EQ(std::string::npos, run.calls.back().find(server));
}

// The agent's entry throws. The library catches the exception, logs where it was caught and its
// message, and answers 0, and the process still exits with 0.
TEST_F(JavaEntryTest, AThrowingAgentNeverReachesTheJvm) {
    place("throwing", "bxagentcore");
    const HostRun run = runJvm({"load", "a=b"}, offline());
    ASSERT_EQ(0, run.exitCode) << run.output;
    EXPECT_EQ("0", run.value("Agent_OnLoad"));
    EXPECT_TRUE(run.called("Agent_OnLoad throws"));
    EXPECT_NE(std::string::npos, bootstrapLogs().find("Caught exception at src/technology/java/jvmti/JvmtiAgentBootstrap:"))
        << bootstrapLogs();
    EXPECT_NE(std::string::npos, bootstrapLogs().find("fake agent failure in Agent_OnLoad"));
}

// ---- in this process ----

struct Detection {
    // One expected detection. A null field means the getter must return null, and kind and major
    // are compared with getDetectedAppServer and getAppServerMajorVersion.
    const char* commandLine;
    int kind;
    int major;
    const char* startClass;
    const char* startJar;
    const char* classPath;
    // The text after the start class or start jar. In one case node and cell come from the last
    // two words of that text, and in another the node comes from a -D property with its quotes
    // kept.
    const char* application;
    const char* node;
    const char* cell;
};

// Each command line is parsed by a new environment object. Repeated -classpath options are joined
// with a colon. For the wrapper class, the start class reported is the argument after it. "java
// -version" gives kind 0 and null in every field.
TEST(JavaEnvironmentDetection, CommandLinesNameTheServer) {
    const Detection cases[] = {
        {"java -Xmx1g -cp a.jar:b.jar org.apache.catalina.startup.Bootstrap start", 4, 0,
         "org.apache.catalina.startup.Bootstrap", nullptr, "a.jar:b.jar", "start", nullptr, nullptr},
        {"java -jar /opt/x/jboss-modules.jar -mp m", 3, 7, nullptr, "/opt/x/jboss-modules.jar", nullptr, "-mp m", nullptr,
         nullptr},
        {"java -classpath x.jar -classpath y.jar com.ibm.ws.bootstrap.WSLauncher com.ibm.ws.runtime.WsServer cfg "
         "cell1 node1",
         2, 0, "com.ibm.ws.bootstrap.WSLauncher", nullptr, "x.jar:y.jar",
         "com.ibm.ws.runtime.WsServer cfg cell1 node1", "node1", "cell1"},
        {"java com.ibm.wsspi.bootstrap.WSPreLauncher -nosplash", 2, 0, "com.ibm.wsspi.bootstrap.WSPreLauncher", nullptr,
         nullptr, "-nosplash", nullptr, nullptr},
        {"java -Dweblogic.Name=\"admin server\" -Dx=1 weblogic.Server", 1, 0, "weblogic.Server", nullptr, nullptr,
         nullptr, "\"admin server\"", nullptr},
        {"java -jar oc4j.jar", 5, 0, nullptr, "oc4j.jar", nullptr, nullptr, nullptr, nullptr},
        {"java -server org.jboss.Main -c default", 3, 6, "org.jboss.Main", nullptr, nullptr, "-c default", nullptr,
         nullptr},
        {"java -Dpartition.name=p1 org.tanukisoftware.wrapper.WrapperSimpleApp partition", 7, 0, "partition", nullptr,
         nullptr, nullptr, nullptr, nullptr},
        {"java -Dcom.sun.aas.instanceRoot=/opt/glassfish com.sun.enterprise.glassfish.bootstrap.ASMain", 8, 0,
         "com.sun.enterprise.glassfish.bootstrap.ASMain", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"java -version", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // Two nulls match and a null never matches text; otherwise the texts are compared. EXPECT_EQ
    // on raw pointers would compare addresses instead.
    const auto same = [](const char* expected, const char* actual) {
        return expected == nullptr ? actual == nullptr : actual != nullptr && std::strcmp(expected, actual) == 0;
    };
    for (const Detection& c : cases) {
        SCOPED_TRACE(c.commandLine);
        JavaEnvironment environment(nullptr);
        environment.setCommandLine(c.commandLine);
        ASSERT_EQ(0, environment.detectApplicationServer());
        EXPECT_EQ(c.kind, environment.getDetectedAppServer());
        EXPECT_EQ(c.major, environment.getAppServerMajorVersion());
        EXPECT_TRUE(same(c.startClass, environment.getStartClass())) << environment.getStartClass();
        EXPECT_TRUE(same(c.startJar, environment.getStartJar())) << environment.getStartJar();
        EXPECT_TRUE(same(c.classPath, environment.getClassPath())) << environment.getClassPath();
        EXPECT_TRUE(same(c.application, environment.getApplicationCommandLine()))
            << environment.getApplicationCommandLine();
        EXPECT_TRUE(same(c.node, environment.getDetectedNodeName())) << environment.getDetectedNodeName();
        EXPECT_TRUE(same(c.cell, environment.getDetectedCellName())) << environment.getDetectedCellName();
        // createProperties reports only whether a start class and a class path were found, so each
        // flag follows whether the expected field is null.
        const std::unique_ptr<util::Properties> properties = environment.createProperties();
        EXPECT_EQ(c.startClass != nullptr, properties->getBool("agent.environment.hasStartClass", false));
        EXPECT_EQ(c.classPath != nullptr, properties->getBool("agent.environment.hasClassPath", false));
    }
}

TEST(JavaEnvironmentDetection, TheEnvironmentAddsTheClassPathAndNamesWebSphere) {
    // cell_name is listed but never set, so the cell stays null while the node and server names
    // come from the environment.
    bxtest::ScopedEnvironment variables({"CLASSPATH", "cell_name", "node_name", "server_specific_name"});
    variables.set("CLASSPATH", "/opt/env.jar");
    variables.set("node_name", "node9");
    variables.set("server_specific_name", "server9");
    JavaEnvironment environment(nullptr);
    environment.setCommandLine("java -cp a.jar com.example.Main");
    // The CLASSPATH value is appended after the command line's class path with a colon. The node
    // and server names alone set the server kind, since the command line names no known start
    // class.
    environment.readEnvironmentVariables();
    EXPECT_STREQ("a.jar:/opt/env.jar", environment.getClassPath());
    EXPECT_EQ(JavaEnvironment::APP_SERVER_WEBSPHERE, environment.getDetectedAppServer());
    EXPECT_STREQ("node9", environment.getDetectedNodeName());
    EXPECT_STREQ("server9", environment.getDetectedServerName());
    EXPECT_EQ(nullptr, environment.getDetectedCellName());

    // A server the command line names wins over the environment's WebSphere names.
    JavaEnvironment tomcat(nullptr);
    tomcat.setCommandLine("java org.apache.catalina.startup.Bootstrap start");
    tomcat.readEnvironmentVariables();
    ASSERT_EQ(0, tomcat.detectApplicationServer());
    EXPECT_EQ(JavaEnvironment::APP_SERVER_TOMCAT, tomcat.getDetectedAppServer());
}

// logpath is joined with bx_, the agent name and .log, or with logfile when that is relative, and
// doubled or trailing slashes collapse to one. An absolute logfile is used as it is. Without
// logpath or logfile, the log file stays empty.
TEST(JavaConfigurationOptions, TheLogPathPlacesTheLogFile) {
    struct Case {
        const char* options;
        const char* logFile;
    };
    const Case cases[] = {
        {"logpath=/var/log/x/,agentname=a", "/var/log/x/bx_a.log"},
        {"logpath=/var/log//x,logfile=agent.log", "/var/log/x/agent.log"},
        {"agentname=a,logfile=/abs/own.log", "/abs/own.log"},
        {"agentname=a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        bxtest::LoaderEnvironment environment;
        technology::java::JavaConfiguration configuration(nullptr, "bxagent");
        ASSERT_TRUE(configuration.parseOptionString(c.options));
        EXPECT_STREQ(c.logFile, configuration.getLogFile().c_str());
    }
}

// Only four options are given, so the other values checked are defaults. tmtimeout=3 reads back as
// 3000, and the boolean options read back as 0 or 1.
TEST(JavaConfigurationOptions, DefaultsAndTheJavaOptions) {
    bxtest::LoaderEnvironment environment;
    technology::java::JavaConfiguration configuration(nullptr, "bxagent");
    ASSERT_TRUE(configuration.parseOptionString("classunloading=false,gctimes=true,tmtimeout=3,preallocateheap=true"));
    EXPECT_EQ(1333, configuration.getTransformationSamples());
    EXPECT_EQ(60, configuration.getTransformationMaxAvgWait());
    EXPECT_TRUE(configuration.isDisablePerformanceCounters());
    EXPECT_EQ(0, configuration.getClassUnloading());
    EXPECT_EQ(1, configuration.getGcTimes());
    EXPECT_EQ(-1, configuration.getThreadDumpSuspendThreads());
    EXPECT_EQ(3000, configuration.getTmTimeout());
    EXPECT_TRUE(configuration.isPreallocateHeap());
    EXPECT_TRUE(configuration.isExcludeClasses());
    // selectTimer accepts the name "java" and records TIMER_JAVA as the timer kind.
    EXPECT_TRUE(configuration.selectTimer("java"));
    EXPECT_EQ(technology::java::JavaConfiguration::TIMER_JAVA, configuration.getTimerKind());
}

// Every character other than a letter, digit, '.', '_', '-' or a square bracket becomes one
// underscore. For example, "my app#1" has two such characters and gives "my_app_1". The empty name
// stays empty.
TEST(JavaAgentName, TheCleanUpKeepsLettersDigitsAndBrackets) {
    const char* const cases[][2] = {
        {"my app#1", "my_app_1"},
        {"IBM WebSphere[cell1-node1-server1]", "IBM_WebSphere[cell1-node1-server1]"},
        {"a.b_c-d", "a.b_c-d"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c[1], technology::java::JavaAgentBootstrap::cleanAgentName(c[0]).c_str());
    }
}

}  // namespace
