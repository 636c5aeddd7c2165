/*
 * Reads the payloads of the collector's control commands from a bounded buffer and writes the
 * answers, the handshake's property table and log files onto the client's socket connection. Each
 * reader consumes its fields in wire order. Some readers only discard what they read; others fill
 * an AgentParameters, the configuration's collector groups, the recovery store or the log. Before
 * a loop, the entry count is checked with checkCount against the bytes still in the buffer, so a
 * huge or negative count throws the buffer's underflow exception before any loop runs. Log-file
 * list and fetch requests go through a replaceable LogFileRequests object, which gets the
 * connection only for the length of the call.
 */
#include "agent/ControllerClient.h"

#include <apr_strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "agent/AgentParameters.h"
#include "agent/BaseAgent.h"
#include "agent/CollectorListReader.h"
#include "agent/Configuration.h"
#include "agent/communication/Buffer.h"
#include "metrics/OSPerformanceMetrics.h"
#include "technology/shared/RecoveryInformation.h"
#include "util/AutoLock.h"
#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/Connection.h"
#include "util/Exceptions.h"
#include "util/Log.h"
#include "util/Properties.h"
#include "util/SocketConnection.h"

namespace agent {

namespace {

// The exception the buffer's own reads throw; checkCount and skipBytes throw it too, so a bad
// count, a skip past the end and a short read all surface the same way.
typedef communication::Buffer::BufferUnderflowException Underflow;

const char* const COUNT_UNDERFLOW = "buffer underflow: entry count beyond the payload";
// The fallback that monitorNameFromOptions returns when the option text yields no usable reportUrl
// value.
const char* const DEFAULT_MONITOR_NAME = "BrennoxilMonitor";

// The smallest wire size of the repeated records.
const uint32_t STRING_BYTES = 2;
// Flag byte, string, int32, string, int32: the 13 bytes that readPatternEntry consumes when both
// strings are empty.
const uint32_t PATTERN_ENTRY_BYTES = 1 + 2 + 4 + 2 + 4;
// Flag byte plus three (string, int32) pairs, as readTripleEntry reads them: 19 bytes at least.
const uint32_t TRIPLE_ENTRY_BYTES = 1 + 3 * (2 + 4);
// A heap-size entry is a flag, a string and an int32: 7 bytes at least.
const uint32_t HEAP_SIZE_ENTRY_BYTES = 1 + 2 + 4;
// Per heap entry: its number, two flags, the pattern count, the size flag and the size count; the
// nested lists are checked separately.
const uint32_t HEAP_ENTRY_BYTES = 4 + 1 + 1 + 4 + 1 + 4;
// Match kind int32, pattern string, behaviour kind int32, behaviour string: 12 bytes at least.
const uint32_t INJECTION_SETTING_BYTES = 4 + 2 + 4 + 2;
const uint32_t JS_FEATURE_BYTES = 2 + 3 * 4;
const uint32_t UEM_PROPERTY_BYTES = 100;
// A custom property is at least its name string and its one-byte type.
const uint32_t CUSTOM_PROPERTY_BYTES = 2 + 1;

// Moves the position forward without reading. It refuses to step past the limit: with 3 bytes
// left, skipping 4 throws.
void skipBytes(ControllerClient::Payload& payload, uint32_t n) {
    if (payload.remaining() < n) {
        throw Underflow("buffer underflow: skip", payload.position(), payload.limit());
    }
    payload.setPosition(payload.position() + n);
}

// Also used just to consume a string; the copy it returns is then dropped.
util::String readString(ControllerClient::Payload& payload) {
    util::String text;
    payload.getString(text);
    return text;
}

// Takes an int64 count so that int32 and int16 counts both pass straight in. A negative count
// throws in checkCount, and no string is read.
void skipStrings(ControllerClient::Payload& payload, int64_t n) {
    ControllerClient::checkCount(payload, n, STRING_BYTES);
    for (int64_t i = 0; i < n; ++i) {
        readString(payload);
    }
}

// The count is an int32 on the wire; each pair needs at least two 2-byte string lengths.
void skipStringPairs(ControllerClient::Payload& payload) {
    const int32_t n = payload.getInt();
    ControllerClient::checkCount(payload, n, 2 * STRING_BYTES);
    for (int32_t i = 0; i < n; ++i) {
        readString(payload);
        readString(payload);
    }
}

// Each entry needs at least 4 + 2 = 6 bytes.
void skipIntStringPairs(ControllerClient::Payload& payload) {
    const int32_t n = payload.getInt();
    ControllerClient::checkCount(payload, n, 4 + STRING_BYTES);
    for (int32_t i = 0; i < n; ++i) {
        payload.getInt();
        readString(payload);
    }
}

// A version text "a.b.c.d" into its four numbers.
void parseVersion(const util::String& text, int64_t parts[4]) {
    const char* p = text.c_str();
    int count = 0;
    const char* start = p;
    // Walks up to and including the terminating NUL, so the last field closes the same way a '.'
    // does. "6.5.0.1031" gives {6, 5, 0, 1031}; "1.2.3.4.5" throws when the fifth field closes.
    for (const char* q = p;; ++q) {
        if (*q == '.' || *q == '\0') {
            if (count == 4) {
                throw util::GenericError("Unable to split version");
            }
            const size_t length = static_cast<size_t>(q - start);
            // An empty field, as in "6..0.1", throws, and so does one longer than nine digits;
            // nine digits keep each part below 10^9.
            if (length == 0 || length > 9) {
                throw util::GenericError(length == 0 ? "Unable to parse version" : "Unable to parse version");
            }
            int64_t value = 0;
            for (const char* d = start; d < q; ++d) {
                // Only ASCII digits pass: signs, spaces and letters throw.
                if (*d < '0' || *d > '9') {
                    throw util::GenericError("Unable to parse version");
                }
                value = value * 10 + (*d - '0');
            }
            parts[count++] = value;
            if (*q == '\0') {
                break;
            }
            start = q + 1;
        }
    }
    // Fewer than four fields, as in "6.5.0", throws here.
    if (count != 4) {
        throw util::GenericError("Unable to split version");
    }
}

// Splits the options on '|' and returns the value of the first part that starts with "reportUrl=".
// For example, "a=1|reportUrl=xyz|b=2" gives "xyz".
util::String monitorNameFromOptions(const util::String& options) {
    const char* text = options.c_str();
    const char* part = text;
    for (;;) {
        const char* end = std::strchr(part, '|');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
        static const char PREFIX[] = "reportUrl=";
        if (length >= sizeof(PREFIX) - 1 && std::strncmp(part, PREFIX, sizeof(PREFIX) - 1) == 0) {
            const char* value = part + sizeof(PREFIX) - 1;
            const size_t valueLength = length - (sizeof(PREFIX) - 1);
            // An empty value stops the search at once and returns the default, even when a later
            // part also starts with reportUrl=.
            if (valueLength == 0) {
                break;
            }
            return util::String(value, static_cast<int>(valueLength));
        }
        if (end == nullptr) {
            break;
        }
        part = end + 1;
    }
    return util::String(DEFAULT_MONITOR_NAME);
}

}  // namespace

// ---- the stand-in log-file answers ----

void NoLogFileRequests::listLogFiles(bool /*allProcesses*/, util::Connection& connection) {
    // A list request is answered with a count of zero and nothing else.
    connection.writeInt(0);
    connection.flush();
}

// The name is always read, so the payload is consumed. A name containing '!' returns false and
// writes nothing; any other name gets a single zero byte.
bool NoLogFileRequests::sendLogFile(communication::AbstractByteBuffer& payload, util::Connection& connection) {
    util::String name;
    payload.getString(name);
    if (std::strchr(name.c_str(), '!') != nullptr) {
        return false;
    }
    connection.writeByte(0);
    connection.flush();
    return true;
}

// Nothing keeps extra files here, so the entries handed over are released at once.
void NoLogFileRequests::setExtraFiles(FileList& files) { LogFileRequestHandler::freeFileEntries(files); }

// ---- the log-file answers from the agent's log directory ----

AgentLogFileRequests::~AgentLogFileRequests() = default;

// Made on first use with the client's log, marked active, and kept for later requests.
ControllerLogFileRequestHandler& AgentLogFileRequests::handler() {
    if (!handler_) {
        handler_.reset(new ControllerLogFileRequestHandler(client_->log()));
        handler_->setActive(true);
    }
    return *handler_;
}

void AgentLogFileRequests::listLogFiles(bool allProcesses, util::Connection& connection) {
    ControllerLogFileRequestHandler& h = handler();
    // The connection is set only for this call and cleared afterwards, so between requests the
    // handler keeps no connection.
    h.setConnection(&connection);
    h.listLogFiles(allProcesses, nullptr);
    h.setConnection(nullptr);
}

bool AgentLogFileRequests::sendLogFile(communication::AbstractByteBuffer& payload, util::Connection& connection) {
    ControllerLogFileRequestHandler& h = handler();
    h.setConnection(&connection);
    // The same pattern as for listing; the handler's answer tells the caller whether the request
    // was answered.
    const bool answered = h.sendLogFile(payload);
    h.setConnection(nullptr);
    return answered;
}

void AgentLogFileRequests::setExtraFiles(FileList& files) { handler().setExtraFiles(files); }

// ---- the client ----

ControllerClient::ControllerClient(BaseAgent* agent, Configuration* configuration, Controller* controller)
    : Client(agent, configuration), controller_(controller) {
    // The client owns the pool, the log-file requests and the property table; the destructor
    // releases them.
    pool_.reset(new util::AprPool(nullptr, "ControllerClient_pool"));
    // The default request handling; setLogFileRequests can replace it.
    logFiles_.reset(new AgentLogFileRequests(this));
    agentProperties_.reset(new util::Properties(nullptr, "Property_Properties"));
    // The controller's handshake may wait for a busy collector far longer than a request.
    setHandshakeTimeoutValue(HANDSHAKE_TIMEOUT);
}

// Releases the three members explicitly, in reverse order of construction, with the pool last.
ControllerClient::~ControllerClient() {
    agentProperties_.reset();
    logFiles_.reset();
    pool_.reset();
}

// True only when a configuration exists and its native controller debug flag is set.
bool ControllerClient::isDebugController() const {
    const Configuration* configuration = getConfiguration();
    return configuration != nullptr && configuration->getDebugFlags().debugControllerNative;
}

// Rejects negative counts, and counts whose minimum size exceeds the bytes left. The product is
// taken in int64, so even a count of 2^31-1 times 19 cannot overflow. Example: with 10 bytes left,
// a count of 1 with 13-byte entries throws, while a count of 0 passes. Entries that turn out
// longer than their minimum are still caught by the reads themselves.
void ControllerClient::checkCount(const Payload& payload, int64_t count, uint32_t minBytes) {
    if (count < 0 || count * static_cast<int64_t>(minBytes) > static_cast<int64_t>(payload.remaining())) {
        throw Underflow(COUNT_UNDERFLOW, payload.position(), payload.limit());
    }
}

// The mode is ignored; the handshake sends only the agent property table.
void ControllerClient::sendHandshakeProperties(int32_t /*mode*/) {
    if (isDebugHandshake() && log() != nullptr) {
        log()->log(util::Log::DEBUG, "ControllerClient::sendHandshakeProperties");
    }
    writeAgentProperties();
}

// Without keepSocket the socket is disconnected first; the base class's logOff runs in both cases.
int32_t ControllerClient::logOff(bool keepSocket, bool flush) {
    if (!keepSocket) {
        disconnect();
    }
    return Client::logOff(keepSocket, flush);
}

// A match needs the prefix baseName + "_". A trailing ".log" is cut off, and then everything up to
// the first underscore that is not the first character. With base "agent", "agent_web_1234.log"
// leaves "1234", and "agent_1234.log" leaves "1234" too. "agent__1234" keeps "_1234", so it never
// equals a pid.
bool ControllerClient::isAgentLogFile(const apr_finfo_t& file, const util::String& baseName, bool allProcesses) {
    if (file.name == nullptr) {
        return false;
    }
    std::string name(file.name);
    const std::string prefix = std::string(baseName.c_str()) + "_";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::string rest = name.substr(prefix.size());
    static const std::string SUFFIX = ".log";
    // The suffix is cut only when the name is long enough to hold both the prefix and ".log".
    if (name.size() >= prefix.size() + SUFFIX.size() &&
        name.compare(name.size() - SUFFIX.size(), SUFFIX.size(), SUFFIX) == 0) {
        rest = rest.substr(0, rest.size() - SUFFIX.size());
    }
    const size_t underscore = rest.find('_');
    if (underscore != std::string::npos && underscore != 0) {
        rest = rest.substr(underscore + 1);
    }
    // With allProcesses, any file with the prefix matches, whatever id remains.
    if (allProcesses) {
        return true;
    }
    // The remainder must equal this process's id in decimal; for example, pid 1234 matches "1234"
    // but not "01234".
    char pid[32];
    std::snprintf(pid, sizeof(pid), "%i", static_cast<int>(::getpid()));
    return rest == pid;
}

void ControllerClient::addLogFiles(LogFileRequests::FileList& /*list*/, int32_t /*count*/) {}

// ---- readers that parse and drop ----

void ControllerClient::readJmxSubscription(Payload& payload) {
    readString(payload);
    payload.getLong();
    payload.getLong();
    payload.getShort();
}

void ControllerClient::readJmxSubscriptionRemoval(Payload& payload) {
    readString(payload);
    payload.getLong();
    payload.getLong();
}

void ControllerClient::readJmxSubscriptionUpdate(Payload& payload) {
    readString(payload);
    readString(payload);
    payload.getLong();
    payload.getLong();
    payload.getShort();
}

void ControllerClient::readPmiSubscription(Payload& payload) {
    // A string list with an int32 count comes first, then two strings and two int64 values.
    skipStrings(payload, payload.getInt());
    readString(payload);
    readString(payload);
    payload.getLong();
    payload.getLong();
}

void ControllerClient::readExtendedJmxSubscription(Payload& payload) {
    readString(payload);
    skipStringPairs(payload);
    readString(payload);
    payload.get();
    readString(payload);
    payload.getLong();
    payload.getLong();
}

void ControllerClient::readPerfMonSubscription(Payload& payload) {
    readString(payload);
    readString(payload);
    readString(payload);
    payload.get();
    payload.getInt();
}

// Each entry starts with an int32 kind and a further int32, which is dropped. Kinds 54, 55 and 58
// consume their bodies. Kind 62 carries a bitset and ends the whole list. Other kinds consume only
// those eight bytes.
void ControllerClient::readBulkSubscriptions(Payload& payload, int32_t entries) {
    for (int32_t i = 0; i < entries; ++i) {
        const int32_t kind = payload.getInt();
        payload.getInt();
        switch (kind) {
            case 54:
                readString(payload);
                skipStringPairs(payload);
                skipStrings(payload, payload.getInt());
                readString(payload);
                payload.get();
                readString(payload);
                skipStringPairs(payload);
                payload.getInt();
                break;
            case 55:
                skipStrings(payload, payload.getInt());
                readString(payload);
                readString(payload);
                skipStringPairs(payload);
                payload.getInt();
                break;
            case 58:
                readPerfMonSubscription(payload);
                break;
            case 62: {
                if (isDebugController() && log() != nullptr) {
                    log()->log(util::Log::DEBUG, "got COMMAND_EXTENDED_ADD_PROC_PERF_SUBSCRIPTIONS");
                }
                // The bitset goes to the OS performance metrics when the agent has them; otherwise
                // the unique_ptr frees it on return.
                std::unique_ptr<Bitset> bits(payload.getBitset());
                const int32_t covered = bits->countSetBits();
                BaseAgent* agent = getAgent();
                util::OSPerformanceMetrics* counters = agent != nullptr ? agent->getOSPerformanceMetrics() : nullptr;
                if (counters != nullptr) {
                    counters->setSubscriptions(bits.release());
                }
                // The entries left after this one, less the set bits. With 10 entries, i = 2 and 8
                // bits set, missing is 0; with 7 bits set it is 1, and that is logged.
                const int64_t missing = static_cast<int64_t>(entries) - (static_cast<int64_t>(i) + covered);
                if (missing != 0 && isDebugController() && log() != nullptr) {
                    log()->log(util::Log::DEBUG,
                               "missing %i subscriptions - probably doubly set bits - assuming command end",
                               static_cast<int>(missing));
                }
                // Returns without reading any later entries; the bitset is taken as the end of the
                // command.
                return;
            }
            default:
                break;
        }
    }
}

// Consumes the four bytes of the removal record.
void ControllerClient::readSubscriptionRemoval(Payload& payload) { skipBytes(payload, 4); }

void ControllerClient::finishBulkSubscriptions(Payload& /*payload*/) {}

void ControllerClient::readEjbInfo(Payload& payload) {
    payload.getBool();
    payload.getBool();
}

void ControllerClient::readJmsInfo(Payload& payload) { payload.getBool(); }

void ControllerClient::readTibcoInfo(Payload& payload) { payload.getBool(); }

void ControllerClient::readRenderingProperties(Payload& payload) { payload.getBool(); }

// Eight flags and an int32, then (int32, string) entries, all dropped.
void ControllerClient::readJavaScriptInfo(Payload& payload) {
    for (int i = 0; i < 8; ++i) {
        payload.getBool();
    }
    payload.getInt();
    skipIntStringPairs(payload);
}

// The string list here has an int16 count, unlike the int32 counts elsewhere.
void ControllerClient::readNetworkInfo(Payload& payload) {
    payload.getBool();
    payload.getBool();
    payload.getBool();
    skipStrings(payload, payload.getShort());
    payload.getInt();
    skipIntStringPairs(payload);
}

void ControllerClient::readMongoDbInfo(Payload& payload) {
    payload.get();
    payload.getShort();
}

void ControllerClient::readCassandraConfig(Payload& payload) {
    payload.get();
    payload.getShort();
}

void ControllerClient::readHadoopInfo(Payload& payload) { skipStrings(payload, payload.getInt()); }

// ---- readers into the parameters ----

void ControllerClient::readPatternEntry(Payload& payload, SensorPatterns& entry) {
    // Field order matches PATTERN_ENTRY_BYTES: flag, pattern, match type, pattern, match type.
    entry.flag = payload.getBool();
    payload.getString(entry.firstPattern);
    entry.firstMatchType = payload.getInt();
    payload.getString(entry.secondPattern);
    entry.secondMatchType = payload.getInt();
}

void ControllerClient::readTripleEntry(Payload& payload, SensorPatternTriple& entry) {
    entry.flag = payload.getBool();
    payload.getString(entry.firstPattern);
    entry.firstMatchType = payload.getInt();
    payload.getString(entry.secondPattern);
    entry.secondMatchType = payload.getInt();
    payload.getString(entry.thirdPattern);
    entry.thirdMatchType = payload.getInt();
}

void ControllerClient::readDatabaseInfo(Payload& payload, AgentParameters& parameters) {
    parameters.databaseFlag1 = payload.getBool();
    parameters.databaseFlag2 = payload.getBool();
    parameters.databaseNumber = payload.getShort();
}

void ControllerClient::readMsmqInfo(Payload& payload, AgentParameters& parameters) {
    parameters.messageQueueFlag = payload.get();
}

// Both lists are cleared first. An underflow part-way leaves the entries added so far, and the two
// lists grow in step, so index i of each comes from the same wire entry.
void ControllerClient::readHeapInfo(Payload& payload, AgentParameters& parameters) {
    parameters.heapProperties.clear();
    parameters.heapSizeProperties.clear();
    const int32_t n = payload.getInt();
    checkCount(payload, n, HEAP_ENTRY_BYTES);
    for (int32_t i = 0; i < n; ++i) {
        HeapProperty heap;
        heap.number = payload.getInt();
        heap.firstFlag = payload.getBool();
        heap.secondFlag = payload.getBool();
        const int32_t k = payload.getInt();
        // Each nested count is checked against the bytes left at that point, not against the whole
        // payload.
        checkCount(payload, k, PATTERN_ENTRY_BYTES);
        for (int32_t j = 0; j < k; ++j) {
            SensorPatterns entry;
            readPatternEntry(payload, entry);
            heap.patterns.add(entry);
        }
        // The size property: its flag, then (flag, pattern, match type) entries, which fill a
        // pattern entry's flag, first pattern and first match type.
        HeapSizeProperty size;
        size.flag = payload.getBool();
        const int32_t m = payload.getInt();
        checkCount(payload, m, HEAP_SIZE_ENTRY_BYTES);
        for (int32_t j = 0; j < m; ++j) {
            SensorPatterns entry;
            entry.flag = payload.getBool();
            payload.getString(entry.firstPattern);
            entry.firstMatchType = payload.getInt();
            size.patterns.add(entry);
        }
        parameters.heapProperties.add(heap);
        parameters.heapSizeProperties.add(size);
    }
}

template <typename List, typename Entry>
void ControllerClient::readSwitchedList(Payload& payload, const char* kind, uint32_t entryBytes, bool& enabled,
                                        List& list, void (ControllerClient::*readEntry)(Payload&, Entry&)) {
    // The list is cleared even when the count is negative. A negative count then means no list:
    // the enabled flag is left untouched, and nothing more is read.
    list.clear();
    const int32_t n = payload.getInt();
    if (n < 0) {
        log()->log(util::Log::FINE, "No %s Property entries received", kind);
        return;
    }
    enabled = payload.getBool();
    checkCount(payload, n, entryBytes);
    for (int32_t i = 0; i < n; ++i) {
        Entry entry;
        (this->*readEntry)(payload, entry);
        list.add(entry);
    }
    log()->log(util::Log::FINE, "Read %i %s Property entries", static_cast<int>(n), kind);
}

// Its two flags and two numbers are read before the switched list. It always returns true, so the
// caller's change hooks always run.
bool ControllerClient::readExceptionProperties(Payload& payload, AgentParameters& parameters) {
    parameters.exceptionPatterns.clear();
    parameters.exceptionFlag1 = payload.getBool();
    parameters.exceptionFlag2 = payload.getBool();
    parameters.exceptionNumber1 = payload.getInt();
    parameters.exceptionNumber2 = payload.getInt();
    readSwitchedList(payload, "Exception", PATTERN_ENTRY_BYTES, parameters.exceptionEnabled,
                     parameters.exceptionPatterns, &ControllerClient::readPatternEntry);
    return true;
}

bool ControllerClient::readLoggingProperties(Payload& payload, AgentParameters& parameters) {
    readSwitchedList(payload, "Logging", TRIPLE_ENTRY_BYTES, parameters.loggingEnabled, parameters.loggingPatterns,
                     &ControllerClient::readTripleEntry);
    return true;
}

// All entries are read and dropped. Kind 0 is a pattern entry and kind 1 is an (int32, string).
// Any other kind is logged, and only its one byte is consumed.
bool ControllerClient::readWebserviceProperties(Payload& payload, AgentParameters& parameters) {
    const int32_t n = payload.getInt();
    if (n < 0) {
        log()->log(util::Log::FINE, "Read no Webservice Property entries");
        return true;
    }
    parameters.webServiceEnabled = payload.getBool();
    // Only the kind byte is counted as the minimum for each entry.
    checkCount(payload, n, 1);
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t kind = payload.get();
        if (kind == 0) {
            SensorPatterns dropped;
            readPatternEntry(payload, dropped);
        } else if (kind == 1) {
            payload.getInt();
            readString(payload);
        } else {
            log()->log(util::Log::WARNING,
                       "Controller::readWebserviceProperties(): Read invalid Webservice Property from controller (%i)",
                       static_cast<int>(kind));
        }
    }
    log()->log(util::Log::FINE, "Read %i Webservice Property entries", static_cast<int>(n));
    return true;
}

