/*
 * Turns the start-up record into a sub-agent core in a fixed order. prepare finds the agent
 * directories, the default shared-memory path, whether to launch the master agent, and the slave
 * agent id. createLog makes a log without a file, and readMasterAgentIni reads the ini file.
 * createConfigurationHost then opens the log file, reads the directives and attaches to shared
 * memory, and fillProperties completes the registration before the core is constructed.
 * createSubAgentCore keeps the ConfigFile on its own stack, so the root pointer stays valid
 * through the observer call and the service check.
 */
#include "technology/ws/SubAgentStartupSettings.h"

#include <apr_time.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "agent/BuildInfo.h"
#include "agent/config/ConfigException.h"
#include "agent/config/ConfigFile.h"
#include "technology/ws/SubAgentCoreImpl.h"
#include "technology/ws/SubAgentLog.h"
#include "technology/ws/WebserverAgentPathsImpl.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/WebserverDirectives.h"
#include "technology/ws/config/WebserverConfigurationHost.h"
#include "util/Exceptions.h"
#include "util/ForkableLog.h"
#include "util/Random.h"

namespace technology {
namespace ws {

namespace {

const char* const SHARED_MEMORY_FILE = "BrennoxilWebServerSharedMemory";
const char* const INI_FILE = "bxwsagent.ini";
const char* const MASTER_AGENT_EXECUTABLE = "bxwsagent";
const char* const SERVICE_INSTALLED_DIRECTIVE = "ismasteragentserviceinstalled";

// Console off; microseconds, process and thread id in every line.
const int LOG_CONSOLE_LEVEL = util::Log::NONE;
const uint64_t LOG_FLAGS =
    util::Log::FLAG_MICROSECONDS | util::Log::FLAG_PROCESS_ID | util::Log::FLAG_THREAD_ID;

// With a root, it also dumps everything parsed so far at the same level.
void logConfigurationError(util::Log* log, const agent::config::ConfigException& e,
                           const agent::config::ConfigFile* root) {
    log->log(util::Log::SEVERE, "Error in configuration: %s", e.what());
    if (root != nullptr) {
        log->log(util::Log::SEVERE, "Parsed configuration:");
        root->dump(log, util::Log::SEVERE, 0);
    }
}

}  // namespace

// Later steps test these defaults: slaveAgentId -1 makes prepare generate an id, and
// metricsInterval -1 keeps the metrics keys out of the registration.
SubAgentStartupSettings::SubAgentStartupSettings()
    : moduleName("unnamed_module"),
      nodeName(),
      technologyCode(0),
      slaveAgentId(-1),
      registrationProperties(),
      startMasterAgent(false),
      directiveObserver(nullptr),
      customCrashHandler(nullptr),
      defaultSharedMemoryPath(),
      paths(),
      communicationMode(COMMUNICATION_THREADS),
      metricsInterval(-1),
      timings() {}

SubAgentStartupSettings::~SubAgentStartupSettings() = default;

void SubAgentStartupSettings::setDetectedNodeName(const util::String& name) {
    nodeName = name;
    registrationProperties.properties.put(util::String("agent.environment.detectedNodeName"), name);
}

void SubAgentStartupSettings::setInstrumentationState(int32_t state) {
    registrationProperties.properties.put(util::String("agent.instrumentationState"), util::String::valueOf(state));
}

void SubAgentStartupSettings::setExtendedAgentState(const util::String& state) {
    registrationProperties.properties.put(util::String("extended.agent.state"), state);
}

// The ranges are tested in order: 1 to 5, 6 to 8, 9 to 12, then the single codes 13 to 15.
// Everything else, including 0 and negatives, gets the unknown name; code 10 gives "PHP".
const char* SubAgentStartupSettings::technologyName(int32_t code) noexcept {
    if (code >= 1 && code <= 5) {
        return "IIS";
    }
    if (code >= 6 && code <= 8) {
        return "Apache";
    }
    // 12 is the PHP 5.6 builds.
    if (code >= TECHNOLOGY_PHP53 && code <= TECHNOLOGY_PHP56) {
        return "PHP";
    }
    switch (code) {
        case 13:
            return "nginx";
        case 14:
            return "iPlanet";
        case 15:
            return "Node.js";
        default:
            return "<unknown technology>";
    }
}

uint64_t SubAgentStartupSettings::generateSlaveAgentId(int32_t technologyCode) {
    const uint64_t t1 = static_cast<uint64_t>(apr_time_now());
    const uint64_t t2 = static_cast<uint64_t>(apr_time_now());
    const uint64_t t3 = static_cast<uint64_t>(apr_time_now());
    const uint64_t p = static_cast<uint64_t>(getpid());
    // Only the low 24 bits of each reading survive: t1 fills bits 40 to 63, t2 bits 16 to 39 and
    // t3 bits 0 to 23, so t2 and t3 overlap in bits 16 to 23. The pid lands in both halves before
    // the XOR.
    const uint64_t a = (t1 << 40) | ((t2 & 0xffffff) << 16) | (t3 & 0xffffff);
    const uint64_t d = p | (p << 32);
    uint64_t seed = a ^ d;
    // A seed that cancels out to zero is replaced by the process id alone.
    if (seed == 0) {
        seed = p;
    }
    util::Random random(seed);
    uint8_t bytes[4];
    random.nextBytes(bytes, sizeof(bytes));
    uint32_t number = 0;
    std::memcpy(&number, bytes, sizeof(number));
    // The code passes through uint32_t first, so a negative code fills the whole high half;
    // technologyOf reads back only bits 32 to 39. Example: code 7 puts 0x00000007 in the high
    // half, and technologyOf returns 7.
    return (static_cast<uint64_t>(static_cast<uint32_t>(technologyCode)) << 32) | number;
}

void SubAgentStartupSettings::prepare() {
    // Cleared first because a throwing constructor never reaches reset; without this, paths from
    // an earlier call would survive and the null check below could not see the failure.
    paths.reset();
    try {
        paths.reset(new WebserverAgentPathsImpl(moduleName));
    } catch (const util::AprException&) {
        // No agent library found on disk: the handed-over path alone (below).
    }
    if (paths == nullptr) {
        paths.reset(new WebserverAgentPathsImpl());
    }
    defaultSharedMemoryPath = paths->getConfFile(util::String(SHARED_MEMORY_FILE));

    // Codes below 6 (the default 0 included) and above 12 never launch, and 6 to 8 always do.
    // Example: 7 sets true, 13 sets false, and 10 leaves the module's value.
    if (technologyCode < 6) {
        startMasterAgent = false;
    } else if (technologyCode <= 8) {
        startMasterAgent = true;
    } else if (technologyCode > TECHNOLOGY_PHP56) {
        startMasterAgent = false;
    }
    // The PHP builds (9 to 12) keep what the module set from its php.ini.

    if (slaveAgentId == -1) {
        // Only the sentinel -1 triggers generation; an id the module set beforehand is kept.
        slaveAgentId = static_cast<int64_t>(generateSlaveAgentId(technologyCode));
    }
}

util::ForkableLog* SubAgentStartupSettings::createLog() {
    // Held in a unique_ptr until returned, so it is freed if a setter throws. It has no file yet;
    // configureLog opens one once the ini file is read.
    std::unique_ptr<util::ForkableLog> log(new util::ForkableLog(nullptr));
    log->setTechnology(util::Log::TECHNOLOGY_NATIVE);
    log->setConsoleLevel(LOG_CONSOLE_LEVEL);
    log->setFlags(LOG_FLAGS);
    return log.release();
}

const agent::config::ConfigFile* SubAgentStartupSettings::readMasterAgentIni(util::ForkableLog* log,
                                                                             agent::config::ConfigFile& file) {
    // This needs paths, so prepare must have run.
    const util::String path = paths->getConfFile(util::String(INI_FILE));
    log->log(util::Log::INFO, "Reading configuration file: %s", path.c_str());
    WebserverDirectives::registerKnownDirectives(file);
    registerDebugFlagDirectives(file);
    // Both a full read and a ConfigException return the file, the latter partly filled. I/O errors
    // and any other std::exception return null, and later steps take that as no ini file.
    try {
        file.read(path, log);
        return &file;
    } catch (const agent::config::ConfigException& e) {
        // What was read before the fault stays in use.
        logConfigurationError(log, e, &file);
        return &file;
    } catch (const util::AprException& e) {
        log->log(util::Log::SEVERE, "Input/output error while reading configuration file '%s': %s", path.c_str(),
                 e.what());
    } catch (const std::exception& e) {
        log->log(util::Log::SEVERE, "Failed to read configuration: %s", e.what());
    }
    return nullptr;
}

config::WebserverConfigurationHost* SubAgentStartupSettings::createConfigurationHost(
    util::ForkableLog* log, const agent::config::ConfigFile* root, util::String& logDirectory) {
    // With a null root the directives keep their defaults, the log gets no file and logDirectory
    // stays empty.
    WebserverDirectives directives;
    if (root != nullptr) {
        // A ConfigException from configureLog or directives.read is logged, and the host is built
        // with whatever directives were read. Debug flags are applied either way.
        try {
            const util::String baseName = buildLogFileName(*root, moduleName, nodeName);
            configureLog(*log, *root, baseName, paths->getAgentPath(), logDirectory);
            directives.read(log, *root);
        } catch (const agent::config::ConfigException& e) {
            logConfigurationError(log, e, root);
        }
        applyDebugFlags(log, root);
    }

    std::unique_ptr<config::WebserverConfigurationHost> host(new config::WebserverConfigurationHost(log));
    host->setDirectives(directives);

    // The override needs both the debug flag and monitor-hook mode. It also drops metricsInterval
    // to -1; since build calls fillProperties after this, the metrics keys then stay out of the
    // registration.
    if (isDebugFlagSet(DEBUG_FLAG_APACHE_AGENT_SHOULD_USE_WORKER_THREADS) &&
        communicationMode == COMMUNICATION_MONITOR_HOOK) {
        metricsInterval = -1;
        communicationMode = COMMUNICATION_DELAYED_THREADS;
        log->log(util::Log::INFO,
                 "overriding webserver agent worker thread configuration; set to use delayed worker threads");
    }
    if (defaultSharedMemoryPath.isEmpty()) {
        log->log(util::Log::WARNING, "Unable to establish agent/conf location");
    }
    // A shared-memory file named in the ini file wins over the default. The chosen path also
    // becomes the registration name.
    const util::String sharedMemoryPath =
        directives.sharedMemoryFileName.isEmpty() ? defaultSharedMemoryPath : directives.sharedMemoryFileName;
    registrationProperties.name = sharedMemoryPath;
    host->attach(sharedMemoryPath, false);
    return host.release();
}

void SubAgentStartupSettings::fillProperties(int64_t finalSlaveAgentId, util::ForkableLog* log, int32_t hostStatus) {
    registrationProperties.slaveAgentId = finalSlaveAgentId;
    util::Map<util::String, util::String>& properties = registrationProperties.properties;
    properties.put(util::String("agent.bootstrap"), agent::BuildInfo::isBootstrapped()
                                                        ? agent::BuildInfo::getBootstrapVersionString()
                                                        : util::String("not bootstrapped"));
    properties.put(util::String("agent.version"), util::String(agent::BuildInfo::getVersionString()));
    properties.put(util::String("agent.startuptime"), log->timestampString(0));
    util::String platform;
    platform.format("%s %s %d-bit", agent::BuildInfo::getOsName(), agent::BuildInfo::getArchitecture(),
                    agent::BuildInfo::getBits());
    properties.put(util::String("agent.build.platform"), platform);
    properties.put(util::String("agent.build.date"), util::String(agent::BuildInfo::getBuildDate()));
    const util::String file = log->getFileName();
    // An empty file name means openSubAgentLog got no directory.
    properties.put(util::String("agent.logFileLocation"), file.isEmpty() ? util::String("disabled") : file);
    properties.put(util::String("subagent.pid"), util::String::valueOf(static_cast<int>(getpid())));
    properties.put(util::String("subagent.status"), util::String::valueOf(static_cast<int>(hostStatus)));
    // The metrics keys appear only when an interval was set and the worker-thread override did not
    // reset it.
    if (metricsInterval != -1) {
        properties.put(util::String("subagent.metrics.interval"), util::String::valueOf(static_cast<int>(metricsInterval)));
        properties.put(util::String("subagent.metrics.sendatonce"), util::String("1"));
    }
}

SubAgentCore* SubAgentStartupSettings::build(agent::config::ConfigFile& file, const agent::config::ConfigFile** root,
                                             bool withProperties) {
    // readMasterAgentIni and createConfigurationHost need paths from prepare, and fillProperties
    // needs the log's file name and the host's status, so the order is fixed.
    prepare();
    std::unique_ptr<util::ForkableLog> log(createLog());
    *root = readMasterAgentIni(log.get(), file);
    util::String logDirectory;
    std::unique_ptr<config::WebserverConfigurationHost> host(createConfigurationHost(log.get(), *root, logDirectory));
    if (withProperties) {
        fillProperties(slaveAgentId, log.get(), host->getStatus());
    }
    // The core takes the log and the host as its first members are built.
    util::ForkableLog* coreLog = log.release();
    config::WebserverConfigurationHost* coreHost = host.release();
    return new SubAgentCoreImpl(static_cast<uint64_t>(slaveAgentId), coreLog, coreHost, logDirectory,
                                communicationMode, registrationProperties, customCrashHandler, timings);
}

SubAgentCore* SubAgentStartupSettings::createSubAgentCoreWithoutLaunch() {
    agent::config::ConfigFile file;
    const agent::config::ConfigFile* root = nullptr;
    return build(file, &root, false);
}

SubAgentCore* SubAgentStartupSettings::createSubAgentCore() {
    agent::config::ConfigFile file;
    const agent::config::ConfigFile* root = nullptr;
    // The cast holds because build always constructs a SubAgentCoreImpl. The unique_ptr keeps
    // ownership until the end, so an exception from postConstruct or the observer frees the core.
    std::unique_ptr<SubAgentCoreImpl> core(static_cast<SubAgentCoreImpl*>(build(file, &root, true)));
    core->postConstruct();
    if (directiveObserver != nullptr) {
        directiveObserver->observe(root, core->getLog());
    }
    if (startMasterAgent) {
        try {
            if (root != nullptr) {
                // If the directive is present and reads true, or cannot be read as a boolean, the
                // launch is cancelled; false keeps it. When the directive is absent,
                // startMasterAgent is unchanged, and the field records the outcome.
                if (const agent::config::Directive* service =
                        root->findDirective(util::String(SERVICE_INSTALLED_DIRECTIVE))) {
                    startMasterAgent = !service->getBool(true);
                }
            }
            if (startMasterAgent) {
                core->launchMasterAgent(paths->getAgentFile(util::String(MASTER_AGENT_EXECUTABLE)));
            }
        } catch (const std::exception& e) {
            util::Log::logTo(core->getLog(), util::Log::SEVERE, "Failed to launch web server master agent: %s",
                             e.what());
        }
    }
    return core.release();
}

}  // namespace ws
}  // namespace technology
