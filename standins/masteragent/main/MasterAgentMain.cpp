// The master agent stand-in as a program, installed by tests as <agent dir>/bxwsagent.
//
// It reads "port", "sharedmemoryfilename" and "sharedmemoryheapsize" from bxwsagent.ini in the
// "conf" directory beside its own directory, binds the UDP port on 127.0.0.1, initialises the
// shared-memory segment and publishes a configuration, and answers a launching sub-agent on the
// pipe it was given ("pipe=N") with the four bytes "OK\0\0" in one write. Every report and
// every signal it receives goes into its record, one JSON object per line:
//   {"event":"ready","pid":..,"port":..,"segment":"..","revision":..,"serverId":..}
//   {"event":"report","id":7,"slaveAgentId":"..","name":"..","properties":[["k","v"],..]}
//   {"event":"report","id":8,"slaveAgentId":"..","state":N}
//   {"event":"report","id":N,"size":N,"fields":".."}           (any other report)
//   {"event":"signal","signal":N}
//   {"event":"corrupted","revision":N} / {"event":"repaired","revision":N}
//   {"event":"answered","bytes":N} / {"event":"exit","code":0} / {"event":"error","text":".."}
// SIGTERM ends it with status 0; SIGUSR1 damages the segment (its magic word, or the damage
// BX_MASTERAGENT_FAULT names as SegmentWriter::faultName does) and SIGUSR2 repairs it and
// publishes again.
//
// Arguments (key=value): parentpid, pipe (from a launching sub-agent), mode, record, serverid;
// "service" names a run started as the system's service (no pipe). Mode and record may also
// come from BX_MASTERAGENT_MODE and BX_MASTERAGENT_RECORD, the delay of mode "late" from
// BX_MASTERAGENT_ANSWER_DELAY_MS (default 3000). Modes: normal, late, okonly (writes "OK" and
// closes), split ("OK", then after the delay the two zero bytes), close (closes without
// answering), garbage (writes "BAD!"), never (keeps the pipe
// open and silent), ignorefirstterm (survives the first SIGTERM), ignoreterm (survives every
// SIGTERM).

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "masteragent/ConfigTree.h"
#include "masteragent/Json.h"
#include "masteragent/ReportDecoder.h"
#include "masteragent/ReportReceiver.h"
#include "masteragent/SegmentWriter.h"

namespace {

using masteragent::jsonQuote;

int gSignalPipe[2] = {-1, -1};

extern "C" void onSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    ssize_t ignored = write(gSignalPipe[1], &number, 1);
    (void)ignored;
    errno = saved;
}

struct Settings {
    int parentPid = 0;
    int pipe = -1;
    bool service = false;
    std::string mode = "normal";
    std::string record;
    int32_t serverId = 4711;
    long answerDelayMs = 3000;
    uint16_t port = 8001;
    std::string segment;
    uint32_t heapSize = 4194304;
    masteragent::SegmentWriter::Fault fault = masteragent::SegmentWriter::Fault::BadMagic;
};

// The damage of SIGUSR1 by the name SegmentWriter gives it; BadMagic for an unknown name.
masteragent::SegmentWriter::Fault faultNamed(const std::string& name) {
    using Fault = masteragent::SegmentWriter::Fault;
    for (Fault fault : {Fault::BadMagic, Fault::BadSecondMagic, Fault::OlderLayoutMasterActive,
                        Fault::OlderLayoutMasterInactive, Fault::UsedSizeAboveHeap, Fault::NegativeUsedSize,
                        Fault::RevisionBack, Fault::GarbageTree, Fault::SpinlockHeld, Fault::UpdateInProgress,
                        Fault::NotValid, Fault::NewStampSameRevision}) {
        if (name == masteragent::SegmentWriter::faultName(fault)) {
            return fault;
        }
    }
    return Fault::BadMagic;
}

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

std::string trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) {
        return std::string();
    }
    return text.substr(begin, text.find_last_not_of(" \t\r") + 1 - begin);
}

