// A collector for trying the loader by hand: it serves one agent library file to every loader
// that asks, prints its port and runs until standard input closes.
//
//   bx_collector <library file> [agent version a.b.c.d] [file name]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "collector/CollectorServer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " <library file> [agent version a.b.c.d] [file name]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    collector::LoaderScript script;
    script.binary.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (argc > 2) {
        char dot;
        std::istringstream version(argv[2]);
        version >> script.agentVersion[0] >> dot >> script.agentVersion[1] >> dot >> script.agentVersion[2] >> dot >>
            script.agentVersion[3];
        if (!version) {
            std::cerr << "bad version " << argv[2] << "\n";
            return 2;
        }
    }
    if (argc > 3) {
        script.fileName = argv[3];
    }
    collector::CollectorServer server;
    server.setReadTimeoutMs(30000);
    server.setLoaderScript(script);
    std::cout << "port " << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
    return 0;
}
