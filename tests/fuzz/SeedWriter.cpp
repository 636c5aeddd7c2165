// Writes the seeds our own writers make into <directory>/<harness>/: configuration trees from
// the master-agent stand-in's tree writer, JavaScript agent features, state cookies and their
// Base64 lists. Run by scripts/fuzz before the harnesses, so the seeds follow the formats.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "agent/JsAgentFeature.h"
#include "agent/communication/ByteBuffer.h"
#include "masteragent/TreeWriter.h"
#include "masteragent/WireWriter.h"
#include "technology/ws/Base64.h"
#include "technology/ws/SessionState.h"

namespace {

std::string root;

void put(const std::string& harness, const std::string& name, const std::string& bytes) {
    const std::string directory = root + "/" + harness;
    mkdir(root.c_str(), 0755);
    mkdir(directory.c_str(), 0755);
    const std::string path = directory + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

std::string fromBytes(const masteragent::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    bxfuzz::initialize();

    // Trees: the default and one with a non-default value in every node.
    const masteragent::ConfigTree full = masteragent::TreeWriter::nonDefaultTree();
    put("configtree", "default", fromBytes(masteragent::TreeWriter::writeRoot(masteragent::ConfigTree())));
    put("configtree", "nondefault", fromBytes(masteragent::TreeWriter::writeRoot(full)));

    // Features: each of the full tree's, as the segment carries them, and the agent's own writer.
    int index = 0;
    for (const masteragent::Feature& feature : full.userExperience.features) {
        masteragent::WireWriter out;
        masteragent::TreeWriter::writeFeature(out, feature);
        put("jsagentfeature", "standin" + std::to_string(index++), fromBytes(out.bytes()));
    }
    agent::JsAgentFeature feature(util::String("init"));
    feature.setMinified(util::String("var a=1;"));
    feature.setDebug(util::String("var a = 1;\n"));
    feature.setGzipped(util::String("\x1f\x8b\x08\x00", 4));
    agent::communication::ByteBuffer buffer(4096);
    feature.write(buffer);
    put("jsagentfeature", "agent", std::string(reinterpret_cast<const char*>(buffer.array()), buffer.position()));

    // Cookies: a session id alone, and with applications in each of the three states.
    technology::ws::SessionState state;
    state.setSessionId(util::String("12AB-cd.ef_3:4"), nullptr);
    put("cookie", "session", bxfuzz::bytes(state.formatCookie()));
    state.setAppState(util::String("shop"), 0);
    state.setAppState(util::String("Checkout App"), 1);
    state.setAppState(util::String("admin"), 2);
    const util::String cookie = state.formatCookie();
    put("cookie", "applications", bxfuzz::bytes(cookie));
    put("cookie", "plainlist", "sid|shop|0|admin|2");
    put("cookie", "mobile", "1234_5678_a%2Fb+c_m");
    const int bar = cookie.indexOf('|');
    put("base64", "applications", bxfuzz::bytes(cookie.substring(bar + 1)));
    util::String padded;
    technology::ws::base64::encodeStringPadded(util::String("shop|0|admin|2"), padded);
    put("base64", "padded", bxfuzz::bytes(padded));
    return 0;
}