// Returns 0 for a negative count (lists cleared, webRequestReceived false), 1 when any of the four
// flags changed, and 2 otherwise. Pattern and attribute contents never count as a change. Example:
// stored flag1 false, wire true, so 1.
int32_t ControllerClient::readAspnetProperties(Payload& payload, AgentParameters& parameters) {
    parameters.webRequestReceived = false;
    parameters.webRequestPatterns.clear();
    parameters.webRequestAttributes.clear();
    const int32_t n = payload.getInt();
    if (n < 0) {
        return 0;
    }
    parameters.webRequestReceived = true;
    bool changed = false;
    const bool flag1 = payload.getBool();
    const bool flag2 = payload.getBool();
    changed = flag1 != parameters.webRequestFlag1 || flag2 != parameters.webRequestFlag2;
    parameters.webRequestFlag1 = flag1;
    parameters.webRequestFlag2 = flag2;
    checkCount(payload, n, 1);
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t kind = payload.get();
        if (kind == 0) {
            SensorPatterns entry;
            readPatternEntry(payload, entry);
            parameters.webRequestPatterns.add(entry);
        } else if (kind == 1) {
            SensorAttribute attribute;
            attribute.id = payload.getInt();
            payload.getString(attribute.name);
            payload.getString(attribute.value);
            parameters.webRequestAttributes.add(attribute);
        } else if (kind == 2) {
            const bool flag3 = payload.getBool();
            const bool flag4 = payload.getBool();
            // Kind 2 may appear more than once: the last values are stored, and a change seen by
            // any of them is kept.
            changed = changed || flag3 != parameters.webRequestFlag3 || flag4 != parameters.webRequestFlag4;
            parameters.webRequestFlag3 = flag3;
            parameters.webRequestFlag4 = flag4;
        } else {
            log()->log(util::Log::WARNING,
                       "Controller::readAspnetProperties(): Read invalid web request property from controller (%i)",
                       static_cast<int>(kind));
        }
    }
    log()->log(util::Log::FINE, "Read %i web request property entries", static_cast<int>(n));
    return changed ? 1 : 2;
}

