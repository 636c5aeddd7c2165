/*
 * Implements the sub-agent core each host process builds. The constructor installs an editor on
 * the configuration host, logs a banner, reads the configuration once and then builds the report
 * pool on a UDP sink bound to the host's port. postConstruct must follow to install the crash
 * handler and, in threaded mode, the keepalive; launchMasterAgent can then start the master agent
 * and wait for its handshake on a pipe. Configuration checks yield a status that reportStatus
 * sends only on change, holding it back while no pool exists. A forked child calls afterFork,
 * which renews locks, the seed, the crash handler and the keepalive, and the destructor tears
 * everything down in a fixed order with the log last.
 */
#include "technology/ws/SubAgentCoreImpl.h"

#include <apr_strings.h>
#include <apr_time.h>
#include <apr_version.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "agent/BuildInfo.h"
#include "agent/crashhandler/UnixCrashHandler.h"
#include "technology/ws/AgentVersion.h"
#include "technology/ws/AutoReport.h"
#include "technology/ws/KeepaliveThread.h"
#include "technology/ws/ReportFactory.h"
#include "technology/ws/ReportPoolImpl.h"
#include "technology/ws/ReportProtocol.h"
#include "technology/ws/SubAgentStartupSettings.h"
#include "technology/ws/UdpReportSink.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/WebserverDirectives.h"
#include "technology/ws/WsaTag.h"
#include "technology/ws/config/SnapshotRef.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/config/WebserverConfigurationHost.h"
#include "util/AprProcess.h"
#include "util/AutoLock.h"
#include "util/CommandLineMask.h"
#include "util/Exceptions.h"
#include "util/ForkableLog.h"
#include "util/Memory.h"
#include "util/Platform.h"

