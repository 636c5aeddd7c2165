/*
 * Scans the processes of the host and keeps those whose name or command line matches a
 * semicolon-separated set of wildcard patterns. ProcessMetrics holds the patterns, the pid table
 * of the current scan and the last sample under one mutex. setPattern replaces the patterns.
 * getMetrics clears the table and calls the collect hook, which feeds each process to addProcess,
 * then copies the sample out. The base collect only reports that the platform is unsupported;
 * ProcessMetricsImpl, which create returns, walks the numeric directories of /proc and reads each
 * process's stat and cmdline files.
 */
#include "metrics/ProcessMetrics.h"

#include <dirent.h>

#include <cstdlib>
#include <exception>

#include "util/AutoLock.h"
#include "util/Log.h"
#include "util/ProcFiles.h"
#include "util/StringList.h"
#include "util/TimeProvider.h"

namespace util {

namespace {

// Closes a directory stream on every way out.
class DirectoryStream {
public:
    // A failed opendir leaves the pointer null, and the destructor then does nothing.
    explicit DirectoryStream(const char* path) : dir_(opendir(path)) {}
    ~DirectoryStream() {
        if (dir_ != nullptr) {
            closedir(dir_);
        }
    }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

}  // namespace

// ---- Sample ----

String ProcessMetrics::Sample::toString(bool maskSecrets) const {
    String text;
    text.format("{ Timestamp: %lu, ProcessPatternString: %s, ProcessInfo: %s }", static_cast<unsigned long>(timestamp),
                patternText.c_str(), info.toString(maskSecrets).c_str());
    return text;
}

// ---- ProcessMetrics ----

ProcessMetrics* ProcessMetrics::create(const MetricsContext* context) { return new ProcessMetricsImpl(context); }

// When platformSupported is false, pattern changes and scans stay off for the object's lifetime,
// and the constructor logs this once.
ProcessMetrics::ProcessMetrics(const MetricsContext* context, bool platformSupported)
    : patterns_(),
      processes_(16),
      context_(context),
      mutex_(context->pool, ""),
      stringCache_(context->pool),
      sample_(),
      enabled_(platformSupported) {
    if (!platformSupported) {
        Log* log = getLog();
        if (log != nullptr) {
            log->log(Log::INFO, "ProcessMetrics: Implementation of platform specific process metrics not available!");
        }
    }
}

// After this, getLog answers null and isDebugEnabled false.
ProcessMetrics::~ProcessMetrics() { context_ = nullptr; }

void ProcessMetrics::shutdown() {}

void ProcessMetrics::prepareProcess() {}

bool ProcessMetrics::collect(String& error) {
    // The base collect is used where the platform has no support, so every scan there reports this
    // error.
    error = "Process metrics not implemented for current architecture!";
    return false;
}

bool ProcessMetrics::isDebugEnabled() const {
    if (context_ == nullptr) {
        return false;
    }
    const ::DebugFlags* flags = context_->getDebugFlags();
    return flags != nullptr && flags->debugProcessMetricsNative;
}

Log* ProcessMetrics::getLog() const { return context_ != nullptr ? context_->log : nullptr; }

void ProcessMetrics::clearSample() {
    ProcessTable(16).swap(processes_);
    sample_.info.reset();
}

bool ProcessMetrics::setPattern(const String& text) {
    if (!enabled_) {
        return false;
    }
    Log* log = getLog();
    // Waits at most metricLockMicros (5 s by default), so a long scan makes the change fail rather
    // than blocking the caller.
    if (mutex_.tryLock(context_->metricLockMicros) != APR_SUCCESS) {
        if (log != nullptr) {
            log->log(Log::WARNING,
                     "ProcessMetrics: Unable to acquire mutex - applying new pattern is ignored! (Collecting process "
                     "metrics took too long or  is blocked?)");
        }
        return false;
    }
    // The lock is taken; the guard only gives it back.
    struct Release {
        Mutex& mutex;
        ~Release() { mutex.unlock(); }
    } release{mutex_};
    // A parse exception is logged and the call still answers true. parsePatterns clears its output
    // only after splitting, so a throwing split leaves the old patterns and pattern text in place.
    try {
        parsePatterns(text, patterns_);
        sample_.patternText = text;
        if (log != nullptr) {
            // An empty pattern set is logged as not set.
            const String shown = patterns_.isEmpty() ? String("not set") : String("'") + sample_.patternText + "'";
            log->logAligned(Log::INFO, 30, "Process metrics pattern", "%s", shown.c_str());
        }
    } catch (const std::exception& e) {
        if (log != nullptr) {
            log->log(Log::WARNING, "ProcessMetrics: Exception parsing process filter pattern: %s", e.what());
        }
    }
    return true;
}

bool ProcessMetrics::hasPattern() {
    if (!enabled_) {
        return false;
    }
    AutoLock<Mutex> guard(&mutex_);
    return !patterns_.isEmpty();
}

void ProcessMetrics::getMetrics(Sample& out) {
    AutoLock<Mutex> guard(&mutex_);
    // Only an enabled object clears the table and sample; a disabled one hands out the sample
    // unchanged.
    if (enabled_) {
        clearSample();
    }
    // A scan runs only when patterns are set; otherwise out receives the cleared sample with its
    // not-set error.
    if (hasPattern()) {
        TimeProvider* clock = context_->timeProvider;
        // A missing clock stamps the sample with 0.
        sample_.timestamp = clock != nullptr ? static_cast<uint64_t>(clock->getTickCount()) : 0;
        String error;
        Log* log = getLog();
        if (collect(error)) {
            // The sample takes a copy of the table that collect filled through addProcess.
            sample_.info.update(processes_);
            if (isDebugEnabled() && log != nullptr && log->isEnabled(Log::FINE)) {
                log->log(Log::FINE, "Sending ProcessMetrics: %s", sample_.toString(true).c_str());
            }
        } else {
            sample_.info.setErrorMessage(error);
            if (log != nullptr) {
                log->log(Log::WARNING, "ProcessMetrics: Error in collecting process count metric: '%s'", error.c_str());
            }
        }
    }
    // Copied field by field; passing the object's own sample skips the copy.
    if (&out != &sample_) {
        out.timestamp = sample_.timestamp;
        out.patternText = sample_.patternText;
        out.info.errorMessage = sample_.info.errorMessage;
        out.info.hasError = sample_.info.hasError;
        out.info.processes = sample_.info.processes;
    }
}

void ProcessMetrics::addProcess(ProcessInfo& process) {
    prepareProcess();
    Log* log = getLog();
    const bool debug = isDebugEnabled() && log != nullptr && log->isEnabled(Log::DEBUG);
    // A negative pid never enters the table.
    if (process.pid < 0) {
        if (debug) {
            log->log(Log::DEBUG, "Process ignored - invalid PID: %s", process.toString(true).c_str());
        }
        return;
    }
    bool recorded = false;
    PatternSet matches;
    // A process enters the table when its name or its command line matches; entries are keyed by
    // pid, so the second put replaces the first.
    if (collectMatchingPatterns(process.name, patterns_, matches)) {
        process.matchedPatterns = matches;
        processes_.put(process.pid, process);
        recorded = true;
    }
    if (collectMatchingPatterns(process.commandLine, patterns_, matches)) {
        process.matchedPatterns = matches;
        processes_.put(process.pid, process);
        recorded = true;
    }
    // Only what is recorded is logged, and never with a secret of its command line: the scan
    // sees every process of the host.
    if (recorded && debug) {
        log->log(Log::DEBUG, "Process found: %s", process.toString(true).c_str());
    }
}

bool ProcessMetrics::collectMatchingPatterns(const String& text, const PatternSet& patterns, PatternSet& out) {
    // out is cleared first, so the answer reflects this text alone.
    out.clear();
    for (const String& pattern : patterns) {
        if (text.matchesWildcard(pattern, false, true)) {
            out.add(pattern);
        }
    }
    return !out.isEmpty();
}

// Empty pieces are dropped: "a;;b;" gives a and b, and empty text gives an empty set.
void ProcessMetrics::parsePatterns(const String& text, PatternSet& out) {
    StringList pieces;
    if (!text.isEmpty()) {
        text.split(';', true, pieces);
    }
    out.clear();
    for (const String& piece : pieces) {
        if (!piece.isEmpty()) {
            out.add(piece);
        }
    }
}

// Keeps only /proc entries whose name is a pid; null gives false.
bool ProcessMetrics::isAllDigits(const char* text) {
    if (text == nullptr) {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;
        }
    }
    return true;
}

// ---- ProcessMetricsImpl ----

ProcessMetricsImpl::ProcessMetricsImpl(const MetricsContext* context) : ProcessMetrics(context, true) {}

ProcessMetricsImpl::~ProcessMetricsImpl() {}

void ProcessMetricsImpl::prepareProcess() {}

bool ProcessMetricsImpl::collect(String& error) {
    error.clear();
    const MetricsContext* context = getContext();
    const String procPath = context->systemPaths.proc("");
    const char* root = context->systemPaths.rootOrNull();
    DirectoryStream dir(procPath.c_str());
    if (dir.get() == nullptr) {
        error.format("Failed to access procfs folder '%s'", procPath.c_str());
        return false;
    }
    Log* log = getLog();
    const bool debug = isDebugEnabled();
    const bool logDebug = debug && log != nullptr && log->isEnabled(Log::DEBUG);
    StringList fields;
    while (struct dirent* entry = readdir(dir.get())) {
        // DT_UNKNOWN is accepted too, since some filesystems do not report entry types; the digit
        // check below then filters.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) {
            continue;
        }
        if (!isAllDigits(entry->d_name)) {
            continue;
        }
        // The digit check above means strtol reads the whole name.
        const int32_t pid = static_cast<int32_t>(std::strtol(entry->d_name, nullptr, 10));
        ProcessInfo process(pid);

        // fields is reused for every entry, so it is cleared on failure; otherwise the previous
        // process's fields would be taken for this one.
        try {
            readPid(fields, pid, "stat", &splitStatFields, log, debug, root);
        } catch (const std::exception&) {
            // The process may have ended since the directory was listed.
            fields.clear();
            if (logDebug) {
                log->log(Log::DEBUG, "Failed to data from /proc/%d/stat!", static_cast<int>(pid));
            }
        }
        // Field 2 (index 1) is the name and field 3 (index 2) the state; a short list leaves the
        // name empty and the state Unknown.
        if (fields.size() < 2) {
            if (logDebug) {
                log->log(Log::DEBUG, "Couldn't read process name from /proc/%d/stat: %s", static_cast<int>(pid),
                         "Out of range");
            }
        } else {
            process.name = fields[1];
            process.name.trim();
        }
        if (fields.size() < 3) {
            if (logDebug) {
                log->log(Log::DEBUG, "Couldn't read process state from /proc/%d/stat: %s", static_cast<int>(pid),
                         "Out of range");
            }
        } else {
            const String& state = fields[2];
            // Only the first letter counts: "S" gives Sleeping.
            process.state = ProcessState::fromLinuxStateLetter(state.isEmpty() ? '\0' : static_cast<char>(state[0]));
        }

        String commandLine;
        // An unreadable or empty cmdline leaves the command line empty, so only the name can
        // match.
        if (readPidFile(commandLine, pid, "cmdline", log, debug, root) && !commandLine.isEmpty()) {
            process.commandLine = commandLine;
            process.commandLine.trim();
        }
        addProcess(process);
    }
    // Answers true even when no process matched; the only error is a /proc directory that cannot
    // be opened.
    return true;
}

}  // namespace util
