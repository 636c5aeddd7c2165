/*
 * Gathers facts about the hosting process and publishes them as an agent.environment property
 * table. These facts are the working directory, the command line and a detected application server
 * with its version and cell, node and server names. getProperties runs checkEnvironment, then
 * builds and caches the table. getDetectedAgentName later reads such a table back to form an agent
 * name. Texts are copied into the object's pool and live as long as it does. splitParams breaks a
 * command line into space-separated words with their start offsets.
 */
#include "technology/shared/Environment.h"

#include <apr_file_info.h>
#include <apr_strings.h>

#include <cstring>
#include <new>

#include "util/Log.h"
#include "util/Properties.h"

namespace technology {
namespace shared {

namespace {

// Indexed by the application server kind; entry 0 is also the answer for any kind outside the
// table.
const char* const APP_SERVER_NAMES[] = {
    "Unknown",
    "BEA/Oracle WebLogic",
    "IBM WebSphere",
    "JBoss",
    "Apache Tomcat",
    "Oracle 10G",
    "SAP NetWeaver EE5",
    "Borland Application Server",
    "Sun Application Server",
    "Microsoft .NET Framework",
    "Microsoft IIS",
};
const int32_t APP_SERVER_NAME_COUNT = static_cast<int32_t>(sizeof(APP_SERVER_NAMES) / sizeof(APP_SERVER_NAMES[0]));

const char* const UNNAMED = "unnamed";

// A configured name counts as unset when it is null, empty or the literal default, so a detected
// server name can take its place.
bool isUnsetName(const char* name) {
    return name == nullptr || name[0] == '\0' || std::strcmp(name, UNNAMED) == 0;
}

}  // namespace

Environment::Environment(util::Log* log)
    : properties_(),
      log_(log),
      pool_(nullptr, "Environment_pool"),
      workingDirectory_(nullptr),
      commandLineMayBeTruncated_(false),
      commandLine_(nullptr),
      applicationCommandLine_(nullptr),
      detectedAppServer_(APP_SERVER_NONE),
      appServerMajor_(0),
      appServerMinor_(0),
      detectedNodeName_(nullptr),
      detectedCellName_(nullptr),
      detectedServerName_(nullptr) {}

Environment::~Environment() {
    // The properties first, then the pool with every text.
    properties_.reset();
}

const char* Environment::getAppServerName(int32_t kind) const {
    if (kind < 0 || kind >= APP_SERVER_NAME_COUNT) {
        return APP_SERVER_NAMES[0];
    }
    return APP_SERVER_NAMES[kind];
}

// The copy lives in pool_ and is freed with it; null passes through unchanged.
char* Environment::copyText(const char* text) {
    return text == nullptr ? nullptr : apr_pstrdup(pool_.getPool(), text);
}

// A null text keeps whatever command line was set before.
void Environment::setCommandLine(const char* text) {
    if (text != nullptr) {
        commandLine_ = copyText(text);
    }
}

apr_status_t Environment::determineWorkingDirectory() {
    char* path = nullptr;
    // The path is allocated in pool_; on failure workingDirectory_ keeps its previous value and
    // only the status reports it.
    apr_status_t status = apr_filepath_get(&path, APR_FILEPATH_NATIVE, pool_.getPool());
    if (status == APR_SUCCESS && path != nullptr) {
        workingDirectory_ = path;
    }
    return status;
}

apr_status_t Environment::detectApplicationServer() {
    return APR_SUCCESS;
}

void Environment::logDetection() {
    if (log_ == nullptr) {
        return;
    }
    if (commandLine_ != nullptr) {
        log_->log(util::Log::FINE, "Command line: %s", commandLine_);
    }
    if (detectedAppServer_ != APP_SERVER_NONE) {
        const char* name = getAppServerName(detectedAppServer_);
        // A version of 0.0 is taken as unknown and left out of the message.
        if (appServerMajor_ != 0 || appServerMinor_ != 0) {
            log_->log(util::Log::INFO, "Detected application server: %s. Version %d.%d", name, appServerMajor_,
                      appServerMinor_);
        } else {
            log_->log(util::Log::INFO, "Detected application server: %s", name);
        }
    }
    if (applicationCommandLine_ != nullptr) {
        log_->log(util::Log::FINE, "Application command line: %s", applicationCommandLine_);
    }
    if (detectedCellName_ != nullptr) {
        log_->log(util::Log::FINE, "Detected cell name: %s", detectedCellName_);
    }
    if (detectedNodeName_ != nullptr) {
        log_->log(util::Log::FINE, "Detected node name: %s", detectedNodeName_);
    }
    if (detectedServerName_ != nullptr) {
        log_->log(util::Log::FINE, "Detected server name: %s", detectedServerName_);
    }
}

apr_status_t Environment::checkEnvironment() {
    try {
        determineWorkingDirectory();  // an unknown directory is reported as such, not as a failure
        apr_status_t status = detectApplicationServer();
        if (status == APR_SUCCESS) {
            logDetection();
        }
        return status;
    } catch (const std::bad_alloc&) {
        if (log_ != nullptr) {
            log_->logMessage(util::Log::SEVERE, "Environment::checkEnvironment(): Out of memory.");
        }
        return OUT_OF_MEMORY;
    }
}

// Each optional value is paired with a has-flag that is written in every case, so a reader can
// tell an absent value from a default one.
std::unique_ptr<util::Properties> Environment::createProperties() const {
    // A root pool: the table may outlive this object in the hands of a caller.
    std::unique_ptr<util::Properties> properties(new util::Properties(nullptr));
    // A text goes in with its presence flag; an absent text leaves its own key out.
    const auto putText = [&properties](const char* presenceKey, const char* key, const char* text) {
        properties->setBool(presenceKey, text != nullptr);
        if (text != nullptr) {
            properties->setProperty(key, text);
        }
    };
    putText("agent.environment.hasWorkingDirectory", "agent.environment.workingDirectory", workingDirectory_);
    putText("agent.environment.hasCommandLine", "agent.environment.commandLine", commandLine_);
    properties->setBool("agent.environment.commandLineMayBeTruncated", commandLineMayBeTruncated_);

    properties->setBool("agent.environment.hasDetectedAppServer", detectedAppServer_ != APP_SERVER_NONE);
    if (detectedAppServer_ != APP_SERVER_NONE) {
        properties->setInt("agent.environment.detectedAppServer", detectedAppServer_);
    }
    // The version flag is set independently of whether a server kind was detected.
    const bool hasVersion = appServerMajor_ != 0 || appServerMinor_ != 0;
    properties->setBool("agent.environment.hasDetectedAppServerVersion", hasVersion);
    if (hasVersion) {
        properties->setInt("agent.environment.detectedAppServerMajor", appServerMajor_);
        properties->setInt("agent.environment.detectedAppServerMinor", appServerMinor_);
    }

    putText("agent.environment.hasDetectedNodeName", "agent.environment.detectedNodeName", detectedNodeName_);
    putText("agent.environment.hasDetectedCellName", "agent.environment.detectedCellName", detectedCellName_);
    putText("agent.environment.hasDetectedServerName", "agent.environment.detectedServerName", detectedServerName_);
    return properties;
}

util::Properties* Environment::getProperties() {
    if (!properties_) {
        if (checkEnvironment() != APR_SUCCESS) {
            return nullptr;  // a later call checks again
        }
        // The table is built only after a successful check; from then on the cached table is
        // returned without checking again.
        properties_ = createProperties();
    }
    return properties_.get();
}

// With no table, the configured name comes back as given. Otherwise an unset name becomes the
// server's display name. The present cell, node and server names are appended in that order,
// joined by '-' inside brackets. For example, an unset name with detected kind 2, cell c1 and
// server s1 gives IBM WebSphere[c1-s1].
util::String Environment::getDetectedAgentName(const char* configuredName, const util::Properties* properties) const {
    if (properties == nullptr) {
        return util::String(configuredName);
    }
    const bool unset = isUnsetName(configuredName);
    util::String name(unset ? UNNAMED : configuredName);
    // Without the detected-server flag the other keys are not consulted, and the configured name,
    // or the default, stands.
    if (!properties->getBool("agent.environment.hasDetectedAppServer", false)) {
        return name;
    }

    const int32_t kind = properties->getInt("agent.environment.detectedAppServer", APP_SERVER_NONE);
    const bool hasCell = properties->getBool("agent.environment.hasDetectedCellName", false);
    const bool hasNode = properties->getBool("agent.environment.hasDetectedNodeName", false);
    const bool hasServer = properties->getBool("agent.environment.hasDetectedServerName", false);
    const util::String cell(properties->getString("agent.environment.detectedCellName", ""));
    const util::String node(properties->getString("agent.environment.detectedNodeName", ""));
    const util::String server(properties->getString("agent.environment.detectedServerName", ""));

    if (kind == APP_SERVER_NONE) {
        return name;
    }
    // Only an unset name is replaced; a configured name keeps its text and just gains the
    // bracketed suffix. A negative kind with an unset name gives the bare default name.
    if (unset) {
        if (kind < 0) {
            return util::String(UNNAMED);
        }
        name = getAppServerName(kind);
    }

    if (hasCell || hasNode || hasServer) {
        name.append('[');
        bool first = true;
        const bool flags[] = {hasCell, hasNode, hasServer};
        const util::String* texts[] = {&cell, &node, &server};
        for (int i = 0; i < 3; ++i) {
            if (!flags[i]) {
                continue;
            }
            if (!first) {
                name.append('-');
            }
            name.append(*texts[i]);
            first = false;
        }
        name.append(']');
    }
    return name;
}

// Runs of spaces separate words. A double quote toggles a quoted state in which spaces stay inside
// the word, and the quotes themselves are kept. For example, a "b c" d yields a at 0, "b c" with
// its quotes at 2, and d at 8. An unclosed quote runs to the end of the line.
void Environment::splitParams(const char* commandLine, StringOffsetList& list) {
    if (commandLine == nullptr) {
        return;
    }
    const size_t length = std::strlen(commandLine);
    size_t position = 0;
    while (position < length) {
        // Leading spaces are skipped, so a line of only spaces adds nothing.
        while (position < length && commandLine[position] == ' ') {
            ++position;
        }
        if (position >= length) {
            break;
        }
        const size_t start = position;
        bool quoted = false;
        while (position < length && (quoted || commandLine[position] != ' ')) {
            if (commandLine[position] == '"') {
                quoted = !quoted;
            }
            ++position;
        }
        // The offset is the word's byte position in the original line, not its index in the list.
        list.add(StringOffset(util::String(commandLine + start, static_cast<int>(position - start)),
                              static_cast<int32_t>(start)));
    }
}

}  // namespace shared
}  // namespace technology