// The int16 number is read before the count, so it is updated even when the count is negative.
void ControllerClient::readClientSideWebrequestProperties(Payload& payload, AgentParameters& parameters) {
    parameters.clientSideWebRequestReceived = false;
    parameters.clientSideWebRequestPatterns.clear();
    parameters.clientSideWebRequestNumber = payload.getShort();
    const int32_t n = payload.getInt();
    if (n < 0) {
        return;
    }
    parameters.clientSideWebRequestReceived = true;
    parameters.clientSideWebRequestEnabled = payload.getBool();
    checkCount(payload, n, 1);
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t kind = payload.get();
        if (kind == 0) {
            SensorPatterns entry;
            readPatternEntry(payload, entry);
            parameters.clientSideWebRequestPatterns.add(entry);
        } else {
            log()->log(util::Log::WARNING,
                       "Controller::readClientSideWebrequestProperties(): Read invalid client side web request "
                       "property from controller (%i)",
                       static_cast<int>(kind));
        }
    }
    log()->log(util::Log::FINE, "Read %i client side web request property entries", static_cast<int>(n));
}

// The count is an int16: a negative one throws in checkCount, and zero reads nothing. Each pair is
// set in wire order.
void ControllerClient::readProperties(Payload& payload, util::Properties& properties) {
    const int16_t n = payload.getShort();
    checkCount(payload, n, 2 * STRING_BYTES);
    for (int16_t i = 0; i < n; ++i) {
        const util::String key = readString(payload);
        const util::String value = readString(payload);
        properties.setProperty(key, value);
    }
}

