// Writes the seeds our own writers make into <directory>/<harness>/: configuration trees from
// the master-agent stand-in's tree writer, JavaScript agent features, state cookies and their
// Base64 lists, and sub-agent reports of every id from the report writer. Run by scripts/fuzz before the harnesses, so the seeds follow the formats.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "agent/JsAgentFeature.h"
#include "agent/communication/ByteBuffer.h"
#include "masteragent/SegmentWriter.h"
#include "masteragent/TreeWriter.h"
#include "masteragent/WireWriter.h"
#include "technology/ws/Base64.h"
#include "technology/ws/ReportProtocol.h"
#include "technology/ws/ReportSink.h"
#include "technology/ws/SessionState.h"
#include "technology/ws/SubAgentProperties.h"
#include "util/Blob.h"

namespace {

// Every seed path is built on this directory, so main sets it from its argument before anything
// calls put.
std::string root;

// Creates the root and the harness directory on every call and does not check either mkdir, so a
// directory that already exists is no obstacle; any failure to open, write or close the seed file
// ends the program with status 1.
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

// Reads the whole file in 4096-byte chunks until fread returns zero, which happens at end of file
// or on a read error; only a failed open ends the program.
std::string readFile(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, n);
    std::fclose(file);
    return bytes;
}

// Segment files of the harness's heap (16 KiB): a published default and full tree, and the
// full one with each damage the stand-in can do.
void writeSegments() {
    // The segment is built in the scratch directory, copied into seeds through readFile and
    // removed at the end.
    const std::string path = bxfuzz::scratchDirectory() + "/seed-segment";
    const masteragent::ConfigTree full = masteragent::TreeWriter::nonDefaultTree();
    {
        // This writer lives only inside this block, so it is gone before the loop below makes new
        // writers on the same path.
        masteragent::SegmentWriter writer(path, 16 * 1024, 0600);
        writer.initialize(1234);
        writer.publish(masteragent::ConfigTree());
        // The file is copied right after each publish, so "default" holds the empty tree and
        // "nondefault" the full tree that then overwrites it.
        put("segment", "default", readFile(path));
        writer.publish(full);
        put("segment", "nondefault", readFile(path));
    }
    const masteragent::SegmentWriter::Fault faults[] = {
        masteragent::SegmentWriter::Fault::OlderLayoutMasterActive, masteragent::SegmentWriter::Fault::UsedSizeAboveHeap,
        masteragent::SegmentWriter::Fault::NegativeUsedSize,        masteragent::SegmentWriter::Fault::GarbageTree,
        masteragent::SegmentWriter::Fault::SpinlockHeld,            masteragent::SegmentWriter::Fault::UpdateInProgress,
    };
    // A fresh writer and a fresh publish of the full tree for each fault, so every seed carries
    // exactly one injected fault and none from earlier passes.
    for (masteragent::SegmentWriter::Fault fault : faults) {
        masteragent::SegmentWriter writer(path, 16 * 1024, 0600);
        writer.initialize(1234);
        writer.publish(full);
        writer.inject(fault);
        put("segment", masteragent::SegmentWriter::faultName(fault), readFile(path));
    }
    std::remove(path.c_str());
}

// Writes every datagram the report writer hands over as a seed of its own ("<id>-<n>").
class SeedSink : public technology::ws::ReportSink {
public:
    // Every datagram in the order it was sent, written at the end as one multi-report seed.
    std::string all;
    bool send(const void* data, size_t size) override {
        const std::string datagram(static_cast<const char*>(data), size);
        // Bytes 8 and 9 are read as a big-endian id, for example 0x01 and 0x02 give 258; a
        // datagram shorter than 10 bytes is named with -1.
        const int id = size >= 10 ? (static_cast<unsigned char>(datagram[8]) << 8) | static_cast<unsigned char>(datagram[9]) : -1;
        put("report", std::to_string(id) + "-" + std::to_string(count_++), datagram);
        all += datagram;
        return true;
    }

private:
    // One counter for all datagrams, not one per id, so the number after the dash is the
    // datagram's place in the whole run and every name is unique.
    int count_ = 0;
};

