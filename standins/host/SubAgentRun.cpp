// A host process's sub-agent against the master agent stand-in, for scripts/run: lays out an
// installation in a fresh temporary directory (<root>/agent/lib64 with the stand-in as
// bxwsagent, <root>/agent/conf/bxwsagent.ini, <root>/log), creates the sub-agent core the way
// the PHP module does (which launches the master agent through its pipe), reads the
// configuration, and stops it again; then prints what the master agent received and the
// sub-agent's log lines about it.
//
//   bx_subagent_run <master agent program>

#include <apr_general.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "masteragent/Json.h"
#include "technology/ws/SubAgentCore.h"
#include "technology/ws/SubAgentStartupSettings.h"
#include "technology/ws/WebserverAgentPathsImpl.h"
#include "technology/ws/config/SnapshotRef.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "util/ForkableLog.h"

namespace {

// Binds a UDP socket on loopback to port 0 so the kernel picks a free port, reads that port back
// with getsockname and closes the socket; the port is free only at that moment.
uint16_t freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    // Closing releases the port so the master agent can bind it after reading the ini file.
    close(fd);
    return ntohs(address.sin_port);
}

// Copies the given program into a fresh installation, writes its ini, builds and deletes a
// sub-agent core, then prints the recorded events and some log lines; returns 1 only when the
// temporary directory cannot be made, otherwise 0.
int run(const std::string& standIn) {
    char pattern[] = "/tmp/bx_subagent_run.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::cerr << "no temporary directory\n";
        return 1;
    }
    const std::string root(pattern);
    const std::string agent = root + "/agent/lib64";
    const std::string conf = root + "/agent/conf";
    // Parents are created before children, and chmod afterwards sets 0755 whatever the process
    // umask, which filters mkdir's mode.
    for (const std::string& path : {root, root + "/agent", agent, conf}) {
        mkdir(path.c_str(), 0755);
        chmod(path.c_str(), 0755);
    }
    {
        std::ifstream in(standIn, std::ios::binary);
        std::ofstream out(agent + "/bxwsagent", std::ios::binary);
        // Streaming rdbuf copies the program byte for byte; the scope closes both files before
        // chmod makes the copy executable.
        out << in.rdbuf();
    }
    chmod((agent + "/bxwsagent").c_str(), 0755);
    const uint16_t port = freeUdpPort();
    {
        // The ini gives the UDP port found above, a 1 MiB shared-memory heap (1048576 bytes) and
        // <root>/log as the log directory.
        std::ofstream ini(conf + "/bxwsagent.ini");
        ini << "name run\nport " << port << "\nsharedmemoryheapsize 1048576\nlogfilepath " << root
            << "/log\nloglevel fine\n";
    }
    std::cout << "installation: " << root << " (UDP port " << port << ")\n";

    // Set before the core is created, so the bootstrap path points at the new lib64, where
    // bxwsagent lives.
    technology::ws::WebserverAgentPathsImpl::setBootstrapAgentPath(agent.c_str());
    std::string logFile;
    {
        technology::ws::SubAgentStartupSettings settings;
        settings.moduleName = "bxphpagent56";
        settings.technologyCode = technology::ws::SubAgentStartupSettings::TECHNOLOGY_PHP56;
        settings.startMasterAgent = true;
        // startMasterAgent makes the core launch the copied bxwsagent; unique_ptr owns the core,
        // so it is deleted when this scope ends.
        std::unique_ptr<technology::ws::SubAgentCore> core(settings.createSubAgentCore());
        // The file name is copied out because the core and its log are gone when the log is read
        // below.
        logFile = core->getLog()->getFileName().c_str();
        // The master agent published its configuration after the core was built: the next
        // request start reads it.
        const bool read = core->checkForUpdate(false);
        technology::ws::config::SnapshotRef snapshot = core->getConfiguration();
        // A null snapshot prints server id -1.
        std::cout << "sub-agent " << core->getSlaveAgentId() << (read ? " read" : " did not read")
                  << " the master agent's configuration: server id " << (snapshot ? snapshot->serverId.value : -1)
                  << "\n";
        // The registration at start went out before the master agent listened.
        core->sendRegistration();
        // Deleting the core stops the master agent it launched.
    }

    std::cout << "\n== what the master agent stand-in received\n";
    // Each JSON line is one event; reports 7 and 8 get their own layouts, other reports print
    // their raw fields, and unknown events print only their name.
    for (const masteragent::JsonValue& line : masteragent::readJsonLines(conf + "/bxwsagent-record.jsonl")) {
        const std::string& event = line["event"].text;
        if (event == "report" && line["id"].number == 7) {
            std::cout << "report 7 (registration) from slave agent " << line["slaveAgentId"].text << ", segment "
                      << line["name"].text << "\n";
            // Each property is a two-item array, name first and value second.
            for (const masteragent::JsonValue& pair : line["properties"].items) {
                std::cout << "    " << pair.items[0].text << " = " << pair.items[1].text << "\n";
            }
        } else if (event == "report" && line["id"].number == 8) {
            std::cout << "report 8 (state " << line["state"].number << ") from slave agent "
                      << line["slaveAgentId"].text << "\n";
        } else if (event == "report") {
            std::cout << "report " << line["id"].number << ": " << line["fields"].text << "\n";
        } else if (event == "signal") {
            std::cout << "signal " << line["signal"].number << "\n";
        } else if (event == "ready") {
            std::cout << "started (pid " << line["pid"].number << ", launched by " << line["parentpid"].number
                      << "), published configuration revision " << line["revision"].number << "\n";
        } else if (event == "answered") {
            std::cout << "answered the launcher's pipe (" << line["bytes"].number << " bytes)\n";
        } else if (event == "exit") {
            std::cout << "exited with " << line["code"].number << "\n";
        } else {
            std::cout << event << "\n";
        }
    }
    std::cout << "\n== the sub-agent's log about the master agent\n";
    std::ifstream log(logFile);
    std::string text;
    while (std::getline(log, text)) {
        // Only lines that mention the master agent or full initialisation are shown, and the
        // matching is case-sensitive.
        if (text.find("master agent") != std::string::npos || text.find("Master") != std::string::npos ||
            text.find("fully initialized") != std::string::npos) {
            std::cout << text << "\n";
        }
    }
    std::error_code ignored;
    // Removal errors go into an error code that is not checked, so a leftover directory does not
    // change the exit status.
    std::filesystem::remove_all(root, ignored);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bx_subagent_run <master agent program>\n";
        return 2;
    }
    // APR is initialised before run builds any core, and it is terminated after run returns or
    // throws.
    apr_initialize();
    int status = 1;
    try {
        status = run(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "failed: " << e.what() << "\n";
    }
    apr_terminate();
    return status;
}
