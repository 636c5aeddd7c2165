// A sample request through a PHP agent build, for scripts/run: lays out an installation in a
// fresh temporary directory (<root>/agent/lib64 holding a copy of the build, <root>/agent/conf
// with the master agent's ini file and the shared-memory segment, <root>/log), publishes a
// configuration that monitors requests and instruments every user function and inclusion, runs
// the scenario file through the engine stand-in's host (its @AGENT@ stands for the copy), and
// prints the trace records the master agent stand-in received, decoded by its own reader.
//
//   bx_php5trace <agent build> <scenario file>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/ScenarioFile.h"
#include "masteragent/ConfigTree.h"
#include "masteragent/PhpRecordDecoder.h"
#include "masteragent/ReportReceiver.h"
#include "masteragent/SegmentWriter.h"

namespace {

constexpr uint32_t HEAP = 1u << 20;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

int run(const std::string& build, const std::string& scenarioPath) {
    char pattern[] = "/tmp/bx_php5trace.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::cerr << "no temporary directory\n";
        return 1;
    }
    const std::string root(pattern);
    const std::string agent = root + "/agent/lib64";
    const std::string conf = root + "/agent/conf";
    std::filesystem::create_directories(agent);
    std::filesystem::create_directories(conf);
    std::filesystem::create_directories(root + "/log");
    const std::string copy = agent + "/" + std::filesystem::path(build).filename().string();
    std::filesystem::copy_file(build, copy);

    masteragent::ReportReceiver receiver;
    std::ofstream(conf + "/bxwsagent.ini") << "name trace\nport " << receiver.port() << "\nsharedmemoryfilename "
                                           << conf << "/segment\nsharedmemoryheapsize " << HEAP << "\nlogfilepath "
                                           << root << "/log\nloglevel info\n";
    masteragent::SegmentWriter segment(conf + "/segment", HEAP, 0600);
    segment.initialize(masteragent::SegmentWriter::makeStamp());
    masteragent::ConfigTree tree;
    tree.clockMode = 1;
    tree.serverId = 1;
    tree.php.monitoringEnabled = true;
    tree.php.exceptionSensorEnabled = true;
    tree.php.errorTypeMask = 2 | 512;
    masteragent::PhpRule every;
    every.fileMatcher = 4;
    every.matcher = 4;
    every.argumentPositions = {0};
    every.captureReturnValue = true;
    tree.php.userFunctions.push_back(every);
    masteragent::PhpRule methods = every;
    methods.classMatcher = 4;
    tree.php.userMethods.push_back(methods);
    segment.publish(tree);

    std::ifstream in(scenarioPath);
    std::stringstream text;
    text << in.rdbuf();
    std::istringstream scenario(replaceAll(text.str(), "@AGENT@", copy));
    std::cout << "== the host\n";
    const int status = php5::host::runScenarioFile(scenario, std::cout);

    std::cout << "\n== the trace the master agent stand-in received\n";
    int depth = 0;
    for (;;) {
        masteragent::DecodedReport report;
        if (!receiver.receive(report, 1000)) {
            break;
        }
        if (report.id != 4) {
            std::cout << "report " << report.id << "\n";
            continue;
        }
        std::vector<masteragent::PhpRecord> records;
        std::string error;
        if (!masteragent::PhpRecordDecoder::decode(report, records, error)) {
            std::cout << "undecodable report 4: " << error << "\n";
            continue;
        }
        for (const masteragent::PhpRecord& r : records) {
            if (r.code == 2 || r.code == 3) {
                --depth;
            }
            std::cout << std::string(static_cast<size_t>(depth > 0 ? depth * 2 : 0), ' ')
                      << masteragent::PhpRecordDecoder::describe(r) << "\n";
            if (r.code == 1 || r.code == 4) {
                ++depth;
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bx_php5trace <agent build> <scenario file>\n";
        return 2;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "failed: " << e.what() << "\n";
        return 1;
    }
}