// The directory of this program as it lies on disk.
std::string ownDirectory(const char* argv0) {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

// "conf" beside the agent directory, as the sub-agent finds it.
std::string confDirectory(const std::string& agentDirectory) {
    const size_t slash = agentDirectory.rfind('/');
    return slash == std::string::npos ? std::string("conf") : agentDirectory.substr(0, slash + 1) + "conf";
}

// "key value" or "key=value" lines; '#' and ';' start comments.
void readIni(const std::string& path, Settings& settings) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        size_t split = line.find_first_of("= \t");
        if (split == std::string::npos) {
            continue;
        }
        const std::string key = lower(trim(line.substr(0, split)));
        std::string value = trim(line.substr(split + 1));
        if (!value.empty() && value[0] == '=') {
            value = trim(value.substr(1));
        }
        if (key == "port") {
            settings.port = static_cast<uint16_t>(std::atoi(value.c_str()));
        } else if (key == "sharedmemoryfilename") {
            settings.segment = value;
        } else if (key == "sharedmemoryheapsize") {
            settings.heapSize = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        }
    }
}

class Record {
public:
    explicit Record(const std::string& path) : fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    ~Record() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // One line in one write, so that a reader never sees half of it.
    void line(const std::string& object) {
        const std::string text = object + "\n";
        if (fd_ >= 0) {
            ssize_t ignored = write(fd_, text.data(), text.size());
            (void)ignored;
        }
    }

private:
    int fd_;
};

std::string describeReport(const masteragent::DecodedReport& report) {
    using masteragent::ReportField;
    std::ostringstream out;
    out << "{\"event\":\"report\",\"id\":" << report.id;
    const auto& fields = report.fields;
    if (report.id == 7 && fields.size() >= 3) {
        out << ",\"slaveAgentId\":" << jsonQuote(std::to_string(fields[0].number)) << ",\"name\":" << jsonQuote(fields[1].text)
            << ",\"properties\":[";
        const size_t count = static_cast<size_t>(fields[2].number);
        for (size_t i = 0; i < count && 3 + 2 * i + 1 < fields.size(); ++i) {
            out << (i > 0 ? "," : "") << "[" << jsonQuote(fields[3 + 2 * i].text) << ","
                << jsonQuote(fields[3 + 2 * i + 1].text) << "]";
        }
        out << "],\"values\":[";
        for (size_t i = 3 + 2 * count, n = 0; i < fields.size(); ++i, ++n) {
            out << (n > 0 ? "," : "") << fields[i].number;
        }
        out << "]}";
        return out.str();
    }
    if (report.id == 8 && fields.size() == 2) {
        out << ",\"slaveAgentId\":" << jsonQuote(std::to_string(fields[0].number)) << ",\"state\":" << fields[1].number
            << "}";
        return out.str();
    }
    out << ",\"size\":" << report.size << ",\"fields\":" << jsonQuote(masteragent::ReportDecoder::describe(report))
        << "}";
    return out.str();
}

void answer(Record& record, int& fd, const char* bytes, size_t length, bool closeAfter) {
    if (fd < 0) {
        return;
    }
    ssize_t written = length > 0 ? write(fd, bytes, length) : 0;
    record.line("{\"event\":\"answered\",\"bytes\":" + std::to_string(written) + "}");
    if (closeAfter) {
        close(fd);
        fd = -1;
    }
}

