/*
 * Derives the JVM's start class, start jar, class path and application arguments from the process
 * command line and CLASSPATH, and from these picks the application server. checkEnvironment drives
 * the sequence: it reads the command line, which setCommandLine parses, then the environment
 * variables, then runs the base check. Every text kept here is duplicated into the environment's
 * pool. Allocation failures surface as std::bad_alloc, which checkEnvironment turns into
 * OUT_OF_MEMORY.
 */
#include "technology/java/JavaEnvironment.h"

#include <apr_strings.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/ArrayList.h"
#include "util/Log.h"
#include "util/Memory.h"
#include "util/Platform.h"
#include "util/Properties.h"
#include "util/String.h"

namespace technology {
namespace java {

namespace {

// A prefix test by length of the prefix, so "-cp" matches any argument that begins with those
// three characters.
bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Both helpers accept null, because the start class, start jar and command line may each be
// absent.
bool equals(const char* text, const char* other) { return text != nullptr && std::strcmp(text, other) == 0; }

bool contains(const char* text, const char* needle) { return text != nullptr && std::strstr(text, needle) != nullptr; }

}  // namespace

JavaEnvironment::JavaEnvironment(util::Log* log)
    : Environment(log), startClass_(nullptr), startJar_(nullptr), classPath_(nullptr) {}

JavaEnvironment::~JavaEnvironment() = default;

// Copies exactly length bytes into the pool. A null result is turned into bad_alloc so that
// callers need no null checks.
char* JavaEnvironment::copy(const char* text, size_t length) {
    char* copied = apr_pstrndup(getPool(), text, length);
    if (copied == nullptr) {
        throw std::bad_alloc();
    }
    return copied;
}

// A null text, such as an unset CLASSPATH, adds nothing. Later entries are joined with ':', so
// "a.jar" followed by "b.jar" gives "a.jar:b.jar".
void JavaEnvironment::appendClassPath(const char* text) {
    if (text == nullptr) {
        return;
    }
    if (classPath_ == nullptr) {
        classPath_ = copy(text, std::strlen(text));
        return;
    }
    char* joined = apr_pstrcat(getPool(), classPath_, ":", text, static_cast<char*>(nullptr));
    if (joined == nullptr) {
        throw std::bad_alloc();
    }
    classPath_ = joined;
}

// Trace for "java -cp lib.jar com.Main x y": "java" is skipped, "-cp" sets the flag, "lib.jar"
// joins the class path and "com.Main" becomes the start class. The next pass sees the start class
// already set and stores the application line "x y" from that parameter's offset in the original
// text.
void JavaEnvironment::setCommandLine(const char* text) {
    Environment::setCommandLine(text);
    if (text == nullptr) {
        return;
    }
    StringOffsetList parameters;
    splitParams(text, parameters);
    bool first = true;
    bool nextIsClassPath = false;
    bool nextIsJar = false;
    for (const StringOffset& parameter : parameters) {
        if (first) {
            first = false;  // the program
            continue;
        }
        // This test comes before the argument is examined, so the start class or jar itself never
        // becomes part of the application line.
        if (startClass_ != nullptr || startJar_ != nullptr) {
            setApplicationCommandLine(text + parameter.offset);
            return;
        }
        const char* argument = parameter.text.c_str();
        // The pending flags are checked before the option tests, so the word after -cp or -jar is
        // taken whatever it looks like.
        if (nextIsClassPath) {
            appendClassPath(argument);
            nextIsClassPath = false;
        } else if (nextIsJar) {
            startJar_ = copy(argument, std::strlen(argument));
            nextIsJar = false;
        } else if (startsWith(argument, "-cp") || startsWith(argument, "-classpath")) {
            nextIsClassPath = true;
        } else if (startsWith(argument, "-jar")) {
            nextIsJar = true;
        } else if (!startsWith(argument, "-") && !startsWith(argument, "\"-") &&
                   !startsWith(argument, "org.tanukisoftware.wrapper")) {
            startClass_ = copy(argument, std::strlen(argument));
        }
    }
}

// The tests run in a fixed order and only the first match sets the server. The method always
// returns APR_SUCCESS, including when nothing matches.
apr_status_t JavaEnvironment::detectApplicationServer() {
    const char* commandLine = getCommandLine();
    if (equals(startClass_, "com.ibm.ws.bootstrap.WSLauncher") ||
        equals(startClass_, "com.ibm.wsspi.bootstrap.WSPreLauncher")) {
        setDetectedAppServer(APP_SERVER_WEBSPHERE, 0, 0);
        util::String application(getApplicationCommandLine() != nullptr ? getApplicationCommandLine() : "");
        application.trim();
        if (application.indexOf("com.ibm.ws.runtime.WsServer") >= 0) {
            util::ArrayList<util::String> words;
            // Empty words are dropped below. For "com.ibm.ws.runtime.WsServer cfg cellA nodeB" the
            // last word becomes the node (nodeB) and the one before it the cell (cellA).
            application.split(' ', true, words);
            util::ArrayList<util::String> kept;
            for (const util::String& word : words) {
                if (!word.isEmpty()) {
                    kept.add(word);
                }
            }
            if (kept.size() >= 2) {
                setDetectedNodeName(kept[kept.size() - 1].c_str());
                setDetectedCellName(kept[kept.size() - 2].c_str());
            }
        }
    } else if (equals(startClass_, "weblogic.Server")) {
        setDetectedAppServer(APP_SERVER_WEBLOGIC, 0, 0);
        const char* name = commandLine != nullptr ? std::strstr(commandLine, "-Dweblogic.Name=") : nullptr;
        if (name != nullptr) {
            name += std::strlen("-Dweblogic.Name=");
            const char* end = name;
            bool quoted = false;
            // The value runs to the first space outside double quotes, and the quotes are kept:
            // for -Dweblogic.Name="my srv" x the node name is "my srv" with its quotes.
            while (*end != '\0' && (quoted || *end != ' ')) {
                if (*end == '"') {
                    quoted = !quoted;
                }
                ++end;
            }
            setDetectedNodeName(copy(name, static_cast<size_t>(end - name)));
        }
    } else if (equals(startJar_, "oc4j.jar")) {
        setDetectedAppServer(APP_SERVER_ORACLE_10G, 0, 0);
    } else if (equals(startClass_, "org.apache.catalina.startup.Bootstrap")) {
        setDetectedAppServer(APP_SERVER_TOMCAT, 0, 0);
    } else if (equals(startClass_, "org.jboss.Main")) {
        // The start class and the start jar distinguish JBoss major versions 6 and 7.
        setDetectedAppServer(APP_SERVER_JBOSS, 6, 0);
    } else if (contains(startJar_, "jboss-modules.jar")) {
        setDetectedAppServer(APP_SERVER_JBOSS, 7, 0);
    } else if (contains(commandLine, "partition") && contains(commandLine, "-Dpartition.")) {
        setDetectedAppServer(APP_SERVER_BORLAND, 0, 0);
    } else if (contains(commandLine, "-Dcom.sun.aas.instanceRoot=")) {
        setDetectedAppServer(APP_SERVER_SUN, 0, 0);
    }
    return APR_SUCCESS;
}

void JavaEnvironment::readProcessCommandLine() {
    char* text = nullptr;
    size_t length = 0;
    bool allocated = false;
    const apr_status_t status = util::readProcessCommandLine(&text, &length, &allocated);
    if (status != APR_SUCCESS || text == nullptr) {
        util::Log::logTo(getLog(), util::Log::WARNING, "Could not retrieve command line");
        return;
    }
    // Frees the buffer when the function returns, including when setCommandLine throws bad_alloc.
    // It frees only when the reader reported that it allocated the buffer.
    struct Release {
        char* text;
        bool allocated;
        ~Release() {
            if (allocated) {
                util::freeMemory(text);
            }
        }
    } release{text, allocated};
    setCommandLine(text);
}

void JavaEnvironment::readEnvironmentVariables() {
    // Runs after the command line is parsed, so CLASSPATH entries come after any -cp entries.
    appendClassPath(std::getenv("CLASSPATH"));
    // The WebSphere variables are read only while no server has been detected.
    if (getDetectedAppServer() != APP_SERVER_NONE) {
        return;
    }
    const char* cell = std::getenv("cell_name");
    const char* node = std::getenv("node_name");
    const char* server = std::getenv("server_specific_name");
    if (cell != nullptr) {
        setDetectedCellName(cell);
    }
    if (node != nullptr) {
        setDetectedNodeName(node);
    }
    if (server != nullptr) {
        setDetectedServerName(server);
    }
    if (cell != nullptr || node != nullptr || server != nullptr) {
        // Keeps whatever major and minor version is already recorded.
        setDetectedAppServer(APP_SERVER_WEBSPHERE, getAppServerMajorVersion(), getAppServerMinorVersion());
    }
}

apr_status_t JavaEnvironment::detectMore() { return APR_SUCCESS; }

apr_status_t JavaEnvironment::checkEnvironment() {
    // Only these two reads are guarded; an allocation failure returns before detectMore and the
    // base check run.
    try {
        readProcessCommandLine();
        readEnvironmentVariables();
    } catch (const std::bad_alloc&) {
        util::Log::logTo(getLog(), util::Log::SEVERE, "Environment::checkEnvironment(): Out of memory.");
        return OUT_OF_MEMORY;
    }
    (void)detectMore();
    const apr_status_t status = Environment::checkEnvironment();
    // The parsed values are logged only when the base check succeeds.
    if (status == APR_SUCCESS) {
        if (classPath_ != nullptr) {
            util::Log::logTo(getLog(), util::Log::FINE, "Classpath: %s", classPath_);
        }
        if (startClass_ != nullptr) {
            util::Log::logTo(getLog(), util::Log::FINE, "Start class: %s", startClass_);
        }
        if (startJar_ != nullptr) {
            util::Log::logTo(getLog(), util::Log::FINE, "Start jar: %s", startJar_);
        }
    }
    return status;
}

std::unique_ptr<util::Properties> JavaEnvironment::createProperties() const {
    std::unique_ptr<util::Properties> properties = Environment::createProperties();
    // The presence flag is always written, but the value only when it exists. Without a start jar,
    // for example, hasStartJar is false and no startJar key is set.
    const auto putText = [&properties](const char* presenceKey, const char* key, const char* text) {
        properties->setBool(presenceKey, text != nullptr);
        if (text != nullptr) {
            properties->setProperty(key, text);
        }
    };
    putText("agent.environment.hasStartClass", "agent.environment.startClass", startClass_);
    putText("agent.environment.hasStartJar", "agent.environment.startJar", startJar_);
    putText("agent.environment.hasApplicationCommandLine", "agent.environment.applicationCommandLine",
            getApplicationCommandLine());
    putText("agent.environment.hasClassPath", "agent.environment.classPath", classPath_);
    return properties;
}

}  // namespace java
}  // namespace technology