// Both lists are built in locals and assigned only after both have been read, so an underflow
// leaves the previous header lists in place.
void ControllerClient::readHeadersList(Payload& payload, AgentParameters& parameters) {
    util::ArrayList<util::String> first;
    const int32_t n = payload.getInt();
    checkCount(payload, n, STRING_BYTES);
    for (int32_t i = 0; i < n; ++i) {
        first.add(readString(payload));
    }
    util::ArrayList<util::String> second;
    const int32_t m = payload.getInt();
    checkCount(payload, m, STRING_BYTES);
    for (int32_t i = 0; i < m; ++i) {
        second.add(readString(payload));
    }
    parameters.headerNames1 = first;
    parameters.headerNames2 = second;
}

// A false leading flag clears both texts and deactivates recording, and nothing more is read.
void ControllerClient::readSessionRecordingState(Payload& payload, AgentParameters& parameters) {
    if (!payload.getBool()) {
        parameters.sessionRecordingText1.clear();
        parameters.sessionRecordingText2.clear();
        parameters.sessionRecordingActive = false;
        return;
    }
    payload.getString(parameters.sessionRecordingText1);
    payload.getString(parameters.sessionRecordingText2);
    parameters.sessionRecordingActive = payload.getBool();
}

void ControllerClient::readUemDebuggingState(Payload& payload, AgentParameters& parameters) {
    parameters.uemDebuggingState.clear();
    if (payload.getBool()) {
        payload.getString(parameters.uemDebuggingState);
    }
}