namespace technology {
namespace ws {

namespace {

// Width of the label column that logAligned gives every banner line after the framed title.
const int BANNER_WIDTH = 30;

// The level's name without the padding the log line gives it.
util::String levelText(int level) {
    util::String name(util::Log::levelName(level));
    int end = static_cast<int>(name.length());
    // Walks back over trailing spaces: for "FINE" followed by three spaces, end drops from 7 to 4
    // and setLength cuts the text to "FINE"; a name of spaces only ends empty.
    while (end > 0 && name.charAt(end - 1) == ' ') {
        --end;
    }
    name.setLength(end);
    return name;
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    // Holds -1 when it owns no descriptor; copying is deleted so one object alone closes a given
    // descriptor.
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    // Closes at most once: after close the field is -1, so the destructor after an explicit reset
    // does nothing.
    void reset() noexcept {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// Why a file may not be run as this process's master agent, or null when it may: it must be a
// regular file and lie in a directory, both owned by root or the user of this process and
// writable by nobody else, so that no other user can put a program of their choice there.
const char* unsafeExecutableReason(const util::String& path) {
    struct stat file;
    if (stat(path.c_str(), &file) != 0) {
        // A missing program is the launch's own failure, reported as such.
        return errno == ENOENT ? nullptr : "it cannot be examined";
    }
    if (!S_ISREG(file.st_mode)) {
        return "it is not a regular file";
    }
    // The effective user id is the one compared, the identity the launch would run under.
    const uid_t self = geteuid();
    if (file.st_uid != 0 && file.st_uid != self) {
        return "it is owned by another user";
    }
    // Any write bit for group or others refuses the file, even when root owns it.
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "it is writable by group or others";
    }
    const int slash = path.lastIndexOf('/');
    // Example: "/opt/agent/bin/master" has its last slash at 14 and gives "/opt/agent/bin";
    // "/master" (slash 0) gives "/", and a bare "master" (slash -1) gives ".", the current
    // directory.
    const util::String directory = slash > 0 ? path.substring(0, slash) : util::String(slash == 0 ? "/" : ".");
    struct stat parent;
    // Unlike a missing file above, a directory that cannot be examined or is not a directory
    // refuses the launch.
    if (stat(directory.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
        return "its directory cannot be examined";
    }
    if (parent.st_uid != 0 && parent.st_uid != self) {
        return "its directory is owned by another user";
    }
    if ((parent.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "its directory is writable by group or others";
    }
    return nullptr;
}

}  // namespace

// Members initialise in declaration order, so statusLock_ is built from pool_ after pool_ exists,
// and the log, host and id are set before the editor and checkForUpdate below use them.
SubAgentCoreImpl::SubAgentCoreImpl(uint64_t slaveAgentId, util::ForkableLog* log,
                                   config::WebserverConfigurationHost* host, const util::String& logDirectory,
                                   int32_t communicationMode, const SubAgentProperties& registrationProperties,
                                   agent::crashhandler::CustomCrashHandler* customCrashHandler,
                                   const SubAgentCoreTimings& timings)
    : log_(log),
      pool_(nullptr, util::String()),
      host_(host),
      masterProcess_(),
      random_(),
      reportPool_(),
      sink_(nullptr),
      slaveAgentId_(slaveAgentId),
      keepalive_(),
      crashHandler_(),
      processId_(getpid()),
      customCrashHandler_(customCrashHandler),
      publicSuffixList_(),
      logDirectory_(logDirectory),
      lastStatus_(0),
      unsentStatus_(STATUS_NONE),
      statusLock_(pool_.getPool(), "SubAgentStatus"),
      registrationProperties_(registrationProperties),
      communicationMode_(communicationMode),
      timings_(timings) {
    // Every configuration read from now on is adapted before any reader can take it.
    host_->setConfigurationEditor([this](config::WebserverConfiguration& configuration) {
        // Runs on the host's reading path, so it is already called by the checkForUpdate below and
        // then on each later read.
        adaptConfiguration(configuration);
    });
    // Delayed threads add a suffix, the monitor hook replaces "threads", and any other mode logs
    // plain threads.
    if (isFine()) {
        log_->log(util::Log::FINE, "using slave agent ID: 0x%lx", static_cast<unsigned long>(slaveAgentId_));
        const char* kind = "threads";
        const char* suffix = "";
        if (communicationMode_ == SubAgentStartupSettings::COMMUNICATION_DELAYED_THREADS) {
            suffix = " (delayed)";
        } else if (communicationMode_ == SubAgentStartupSettings::COMMUNICATION_MONITOR_HOOK) {
            kind = "the monitor hook";
        }
        log_->log(util::Log::FINE, "using %s%s for communication to master", kind, suffix);
    }
    logBanner();
    // Runs before reportPool_ exists, so a status found here is only stored in unsentStatus_ by
    // reportStatus and goes out with a later check.
    checkForUpdate(true);

    const uint16_t port = host_->getDirectives().port;
    // Should making the sink or the factory throw, the unique_ptrs free what was made so far and
    // the constructor fails.
    std::unique_ptr<UdpReportSink> sink(new UdpReportSink(log_.get(), port));
    std::unique_ptr<ReportFactory> factory(new ReportFactory(log_.get(), sink.get()));
    // The sink belongs to the factory, as the member note says; sink_ keeps only a borrowed
    // pointer to it.
    UdpReportSink* rawSink = sink.release();
    // The pool gets the factory's pointer while the unique_ptr still holds it; the unique_ptr lets
    // go only after the pool constructor has returned.
    reportPool_.reset(new ReportPoolImpl(factory.get(), slaveAgentId_, pool_.getPool()));
    factory.release();
    sink_ = rawSink;
}

SubAgentCoreImpl::~SubAgentCoreImpl() {
    try {
        // The keepalive goes first because it was built with this core and registers through it;
        // the pool then goes before the host, and sink_ is cleared since the pool's factory owned
        // the sink.
        stopKeepalive();
        reportPool_.reset();
        sink_ = nullptr;
        host_.reset();
        stopMasterAgent();
        // The handler writes into the log: it goes first.
        crashHandler_.reset();
        if (isFine()) {
            log_->log(util::Log::FINE, "Shutdown complete.");
        }
        // The log is released after every step that may still write to it; isFine then returns
        // false.
        log_.reset();
    } catch (...) {
        // Nothing leaves a destructor; what is left goes with the members.
    }
}

// False without a log, so a log_-> call guarded by it alone cannot reach a null log.
bool SubAgentCoreImpl::isFine() const { return log_ != nullptr && log_->isEnabled(util::Log::FINE); }

void SubAgentCoreImpl::stopKeepalive() {
    if (keepalive_ == nullptr) {
        return;
    }
    try {
        // A util::AprException from stop is only logged, so the keepalive object is released after
        // it as well.
        keepalive_->stop();
    } catch (const util::AprException& e) {
        util::Log::logTo(log_.get(), util::Log::WARNING, "Failed to terminate keepalive thread: %s", e.what());
    }
    keepalive_.reset();
}

void SubAgentCoreImpl::stopMasterAgent() {
    if (masterProcess_ == nullptr) {
        return;
    }
    // SIGTERM; again after the first wait; SIGKILL after the second, then the end is collected.
    masterProcess_->terminate(timings_.firstTerminationWaitMillis, timings_.secondTerminationWaitMillis);
    // Once released, getMasterPid returns 0.
    masterProcess_.reset();
}

// Called once after construction; with COMMUNICATION_THREADS the keepalive starts now and sends at
// once, while the delayed mode leaves the keepalive to afterFork in a child.
void SubAgentCoreImpl::postConstruct() {
    recreateCrashHandler();
    if (communicationMode_ == SubAgentStartupSettings::COMMUNICATION_THREADS) {
        startKeepaliveThread(true);
    }
}

void SubAgentCoreImpl::logBanner() {
    util::Log* log = log_.get();
    // The whole banner is skipped unless INFO is enabled; single lines below use WARNING or FINE
    // and are filtered by the log itself.
    if (log == nullptr || !log->isEnabled(util::Log::INFO)) {
        return;
    }
    const char* technology = SubAgentStartupSettings::technologyName(SubAgentStartupSettings::technologyOf(slaveAgentId_));
    char title[1024];
    // A title longer than 1023 characters is cut, and the rule of dashes below is exactly as long
    // as the title, so the two frame it.
    apr_snprintf(title, sizeof(title), "Brennoxil%sAgent for %s Web Server %s %s, %s", " ", technology,
                 agent::BuildInfo::getCopyright(), agent::BuildInfo::getVendorName(), agent::BuildInfo::getVendorUrl());
    util::String rule;
    for (size_t i = 0; i < std::strlen(title); ++i) {
        rule.append('-');
    }
    log->log(util::Log::INFO, "%s", rule.c_str());
    log->log(util::Log::INFO, "%s", title);
    log->log(util::Log::INFO, "%s", rule.c_str());
    log->logAligned(util::Log::INFO, BANNER_WIDTH, "Version", "%s, build date %s %s, svn rev. %s",
                    agent::BuildInfo::getVersionString(), agent::BuildInfo::getBuildDate(),
                    agent::BuildInfo::getBuildTime(), agent::BuildInfo::getSourceRevision());
    log->logAligned(util::Log::INFO, BANNER_WIDTH, "SHM layout", "%s", AgentVersion().toString().c_str());

    char* commandLine = nullptr;
    size_t length = 0;
    bool allocated = false;
    // The buffer is freed afterwards only when the reader says it allocated it, whether or not the
    // read succeeded.
    if (util::readProcessCommandLine(&commandLine, &length, &allocated) == APR_SUCCESS && commandLine != nullptr) {
        // What a command line carries as secrets stays out of the log.
        const util::String masked = util::maskCommandLine(util::String(commandLine));
        log->log(util::Log::INFO, "Command line is %s", masked.c_str());
    } else {
        log->log(util::Log::INFO, "Command line is %s", "unknown");
    }
    if (allocated && commandLine != nullptr) {
        util::freeMemory(commandLine);
    }

    log->logAligned(util::Log::INFO, BANNER_WIDTH, "Build platform", "%s %s %d-bit", agent::BuildInfo::getOsName(),
                    agent::BuildInfo::getArchitecture(), agent::BuildInfo::getBits());
    char osName[256];
    char osVersion[256];
    char osArchitecture[256];
    util::getOsName(osName, sizeof(osName));
    util::getOsVersion(osVersion, sizeof(osVersion));
    util::getOsArchitecture(osArchitecture, sizeof(osArchitecture));
    log->logAligned(util::Log::INFO, BANNER_WIDTH, "Platform", "%s %s %s", osName, osVersion, osArchitecture);
    if (agent::BuildInfo::isBootstrapped()) {
        log->logAligned(util::Log::INFO, BANNER_WIDTH, "Bootstrap version", "%s",
                        agent::BuildInfo::getBootstrapVersionString().c_str());
    } else {
        log->logAligned(util::Log::WARNING, BANNER_WIDTH, "Bootstrap version", "%s", "not bootstrapped");
    }
    // levelText strips the padding the level names carry, for both of these lines.
    log->logAligned(util::Log::INFO, BANNER_WIDTH, "Log level console", "%s", levelText(log->getConsoleLevel()).c_str());
    log->logAligned(util::Log::INFO, BANNER_WIDTH, "Log level file", "%s", levelText(log->getLevel()).c_str());
    const util::String file = log->getFileName();
    log->logAligned(util::Log::INFO, BANNER_WIDTH, "Log file", "%s", file.isEmpty() ? "disabled" : file.c_str());
    // The library this process runs with, which need not be the one it was built against.
    log->logAligned(util::Log::FINE, BANNER_WIDTH, "APR version", "%s", apr_version_string());
}

ReportPool* SubAgentCoreImpl::getReportPool() { return reportPool_.get(); }

config::SnapshotRef SubAgentCoreImpl::getConfiguration() { return host_->getConfiguration(); }

WebserverDirectives SubAgentCoreImpl::getHostSettings() { return host_->getDirectives(); }

// Two separate edits: the JS agent feature map is replaced by a new one sized by INITIAL_BUCKETS
// when plain JS agent delivery is unsupported, and pre-compressed delivery is switched off when
// that is unsupported.
void SubAgentCoreImpl::adaptConfiguration(config::WebserverConfiguration& configuration) {
    if (!supportsJsAgent(false)) {
        util::Log::logTo(log_.get(), util::Log::FINE,
                         "removing JS agent from configuration because the Sub Agent does not want them");
        configuration.uemSensorConfig.jsAgentFeatures.value =
            config::JsAgentFeatureMap(config::JsAgentFeatureMapAttribute::INITIAL_BUCKETS);
    }
    if (!supportsJsAgent(true)) {
        util::Log::logTo(log_.get(), util::Log::FINE, "Disabling delivery of pre-compressed JS agent");
        configuration.uemSensorConfig.sendAgentCompressed.value = false;
    }
}

void SubAgentCoreImpl::applyLogLevels() {
    config::SnapshotRef snapshot = getConfiguration();
    // Levels change only when the configuration sets overrideLogLevels; otherwise the current
    // levels stay, even ones an earlier configuration set.
    if (snapshot && snapshot->overrideLogLevels.value && log_ != nullptr) {
        log_->setConsoleLevel(snapshot->consoleLogLevel.value);
        log_->setLevel(snapshot->fileLogLevel.value);
    }
}

bool SubAgentCoreImpl::checkForUpdate(bool dumpIfUnchanged) {
    // STATUS_NONE means the host attempted no read, the one case in which a held-back status is
    // sent instead.
    int32_t status = STATUS_NONE;
    const bool changed = host_->checkForUpdate(&status);
    if (status == STATUS_NONE) {
        // A status found before the report pool existed goes out with the first later check.
        util::AutoLock<util::Mutex> guard(&statusLock_);
        if (reportPool_ != nullptr && unsentStatus_ != STATUS_NONE) {
            status = unsentStatus_;
        }
    }
    if (status != STATUS_NONE) {
        reportStatus(&status);
    }
    // An unchanged configuration keeps the log levels and is dumped only on request; a changed one
    // always gets both.
    if (!changed) {
        if (dumpIfUnchanged) {
            host_->dump();
        }
        return false;
    }
    applyLogLevels();
    host_->dump();
    return true;
}

void SubAgentCoreImpl::reportStatus(const int32_t* status) {
    util::AutoLock<util::Mutex> guard(&statusLock_);
    if (reportPool_ == nullptr) {
        unsentStatus_ = *status;
        return;
    }
    unsentStatus_ = STATUS_NONE;
    // lastStatus_ starts at 0, so a first status of 0 is never sent, and a repeated status is sent
    // once.
    if (*status != lastStatus_) {
        AutoReport report(reportPool_.get());
        report.get()->writeSubAgentState(static_cast<int64_t>(slaveAgentId_), status);
    }
    // Recorded even when equal, so the next differing status is what triggers a report.
    lastStatus_ = *status;
}

void SubAgentCoreImpl::sendRegistration() {
    // Without a pool the registration is dropped, not held back as a status is.
    if (reportPool_ == nullptr) {
        return;
    }
    AutoReport report(reportPool_.get());
    report.get()->writeSubAgentProperties(registrationProperties_);
}

bool SubAgentCoreImpl::supportsJsAgent(bool preCompressed) {
    // Pre-compressed delivery is always accepted here; plain JS agent injection is refused only
    // for the two PHP technologies taken from the slave agent id.
    if (preCompressed) {
        return true;
    }
    const int32_t technology = SubAgentStartupSettings::technologyOf(slaveAgentId_);
    return technology != SubAgentStartupSettings::TECHNOLOGY_PHP53 &&
           technology != SubAgentStartupSettings::TECHNOLOGY_PHP54;
}

int32_t SubAgentCoreImpl::getCrashHandlerMode(int32_t signal) {
    // The 0 to 31 range keeps the shift below within 32 bits; the debug flag wins over the mask.
    if (isDebugFlagSet(DEBUG_FLAG_SUPPRESS_CRASH_DUMP) || signal < 0 || signal > 31) {
        return CRASH_MODE_NONE;
    }
    // Example: signal 2 gives 1u << 2 = 0x4, a bit not set in 0x800009D0, so the mode is none;
    // signal 4 gives 0x10, which is set, so it dumps and re-raises.
    return (CRASH_SIGNAL_MASK & (1u << signal)) != 0 ? CRASH_MODE_DUMP_AND_RERAISE : CRASH_MODE_NONE;
}

bool SubAgentCoreImpl::checkConfigurationRevision(int32_t* revision, int32_t* timestamp) {
    return host_->checkRevision(revision, timestamp);
}

int32_t SubAgentCoreImpl::getSubAgentConfiguration() {
    config::SnapshotRef snapshot = getConfiguration();
    // -1 means no configuration is available; otherwise the id comes from the lookup by this slave
    // id.
    if (!snapshot) {
        return -1;
    }
    return snapshot->findSubAgentConfigurationBySlaveId(static_cast<apr_int64_t>(slaveAgentId_)).id;
}

util::String SubAgentCoreImpl::getDomainForHost(const util::String& host) {
    return publicSuffixList_.getDomainForHost(host);
}

WsaTag* SubAgentCoreImpl::createWsaTag() { return new WsaTag(); }

void SubAgentCoreImpl::recreateCrashHandler() {
    // The old handler puts back the dispositions it found before the new one saves them.
    crashHandler_.reset();
    // This core is handed over as the handler's configuration, so getCrashHandlerMode decides per
    // signal.
    crashHandler_.reset(new agent::crashhandler::UnixCrashHandler(
        log_.get(), logDirectory_, this, isDebugFlagSet(DEBUG_FLAG_SUPPRESS_CRASH_DUMP), customCrashHandler_));
}

void SubAgentCoreImpl::startKeepaliveThread(bool sendNow) {
    // A second start keeps the running thread and only warns; period, first delay and tick are set
    // before start so the first run uses them.
    if (keepalive_ != nullptr) {
        util::Log::logTo(log_.get(), util::Log::WARNING, "Keepalive thread already running");
        return;
    }
    keepalive_.reset(new KeepaliveThread(this, true));
    keepalive_->setPeriodSeconds(timings_.keepalivePeriodSeconds);
    keepalive_->setFirstDelaySeconds(timings_.keepaliveFirstDelaySeconds);
    keepalive_->setTickMicroseconds(timings_.keepaliveTickMicros);
    keepalive_->start(sendNow);
    if (isDebugFlagSet(DEBUG_FLAG_REQUESTS)) {
        util::Log::logTo(log_.get(), util::Log::DEBUG, "startKeepaliveThread()");
    }
}

pid_t SubAgentCoreImpl::getMasterPid() const {
    return masterProcess_ != nullptr ? masterProcess_->getPid() : 0;
}

void SubAgentCoreImpl::launchMasterAgent(const util::String& executablePath) {
    // At most one master agent per core: a later call while one is held returns silently.
    if (masterProcess_ != nullptr) {
        return;
    }
    util::Log* log = log_.get();
    if (isFine()) {
        log->log(util::Log::FINE, "Starting web server master agent: %s", executablePath.c_str());
    }
    // The check runs before any pipe or process exists, so a refusal leaves nothing to clean up.
    if (const char* reason = unsafeExecutableReason(executablePath)) {
        util::Log::logTo(log, util::Log::SEVERE,
                         "Refusing to launch web server master agent binary %s: %s; it and its directory must be "
                         "owned by root or the user of this process and writable by nobody else",
                         executablePath.c_str(), reason);
        return;
    }

    // The read end stays in this process alone; the write end is inherited by the master agent.
    int ends[2];
    // Both ends are made close-on-exec from the start, so neither passes through an exec before
    // the flags below are set.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        util::Log::logTo(log, util::Log::SEVERE, "Failed to launch web server master agent binary %s: %s, %s",
                         executablePath.c_str(), "Failed to create pipe", std::strerror(errno));
        return;
    }
    Descriptor readEnd(ends[0]);
    Descriptor writeEnd(ends[1]);
    // Clearing FD_CLOEXEC lets the master agent keep the write end across exec; its number is what
    // the pipe= argument passes.
    fcntl(writeEnd.get(), F_SETFD, 0);
    // A non-blocking read end lets the wait loop see EAGAIN and poll with its own time-out instead
    // of blocking in read.
    fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);

