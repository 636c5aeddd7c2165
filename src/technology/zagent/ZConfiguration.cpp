/*
 * Defines the relay service's options on top of the loader's, checks them after every parse and
 * writes them to the log. registerOptions binds each option name to its field. parseArguments lets
 * the base class fill those fields and then calls checkRelayOptions, which derives the byte,
 * microsecond and mode values from what was given. The given values are never overwritten, so each
 * later parse derives again from them, and dump works out from them whether a clamp happened.
 */
#include "technology/zagent/ZConfiguration.h"

#include "util/Log.h"

namespace technology {
namespace zagent {

namespace {

const int64_t KIB = 1024;
const int64_t SECOND = 1000000;
const char* trueFalse(bool value) { return value ? "true" : "false"; }

// KiB to bytes without overflow: anything beyond the largest buffer is too large anyway.
int64_t kibToBytes(int64_t kib) {
    // Example: 300000 KiB exceeds 262144 and comes back as 262144 * 1024 bytes, still above the
    // largest buffer, so the caller's clamp still applies; a negative count stays negative.
    if (kib > ZConfiguration::MAX_BUFFER_SIZE) {
        return ZConfiguration::MAX_BUFFER_SIZE * KIB;
    }
    return kib * KIB;
}

}  // namespace

// The derived fields start at what the given defaults would produce (32 KiB as 32768 bytes, 60
// seconds as 60000000 microseconds), so the getters agree with the defaults even before
// parseArguments runs.
ZConfiguration::ZConfiguration(util::Log* log, const util::String& name, const util::String& serviceName)
    : BootstrapConfiguration(log, name),
      serviceName_(serviceName),
      transactionTimeout_(60),
      qessaListenerPort_(8898),
      configPipeFd_(0),
      configPipeMode_(0),
      dataPipeFd_(0),
      dataPipeMode_(0),
      useMemObject_(false),
      useTransactionBuffers_(false),
      agentQueueSize_(1000000),
      givenBufferSize_(32),
      givenCompressBoundary_(32),
      givenHeartbeatInterval_(60),
      nearlaneBufferSize_(32 * KIB),
      nearlaneCompressBoundary_(32 * KIB),
      boundaryAdjusted_(false),
      nearlaneLatencyTimeout_(10),
      nearlaneReconnImmediate_(false),
      testMode_(false),
      enableZiip_(false),
      playbackMode_(false),
      nearlaneSimMode_(false),
      testSimulator_(0),
      commandPort_(0),
      farlaneAgent_(util::String(), DEFAULT_FARLANE_PORT),
      qessaHeartbeatInterval_(60 * SECOND),
      zAgentQueuedMessageFactory_(true),
      zAgentQueuedPooledMessageFactory_(false),
      zAgentNumberOfWorkerThreads_(0),
      zAgentPlaybackLoops_(0),
      testDb2Agg_(false),
      testDliAgg_(false),
      autoImsDisable_(true) {
    setDefaultAgentName("bxzagent");
}

ZConfiguration::~ZConfiguration() = default;

void ZConfiguration::registerOptions(agent::OptionTable& table) {
    BootstrapConfiguration::registerOptions(table);
    addNumberOption(table, "transactiontimeout", nullptr, &transactionTimeout_, 1);
    addNumberOption(table, "qessalistenerport", nullptr, &qessaListenerPort_, 1);
    addTextOption(table, "configpipename", nullptr, &configPipeName_);
    addNumberOption(table, "configpipefd", nullptr, &configPipeFd_, 1);
    addTextOption(table, "configpipeflags", nullptr, &configPipeFlags_);
    addTextOption(table, "datapipename", nullptr, &dataPipeName_);
    addNumberOption(table, "datapipefd", nullptr, &dataPipeFd_, 1);
    addTextOption(table, "datapipeflags", nullptr, &dataPipeFlags_);
    addBoolOption(table, "usememobject", nullptr, &useMemObject_);
    addBoolOption(table, "usetransactionbuffers", nullptr, &useTransactionBuffers_);
    addNumberOption(table, "agentqueuesize", nullptr, &agentQueueSize_, 1);
    // The KiB and seconds options land in the given fields; only checkRelayOptions writes the
    // derived ones.
    addNumberOption(table, "nearlanebuffersize", nullptr, &givenBufferSize_, 1);
    addNumberOption(table, "nearlanecompressboundary", nullptr, &givenCompressBoundary_, 1);
    addNumberOption(table, "nearlanelatencytimeout", nullptr, &nearlaneLatencyTimeout_, 1);
    addBoolOption(table, "nearlanereconnimmediate", nullptr, &nearlaneReconnImmediate_);
    addBoolOption(table, "testmode", nullptr, &testMode_);
    addBoolOption(table, "enableziip", nullptr, &enableZiip_);
    addBoolOption(table, "playbackmode", nullptr, &playbackMode_);
    addBoolOption(table, "nearlanesimmode", nullptr, &nearlaneSimMode_);
    addNumberOption(table, "testsimulator", nullptr, &testSimulator_, 1);
    addNumberOption(table, "commandport", nullptr, &commandPort_, 1);
    // The same variable as the collector's "server": one name for both hosts.
    addEndPointOption(table, "farlaneagent", "BX_SERVER", &farlaneAgent_);
    addNumberOption(table, "qessaheartbeatinterval", nullptr, &givenHeartbeatInterval_, 1);
    addBoolOption(table, "zagentqueuedmessagefactory", nullptr, &zAgentQueuedMessageFactory_);
    addBoolOption(table, "zagentqueuedpooledmessagefactory", nullptr, &zAgentQueuedPooledMessageFactory_);
    addNumberOption(table, "zagentnumberofworkerthreads", nullptr, &zAgentNumberOfWorkerThreads_, 1);
    addNumberOption(table, "zagentplaybackloops", nullptr, &zAgentPlaybackLoops_, 1);
    addBoolOption(table, "testdb2agg", nullptr, &testDb2Agg_);
    addBoolOption(table, "testdliagg", nullptr, &testDliAgg_);
    addBoolOption(table, "autoimsdisable", nullptr, &autoImsDisable_);
}

void ZConfiguration::parseArguments(int count, const char* const* arguments, bool environmentFirst) {
    // The check runs after every parse, so the derived values follow the latest options.
    BootstrapConfiguration::parseArguments(count, arguments, environmentFirst);
    checkRelayOptions();
}

int32_t ZConfiguration::pipeMode(const util::String& flags) {
    // A '+' anywhere in the text applies to every letter, so "r+w" gives 0x03 | 0x17 = 0x17.
    const bool plus = flags.indexOf('+') >= 0;
    int32_t mode = 0;
    // Letters are OR'ed in, so repeats change nothing; other characters, upper-case letters
    // included, are skipped and an empty text gives 0. Example: "wb" is 0x16 | 0x20 = 0x36.
    for (int i = 0; i < flags.length(); ++i) {
        switch (flags.charAt(i)) {
            case 'a':
                mode |= plus ? 0x1E : 0x1C;
                break;
            case 'r':
                mode |= plus ? 0x03 : 0x01;
                break;
            case 'w':
                mode |= plus ? 0x17 : 0x16;
                break;
            case 'b':
                mode |= 0x20;
                break;
            default:
                break;
        }
    }
    return mode;
}

void ZConfiguration::checkRelayOptions() {
    util::Log* log = getLog();
    // 0 means no listener and is left alone; 80, for example, is logged as invalid and becomes 0.
    if (qessaListenerPort_ != 0 && (qessaListenerPort_ < MIN_LISTENER_PORT || qessaListenerPort_ > MAX_LISTENER_PORT)) {
        util::Log::logTo(log, util::Log::SEVERE, "Invalid value for the proxy listening port specified: %ld",
                         static_cast<long>(qessaListenerPort_));
        qessaListenerPort_ = 0;
    }
    // With a remote relay agent there is no local listener. (Decided here, not by the dump, so
    // that the log level cannot change it.)
    if (hasFarlaneAgent()) {
        qessaListenerPort_ = 0;
    }
    // Recomputed from the flag texts on every check, so a changed flag option replaces the earlier
    // mode.
    configPipeMode_ = pipeMode(configPipeFlags_);
    dataPipeMode_ = pipeMode(dataPipeFlags_);

    // Example: 4 KiB is 4096 bytes, below 8192, so the buffer becomes 8192; 300 KiB is 307200
    // bytes and becomes 262144; the default 32 KiB stays 32768.
    nearlaneBufferSize_ = kibToBytes(givenBufferSize_);
    if (nearlaneBufferSize_ > MAX_BUFFER_SIZE) {
        nearlaneBufferSize_ = MAX_BUFFER_SIZE;
    } else if (nearlaneBufferSize_ < MIN_BUFFER_SIZE) {
        nearlaneBufferSize_ = MIN_BUFFER_SIZE;
    }
    nearlaneCompressBoundary_ = kibToBytes(givenCompressBoundary_);
    // Checked against the already clamped buffer: with a 32768-byte buffer a boundary of 64 KiB
    // (65536) becomes 16384, while 32 KiB passes unchanged; a negative given boundary is adjusted
    // too.
    boundaryAdjusted_ = nearlaneCompressBoundary_ > nearlaneBufferSize_ || nearlaneCompressBoundary_ < 0;
    if (boundaryAdjusted_) {
        nearlaneCompressBoundary_ = nearlaneBufferSize_ / 2;
    }
    // Seconds to microseconds; a value no clock could wait is held at the largest that can.
    const int64_t maxSeconds = INT64_MAX / SECOND;
    // The default 60 seconds becomes 60000000 microseconds.
    qessaHeartbeatInterval_ = (givenHeartbeatInterval_ > maxSeconds ? maxSeconds : givenHeartbeatInterval_) * SECOND;
}

void ZConfiguration::dump() {
    BootstrapConfiguration::dump();
    util::Log* log = getLog();
    // The base lines are written regardless; the relay's lines, and the warnings among them, need
    // a log with INFO enabled.
    if (log == nullptr || !log->isEnabled(util::Log::INFO)) {
        return;
    }
    const int info = util::Log::INFO;
    log->logAligned(info, 30, "Agent name", "%s", getAgentName().c_str());
    // The pipe, buffer, heartbeat and zIIP lines are written only when a remote relay agent is
    // named.
    if (hasFarlaneAgent()) {
        log->logAligned(info, 30, "Brennoxil Farlane Agent", "%s:%i", farlaneAgent_.getHost().c_str(),
                        static_cast<int>(farlaneAgent_.getPort()));
        log->logAligned(info, 30, "configPipeName", "%s", configPipeName_.c_str());
        log->logAligned(info, 30, "configPipeFD", "%ld", static_cast<long>(configPipeFd_));
        log->logAligned(info, 30, "configPipeFlags", "%s", configPipeFlags_.c_str());
        log->logAligned(info, 30, "dataPipeFD", "%ld", static_cast<long>(dataPipeFd_));
        log->logAligned(info, 30, "dataPipeFlags", "%s", dataPipeFlags_.c_str());
        log->logAligned(info, 30, "Use Memory Object", "%s", trueFalse(useMemObject_));
        if (!enableZiip_) {
            log->logAligned(info, 30, "Use Transaction Buffers", "%s", trueFalse(useTransactionBuffers_));
        }
        log->logAligned(info, 30, "Qessa HeartBeat Interval", "%ld secopnds",
                        static_cast<long>(qessaHeartbeatInterval_ / SECOND));
        log->logAligned(info, 30, "isEnabledZIIP", "%s", trueFalse(enableZiip_));
        // The stored size is already clamped, so whether a clamp happened is worked out again from
        // the given KiB.
        const int64_t givenBytes = kibToBytes(givenBufferSize_);
        if (givenBytes > MAX_BUFFER_SIZE) {
            log->log(util::Log::WARNING, "Invalid value for the Nearlane Agent buffer size. Setting to max value of %iK",
                     static_cast<int>(MAX_BUFFER_SIZE / KIB));
        } else if (givenBytes < MIN_BUFFER_SIZE) {
            log->log(util::Log::WARNING, "Invalid value for the Nearlane Agent buffer size. Setting to min value of %iK",
                     static_cast<int>(MIN_BUFFER_SIZE / KIB));
        }
        log->logAligned(info, 30, "Nearlane Agent Buffer Size", "%ldK", static_cast<long>(nearlaneBufferSize_ / KIB));
        // The warning shows both values in whole KiB, truncated by integer division.
        if (boundaryAdjusted_) {
            log->log(util::Log::WARNING,
                     "Invalid value for the Nearlane Agent compression boundary.. Setting to half of the buffer "
                     "size[%i]=%i",
                     static_cast<int>(nearlaneBufferSize_ / KIB), static_cast<int>(nearlaneCompressBoundary_ / KIB));
        }
        log->logAligned(info, 30, "Nearlane Agent Buffer Compression Boundary", "%ldK",
                        static_cast<long>(nearlaneCompressBoundary_ / KIB));
    }
    // checkRelayOptions forces the port to 0 when a remote relay agent is named, so these lines
    // and the block above are never both written.
    if (qessaListenerPort_ > 0) {
        log->logAligned(info, 30, "QessaListener port", "%ld", static_cast<long>(qessaListenerPort_));
        log->logAligned(info, 30, "Nearlane Agent Latency Timeout", "%ld seconds",
                        static_cast<long>(nearlaneLatencyTimeout_));
    }
    log->logAligned(info, 30, "Transaction timeout", "%ld seconds", static_cast<long>(transactionTimeout_));
    // Switches are listed only when on and numbers only when non-zero, so default values stay out
    // of the log.
    const struct {
        const char* label;
        bool value;
    } switches[] = {
        {"testMode", testMode_},
        {"playbackMode", playbackMode_},
        {"nearlaneSimMode", nearlaneSimMode_},
        {"zAgentQueuedMessageFactory", zAgentQueuedMessageFactory_},
        {"zAgentQueuedPooledMessageFactory", zAgentQueuedPooledMessageFactory_},
    };
    for (const auto& entry : switches) {
        if (entry.value) {
            log->logAligned(info, 30, entry.label, "%s", "true");
        }
    }
    const struct {
        const char* label;
        int64_t value;
    } numbers[] = {
        {"testSimulator", testSimulator_},
        {"commandPort", commandPort_},
        {"zAgentNumberOfWorkerThreads", zAgentNumberOfWorkerThreads_},
        {"zAgentPlaybackLoops", zAgentPlaybackLoops_},
    };
    for (const auto& entry : numbers) {
        if (entry.value != 0) {
            log->logAligned(info, 30, entry.label, "%ld", static_cast<long>(entry.value));
        }
    }
}

}  // namespace zagent
}  // namespace technology