void ControllerClient::readSessionRecordingStart(Payload& payload, AgentParameters& parameters) {
    // Command 34 sets the text the session recording starts with.
    payload.getString(parameters.sessionRecordingText1);
}

// Defaults are set before the mask is read. Bit 1 brings the two flags and the text; bit 2 brings
// the settings. Mask 2 therefore keeps "auto", flag1 false and flag2 true, and mask 0 keeps every
// default with an empty list.
void ControllerClient::readInjectionMode(Payload& payload, util::String& text, bool& flag1, bool& flag2,
                                         InjectionSettingList& settings) {
    text = "auto";
    flag2 = true;
    flag1 = false;
    settings.clear();
    const int32_t mask = payload.getInt();
    if ((mask & 1) != 0) {
        flag1 = payload.getBool();
        payload.getString(text);
        flag2 = payload.getBool();
    }
    if ((mask & 2) != 0) {
        const int32_t n = payload.getInt();
        checkCount(payload, n, INJECTION_SETTING_BYTES);
        for (int32_t i = 0; i < n; ++i) {
            // Wire order per setting: match kind, pattern, behaviour kind, behaviour text. The
            // pattern is built as (pattern, kind).
            const int32_t matchKind = payload.getInt();
            const util::String pattern = readString(payload);
            const int32_t behaviourKind = payload.getInt();
            const util::String behaviourText = readString(payload);
            settings.add(technology::ws::SpecificInjectionSettings::Setting(
                util::StringPattern(pattern, matchKind), technology::ws::InjectionBehavior(behaviourKind, behaviourText)));
        }
    }
}

