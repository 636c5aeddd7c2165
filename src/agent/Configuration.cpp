/*
 * Holds the agent's settings and fills them from several sources. applyProperties is the centre of
 * it: names from arguments or an option string are first offered to the debug-flag and
 * agent-option groups. The rest are matched against a table that registerOptions builds fresh on
 * each call, binding each name and environment variable to a field, and setOption converts the
 * text by the option's type. Dependent values are then derived in a fixed order (console level,
 * log size, log file, debug flags, timer, agent name), and the collector list is loaded last
 * because its default file name uses the cleaned agent name. applyHostConfiguration fills the same
 * fields from an ini host block instead.
 */
#include "agent/Configuration.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "agent/config/ConfigException.h"
#include "agent/config/Directive.h"
#include "agent/config/DirectiveTable.h"
#include "util/AgentLibraryLocator.h"
#include "util/AprPool.h"
#include "util/AutoLock.h"
#include "util/Log.h"
#include "util/Mutex.h"
#include "util/Path.h"
#include "util/TimeProvider.h"

namespace agent {

const char* const Configuration::DEFAULT_COLLECTOR_HOST = "localhost";

namespace {

// Largest values a 64-bit and a 32-bit target can take; setNumber compares the multiplied product
// against them.
const int64_t INT64_LIMIT = 9223372036854775807LL;
const int64_t INT32_LIMIT = 2147483647LL;

// Case-insensitive comparison of the whole text, so "YES" and "Auto" both match.
bool isKeyword(const util::String& value, const char* keyword) {
    return strcasecmp(value.c_str(), keyword) == 0;
}

// "yes"/"true" and "no"/"false" in any case; false for any other text.
bool parseYesNo(const util::String& value, bool& out) {
    if (isKeyword(value, "yes") || isKeyword(value, "true")) {
        out = true;
        return true;
    }
    if (isKeyword(value, "no") || isKeyword(value, "false")) {
        out = false;
        return true;
    }
    // out is left untouched on failure, so a BOOL or TRISTATE target keeps the value it had
    // before.
    return false;
}

// Plain ASCII ranges, unaffected by the locale.
bool isAsciiLetterOrDigit(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A pointer of type T held by the target, or null when the target holds something else.
template <typename T>
T targetAs(const OptionTarget& target) {
    const T* held = std::get_if<T>(&target);
    // For the pointer types used here T() is null, which callers test in their if-initialisers.
    return held != nullptr ? *held : T();
}

}  // namespace

// Replaces in place each character that is neither an ASCII letter or digit nor listed in allowed
// with '_', keeping the length. Example: "my agent/1" with "_-." becomes "my_agent_1".
void replaceInvalidCharacters(util::String& text, const char* allowed) {
    if (text.isEmpty()) {
        return;
    }
    if (allowed == nullptr) {
        allowed = "";
    }
    char* buffer = text.getBuffer();
    for (int i = 0; i < text.length(); ++i) {
        unsigned char c = static_cast<unsigned char>(buffer[i]);
        // The '\0' test is needed because strchr finds the terminator of allowed, so an embedded
        // NUL would otherwise count as allowed.
        if (!isAsciiLetterOrDigit(c) && (c == '\0' || std::strchr(allowed, c) == nullptr)) {
            buffer[i] = '_';
        }
    }
}

void sanitizeName(util::String& text) { replaceInvalidCharacters(text, "_-."); }

// Time-outs start in microseconds (connectWait_ 20000000 is 20 seconds). A consoleLogLevel_ of -1
// means "follow the file level" and a hasIdleTimeBug_ of -1 means "auto"; applyProperties and the
// tri-state parser resolve these. The lambda lets storage_ look up the agent library path when it
// needs it.
Configuration::Configuration(util::Log* log, const util::String& libraryName)
    : log_(log),
      libraryName_(libraryName),
      agentName_("unnamed"),
      configuredAgentName_("unnamed"),
      collectors_(log, EndPoint(DEFAULT_COLLECTOR_HOST, DEFAULT_COLLECTOR_PORT)),
      useSsl_(false),
      useHttp_(false),
      connectWait_(20000000),
      socketTimeout_(30000000),
      connectionTimeout_(10000000),
      environmentDetection_(true),
      fileLogLevel_(config::LogDefaults::FILE_LEVEL),
      consoleLogLevel_(-1),
      logFile_(),
      appliedLogFile_(),
      logFileSize_(DEFAULT_LOG_FILE_SIZE),
      debugFlagsText_(),
      timer_(),
      transformationSamples_(0),
      transformationMaxAvgWait_(INT64_LIMIT),
      timerKind_(util::TimeProvider::TIMER_ALL),
      timerArgument_(-1),
      bufferSaturationThreshold_(80),
      bufferSize_(96),
      buffers_(100000),
      maxBufferSize_(524288),
      maxBuffers_(10000000),
      maxBufferMemory_(268435456),
      disablePerformanceCounters_(true),
      enablePerformanceCounterTranslation_(false),
      performanceCounterInterval_(0),
      maxSamplingStackDepth_(2048),
      maxSamplingMethodTableSize_(65536),
      storageOption_(),
      debugFlags_(new DebugFlags(log)),
      agentOptions_(new AgentOptions(log)),
      noBootstrap_(false),
      environmentName_(),
      enableNetworkDriveMonitoring_(false),
      disableWifiAdapterMonitoring_(false),
      hostMetricsInclusions_(),
      hostMetricsExclusions_(),
      processMetricsPattern_(),
      suppressCrashDump_(false),
      overrideHostName_(),
      excludeList_(new ExcludeList()),
      testRunId_("unknown"),
      enforcePci_(false),
      hasIdleTimeBug_(-1),
      sslCaFile_(),
      storage_(log, &storageOption_, &debugFlags_->debugBootstrapNative,
               [this](apr_pool_t* pool) { return getAgentLibraryPath(pool); }) {}

Configuration::~Configuration() = default;

// Rebuilt on each call. The order matters because selectTimer takes the first entry that matches.
util::ArrayList<TimerParameter> Configuration::getTimerParameters() {
    util::ArrayList<TimerParameter> timers(6);
    timers.add(TimerParameter("pmc0x", util::TimeProvider::TIMER_PMC, 1, "counter"));
    timers.add(TimerParameter("cpu", util::TimeProvider::TIMER_TSC, 0, ""));
    timers.add(TimerParameter("os", util::TimeProvider::TIMER_WINDOWS, 0, ""));
    timers.add(TimerParameter("runtime", util::TimeProvider::TIMER_STANDARD, 0, ""));
    timers.add(TimerParameter("posix", util::TimeProvider::TIMER_POSIX, 0, ""));
    timers.add(TimerParameter("auto", util::TimeProvider::TIMER_ALL, 0, ""));
    return timers;
}

// Example: the list above gives "pmc0x<counter>|cpu|os|runtime|posix|auto(default)".
util::String Configuration::describeTimers() {
    util::ArrayList<TimerParameter> timers = getTimerParameters();
    util::String text;
    for (size_t i = 0; i < timers.size(); ++i) {
        const TimerParameter& timer = timers[i];
        if (i > 0) {
            text.append('|');
        }
        text.append(timer.name);
        if (timer.takesArgument != 0) {
            text.append('<').append(timer.argumentName).append('>');
        }
        if (timer.kind == util::TimeProvider::TIMER_ALL) {
            text.append("(default)");
        }
    }
    return text;
}

// Timers that take an argument match by prefix, the others by exact text. Example: "pmc0x1F"
// selects TIMER_PMC with timerArgument_ 0x1F = 31, while "cpu" selects TIMER_TSC and leaves
// timerArgument_ as it was. Unknown text returns false and changes nothing.
bool Configuration::selectTimer(const util::String& text) {
    util::ArrayList<TimerParameter> timers = getTimerParameters();
    for (const TimerParameter& timer : timers) {
        if (timer.takesArgument != 0) {
            // A bare "pmc0x" also matches; strtoull then finds no digits and the argument becomes
            // 0.
            if (text.startsWith(timer.name)) {
                timerKind_ = timer.kind;
                // The counter is a 32-bit register number; a longer text keeps its low bits.
                timerArgument_ =
                    static_cast<int32_t>(std::strtoull(text.c_str() + timer.name.length(), nullptr, 16));
                return true;
            }
        } else if (text.equals(timer.name)) {
            timerKind_ = timer.kind;
            return true;
        }
    }
    return false;
}

// ---- registration ----

void Configuration::addOption(OptionTable& table, const char* name, const char* environmentVariable, int32_t type,
                              const OptionTarget& target, int64_t sizeOrMultiplier) {
    // A null name registers nothing. A name already in the table keeps its first registration, so
    // adding it again has no effect.
    if (name == nullptr) {
        return;
    }
    // The lock covers both the check and the put, so two registrations of one name cannot both
    // insert.
    util::AutoLock<util::Lock> guard(table.getLock());
    if (table.containsKey(name)) {
        return;
    }
    Option option;
    option.name = name;
    option.environmentVariable = environmentVariable;
    option.type = type;
    option.target = target;
    option.sizeOrMultiplier = sizeOrMultiplier;
    // The defaults are the values the targets hold now.
    if (bool* flag = targetAs<bool*>(target)) {
        option.defaultValue = *flag ? 1 : 0;
    } else if (int32_t* small = targetAs<int32_t*>(target)) {
        option.defaultValue = *small;
    } else if (int64_t* number = targetAs<int64_t*>(target)) {
        option.defaultValue = *number;
    } else if (util::String* text = targetAs<util::String*>(target)) {
        option.defaultText = *text;
    } else if (EndPoint* endPoint = targetAs<EndPoint*>(target)) {
        option.defaultEndPoint = *endPoint;
    } else if (const EndPointPort* port = std::get_if<EndPointPort>(&target)) {
        if (port->endPoint != nullptr) {
            option.defaultValue = port->endPoint->getPort();
        }
    } else if (const EndPointHost* host = std::get_if<EndPointHost>(&target)) {
        if (host->endPoint != nullptr) {
            option.defaultText = host->endPoint->getHost();
        }
    }
    table.put(name, option);
}

void Configuration::addTextBufferOption(OptionTable& table, const char* name, const char* environmentVariable,
                                        char* buffer, int64_t size) {
    // The buffer size travels in sizeOrMultiplier; setOption uses it to leave room for the
    // terminator.
    addOption(table, name, environmentVariable, Option::TEXT_BUFFER, buffer, size);
}

void Configuration::addTextOption(OptionTable& table, const char* name, const char* environmentVariable,
                                  util::String* target) {
    addOption(table, name, environmentVariable, Option::TEXT, target);
}

void Configuration::addBoolOption(OptionTable& table, const char* name, const char* environmentVariable,
                                  bool* target) {
    addOption(table, name, environmentVariable, Option::BOOL, target);
}

void Configuration::addTriStateOption(OptionTable& table, const char* name, const char* environmentVariable,
                                      int32_t* target) {
    addOption(table, name, environmentVariable, Option::TRISTATE, target);
}

void Configuration::addNumberOption(OptionTable& table, const char* name, const char* environmentVariable,
                                    int64_t* target, int64_t multiplier) {
    addOption(table, name, environmentVariable, Option::NUMBER, target, multiplier);
}

void Configuration::addSmallNumberOption(OptionTable& table, const char* name, const char* environmentVariable,
                                         int32_t* target, int64_t multiplier) {
    addOption(table, name, environmentVariable, Option::SMALL_NUMBER, target, multiplier);
}

void Configuration::addEndPointOption(OptionTable& table, const char* name, const char* environmentVariable,
                                      EndPoint* target) {
    addOption(table, name, environmentVariable, Option::END_POINT, target);
}

void Configuration::addLogLevelOption(OptionTable& table, const char* name, const char* environmentVariable,
                                      int32_t* target) {
    addOption(table, name, environmentVariable, Option::LOG_LEVEL, target);
}

void Configuration::addKeyValueListOption(OptionTable& table, const char* name, const char* environmentVariable,
                                          ExcludeList* target) {
    addOption(table, name, environmentVariable, Option::KEY_VALUE_LIST, target);
}

void Configuration::addForwardedOption(OptionTable& table, const char* name, const char* environmentVariable,
                                       const char* forwardedName) {
    // The forwarded name is stored as the target and is passed unchanged to the option groups by
    // setOption.
    addOption(table, name, environmentVariable, Option::FORWARDED, forwardedName);
}

// Several names share one target. "server" and "collector" replace the whole current collector,
// "serverhost" sets only its host, and "serverport" and "port" set only its port. When more than
// one is given, the one applied later overwrites the earlier ones.
void Configuration::registerOptions(OptionTable& table) {
    // The pointer refers to the collector held inside collectors_, so these options change it in
    // place.
    EndPoint* collector = collectors_.currentCollectorField();
    addTextOption(table, "agentname", "BX_AGENTNAME", &agentName_);
    addEndPointOption(table, "server", "BX_SERVER", collector);
    addEndPointOption(table, "collector", "BX_COLLECTOR", collector);
    addOption(table, "serverhost", nullptr, Option::TEXT, EndPointHost{collector});
    addOption(table, "serverport", nullptr, Option::NUMBER, EndPointPort{collector}, 1);
    addOption(table, "port", nullptr, Option::NUMBER, EndPointPort{collector}, 1);
    addBoolOption(table, "usessl", "BX_USESSL", &useSsl_);
    addBoolOption(table, "usehttp", nullptr, &useHttp_);
    // Authorities trusted for TLS collector connections besides the system's store.
    addTextOption(table, "sslcafile", "BX_SSLCAFILE", &sslCaFile_);
    addTextOption(table, "collectorlist", "BX_COLLECTORLIST", collectors_.listFileField());
    // loglevel/loglevelfile and logstdout/loglevelcon are pairs writing the same field; if both
    // names of a pair are given, the one applied later wins.
    addLogLevelOption(table, "loglevel", nullptr, &fileLogLevel_);
    addLogLevelOption(table, "loglevelfile", "BX_LOGLEVELFILE", &fileLogLevel_);
    addLogLevelOption(table, "logstdout", nullptr, &consoleLogLevel_);
    addLogLevelOption(table, "loglevelcon", "BX_LOGLEVELCON", &consoleLogLevel_);
    addTextOption(table, "logfile", "BX_LOGFILE", &logFile_);
    addNumberOption(table, "logfilesize", "BX_LOGFILESIZE", &logFileSize_, 1);
    addTextOption(table, "debugflags", "BX_DEBUGFLAGS", &debugFlagsText_);
    addBoolOption(table, "environmentdetection", nullptr, &environmentDetection_);
    addNumberOption(table, "transformationsamples", "BX_TRANSFORMATIONSAMPLES", &transformationSamples_, 1);
    addNumberOption(table, "transformationmaxavgwait", "BX_TRANSFORMATIONMAXAVGWAIT", &transformationMaxAvgWait_, 1);
    // Time-outs are given in seconds and kept in microseconds.
    addNumberOption(table, "wait", "BX_WAIT", &connectWait_, 1000000);
    // Example: sotimeout=45 stores 45 × 1000000 = 45000000. A value above about 9.2 × 10^12
    // seconds overflows the product and is refused.
    addNumberOption(table, "sotimeout", "BX_SOCKTIMEOUT", &socketTimeout_, 1000000);
    addNumberOption(table, "ctimeout", nullptr, &connectionTimeout_, 1000000);
    addBoolOption(table, "disableperfcounters", "BX_DISABLEPERFCOUNTERS", &disablePerformanceCounters_);
    addBoolOption(table, "enableperfcountertranslation", "BX_ENABLEPERFCOUNTERTRANSLATION",
                  &enablePerformanceCounterTranslation_);
    addNumberOption(table, "perfcounterinterval", "BX_PERFCOUNTERINTERVAL", &performanceCounterInterval_, 1);
    addBoolOption(table, "suppresscrashdump", "BX_SUPPRESSCRASHDUMP", &suppressCrashDump_);
    addTextOption(table, "hirestimer", "BX_HIRESTIMER", &timer_);
    addNumberOption(table, "maxsamplingstackdepth", nullptr, &maxSamplingStackDepth_, 1);
    addNumberOption(table, "maxsamplingmethodtablesize", nullptr, &maxSamplingMethodTableSize_, 1);
    addTextOption(table, "storage", "BX_STORAGE", &storageOption_);
    addTextOption(table, "environmentname", nullptr, &environmentName_);
    addBoolOption(table, "enablenetworkdrivemonitoring", nullptr, &enableNetworkDriveMonitoring_);
    addBoolOption(table, "disablewifiadaptermonitoring", nullptr, &disableWifiAdapterMonitoring_);
    addTextOption(table, "overridehostname", nullptr, &overrideHostName_);
    addBoolOption(table, "nobootstrap", "BX_NOBOOTSTRAP", &noBootstrap_);
    // The list is owned by excludeList_. Each value appends pairs instead of replacing the list.
    addKeyValueListOption(table, "exclude", nullptr, excludeList_.get());
    // These go through the 32-bit path, so values above INT32_LIMIT are refused rather than
    // truncated.
    addSmallNumberOption(table, "buffers", nullptr, &buffers_, 1);
    addSmallNumberOption(table, "maxbuffersize", nullptr, &maxBufferSize_, 1);
    addSmallNumberOption(table, "maxbuffers", nullptr, &maxBuffers_, 1);
    addNumberOption(table, "maxbuffermemory", nullptr, &maxBufferMemory_, 1);
    addTextOption(table, "testrunid", "BX_TESTRUN_ID", &testRunId_);
    addBoolOption(table, "enforcepci", "BX_ENFORCE_PCI", &enforcePci_);
    // Accepts yes/no/true/false or auto, stored as 1, 0 or -1.
    addTriStateOption(table, "hasidletimebug", nullptr, &hasIdleTimeBug_);
}

// ---- conversion ----

void Configuration::setOption(OptionTable& table, const util::String& name, const util::String& value) {
    // The option is copied out under the lock, so conversion and the field writes run without
    // holding it. An unknown name does nothing here; applyProperties reports leftover names
    // itself.
    Option option;
    {
        util::AutoLock<util::Lock> guard(table.getLock());
        const Option* found = table.get(name.c_str());
        if (found == nullptr) {
            return;
        }
        option = *found;
    }
    // The lookup name is only a fallback for messages.
    const char* optionName = option.name != nullptr ? option.name : name.c_str();

    switch (option.type) {
        case Option::TEXT_BUFFER: {
            char* buffer = targetAs<char*>(option.target);
            // A buffer without room for the terminator takes nothing.
            if (buffer == nullptr || option.sizeOrMultiplier <= 0) {
                return;
            }
            // Example: a size of 8 allows 7 characters, so "abcdefghij" is stored as "abcdefg"
            // plus the terminator.
            size_t room = static_cast<size_t>(option.sizeOrMultiplier - 1);
            size_t length = static_cast<size_t>(value.length());
            size_t count = length < room ? length : room;
            std::memcpy(buffer, value.c_str(), count);
            buffer[count] = '\0';
            return;
        }
        case Option::TEXT:
            // A TEXT option writes either a whole string field or, for EndPointHost, only the
            // collector's host, leaving its port as it was.
            if (util::String* text = targetAs<util::String*>(option.target)) {
                *text = value;
            } else if (const EndPointHost* host = std::get_if<EndPointHost>(&option.target)) {
                if (host->endPoint != nullptr) {
                    host->endPoint->setHost(value);
                }
            }
            return;
        case Option::BOOL: {
            bool* flag = targetAs<bool*>(option.target);
            if (flag == nullptr) {
                return;
            }
            // On unparsable text the flag keeps its previous value; the message names the
            // registered default.
            if (!parseYesNo(value, *flag)) {
                warn("invalid argument '%s' for option '%s' - using default '%s'", value.c_str(), optionName,
                     option.defaultValue != 0 ? "true" : "false");
            }
            return;
        }
        case Option::TRISTATE: {
            int32_t* state = targetAs<int32_t*>(option.target);
            if (state == nullptr) {
                return;
            }
            bool on = false;
            if (parseYesNo(value, on)) {
                *state = on ? 1 : 0;
            } else if (isKeyword(value, "auto")) {
                *state = -1;
            } else {
                const char* shown = option.defaultValue == -1 ? "auto" : option.defaultValue == 1 ? "yes" : "no";
                warn("invalid argument '%s' for option '%s' - using default '%s'", value.c_str(), optionName, shown);
            }
            return;
        }
        case Option::NUMBER:
            setNumber(option, value, false);
            return;
        case Option::SMALL_NUMBER:
            setNumber(option, value, true);
            return;
        case Option::END_POINT: {
            EndPoint* endPoint = targetAs<EndPoint*>(option.target);
            if (endPoint == nullptr) {
                return;
            }
            // Parsing with a fallback of 0 makes a port of 0 mean "no usable port", which is then
            // replaced by the default port. The warning is logged only when the text has a colon
            // and isBracketedHost rejects it, so a plain "myhost" takes the default without a
            // message.
            EndPoint parsed = parseHostPort(value, 0);
            if (parsed.getPort() == 0) {
                if (value.indexOf(':') >= 0 && !isBracketedHost(value)) {
                    warn("invalid port number in option '%s' - using default '%i'", optionName,
                         static_cast<int>(option.defaultEndPoint.getPort()));
                }
                parsed.setPort(option.defaultEndPoint.getPort());
            }
            *endPoint = parsed;
            return;
        }
        case Option::LOG_LEVEL: {
            int32_t* level = targetAs<int32_t*>(option.target);
            if (level == nullptr) {
                return;
            }
            // Only recognised level names are accepted; otherwise the level keeps its value. A
            // default of -1 is shown as following the file level, matching the console rule in
            // applyProperties.
            if (util::Log::isLevelName(value)) {
                *level = util::Log::parseLevel(value);
            } else {
                const char* shown = option.defaultValue == -1
                                        ? "<same as file loglevel>"
                                        : util::Log::levelName(static_cast<int>(option.defaultValue));
                warn("invalid log level '%s' in option '%s' - using default '%s'", value.c_str(), optionName, shown);
            }
            return;
        }
        case Option::KEY_VALUE_LIST:
            if (ExcludeList* list = targetAs<ExcludeList*>(option.target)) {
                // Pairs are appended, so repeated settings accumulate in the list.
                appendKeyValuePairs(value, *list);
            }
            return;
        case Option::FORWARDED: {
            const char* forwarded = targetAs<const char*>(option.target);
            if (forwarded == nullptr) {
                return;
            }
            const util::String forwardedName(forwarded);
            // Here the agent options are asked before the debug flags, the reverse of
            // offerToGroups. A name both accept lands only in the agent options.
            if (!agentOptions_->setDebugOption(forwardedName, value) &&
                !debugFlags_->setDebugOption(forwardedName, value)) {
                warn("invalid option: '%s'", forwarded);
            }
            return;
        }
        default:
            return;
    }
}

// Converts decimal text, multiplies it by the option's multiplier and writes the result to
// whichever target kind the option has. On any overflow nothing is written and a warning is
// logged.
void Configuration::setNumber(const Option& option, const util::String& value, bool small) {
    // 32-bit numbers go to an int32_t; 64-bit ones to an int64_t or an end point's port.
    int32_t* narrow = small ? targetAs<int32_t*>(option.target) : nullptr;
    int64_t* wide = small ? nullptr : targetAs<int64_t*>(option.target);
    const EndPointPort* port = small ? nullptr : std::get_if<EndPointPort>(&option.target);
    EndPoint* endPoint = port != nullptr ? port->endPoint : nullptr;
    // An option whose target is none of these kinds is ignored; a SMALL_NUMBER option with an
    // int64 target also ends here.
    if (narrow == nullptr && wide == nullptr && endPoint == nullptr) {
        return;
    }

    // errno is cleared first because strtoll sets ERANGE on overflow and leaves errno alone
    // otherwise.
    errno = 0;
    // Text without digits parses as 0 and is accepted. Trailing non-digits are ignored, so "12abc"
    // gives 12.
    const long long number = std::strtoll(value.c_str(), nullptr, 10);
    const int64_t limit = small ? INT32_LIMIT : INT64_LIMIT;
    // Every negative value counts as an overflow, as does a product (multipliers are positive)
    // beyond the target's width.
    long long product = 0;
    const bool overflow =
        errno == ERANGE || number < 0 ||
        __builtin_mul_overflow(number, static_cast<long long>(option.sizeOrMultiplier), &product) || product > limit;
    // Example: maxbuffers=3000000000 with multiplier 1 exceeds INT32_LIMIT and is refused.
    // wait=10000000000000 times 1000000 overflows long long, which __builtin_mul_overflow detects.
    if (overflow) {
        warn("overflow parsing argument '%s' for option '%s' - using default '%ld'", value.c_str(),
             option.name != nullptr ? option.name : "", static_cast<long>(option.defaultValue));
        return;
    }
    if (narrow != nullptr) {
        *narrow = static_cast<int32_t>(product);
    } else if (wide != nullptr) {
        *wide = product;
    } else {
        endPoint->setPort(product);
    }
}

// Parses "key:value;key:value" into pairs. Example: "a:1;b:2" adds (a,1) and (b,2), while "a:1;b"
// adds (a,1) and then stops because no colon follows.
void Configuration::appendKeyValuePairs(const util::String& text, ExcludeList& list) {
    int start = 0;
    int colon = text.indexOf(':');
    // Because the test is colon > 0, a text starting with ':' stops before adding any pair.
    while (colon > 0) {
        int semicolon = text.indexOf(';', colon + 1);
        util::String key = text.substring(start, colon);
        // Without a ';' the value runs to the end of the text.
        util::String value = text.substring(colon + 1, semicolon >= 0 ? semicolon : text.length());
        list.add(util::KeyValuePair<util::String, util::String>(key, value));
        if (semicolon < 0) {
            break;
        }
        // A pair without a colon joins the key of the next one.
        start = semicolon + 1;
        colon = text.indexOf(':', semicolon);
    }
}

// ---- applying ----

void Configuration::parseArguments(int count, const char* const* arguments, bool environmentFirst) {
    // An argument without '=' draws a warning and is skipped; all the others are applied together
    // in one applyProperties pass.
    util::Properties properties(nullptr, "Configuration_arguments");
    for (int i = 0; i < count && arguments != nullptr; ++i) {
        if (arguments[i] == nullptr) {
            continue;
        }
        const util::String argument(arguments[i]);
        int equals = argument.indexOf('=');
        if (equals < 0) {
            warn("missing argument for option '%s'", argument.c_str());
            continue;
        }
        // Only the first '=' splits, so "debugflags=a=b" keeps "a=b" as the value.
        properties.setProperty(argument.substring(0, equals), argument.substring(equals + 1));
    }
    applyProperties(properties, environmentFirst);
}

// Splits the text on ',' and each item on '='. Only items with a non-empty key and value are
// applied, and each kind of problem draws its own warning.
bool Configuration::parseOptionString(const char* text) {
    const util::String options(text != nullptr ? text : "");
    util::ArrayList<util::String> items;
    options.split(',', true, items);
    util::Properties properties(nullptr, "Configuration_optionString");
    util::ArrayList<util::String> parts;
    for (const util::String& item : items) {
        if (item.isEmpty()) {
            warn("empty option - ignoring");
            continue;
        }
        item.split('=', true, parts);
        // Example: "a=b=c" warns about extra arguments and applies a=b.
        if (parts.size() > 2) {
            warn("too many arguments for option '%s' - using first only", item.c_str());
        }
        const util::String& key = parts[0];
        if (key.isEmpty()) {
            warn("empty key for option '%s' - ignoring", item.c_str());
        } else if (parts.size() < 2) {
            warn("missing argument for option '%s' - ignoring", key.c_str());
        } else if (parts[1].isEmpty()) {
            warn("empty argument for option '%s' - ignoring", key.c_str());
        } else {
            properties.setProperty(key, parts[1]);
        }
    }
    // applyProperties ends by returning true, so this returns true even when items were ignored.
    return applyProperties(properties, false);
}

// The debug flags are asked before the agent options; the result is true as soon as one of them
// accepts the name.
bool Configuration::offerToGroups(const util::String& name, const util::String& value) {
    return debugFlags_->setDebugOption(name, value) || agentOptions_->setDebugOption(name, value);
}

// Applies the pairs in stages. Names the option groups accept are consumed and "name" is taken,
// then table options are resolved against the environment and leftovers are warned about. Finally
// derived values are computed in the order below, each step relying on the ones before it.
bool Configuration::applyProperties(const util::Properties& properties, bool environmentFirst) {
    // The option groups take their names; the rest is looked up in lower case.
    util::ArrayList<util::String> names;
    util::ArrayList<util::String> values;
    {
        // Entries are copied out under the lock, so the groups and later steps run without holding
        // it.
        util::AutoLock<util::Lock> guard(properties.getLock());
        for (const util::Properties::Entry& entry : properties) {
            names.add(entry.key);
            values.add(entry.value);
        }
    }
    util::Properties working(nullptr, "Configuration_working");
    for (size_t i = 0; i < names.size(); ++i) {
        // debugflags is kept away from the groups so it reaches the table as a text option and is
        // parsed later by applyDebugFlagsText.
        if (!names[i].equals("debugflags") && offerToGroups(names[i], values[i])) {
            continue;
        }
        util::String lowerName = util::String::copyOf(names[i]);
        // Lowering makes table names case-insensitive: "LogFile" matches "logfile".
        lowerName.toLowerCase();
        working.setProperty(lowerName, values[i]);
    }

    // "name" sets the agent name; "agentname" below may still replace it.
    if (const util::String* name = working.get("name")) {
        agentName_ = *name;
        working.remove("name");
    }

    // Every option in the table's order, from the options or the environment.
    {
        // A fresh table on each call reads its defaults from the fields as they are now, so values
        // set by an earlier call become the new defaults.
        OptionTable table(nullptr, "Configuration_options");
        // The table gets its own mutex because addOption and setOption lock it.
        table.setLock(new util::Mutex(table.getPool(), "OptionTableMutex"));
        registerOptions(table);

        util::ArrayList<const char*> optionNames;
        util::ArrayList<const char*> variables;
        {
            util::AutoLock<util::Lock> guard(table.getLock());
            for (const OptionTable::Entry& entry : table) {
                optionNames.add(entry.key);
                variables.add(entry.value.environmentVariable);
            }
        }
        // When environmentFirst is false, an option value wins and the environment variable only
        // fills a missing or empty one. When it is true, a non-empty environment value wins. An
        // empty result leaves the field unchanged.
        for (size_t i = 0; i < optionNames.size(); ++i) {
            util::String lowerName(optionNames[i]);
            lowerName.toLowerCase();
            const util::String* mapped = working.get(lowerName);
            const util::String fromOptions = mapped != nullptr ? *mapped : util::String();
            const char* fromEnvironment = variables[i] != nullptr ? std::getenv(variables[i]) : nullptr;
            util::String chosen = fromOptions;
            if (fromEnvironment != nullptr &&
                ((environmentFirst && *fromEnvironment != '\0') || fromOptions.isEmpty())) {
                chosen = util::String(fromEnvironment);
            }
            if (!chosen.isEmpty()) {
                setOption(table, lowerName, chosen);
            }
            // Each table name is removed whether or not it was set, leaving only unknown names in
            // working for unknownOption.
            working.remove(lowerName);
        }
    }

    // What no option took is reported.
    unknownOption(working);

    // A test run id goes on to the loaded agents.
    if (!testRunId_.equals("unknown")) {
        // Both agent kinds receive the id; "unknown" counts as not set.
        agentOptions_->setDebugOption("optionTestRunIdDotnet", testRunId_);
        agentOptions_->setDebugOption("optionTestRunIdJava", testRunId_);
    }

    // The console follows the file level unless it was set.
    if (consoleLogLevel_ == -1) {
        consoleLogLevel_ = fileLogLevel_;
    }
    if (log_ != nullptr) {
        // The level is applied to the log at once, so warnings later in this call already follow
        // it.
        log_->setConsoleLevel(consoleLogLevel_);
    }

    // A too-small log size falls back to the default (LogDefaults says why here and not in the
    // sub-agent).
    if (logFileSize_ < MIN_LOG_FILE_SIZE) {
        logFileSize_ = DEFAULT_LOG_FILE_SIZE;
        warn("logfilesize cannot be smaller than 64KiB - using default '%i'", static_cast<int>(DEFAULT_LOG_FILE_SIZE));
    }

    // The log file as given, normalised.
    if (!logFile_.isEmpty()) {
        logFile_ = util::Path::normalize(logFile_);
        appliedLogFile_ = logFile_;
    }

    // The debug-flag text, then both option groups take effect.
    applyDebugFlagsText();
    // The commits come after the debug-flag text, so flags given there take effect together with
    // those offered directly.
    debugFlags_->commit();
    agentOptions_->commit();

    // The timer asked for.
    if (!timer_.isEmpty() && !selectTimer(timer_)) {
        warn("invalid timer '%s': hirestimer=<%s>", timer_.c_str(), describeTimers().c_str());
    }

    // The agent name as configured, then cleaned and joined with the environment name.
    configuredAgentName_ = util::String::copyOf(agentName_);
    // Example: agentname "web app" with environmentname "prod 1" becomes "web_app[prod_1]", while
    // configuredAgentName_ keeps "web app".
    sanitizeName(agentName_);
    if (!environmentName_.isEmpty()) {
        sanitizeName(environmentName_);
        util::String named = util::String::copyOf(agentName_);
        named.append('[').append(environmentName_).append(']');
        agentName_ = named;
    }

    // The stored collector list.
    loadCollectorList();
    return true;
}

// Reads debugFlagsText_ as alternating names and values. Example: "a=1,b=0" offers (a,1) and then
// (b,0). A bare "a" ends parsing with a warning, and an empty text returns at once.
void Configuration::applyDebugFlagsText() {
    const util::String& text = debugFlagsText_;
    const int length = text.length();
    int position = 0;
    for (;;) {
        // A name starts after any "=" and runs to the next "="; a value starts after any ","
        // and runs to the next ",". Each ends by consuming its delimiter.
        while (position < length && text.charAt(position) == '=') {
            ++position;
        }
        if (position >= length) {
            return;
        }
        int nameEnd = text.indexOf('=', position);
        if (nameEnd < 0) {
            nameEnd = length;
        }
        const util::String name = text.substring(position, nameEnd);
        position = nameEnd < length ? nameEnd + 1 : length;

        while (position < length && text.charAt(position) == ',') {
            ++position;
        }
        if (position >= length) {
            warn("missing or invalid debug flag: %s=<true|false(default)>", name.c_str());
            return;
        }
        int valueEnd = text.indexOf(',', position);
        if (valueEnd < 0) {
            valueEnd = length;
        }
        const util::String value = text.substring(position, valueEnd);
        position = valueEnd < length ? valueEnd + 1 : length;

        // A name no group accepts draws a warning, and parsing goes on with the next pair.
        if (!offerToGroups(name, value)) {
            warn("invalid option: '%s'", name.c_str());
        }
    }
}

// Names are copied out under the lock first, so warn runs without holding it.
void Configuration::unknownOption(util::Properties& remaining) {
    util::ArrayList<util::String> names;
    {
        util::AutoLock<util::Lock> guard(remaining.getLock());
        for (const util::Properties::Entry& entry : remaining) {
            names.add(entry.key);
        }
    }
    for (const util::String& name : names) {
        warn("unknown option: '%s' - ignoring", name.c_str());
    }
}

// ---- host block of an ini file ----

void Configuration::applyHostConfiguration(const config::Directive& directive) {
    // The host block must name the agent; the block's own value appears in the error only to
    // identify the block.
    const config::Directive* name = directive.findDirective("name");
    if (name == nullptr || name->getValue().isEmpty()) {
        util::String message;
        message.format("No name directive in configuration for host configuration '%s'.",
                       directive.getValue().c_str());
        throw config::ConfigException(message);
    }
    // Both the raw and the cleaned name are set here, as applyProperties does.
    agentName_ = util::String::copyOf(name->getValue());
    configuredAgentName_ = util::String::copyOf(agentName_);
    sanitizeName(agentName_);

    const config::Directive* parent = directive.getParent();
    // Looks in the block first and then in its parent, so one collector entry can serve several
    // host blocks.
    const auto findHereOrInParent = [&directive, parent](const char* key) {
        const config::Directive* found = directive.findDirective(key);
        return found == nullptr && parent != nullptr ? parent->findDirective(key) : found;
    };
    // collector is preferred over server, and an empty collector value also falls back to server.
    const config::Directive* collector = findHereOrInParent("collector");
    if (collector == nullptr || collector->getValue().isEmpty()) {
        collector = findHereOrInParent("server");
    }
    if (collector == nullptr || collector->getValue().isEmpty()) {
        util::String message;
        message.format("No collector directive for configuration '%s'", agentName_.c_str());
        throw config::ConfigException(message);
    }
    collectors_.setCurrentCollector(collector->getEndPoint(collectors_.getCurrentCollector()));

    // The block's own settings; a value that does not convert keeps what the field held.
    using F = config::DirectiveField;
    // Unlike the collector lookup, each row reads its key from this block only, without the
    // parent.
    const F fields[] = {
        {"debugbootstrap", F::SWITCH, &debugFlags_->debugBootstrapNative, F::KEEP,
         debugFlags_->debugBootstrapNative ? 1 : 0, nullptr, 1, 0, true, nullptr},
        {"storage", F::TEXT, &storageOption_, F::KEEP, 0, nullptr, 1, 0, true, nullptr},
        {"nobootstrap", F::SWITCH, &noBootstrap_, F::KEEP, noBootstrap_ ? 1 : 0, nullptr, 1, 0, true, nullptr},
        {"logfilesize", F::SIZE, &logFileSize_, F::KEEP, logFileSize_, nullptr, 1, 0, true, nullptr},
        {"loglevel", F::LOG_LEVEL, &fileLogLevel_, F::KEEP, fileLogLevel_, nullptr, 1, 0, true, nullptr},
        {"consoleloglevel", F::LOG_LEVEL, &consoleLogLevel_, F::KEEP, consoleLogLevel_, nullptr, 1, 0, true, nullptr},
        {"overridehostname", F::TEXT, &overrideHostName_, F::KEEP, 0, nullptr, 1, 0, true, nullptr},
    };
    config::readDirectiveFields(log_, fields, sizeof(fields) / sizeof(fields[0]),
                                [&directive](const char* key) { return directive.findDirective(key); });
    // The path is a directory: the agent's file in it.
    if (const config::Directive* entry = directive.findDirective("logfilepath")) {
        // Example: logfilepath "/var/log" for agent "web" gives the file LogDefaults::fileIn
        // builds for "bx_web" in that directory, normalised.
        logFile_ = util::Path::normalize(config::LogDefaults::fileIn(entry->getValue(), "bx_" + agentName_));
    }
}

// ---- reading ----

void Configuration::loadCollectorList() {
    // A configured collectorlist counts as explicit; load is told which case applies.
    const bool explicitFile = !collectors_.getListFile().isEmpty();
    if (!explicitFile) {
        util::AprPool pool(nullptr, "Configuration_collectorList");
        const util::String directory = getConfDirectory(pool.getPool());
        // Without storage there is no default file: the list is neither read nor written.
        if (!directory.isEmpty()) {
            collectors_.setListFile(directory + "/collectorlist." + agentName_);
        }
    }
    collectors_.load(explicitFile, isDebugHandshake());
}

util::String Configuration::getAgentLibraryPath(apr_pool_t* pool) {
    util::String path;
    util::getAgentLibraryPath(path, libraryName_.c_str(), pool);
    return path;
}

// Logs only when INFO is enabled. Each time-out equal to its usual value shows only at FINE, so
// only changed ones appear at INFO. 0 prints as infinite and other values as whole seconds, e.g.
// 45000000 as 45 seconds.
void Configuration::dump() {
    if (log_ == nullptr || !log_->isEnabled(util::Log::INFO)) {
        return;
    }
    log_->logAligned(util::Log::INFO, 30, "Agent name", "%s", agentName_.c_str());
    log_->logAligned(util::Log::INFO, 30, "Connection Type", "%s", useSsl_ ? "SSL" : useHttp_ ? "HTTP" : "plain");
    dumpCollectors();
    struct Timeout {
        const char* label;
        int64_t value;
        int64_t usual;
    };
    const Timeout timeouts[] = {
        {"Network send/recv timeout", socketTimeout_, 30000000},
        {"Network connection timeout", connectionTimeout_, 10000000},
    };
    for (const Timeout& timeout : timeouts) {
        // The usual values only show at the fine level.
        int level = timeout.value == timeout.usual ? util::Log::FINE : util::Log::INFO;
        if (timeout.value == 0) {
            log_->logAligned(level, 30, timeout.label, "%s", "infinite");
        } else {
            log_->logAligned(level, 30, timeout.label, "%ld seconds", static_cast<long>(timeout.value / 1000000));
        }
    }
}

// ---- helpers ----

void Configuration::warn(const char* format, ...) {
    // Without a log, warnings are dropped and callers go on as before.
    if (log_ == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    log_->vlog(util::Log::WARNING, format, args);
    va_end(args);
}

bool Configuration::isDebugBootstrap() const { return debugFlags_->debugBootstrapNative; }

bool Configuration::isDebugHandshake() const { return debugFlags_->debugHandshakeNative; }

}  // namespace agent