int run(int argc, char** argv) {
    Settings settings;
    if (const char* mode = getenv("BX_MASTERAGENT_MODE")) {
        settings.mode = mode;
    }
    if (const char* record = getenv("BX_MASTERAGENT_RECORD")) {
        settings.record = record;
    }
    if (const char* delay = getenv("BX_MASTERAGENT_ANSWER_DELAY_MS")) {
        settings.answerDelayMs = std::atol(delay);
    }
    if (const char* fault = getenv("BX_MASTERAGENT_FAULT")) {
        settings.fault = faultNamed(fault);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument(argv[i]);
        const size_t equals = argument.find('=');
        const std::string key = argument.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
        if (key == "parentpid") {
            settings.parentPid = std::atoi(value.c_str());
        } else if (key == "pipe") {
            settings.pipe = std::atoi(value.c_str());
        } else if (key == "mode") {
            settings.mode = value;
        } else if (key == "record") {
            settings.record = value;
        } else if (key == "serverid") {
            settings.serverId = std::atoi(value.c_str());
        } else if (key == "service") {
            settings.service = true;
        }
    }
    const std::string conf = confDirectory(ownDirectory(argv[0]));
    readIni(conf + "/bxwsagent.ini", settings);
    if (settings.segment.empty()) {
        settings.segment = conf + "/BrennoxilWebServerSharedMemory";
    }
    if (settings.record.empty()) {
        settings.record = conf + "/bxwsagent-record.jsonl";
    }
    Record record(settings.record);

    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        record.line("{\"event\":\"error\",\"text\":\"no signal pipe\"}");
        return 1;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaction(signal, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    // A launcher thread may have blocked some of them for itself; the mask is inherited.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);

    try {
        masteragent::ReportReceiver receiver(settings.port);
        masteragent::SegmentWriter segment(settings.segment, settings.heapSize);
        segment.initialize(masteragent::SegmentWriter::makeStamp(), true);
        masteragent::ConfigTree tree;
        tree.serverId = settings.serverId;
        const uint32_t revision = segment.publish(tree);
        record.line("{\"event\":\"ready\",\"pid\":" + std::to_string(getpid()) + ",\"port\":" +
                    std::to_string(receiver.port()) + ",\"segment\":" + jsonQuote(settings.segment) +
                    ",\"revision\":" + std::to_string(revision) + ",\"serverId\":" + std::to_string(settings.serverId) +
                    ",\"mode\":" + jsonQuote(settings.mode) + ",\"parentpid\":" + std::to_string(settings.parentPid) +
                    ",\"service\":" + (settings.service ? "true" : "false") + ",\"argv0\":" + jsonQuote(argv[0]) +
                    "}");

        int pipe = settings.pipe;
        bool splitRest = false;
        const std::string& mode = settings.mode;
        using Clock = std::chrono::steady_clock;
        Clock::time_point lateAnswer = Clock::time_point::max();
        if (pipe >= 0) {
            if (mode == "late") {
                lateAnswer = Clock::now() + std::chrono::milliseconds(settings.answerDelayMs);
            } else if (mode == "okonly") {
                answer(record, pipe, "OK", 2, true);
            } else if (mode == "close") {
                answer(record, pipe, "", 0, true);
            } else if (mode == "garbage") {
                answer(record, pipe, "BAD!", 4, true);
            } else if (mode == "split") {
                answer(record, pipe, "OK", 2, false);
                lateAnswer = Clock::now() + std::chrono::milliseconds(settings.answerDelayMs);
                splitRest = true;
            } else if (mode != "never") {
                answer(record, pipe, "OK\0\0", 4, true);
            }
        }

        int terms = 0;
        for (;;) {
            masteragent::DecodedReport report;
            if (receiver.receive(report, 20)) {
                record.line(describeReport(report));
            }
            if (pipe >= 0 && Clock::now() >= lateAnswer) {
                if (splitRest) {
                    answer(record, pipe, "\0\0", 2, true);
                } else {
                    answer(record, pipe, "OK\0\0", 4, true);
                }
            }
            unsigned char number = 0;
            while (read(gSignalPipe[0], &number, 1) == 1) {
                record.line("{\"event\":\"signal\",\"signal\":" + std::to_string(number) + "}");
                if (number == SIGUSR1) {
                    segment.inject(settings.fault);
                    record.line("{\"event\":\"corrupted\",\"revision\":" + std::to_string(segment.revision()) + "}");
                } else if (number == SIGUSR2) {
                    segment.heal();
                    const uint32_t published = segment.publish(tree);
                    record.line("{\"event\":\"repaired\",\"revision\":" + std::to_string(published) + "}");
                } else if (number == SIGTERM) {
                    ++terms;
                    const bool ignore = mode == "ignoreterm" || (mode == "ignorefirstterm" && terms == 1);
                    if (!ignore) {
                        record.line("{\"event\":\"exit\",\"code\":0}");
                        return 0;
                    }
                } else if (number == SIGINT || number == SIGHUP) {
                    record.line("{\"event\":\"exit\",\"code\":0}");
                    return 0;
                }
            }
        }
    } catch (const std::exception& e) {
        record.line("{\"event\":\"error\",\"text\":" + jsonQuote(e.what()) + "}");
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