// Every group line is read even without a configuration, so the position stays right. Only lines
// for which parseGroup returns more than zero are kept.
void ControllerClient::readCollectorList(Payload& payload, bool makeFirstCurrent) {
    const int16_t groups = payload.getShort();
    // An int16 count; a negative one throws before any line is read.
    checkCount(payload, groups, STRING_BYTES);
    Configuration* configuration = getConfiguration();
    Configuration::CollectorGroups parsed;
    for (int16_t i = 0; i < groups; ++i) {
        const util::String line = readString(payload);
        if (configuration == nullptr) {
            continue;
        }
        Configuration::CollectorGroup group;
        if (CollectorListReader::parseGroup(*configuration, line, group, log()) > 0) {
            parsed.add(group);
        }
    }
    // An empty result stores nothing, so the current collector list survives a list with no
    // parsable group.
    if (configuration == nullptr || parsed.isEmpty()) {
        return;
    }
    // A failure to store is logged as a warning and does not end the command.
    try {
        configuration->storeSevers(parsed, makeFirstCurrent, false);
    } catch (const std::exception& e) {
        log()->log(util::Log::WARNING, "Exception setting collector peer list: %s", e.what());
    }
}

// The properties are only logged, aligned at column 30; nothing is stored. Types: 0 bool, 1 int32,
// 2 string, 3 string list, 4 int32 list.
void ControllerClient::readCustomSensorProperties(Payload& payload) {
    const util::String sensor = readString(payload);
    const int32_t n = payload.getInt();
    log()->log(util::Log::FINE, "%s [%d]:", sensor.c_str(), static_cast<int>(n));
    checkCount(payload, n, CUSTOM_PROPERTY_BYTES);
    for (int32_t i = 0; i < n; ++i) {
        const util::String name = readString(payload);
        const uint8_t type = payload.get();
        switch (type) {
            case 0:
                log()->logAligned(util::Log::FINE, 30, name.c_str(), "%s", payload.getBool() ? "true" : "false");
                break;
            case 1:
                log()->logAligned(util::Log::FINE, 30, name.c_str(), "%d", static_cast<int>(payload.getInt()));
                break;
            case 2:
                log()->logAligned(util::Log::FINE, 30, name.c_str(), "%s", readString(payload).c_str());
                break;
            case 3:
            case 4: {
                const int32_t k = payload.getInt();
                // Each element needs at least a string length for a string list or four bytes for
                // an int list. An int list of 1, 2, 3 is logged as "1;2;3".
                checkCount(payload, k, type == 3 ? STRING_BYTES : 4);
                util::String joined;
                for (int32_t j = 0; j < k; ++j) {
                    if (j > 0) {
                        joined.append(";");
                    }
                    if (type == 3) {
                        joined.append(readString(payload));
                    } else {
                        // Sixteen characters hold any int32 in decimal, including "-2147483648".
                        char number[16];
                        std::snprintf(number, sizeof(number), "%d", static_cast<int>(payload.getInt()));
                        joined.append(number);
                    }
                }
                log()->logAligned(util::Log::FINE, 30, name.c_str(), "%s", joined.c_str());
                break;
            }
            // An unknown type consumes only the name and the type byte.
            default:
                log()->log(util::Log::WARNING, "Unknown type of custom property received: type=%d, name=%s",
                           static_cast<int>(type), name.c_str());
                break;
        }
    }
}

void ControllerClient::readUemProperty(Payload& payload, UemProperty& property) {
    // Wire order: name, two flags, the UEM mode (number) and the injection strategy (number2),
    // five texts (the fifth the option text), a flag, pairs of ids, a flag, browser matchers,
    // an int64, a flag, (int32, string) entries as pattern entries (match type, first
    // pattern), two flags, five numbers, the script version, a flag. The three trailing texts
    // are the monitor signal name and the two version texts made from the script version.
    payload.getString(property.name);
    property.flag1 = payload.getBool();
    property.flag2 = payload.getBool();
    property.number = payload.getInt();
    // A mode outside 1..3 is logged and replaced by 1; the injection strategy below gets the same
    // treatment.
    if (property.number < 1 || property.number > 3) {
        log()->log(util::Log::WARNING, "received invalid/unsupported UEM mode %d; resetting it to ACTIVE",
                   static_cast<int>(property.number));
        property.number = 1;
    }
    property.number2 = payload.getInt();
    if (property.number2 < 1 || property.number2 > 3) {
        log()->log(util::Log::WARNING, "received invalid/unsupported injection strategy %d; setting it to SYNC",
                   static_cast<int>(property.number2));
        property.number2 = 1;
    }
    for (util::String& text : property.texts) {
        payload.getString(text);
    }
    property.flag3 = payload.getBool();
    const int32_t ids = payload.getInt();
    // Each entry is two 16-byte arrays, which is where 32 bytes per entry comes from.
    checkCount(payload, ids, 32);
    for (int32_t i = 0; i < ids; ++i) {
        ByteArray<16> first;
        ByteArray<16> second;
        payload.get(first.bytes, 16);
        payload.get(second.bytes, 16);
        property.firstIds.add(first);
        property.secondIds.add(second);
    }
    property.flag4 = payload.getBool();
    const int32_t matchers = payload.getInt();
    // A browser matcher is five int32 values, 20 bytes.
    checkCount(payload, matchers, 20);
    for (int32_t i = 0; i < matchers; ++i) {
        BrowserMatcherDesc matcher;
        matcher.browser = payload.getInt();
        matcher.comparison = payload.getInt();
        matcher.majorVersion = payload.getInt();
        matcher.minorVersion = payload.getInt();
        matcher.flagCondition = payload.getInt();
        property.browserMatchers.add(matcher);
    }
    property.number3 = payload.getLong();
    property.flag5 = payload.getBool();
    const int32_t k = payload.getInt();
    checkCount(payload, k, 4 + STRING_BYTES);
    for (int32_t i = 0; i < k; ++i) {
        SensorPatterns entry;
        entry.firstMatchType = payload.getInt();
        payload.getString(entry.firstPattern);
        property.patterns.add(entry);
    }
    property.flag6 = payload.getBool();
    property.flag7 = payload.getBool();
    for (int32_t& number : property.numbers) {
        number = payload.getInt();
    }
    const util::String version = readString(payload);
    property.flag8 = payload.getBool();

    // The first trailing text comes from the reportUrl part of the fifth option text.
    property.trailingTexts[0] = monitorNameFromOptions(property.texts[4]);
    int64_t parts[4];
    parseVersion(version, parts);
    static const int64_t THRESHOLD[4] = {6, 5, 0, 1031};
    bool above = false;
    for (int i = 0; i < 4; ++i) {
        if (parts[i] != THRESHOLD[i]) {
            above = parts[i] > THRESHOLD[i];
            break;
        }
    }
    // Three parts of up to nine digits each take at most 27 characters.
    char text[64];
    if (!above) {
        std::snprintf(text, sizeof(text), "%lld%lld%lld", static_cast<long long>(parts[0]),
                      static_cast<long long>(parts[1]), static_cast<long long>(parts[2]));
        property.trailingTexts[1] = text;
        std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(parts[3]));
        property.trailingTexts[2] = text;
    } else {
        property.trailingTexts[1].clear();
        // Each field gets four decimal places: ((6*10000+5)*10000+1)*10000+0 = 6000500010000.
        const long long combined = ((parts[0] * 10000 + parts[1]) * 10000 + parts[2]) * 10000 + parts[3];
        std::snprintf(text, sizeof(text), "%lld", combined);
        property.trailingTexts[2] = text;
    }
}