void writeReports() {
    using technology::ws::ReportProtocol;
    SeedSink sink;
    ReportProtocol writer(nullptr, &sink);
    // Two rounds with different values, so each report type gets one seed with empty strings or -1
    // and one with filled fields.
    for (int round = 0; round < 2; ++round) {
        // Round 0 passes -5 and round 1 passes -6.
        writer.beginReportType0(-5 - round);
        writer.addIntAttribute(12, -1);
        writer.addLongAttribute(13, 0x123456789all);
        writer.addStringAttribute(14, "text \xc3\xa9");
        writer.addCheckedStringAttribute(15, "caf\xc3\xa9");
        writer.addStringPairAttribute(16, "key", round == 0 ? "" : "value");
        writer.addBlobAttribute(25, util::Blob("\x00\xff\x10", 3));
        writer.endReportType0();
        writer.beginReportType1(round);
        writer.endReportType1();
        writer.beginReportType2(2);
        writer.addIntAttribute(112, round);
        writer.addStringPairAttribute(7, "GET", "/index.php?a=1");
        writer.endReportType2();
        writer.beginReportType3(3);
        writer.addCheckedStringAttribute(112, round == 0 ? "" : "x");
        writer.endReportType3();

        // The events are written straight into the returned buffer between beginLiadk and
        // endReport.
        agent::communication::AbstractByteBuffer* events = writer.beginLiadk();
        events->putInt(17 + round);
        events->putLong(0x0102030405060708ll);
        writer.endReport();

        technology::ws::ReportType5Record five;
        for (int i = 0; i < 3; ++i) {
            five.longs1[i] = i + round;
            five.ints1[i] = -(i + 1);
            five.longs2[i] = (1ll << 40) + i;
        }
        writer.writeReportType5(five);

        technology::ws::SubAgentProperties properties;
        properties.slaveAgentId = round == 0 ? -1 : 0x0000000c12345678ll;
        properties.name = "/var/run/segment";
        // The loop writes one property in round 0 and four in round 1.
        for (int i = 0; i < 3 * round + 1; ++i) {
            properties.properties.put(util::String().format("key.%d", i), util::String().format("value %d", i));
        }
        properties.values[3] = 4;
        writer.writeSubAgentProperties(properties);

        const int32_t state = 6 + round;
        writer.writeSubAgentState(0x0000000c12345678ll, &state);

        technology::ws::ReportType9Record nine;
        for (int i = 0; i < 7; ++i) nine.ints[i] = i * 1000 + round;
        writer.writeReportType9(nine);

        technology::ws::ProxyExitRecord proxy;
        proxy.ints[0] = 200;
        proxy.uri = "/index.php";
        proxy.query = round == 0 ? "a=1&b=%C3%A9" : "\xc3\xa9";
        // The explicit length 9 covers "with", the zero byte and "zero".
        proxy.text = util::String("with\0zero", 9);
        proxy.last = -7;
        writer.writeProxyExit(proxy);
    }
    // Several reports in one datagram, as the agent's reader takes them one after the other.
    put("report", "many", sink.all);
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong number of arguments prints the usage line and returns 2 without writing anything.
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
    // Each feature of the full tree becomes its own seed, named "standin0", "standin1" and so on
    // in tree order.
    for (const masteragent::Feature& feature : full.userExperience.features) {
        masteragent::WireWriter out;
        masteragent::TreeWriter::writeFeature(out, feature);
        put("jsagentfeature", "standin" + std::to_string(index++), fromBytes(out.bytes()));
    }
    agent::JsAgentFeature feature(util::String("init"));
    feature.setMinified(util::String("var a=1;"));
    feature.setDebug(util::String("var a = 1;\n"));
    // The explicit length 4 is needed because the fourth byte is zero.
    feature.setGzipped(util::String("\x1f\x8b\x08\x00", 4));
    agent::communication::ByteBuffer buffer(4096);
    feature.write(buffer);
    // The seed is the buffer from its start up to the position the write left, not the whole
    // 4096-byte capacity.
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
    // The part of the cookie after the first '|' is also written as a seed for the Base64 harness.
    const int bar = cookie.indexOf('|');
    put("base64", "applications", bxfuzz::bytes(cookie.substring(bar + 1)));
    util::String padded;
    technology::ws::base64::encodeStringPadded(util::String("shop|0|admin|2"), padded);
    put("base64", "padded", bxfuzz::bytes(padded));

    // The report seeds are written before the segment seeds, and each function writes into its own
    // harness directory.
    writeReports();
    writeSegments();
    return 0;
}
