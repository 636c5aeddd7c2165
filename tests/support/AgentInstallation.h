// An installation of the PHP agent for a test, with the master agent stand-in listening in the
// test's own process: <root>/agent/lib64 for the agent's libraries, <root>/agent/conf with
// bxwsagent.ini (the stand-in's UDP port on 127.0.0.1, the segment's heap size, the log folder)
// and the shared-memory segment the stand-in initialised and published a configuration into,
// and <root>/log for the sub-agent's log. Reports wait in the stand-in's socket until the test
// takes them, so a sub-agent in another process may have ended before they are read.
// Users link bxmasteragent.
#ifndef BX_TESTS_SUPPORT_AGENTINSTALLATION_H
#define BX_TESTS_SUPPORT_AGENTINSTALLATION_H

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "masteragent/ConfigTree.h"
#include "masteragent/ReportReceiver.h"
#include "masteragent/SegmentWriter.h"
#include "support/TempDir.h"

namespace bxtest {

// One registration (report 7) as the stand-in decoded it.
struct Registration {
    int64_t slaveAgentId = 0;
    std::string name;
    std::map<std::string, std::string> properties;

    std::string property(const std::string& key) const {
        auto found = properties.find(key);
        return found == properties.end() ? std::string() : found->second;
    }
};

class AgentInstallation {
public:
    static constexpr uint32_t HEAP_SIZE = 1048576;

    AgentInstallation()
        : agentDirectory_(dir_.path() + "/agent/lib64"),
          confDirectory_(dir_.path() + "/agent/conf"),
          logDirectory_(dir_.path() + "/log") {
        for (const std::string& path : {dir_.path() + "/agent", agentDirectory_, confDirectory_, logDirectory_}) {
            ::mkdir(path.c_str(), 0755);
        }
        {
            std::ofstream ini(confDirectory_ + "/bxwsagent.ini");
            ini << "name php1\nport " << receiver_.port() << "\nsharedmemoryheapsize " << HEAP_SIZE
                << "\nlogfilepath " << logDirectory_ << "\nloglevel fine\n";
        }
        segment_.reset(new masteragent::SegmentWriter(segmentPath(), HEAP_SIZE));
        segment_->initialize(masteragent::SegmentWriter::makeStamp(), true);
        segment_->publish(masteragent::ConfigTree());
    }

    AgentInstallation(const AgentInstallation&) = delete;
    AgentInstallation& operator=(const AgentInstallation&) = delete;

    const std::string& root() const { return dir_.path(); }
    const std::string& agentDirectory() const { return agentDirectory_; }
    const std::string& logDirectory() const { return logDirectory_; }
    std::string segmentPath() const { return confDirectory_ + "/BrennoxilWebServerSharedMemory"; }

    // Publishes the configuration as the master agent does.
    void publish(const masteragent::ConfigTree& tree) { segment_->publish(tree); }

    // Puts a library into the agent directory under its own file name (a link to it, which is
    // the path the sub-agent then finds itself at) and returns that path.
    std::string install(const std::string& library) const {
        const size_t slash = library.rfind('/');
        const std::string path = agentDirectory_ + "/" + (slash == std::string::npos ? library : library.substr(slash + 1));
        ::unlink(path.c_str());
        return ::symlink(library.c_str(), path.c_str()) == 0 ? path : std::string();
    }

    // Takes every report that has arrived (waiting up to timeoutMs for the first one) into
    // reports() and registrations().
    void take(int timeoutMs = 0) {
        masteragent::DecodedReport report;
        int wait = timeoutMs;
        while (receiver_.receive(report, wait)) {
            wait = 0;
            reports_.push_back(report.id);
            if (report.id == 7) {
                registrations_.push_back(registrationOf(report));
            } else if (report.id == 4) {
                traces_.push_back(report);
            }
        }
    }

    // Waits (bounded) until a registration from the process has arrived.
    bool waitForRegistrationOf(pid_t pid, int timeoutSeconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        while (registrationsOf(pid) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            take(100);
        }
        return true;
    }

    // The registrations taken so far that name the process as theirs.
    size_t registrationsOf(pid_t pid) const {
        size_t count = 0;
        for (const Registration& r : registrations_) {
            count += r.property("subagent.pid") == std::to_string(pid) ? 1 : 0;
        }
        return count;
    }

    // The ids of the reports taken so far, in arrival order.
    const std::vector<int>& reports() const { return reports_; }
    const std::vector<Registration>& registrations() const { return registrations_; }
    // The raw-event reports (4) taken so far, in arrival order.
    const std::vector<masteragent::DecodedReport>& traces() const { return traces_; }
    uint64_t malformedReports() const { return receiver_.failures(); }

private:
    static Registration registrationOf(const masteragent::DecodedReport& report) {
        Registration r;
        const auto& fields = report.fields;
        if (fields.size() < 3) {
            return r;
        }
        r.slaveAgentId = fields[0].number;
        r.name = fields[1].text;
        const size_t count = static_cast<size_t>(fields[2].number);
        for (size_t i = 0; i < count && 3 + 2 * i + 1 < fields.size(); ++i) {
            r.properties[fields[3 + 2 * i].text] = fields[3 + 2 * i + 1].text;
        }
        return r;
    }

    TempDir dir_;
    std::string agentDirectory_;
    std::string confDirectory_;
    std::string logDirectory_;
    masteragent::ReportReceiver receiver_;
    std::unique_ptr<masteragent::SegmentWriter> segment_;
    std::vector<int> reports_;
    std::vector<Registration> registrations_;
    std::vector<masteragent::DecodedReport> traces_;
};

}  // namespace bxtest

#endif