    char parentArgument[64];
    char pipeArgument[64];
    apr_snprintf(parentArgument, sizeof(parentArgument), "parentpid=%d", static_cast<int>(getpid()));
    apr_snprintf(pipeArgument, sizeof(pipeArgument), "pipe=%d", writeEnd.get());
    // The path is passed whole, however long.
    const char* arguments[] = {executablePath.c_str(), parentArgument, pipeArgument, nullptr};

    std::unique_ptr<util::AprProcess> process(new util::AprProcess(log, pool_.getPool()));
    const apr_status_t status = process->start(executablePath.c_str(), arguments, nullptr);
    // This process's write end is closed right after the start, successful or not, so that read
    // returns 0 once the master agent's copy closes; with this copy open the end of the pipe could
    // never be seen.
    writeEnd.reset();
    if (status != APR_SUCCESS) {
        util::Log::logTo(log, util::Log::SEVERE, "Failed to launch web server master agent binary %s: %s, %s",
                         executablePath.c_str(), process->getErrorMessage(), process->getErrorDetail());
        return;
    }
    const pid_t pid = process->getPid();
    // The process is kept before the handshake, so a master agent that never answers is still
    // stopped by the destructor.
    masterProcess_ = std::move(process);
    util::Log::logTo(log, util::Log::INFO, "Web server master agent started, pid: %d. Waiting for initialization.",
                     static_cast<int>(pid));
    waitForMasterAgent(readEnd.get(), pid);
}

// Collects the answer until 4 bytes, the end of the pipe or the time-out: a master agent may
// write its answer in pieces.
void SubAgentCoreImpl::waitForMasterAgent(int readEnd, pid_t) {
    util::Log* log = log_.get();
    // Prefilled so every log line shows a printable four-character message: arriving bytes
    // overwrite it from the start, and the fifth byte ends the string.
    char answer[5] = {'N', 'O', 'I', 'N', '\0'};
    size_t received = 0;
    const apr_time_t start = apr_time_now();
    const int64_t timeout = timings_.handshakeTimeoutMicros;
    bool timedOut = false;
    while (received < 4) {
        // Asks only for the bytes still missing, so the answer never grows past four.
        const ssize_t n = read(readEnd, answer + received, 4 - received);
        if (n > 0) {
            received += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            break;  // the master agent closed its end
        }
        if (errno == EINTR) {
            continue;
        }
        // Any other read error ends the wait at once with a warning; the process keeps running and
        // stays recorded.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            const int error = errno;
            util::Log::logTo(log, util::Log::WARNING,
                             "Web server master agent didn't report back. Continuing execution. Msg: %s. Error: %s",
                             answer, std::strerror(error));
            return;
        }
        // Microseconds, the unit of both apr_time_now and the handshake time-out.
        const int64_t elapsed = static_cast<int64_t>(apr_time_now() - start);
        if (elapsed > timeout) {
            timedOut = true;
            break;
        }
        // Wakes as soon as something arrives, at the latest after a second to look again.
        int64_t waitMillis = (timeout - elapsed) / 1000 + 1;
        if (waitMillis > 1000) {
            waitMillis = 1000;
        }
        struct pollfd poller;
        poller.fd = readEnd;
        poller.events = POLLIN;
        poller.revents = 0;
        // The poll result is not examined: the loop reads again either way, and the elapsed check
        // catches the time-out.
        poll(&poller, 1, static_cast<int>(waitMillis));
    }
    // Only O, K and two zero bytes count as success; any other four bytes end in a warning.
    if (received == 4 && std::memcmp(answer, "OK\0\0", 4) == 0) {
        util::Log::logTo(log, util::Log::INFO, "Web server agent fully initialized.");
        return;
    }
    if (timedOut && received == 0) {
        util::Log::logTo(log, util::Log::WARNING,
                         "Web server master agent did not start up after %ld seconds. Continuing execution.",
                         static_cast<long>((timeout + 999999) / 1000000));
        return;
    }
    // Reached on an early close, a partial or wrong answer, or a time-out after some bytes; the
    // message shows what arrived over the prefill.
    util::Log::logTo(log, util::Log::WARNING,
                     "Web server master agent didn't report back (%ld bytes received). Continuing execution. Msg: %s.",
                     static_cast<long>(received), answer);
}

void SubAgentCoreImpl::afterFork(bool restartThreads) {
    const pid_t pid = getpid();
    // A matching id means no fork since the last call; a second call in the same child also
    // returns here, because processId_ is updated at the end.
    if (pid == processId_) {
        return;
    }
    // The registration names the process that sends it: a worker is not its parent.
    registrationProperties_.properties.put(util::String("subagent.pid"), util::String::valueOf(static_cast<int>(pid)));
    // Locks a parent thread may have held at the fork would stay locked here for good.
    host_->reinitializeAfterFork();
    statusLock_.recreate();
    if (reportPool_ != nullptr) {
        reportPool_->reinitializeAfterFork();
    }
    if (sink_ != nullptr) {
        sink_->reinitializeAfterFork();
    }

    int64_t tick = 0;
    {
        config::SnapshotRef snapshot = getConfiguration();
        if (snapshot) {
            tick = snapshot->getTickCount();
        }
    }
    // Example: pid 1234 and tick 0 give seed 1234 | (1234 << 32); a tick equal to those bits would
    // give 0, which is replaced by the pid.
    const uint64_t processBits = static_cast<uint64_t>(pid) | (static_cast<uint64_t>(pid) << 32);
    uint64_t seed = static_cast<uint64_t>(tick) ^ processBits;
    random_.setSeed(seed != 0 ? seed : static_cast<uint64_t>(pid));

    // The child rebuilds its crash handler just as postConstruct does in the parent.
    recreateCrashHandler();

    bool started = false;
    // Delayed threads get their keepalive only in a child, once, sending at once.
    if (communicationMode_ == SubAgentStartupSettings::COMMUNICATION_DELAYED_THREADS && keepalive_ == nullptr) {
        startKeepaliveThread(true);
        started = true;
    }
    // Only the launching process stops the master agent: the copy is dropped unsignalled.
    masterProcess_.reset();
    // A keepalive started just now runs already; one inherited from the parent gets a thread.
    if (restartThreads && keepalive_ != nullptr && !started) {
        keepalive_->start(false);
    }
    processId_ = pid;
}

}  // namespace ws
}  // namespace technology