void ControllerClient::readEndUserTaggingInfo(Payload& payload, AgentParameters& parameters) {
    // Both lists are cleared whatever the flag; the features are read only when it is set.
    const bool hasFeatures = payload.getBool();
    parameters.uemProperties.clear();
    parameters.jsAgentFeatures.clear();
    if (hasFeatures) {
        const int32_t n = payload.getInt();
        checkCount(payload, n, JS_FEATURE_BYTES);
        for (int32_t i = 0; i < n; ++i) {
            JsAgentFeature feature;
            feature.read(payload);
            parameters.jsAgentFeatures.add(feature);
        }
    }
    payload.getString(parameters.uemText1);
    payload.getString(parameters.uemText2);
    const int32_t count = payload.getInt();
    // Each UEM property counts as at least 100 bytes in this check.
    checkCount(payload, count, UEM_PROPERTY_BYTES);
    for (int32_t i = 0; i < count; ++i) {
        UemProperty property;
        try {
            readUemProperty(payload, property);
        } catch (const util::GenericError& e) {
            // The whole property was read; only its version was unusable.
            log()->log(util::Log::WARNING, "Exception adding UEM property - ignoring: %s %s", property.name.c_str(),
                       e.what());
            continue;
        }
        // Only properties read without an exception reach the list.
        parameters.uemProperties.add(property);
    }
}

// ---- command records and answers ----

void ControllerClient::readCommand(int32_t& id, int32_t& value, int32_t& size) {
    // The three int32 values of the record header are read straight from the socket, outside any
    // payload buffer.
    util::SocketConnection& c = getConnection();
    id = c.readInt();
    value = c.readInt();
    size = c.readInt();
}

// The size is compared with the buffer's capacity. With a 64 MiB buffer, a size of 64 MiB + 1
// throws, and -1 becomes 4294967295 and throws too. The position ends at size.
void ControllerClient::readPayload(Payload& buffer, int32_t size) {
    // Compared as unsigned: a negative size is refused with the too-large ones.
    if (buffer.capacity() < static_cast<uint32_t>(size)) {
        throw util::OutOfRangeException("Out of range");
    }
    buffer.clear();
    // A zero size reads nothing from the socket.
    if (size > 0) {
        getConnection().receiveExact(buffer.array(), static_cast<size_t>(size), false);
    }
    buffer.setPosition(static_cast<uint32_t>(size));
}

// Writes the status without flushing, as do the other three senders that follow.
void ControllerClient::sendStatus(int32_t status) { getConnection().writeInt(status); }

void ControllerClient::sendLong(int64_t value) { getConnection().writeLong(value); }

void ControllerClient::sendString(const char* text) { getConnection().writeString(text); }

void ControllerClient::sendBytes(const void* data, int32_t length) { getConnection().writeBytes(data, length); }

// A fixed 32-byte record: two int32 -1 values, an int64 -1, then a and b.
void ControllerClient::sendStatistics(int64_t a, int64_t b) {
    util::SocketConnection& c = getConnection();
    c.writeInt(-1);
    c.writeInt(-1);
    c.writeLong(-1);
    c.writeLong(a);
    c.writeLong(b);
}

void ControllerClient::closeConnection() { getConnection().close(); }

// Both values are flushed at once.
void ControllerClient::sendVirtualizationInfo(int32_t cloud, int32_t hypervisor) {
    util::SocketConnection& c = getConnection();
    c.writeInt(cloud);
    c.writeInt(hypervisor);
    c.flush();
}

// The target is cleared before the count is looked at, so a count of zero or less leaves it empty.
// Negative ids, ids at or past the bitset's size and ids at or past METHOD_LIST_BITS are skipped;
// duplicate ids set the same bit.
void ControllerClient::readMethodIds(Payload& payload, Bitset& target) {
    const int32_t n = payload.getInt();
    target.clear();
    if (n <= 0) {
        return;
    }
    checkCount(payload, n, 2);
    for (int32_t i = 0; i < n; ++i) {
        const int16_t id = payload.getShort();
        if (id >= 0 && id < target.getSize() && id < AgentParameters::METHOD_LIST_BITS) {
            target.set(id);
        }
    }
}

