// The layers of src/ and the includes between them: every quoted include of a file under src/
// must name a header of its own layer or of a layer the matrix below lets it use. The matrix is
// the library order of src/CMakeLists.txt; a failure names the file and the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Path prefix (relative to src/) -> layer; the longest matching prefix decides.
const std::map<std::string, std::string>& layerOfPrefix() {
    static const std::map<std::string, std::string> prefixes = {
        {"util/", "util"},
        {"agent/communication/", "comm"},
        {"agent/config/", "config"},
        {"agent/", "config"},
        // The agent core shares the agent folder with the configuration layer.
        {"agent/BaseAgent.", "agentcore"},
        {"agent/Client.", "agentcore"},
        {"agent/CollectorListReader.", "agentcore"},
        {"agent/Controller.", "agentcore"},
        {"agent/ControllerClient.", "agentcore"},
        {"agent/InstrumentorClient.", "agentcore"},
        {"agent/LoadBalancingClient.", "agentcore"},
        {"agent/TraceTag.", "agentcore"},
        {"agent/TraceTagAgent.", "agentcore"},
        {"technology/shared/", "ws"},
        // The process environment is the configuration's; the loader's Java entry builds on it.
        {"technology/shared/Environment.", "config"},
        // The event providers hold the agent, so they sit with the agent core.
        {"technology/shared/event/", "agentcore"},
        // The event channel reaches the agent core from the folders of its namespaces.
        {"agent/communication/EventSender.", "agentcore"},
        {"agent/communication/SendStrategy.cpp", "agentcore"},
        {"technology/shared/FixedSizeBufferManager.", "agentcore"},
        {"technology/shared/NonBlockingSendStrategy.", "agentcore"},
        {"technology/ws/", "ws"},
        // The tree's PHP branch lives in the web-server layer's library with the tree root.
        {"technology/php/config/", "ws"},
        {"technology/php/common/", "phpcommon"},
        {"technology/php/", "php"},
        {"metrics/", "metrics"},
        {"bootstrap/", "loader"},
        {"apputil/", "loader"},
        {"technology/webserver/", "loader"},
        {"technology/java/", "loader"},
        {"technology/sdk/", "loader"},
        {"technology/host/", "loader"},
        {"technology/wsmb/", "loader"},
        {"technology/zagent/", "loader"},
        {"exports/", "exports"},
    };
    return prefixes;
}

// Layer -> the layers below it that it may include (its own is always allowed).
const std::map<std::string, std::set<std::string>>& allowedMatrix() {
    static const std::map<std::string, std::set<std::string>> matrix = {
        {"util", {}},
        {"comm", {"util"}},
        {"config", {"comm", "util"}},
        {"ws", {"config", "comm", "util"}},
        {"metrics", {"config", "comm", "util"}},
        {"agentcore", {"metrics", "ws", "config", "comm", "util"}},
        {"loader", {"config", "comm", "util"}},
        {"phpcommon", {"ws", "config", "comm", "util"}},
        {"php", {"phpcommon", "ws", "config", "comm", "util"}},
        {"exports", {"php", "phpcommon", "loader", "agentcore", "metrics", "ws", "config", "comm", "util"}},
    };
    return matrix;
}

// The layer of a path relative to src/; empty when it lies in none.
std::string layerOf(const std::string& path) {
    std::string layer;
    size_t matched = 0;
    for (const auto& [prefix, name] : layerOfPrefix()) {
        if (path.compare(0, prefix.size(), prefix) == 0 && prefix.size() > matched) {
            layer = name;
            matched = prefix.size();
        }
    }
    return layer;
}

// Every edge the matrix does not allow, as "file:line: ..." lines, for the tree under root.
std::vector<std::string> checkIncludes(const fs::path& root) {
    static const std::regex include("^\\s*#\\s*include\\s*\"([^\"]+)\"");
    std::vector<std::string> problems;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp" || extension == ".c")) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string relative = fs::relative(file, root).generic_string();
        const std::string from = layerOf(relative);
        if (from.empty()) {
            problems.push_back("src/" + relative + ":1: lies in no layer");
            continue;
        }
        const std::set<std::string>& allowed = allowedMatrix().at(from);
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) {
                continue;
            }
            const std::string target = match[1].str();
            if (!fs::exists(root / target)) {
                continue;  // not one of ours (a generated file or a system header)
            }
            const std::string to = layerOf(target);
            if (to != from && allowed.count(to) == 0) {
                problems.push_back("src/" + relative + ":" + std::to_string(number) + ": " + from +
                                   " may not include " + target + " (" + (to.empty() ? "no layer" : to) + ")");
            }
        }
    }
    return problems;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

}  // namespace

TEST(IncludeDirectionTest, TheTreeKeepsToTheLayers) {
    const std::vector<std::string> problems = checkIncludes(BX_SOURCE_DIR "/src");
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(IncludeDirectionTest, APlantedBackEdgeFailsWithFileAndLine) {
    bxtest::TempDir dir;
    const fs::path root = fs::path(dir.path()) / "src";
    fs::create_directories(root / "util");
    fs::create_directories(root / "agent/config");
    std::ofstream(root / "agent/Configuration.h") << "#include \"util/String.h\"\n";
    std::ofstream(root / "util/String.h") << "// nothing of ours\n";
    std::ofstream(root / "util/Planted.cpp") << "#include <string>\n\n#include \"util/String.h\"\n"
                                             << "#include \"agent/Configuration.h\"\n";

    EXPECT_EQ(std::vector<std::string>{
                  "src/util/Planted.cpp:4: util may not include agent/Configuration.h (config)"},
              checkIncludes(root));
}

TEST(IncludeDirectionTest, EveryFileMustLieInALayer) {
    bxtest::TempDir dir;
    const fs::path root = fs::path(dir.path()) / "src";
    fs::create_directories(root / "newarea");
    std::ofstream(root / "newarea/Thing.h") << "\n";
    EXPECT_EQ(std::vector<std::string>{"src/newarea/Thing.h:1: lies in no layer"}, checkIncludes(root));
}

TEST(IncludeDirectionTest, LayersAndTheirMostSpecificPrefix) {
    EXPECT_EQ("util", layerOf("util/String.h"));
    EXPECT_EQ("comm", layerOf("agent/communication/ByteBuffer.h"));
    EXPECT_EQ("config", layerOf("agent/Attachment.h"));
    EXPECT_EQ("agentcore", layerOf("agent/BaseAgent.cpp"));
    EXPECT_EQ("ws", layerOf("technology/php/config/PhpConfig.h"));
    EXPECT_EQ("php", layerOf("technology/php/sensors/pdo/Pdo.cpp"));
    EXPECT_EQ("", layerOf("elsewhere/X.h"));
}