// The list is zero-terminated and must hold SENSOR_LIST_CAPACITY + 1 ints. It returns 1 when any
// slot or the end mark changed, and 2 otherwise. Example: stored {5, 7, 0} and wire 5, 8 changes
// slot 1, so 1.
int32_t ControllerClient::readSensorList(Payload& payload, int32_t* list) {
    const int32_t n = payload.getInt();
    bool changed = false;
    if (n <= 0) {
        // An empty or negative count turns the list empty; it counts as a change only if it was
        // not already empty.
        changed = list[0] != 0;
        list[0] = 0;
        return changed ? 1 : 2;
    }
    checkCount(payload, n, 4);
    const int32_t kept = n < SENSOR_LIST_CAPACITY ? n : SENSOR_LIST_CAPACITY;
    for (int32_t i = 0; i < kept; ++i) {
        const int32_t value = payload.getInt();
        if (list[i] != value) {
            list[i] = value;
            changed = true;
        }
    }
    if (n > kept) {
        // The list has room for 255 values and its end mark; the rest are read past.
        skipBytes(payload, static_cast<uint32_t>(n - kept) * 4);
        log()->log(util::Log::WARNING, "Sensor type list of %d entries cut to %d", static_cast<int>(n),
                   static_cast<int>(kept));
    }
    // The end mark goes right after the last value kept, which cuts off any longer stored list.
    // Stored {5, 7, 9, 0} with wire 5, 7 gives {5, 7, 0, ...} and returns 1.
    if (list[kept] != 0) {
        list[kept] = 0;
        changed = true;
    }
    return changed ? 1 : 2;
}

void ControllerClient::readLogLevelOverride(Payload& payload, int32_t& console, int32_t& file) {
    console = payload.getInt();
    file = payload.getInt();
}

// An int32 followed by an int64, with no count check beyond the reads themselves.
void ControllerClient::readTransactionSamplingStart(Payload& payload, int32_t& a, int64_t& b) {
    a = payload.getInt();
    b = payload.getLong();
}

void ControllerClient::readAmbientSamplingStart(Payload& payload, int32_t& a) { a = payload.getInt(); }

namespace {

// A non-empty blob of the payload goes into the agent's recovery store through the setter, under
// the store's lock; an empty one, or no store, changes nothing.
void storeRecoveryBlob(ControllerClient::Payload& payload, BaseAgent* agent,
                       void (technology::shared::RecoveryInformation::*set)(util::Bin*)) {
    // The blob is always read, so the position moves even when it is dropped. Ownership passes to
    // the store only through release; otherwise the unique_ptr frees the blob.
    std::unique_ptr<util::Bin> blob(new util::Bin());
    payload.getBin(*blob);
    technology::shared::RecoveryInformation* store = agent != nullptr ? agent->getRecoveryInformation() : nullptr;
    if (!blob->isEmpty() && store != nullptr) {
        // The setter runs while the store's own mutex is held.
        util::AutoLock<util::Lock> guard(store->getMutex());
        (store->*set)(blob.release());
    }
}

}  // namespace

// Stored as the agent configuration data of the recovery store.
void ControllerClient::readRecoveryBlob2(Payload& payload) {
    storeRecoveryBlob(payload, getAgent(), &technology::shared::RecoveryInformation::setAgentConfigData);
}

// Stored as the method rule realtime cache of the recovery store.
void ControllerClient::readRecoveryBlob4(Payload& payload) {
    storeRecoveryBlob(payload, getAgent(), &technology::shared::RecoveryInformation::setMethodRuleRealtimeCache);
}

void ControllerClient::readOverheadConfiguration(Payload& payload) {
    // The bitset is only logged, when controller debugging is on, and is freed on return.
    std::unique_ptr<Bitset> bits(payload.getBitset());
    if (isDebugController() && log() != nullptr) {
        log()->log(util::Log::DEBUG, "Configure Overhead: %s", bits->toString().c_str());
    }
}

// The caller owns the returned properties. Until release, the unique_ptr frees them if a read
// throws part-way.
util::Properties* ControllerClient::readAgentOptions(Payload& payload) {
    std::unique_ptr<util::Properties> properties(new util::Properties(nullptr, "Property_Properties"));
    const int32_t n = payload.getInt();
    checkCount(payload, n, 2 * STRING_BYTES);
    for (int32_t i = 0; i < n; ++i) {
        const util::String key = readString(payload);
        const util::String value = readString(payload);
        properties->put(key, value);
    }
    return properties.release();
}

void ControllerClient::setAgentProperty(const util::String& key, const util::String& value) {
    // Kept in the table that the next handshake sends.
    agentProperties_->setProperty(key, value);
}

void ControllerClient::writeAgentProperties() {
    // Held over the count and the loop, so the count and the pairs come from one state of the
    // table for writers that take the same lock.
    util::AutoLock<util::Lock> guard(agentProperties_->getLock());
    const bool debug = isDebugHandshake() && log() != nullptr;
    util::SocketConnection& c = getConnection();
    const int32_t count = static_cast<int32_t>(agentProperties_->size());
    if (debug) {
        log()->log(util::Log::DEBUG, "ControllerClient::writeAgentProperties: sending %d properties",
                   static_cast<int>(count));
    }
    // The count, then each key and value as strings; nothing is flushed here.
    c.writeInt(count);
    for (auto& entry : *agentProperties_) {
        if (debug) {
            log()->log(util::Log::DEBUG, "ControllerClient::writeAgentProperties() key:'%s' value:'%s'",
                       entry.key.c_str(), entry.value.c_str());
        }
        c.writeString(entry.key.c_str());
        c.writeString(entry.value.c_str());
    }
}

// ---- log files ----

void ControllerClient::sendNoRemoteLogFile() {
    // One zero byte, flushed at once.
    util::SocketConnection& c = getConnection();
    c.writeByte(0);
    c.flush();
}

void ControllerClient::sendRemoteLogFile(const util::Bin& file) {
    util::SocketConnection& c = getConnection();
    log()->log(util::Log::FINER, "about to write remote agent log file, size=%i", static_cast<int>(file.getLength()));
    // The whole file goes out as raw bytes with no length prefix, followed by a flush; the length
    // is narrowed to int32.
    c.writeBytes(file.getData(), static_cast<int32_t>(file.getLength()));
    c.flush();
    log()->log(util::Log::FINER, "flushed remote agent log file");
}

// Passes the request, with this client's connection, to the current request handling.
void ControllerClient::listLogFiles(bool allProcesses) { logFiles_->listLogFiles(allProcesses, getConnection()); }

bool ControllerClient::sendLogFile(Payload& payload) { return logFiles_->sendLogFile(payload, getConnection()); }

void ControllerClient::setLogFileRequests(LogFileRequests* requests) {
    // A null pointer is ignored and the current handling is kept. A non-null one becomes owned by
    // the client and releases the previous one.
    if (requests != nullptr) {
        logFiles_.reset(requests);
    }
}

}  // namespace agent
