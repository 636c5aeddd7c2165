// util::VirtualizationDetectorCommon and util::EC2Detector: the hypervisor rules against a
// scripted processor, fixture files and kernel log; the cloud probe against loopback servers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "metrics/VirtualizationDetectorCommon.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/MetricsFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {

using util::EC2Detector;
using util::VirtualizationDetectorCommon;

// A processor that answers the leaves the test gives it; every other leaf fails.
struct FakeProcessor {
    // One cpuid answer: the four registers a leaf fills.
    struct Registers {
        uint32_t a, b, c, d;
    };
    // Static because the detector reaches the fake through a plain function pointer; the fixture
    // clears it for each test.
    static std::map<uint32_t, Registers> leaves;

    // A leaf the test did not set returns false and leaves the outputs untouched.
    static bool cpuid(uint32_t leaf, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) {
        auto found = leaves.find(leaf);
        if (found == leaves.end()) {
            return false;
        }
        *a = found->second.a;
        *b = found->second.b;
        *c = found->second.c;
        *d = found->second.d;
        return true;
    }
    // Sets bit 31 of c for leaf 1 when present is true. The "no hypervisor bit" case shows that
    // the signature leaf is ignored without this bit.
    static void hypervisorPresent(bool present) { leaves[1] = {0, 0, present ? 0x80000000u : 0u, 0}; }
    // Spreads a 12-character signature over b, c and d, four bytes each, leaving a zero. The
    // 13-byte array parameter takes a string literal together with its terminator.
    static void signature(uint32_t leaf, const char (&text)[13]) {
        Registers r = {0, 0, 0, 0};
        std::memcpy(&r.b, text, 4);
        std::memcpy(&r.c, text + 4, 4);
        std::memcpy(&r.d, text + 8, 4);
        leaves[leaf] = r;
    }
};
std::map<uint32_t, FakeProcessor::Registers> FakeProcessor::leaves;

// A kernel log of the test's text; a refused one when refused is set.
struct FakeKernelLog {
    static std::string text;
    static bool refused;
    // When refused is set, every call returns -1. Action 10 answers with the text's size. Any
    // other action copies up to length bytes and returns how many it copied.
    static int klogctl(int action, char* buffer, int length) {
        if (refused) {
            return -1;
        }
        if (action == 10) {
            return static_cast<int>(text.size());
        }
        const int n = std::min(length, static_cast<int>(text.size()));
        std::memcpy(buffer, text.data(), static_cast<size_t>(n));
        return n;
    }
};
std::string FakeKernelLog::text;
bool FakeKernelLog::refused = false;

// Records the cloud events it is given.
struct RecordingSink : util::CloudEventSink {
    // Keeps the text by its length, so embedded NULs would be kept, and keeps the character set
    // that came with each event.
    void addCloudDetected(const char* text, int32_t length, uint16_t characterSet) override {
        events.push_back(std::string(text, static_cast<size_t>(length)));
        characterSets.push_back(characterSet);
    }
    std::vector<std::string> events;
    std::vector<uint16_t> characterSets;
};

class VirtualizationTest : public ::testing::Test {
protected:
    // Puts the two Azure variables under the test's control and clears every fake. A detection
    // then sees only what the test adds to the empty temporary root.
    VirtualizationTest() : environment_({"BX_AZURE_INSTANCEID", "BX_AZURE_ROLENAME"}) {
        FakeProcessor::leaves.clear();
        FakeKernelLog::text.clear();
        FakeKernelLog::refused = false;
        settings_.systemCalls.cpuid = &FakeProcessor::cpuid;
        settings_.systemCalls.klogctl = &FakeKernelLog::klogctl;
        settings_.systemPaths.setRoot(root_.path().c_str());
        // Nothing listens here unless a test says so.
        settings_.probe.host = "127.0.0.1";
        // A cloud probe started by any detection fails to connect here instead of reaching a real
        // service.
        settings_.probe.port = refusing_.port();
    }

    int32_t hypervisor() {
        // A fresh detector on every call, so each case sees the current settings and fake state.
        VirtualizationDetectorCommon detector(log_.get(), settings_);
        return detector.detectHypervisor();
    }

    bxtest::ScopedEnvironment environment_;
    bxtest::TempDir root_;
    bxtest::RefusingPort refusing_;
    bxtest::LogCapture log_;
    util::VirtualizationSettings settings_;
};

TEST_F(VirtualizationTest, ProcessorSignatures) {
    struct Case {
        const char* name;
        bool present;
        const char* signature;     // at 0x40000000
        int xenAtScannedLeaf;      // -1: none
        int32_t expected;
    };
    // When the base leaf holds the Hyper-V signature, Xen found at a scanned leaf wins. The
    // scanned leaves run from 0x40000100 in steps of 0x100: index 14 is 0x40000F00 and is found,
    // while index 15 is 0x40001000 and is not. A KVM signature gives 0.
    const Case cases[] = {
        {"VMware", true, "VMwareVMware", -1, 1},
        {"Xen", true, "XenVMMXenVMM", -1, 2},
        {"Hyper-V alone", true, "Microsoft Hv", -1, 3},
        {"Hyper-V, Xen at the third scanned leaf", true, "Microsoft Hv", 2, 2},
        {"Hyper-V, Xen at the last scanned leaf", true, "Microsoft Hv", 14, 2},
        {"Hyper-V, Xen one leaf past the scan", true, "Microsoft Hv", 15, 3},
        {"KVM", true, "KVMKVMKVM\0\0\0", -1, 0},
        {"no hypervisor bit", false, "VMwareVMware", -1, 0},
    };
    for (const Case& c : cases) {
        FakeProcessor::leaves.clear();
        FakeProcessor::hypervisorPresent(c.present);
        // Copied into a zeroed 13-byte array because signature() needs that array type. The KVM
        // case's padding NULs come through as zeros.
        char signature[13] = {};
        std::memcpy(signature, c.signature, 12);
        FakeProcessor::signature(0x40000000u, signature);
        if (c.xenAtScannedLeaf >= 0) {
            FakeProcessor::signature(0x40000100u + static_cast<uint32_t>(c.xenAtScannedLeaf) * 0x100u, "XenVMMXenVMM");
        }
        EXPECT_EQ(c.expected, hypervisor()) << c.name;
    }
}

TEST_F(VirtualizationTest, BiosAndSystemFiles) {
    struct Case {
        const char* file;
        const char* text;
        int32_t expected;
    };
    // Matches are exact where the cases show it: "xen-pv" is not taken as "xen", and "VIRTUAL" is
    // not the "VRTUAL" that gives 3. Spellings other than those listed give 0, including QEMU.
    const Case cases[] = {
        {"sys/class/dmi/id/bios_version", "VMware-56 4d\n", 1},
        {"sys/class/dmi/id/bios_version", "VMW71.00V\n", 1},
        {"sys/class/dmi/id/bios_version", "Xen - 4.11\n", 2},
        {"sys/class/dmi/id/bios_version", "VRTUAL - 1\n", 3},
        {"sys/class/dmi/id/bios_version", "VIRTUAL - 1\n", 0},
        {"sys/class/dmi/id/bios_version", "VirtualBox\n", 4},
        {"sys/class/dmi/id/bios_version", "VBOX   - 1\n", 4},
        {"sys/class/dmi/id/bios_version", "1.16.0-debian\n", 0},
        {"sys/class/dmi/id/bios_vendor", "VMWare, Inc.\n", 1},
        {"sys/hypervisor/type", "xen\n", 2},
        {"sys/hypervisor/type", "xen-pv\n", 0},
        {"sys/class/dmi/id/product_name", "VMware Virtual Platform\n", 1},
        {"sys/class/dmi/id/sys_vendor", "VMware, Inc.\n", 1},
        {"sys/class/dmi/id/sys_vendor", "QEMU\n", 0},
    };
    for (const Case& c : cases) {
        bxtest::TempDir root;
        root.write(c.file, c.text);
        // Each case points the root at its own directory holding one file, so no earlier case's
        // file is seen.
        settings_.systemPaths.setRoot(root.path().c_str());
        EXPECT_EQ(c.expected, hypervisor()) << c.file << ": " << c.text;
    }
}

TEST_F(VirtualizationTest, KernelLogLines) {
    struct Case {
        const char* line;
        int32_t expected;
    };
    // A line counts only when its optional "<n>" and "[stamp]" prefixes are closed. There must be
    // text before the colon, and only certain phrases count: the memory control driver line gives
    // 1, while the vmxnet3 driver line and a KVM hypervisor line give 0.
    const Case cases[] = {
        {"<6>[    0.000000] DMI: VMware, Inc. VMware Virtual Platform/440BX, BIOS 6.00", 1},
        {"<6>DMI: VMWare Virtual", 1},
        {"DMI: QEMU Standard PC", 0},
        {"Hypervisor detected: KVM", 0},
        {"Hypervisor detected: VMware", 1},
        {"<6>[    0.000000] Hypervisor detected: VMware", 1},
        {"Xen: booting", 2},
        {"Xen version: 4.2", 2},
        {"VMware vmxnet3 virtual NIC driver", 0},
        {"VMware memory control driver", 1},
        {"Vendor: VMware   Model: Virtual disk", 1},
        {"<6 no closing bracket: VMware", 0},
        {"<6>[ 1.0 no closing stamp DMI: VMware", 0},
        {": VMware", 0},
        {"no colon at all", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, VirtualizationDetectorCommon::testKernelLogLine(c.line, std::strlen(c.line))) << c.line;
    }

    // The scan goes on past a line that says nothing and stops at the first that does.
    FakeKernelLog::text = "<6>[0.1] Hypervisor detected: KVM\n<6>[0.2] Xen version: 4\nDMI: VMware";
    EXPECT_EQ(2, hypervisor());
    // No line says anything, so the result stays 0.
    FakeKernelLog::text = "<6>[0.1] Hypervisor detected: KVM\nplain line";
    EXPECT_EQ(0, hypervisor());
    FakeKernelLog::text = "Xen: x";
    // A refused kernel log gives 0, even though its text alone would say Xen.
    FakeKernelLog::refused = true;
    EXPECT_EQ(0, hypervisor());
}

TEST_F(VirtualizationTest, DetectLogsTheKindsAndNames) {
    FakeProcessor::hypervisorPresent(true);
    FakeProcessor::signature(0x40000000u, "VMwareVMware");
    environment_.set("BX_AZURE_INSTANCEID", "");
    environment_.set("BX_AZURE_ROLENAME", "web");
    {
        VirtualizationDetectorCommon detector(log_.get(), settings_);
        detector.detect();
        EXPECT_EQ(1, detector.getHypervisorType());
        EXPECT_STREQ("VMware", detector.getHypervisorName());
        // An empty Azure id still counts: no probe, no event.
        EXPECT_EQ(2, detector.getCloudType());
        EXPECT_STREQ("Azure", detector.getCloudTypeName());
        ASSERT_NE(nullptr, detector.getAzureInstanceId());
        EXPECT_EQ("", std::string(detector.getAzureInstanceId()->c_str()));
        EXPECT_EQ("web", std::string(detector.getAzureRoleName()->c_str()));
        EXPECT_FALSE(detector.isEc2Detected());
        EXPECT_FALSE(detector.getEc2Detector().wasConnected());
        RecordingSink sink;
        detector.sendPendingCloudEvent(&sink);
        EXPECT_TRUE(sink.events.empty());
    }
    EXPECT_TRUE(log_.has(bxtest::alignedLine("Hypervisor", "VMware")));
    EXPECT_TRUE(log_.has(bxtest::alignedLine("Cloud", "Azure")));

    // Kinds outside the known ones fall back: hypervisor 0 and 5 both read "unknown", cloud 0
    // reads "not detected" and cloud 3 reads "unknown".
    EXPECT_STREQ("unknown", VirtualizationDetectorCommon::hypervisorName(5));
    EXPECT_STREQ("unknown", VirtualizationDetectorCommon::hypervisorName(0));
    EXPECT_STREQ("unknown", VirtualizationDetectorCommon::cloudName(3));
    EXPECT_STREQ("not detected", VirtualizationDetectorCommon::cloudName(0));
}

// ---- the probe ----

TEST(EC2ReplyTest, RepliesAreCheckedStrictly) {
    struct Case {
        const char* name;
        std::string reply;
        apr_status_t status;
        const char* body;
    };
    // 64535 is the largest Content-Length accepted; 64536 is rejected.
    const std::string big(64535, 'x');
    // Only HTTP/1.0 and 1.1 with a status of exactly 200 pass. Content-Length must sit in a header
    // line after the status line, be all digits and within range, and the body must hold at least
    // that many bytes. A missing blank line gives 20022 rather than the 20014 of the other
    // rejections.
    const Case cases[] = {
        {"good", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\ni-0abc1234", 0, "i-0abc1234"},
        {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0, ""},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", 0, "abc"},
        {"HTTP/2", "HTTP/2 200 OK\r\nContent-Length: 3\r\n\r\nabc", 20014, nullptr},
        {"not 200", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc", 20014, nullptr},
        {"2000", "HTTP/1.1 2000 OK\r\nContent-Length: 3\r\n\r\nabc", 20014, nullptr},
        {"short status line", "HTTP/1.1 20\r\nContent-Length: 3\r\n\r\nabc", 20014, nullptr},
        {"no line feed", "HTTP/1.1 200 OK", 20014, nullptr},
        {"no length", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nabc", 20014, nullptr},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", 20014, nullptr},
        {"no digits", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nabc", 20014, nullptr},
        {"64536", "HTTP/1.1 200 OK\r\nContent-Length: 64536\r\n\r\nabc", 20014, nullptr},
        {"huge", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc", 20014, nullptr},
        {"64535 present", "HTTP/1.1 200 OK\r\nContent-Length: 64535\r\n\r\n" + big, 0, nullptr},
        {"64535 cut", "HTTP/1.1 200 OK\r\nContent-Length: 64535\r\n\r\nabc", 20014, nullptr},
        {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabc", 20014, nullptr},
        {"no blank line", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nabc", 20022, nullptr},
        {"header only in the status line", "HTTP/1.1 200 Content-Length: 3\r\n\r\n\r\nabc", 20014, nullptr},
    };
    for (const Case& c : cases) {
        util::String body("untouched");
        EXPECT_EQ(c.status, EC2Detector::parseReply(c.reply.data(), c.reply.size(), &body)) << c.name;
        // Cases with a null body check only the status, so the 64535 case does not compare its
        // large body.
        if (c.body != nullptr) {
            EXPECT_EQ(c.body, std::string(body.c_str())) << c.name;
        }
    }
    // Only the received bytes count: a header beyond them is not seen.
    const std::string cut = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
    EXPECT_EQ(20014, EC2Detector::parseReply(cut.data(), 20, nullptr));
}

class CloudProbeTest : public VirtualizationTest {
protected:
    // A server that reads the request and answers reply after delayMs.
    static bxtest::Script answer(const std::string& reply, int delayMs = 0) {
        // The server reads up to the end of the request headers before answering, so the whole
        // request has arrived before any reply is sent.
        bxtest::Script script;
        script.readUntil("\r\n\r\n");
        if (delayMs > 0) {
            script.then([delayMs](bxtest::ServerStream&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            });
        }
        return script.send(reply);
    }

    // Replaces the previous case's detector and calls run on this thread with null arguments, so
    // the probe has finished when this returns.
    EC2Detector& probe(uint16_t port) {
        settings_.probe.port = port;
        // Generous: a loaded machine must not turn a good reply into a time-out.
        settings_.probe.socketTimeout = 2000000;
        settings_.probe.connectTimeout = 1000000;
        detector_.reset(new EC2Detector(settings_.probe));
        detector_->run(nullptr, nullptr);
        return *detector_;
    }

    std::unique_ptr<EC2Detector> detector_;
};

TEST_F(CloudProbeTest, TheProbeAgainstScriptedServers) {
    struct Case {
        const char* name;
        std::string reply;
        bool success;
        const char* instanceId;  // null: none kept
    };
    // A zero length succeeds but keeps no instance id. A reply larger than one receive delivers
    // fails, because the probe reads only once.
    const Case cases[] = {
        {"good", "HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\ni-0123456789abcdef0", true, "i-0123456789abcdef0"},
        {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, nullptr},
        {"HTTP/2", "HTTP/2 200\r\nContent-Length: 3\r\n\r\nabc", false, nullptr},
        {"64536", "HTTP/1.1 200 OK\r\nContent-Length: 64536\r\n\r\nabc", false, nullptr},
        {"negative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nabc", false, nullptr},
        {"cut by the single receive", "HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, 'i'), false,
         nullptr},
        {"no blank line", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false, nullptr},
    };
    for (const Case& c : cases) {
        bxtest::TcpServer server(answer(c.reply));
        EC2Detector& detector = probe(server.port());
        EXPECT_TRUE(detector.isDone()) << c.name;
        EXPECT_TRUE(detector.wasConnected()) << c.name;
        EXPECT_EQ(c.success, detector.getResult()) << c.name;
        if (c.instanceId != nullptr) {
            ASSERT_NE(nullptr, detector.getInstanceId()) << c.name;
            EXPECT_EQ(c.instanceId, std::string(detector.getInstanceId()->c_str()));
        } else {
            EXPECT_EQ(nullptr, detector.getInstanceId()) << c.name;
        }
        ASSERT_TRUE(server.waitForFinished(1)) << c.name;
        // The first connection must carry exactly this request line, a Host header naming the
        // probe host, and the blank line.
        EXPECT_EQ("GET /latest/meta-data/instance-id HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", server.received(0))
            << c.name;
    }

    // Refused.
    EC2Detector& refused = probe(refusing_.port());
    EXPECT_TRUE(refused.isDone());
    EXPECT_FALSE(refused.wasConnected());
    // A refused connection still ends the probe: it is done, never connected, and has no result.
    EXPECT_FALSE(refused.getResult());
}

TEST_F(CloudProbeTest, AProbeThatAnswersInTimeIsEC2AndItsEventGoesOutOnce) {
    bxtest::TcpServer server(answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ni-42"));
    settings_.probe.port = server.port();
    // The wait ends as soon as the probe does; a loaded machine gets time to spare.
    settings_.probe.probeWait = 5000000;
    settings_.probe.socketTimeout = 2000000;
    settings_.probe.connectTimeout = 1000000;
    RecordingSink sink;
    VirtualizationDetectorCommon detector(log_.get(), settings_);
    detector.sendPendingCloudEvent(&sink);  // before detection: nothing
    // detect waits up to probeWait for the probe and records cloud kind 1 once the probe has
    // succeeded.
    detector.detect();
    EXPECT_EQ(1, detector.getCloudType());
    EXPECT_TRUE(detector.isEc2Detected());
    // Two sends produce one event, so sending clears the pending event. The character set is
    // recorded as the detector passed it.
    detector.sendPendingCloudEvent(&sink);
    detector.sendPendingCloudEvent(&sink);
    EXPECT_EQ((std::vector<std::string>{"EC2"}), sink.events);
    EXPECT_EQ((std::vector<uint16_t>{367}), sink.characterSets);
    EXPECT_TRUE(log_.has(bxtest::alignedLine("Cloud", "EC2")));
    // The instance id taken from the reply is never written to the log.
    EXPECT_FALSE(log_.contains("i-42"));
}

TEST_F(CloudProbeTest, ALateReplyLeavesTheKindAtZeroAndTheEventSaysNotDetected) {
    // Answers 150 ms after the request; the detection waits 100 ms.
    bxtest::TcpServer server(answer("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ni-42", 150));
    settings_.probe.port = server.port();
    settings_.probe.socketTimeout = 1000000;
    settings_.probe.connectTimeout = 1000000;
    RecordingSink sink;
    VirtualizationDetectorCommon detector(log_.get(), settings_);
    detector.detect();
    // The probe misses the wait in detect, so the cloud kind stays 0 and no cloud line is logged.
    EXPECT_EQ(0, detector.getCloudType());
    EXPECT_FALSE(log_.contains("Cloud ."));
    // Polls for up to about five seconds, 2 ms at a time, while the probe still running in the
    // background succeeds.
    for (int i = 0; i < 2500 && !detector.isEc2Detected(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(detector.isEc2Detected());
    EXPECT_TRUE(detector.getEc2Detector().getResult());
    detector.sendPendingCloudEvent(&sink);
    // The event follows the kind settled during detect, so even the later success reports "not
    // detected".
    EXPECT_EQ((std::vector<std::string>{"not detected"}), sink.events);
}

TEST_F(CloudProbeTest, TheDestructorJoinsAProbeThatStillRuns) {
    // The server never answers; the probe's receive time-out ends it.
    bxtest::Script silent;
    silent.readUntil("\r\n\r\n").hold();
    bxtest::TcpServer server(silent);
    settings_.probe.port = server.port();
    // A short probeWait lets detect return while the probe is still blocked on the silent server.
    settings_.probe.probeWait = 1000;
    const auto start = std::chrono::steady_clock::now();
    {
        VirtualizationDetectorCommon detector(log_.get(), settings_);
        detector.detect();
        EXPECT_EQ(0, detector.getCloudType());
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // The two-second bound shows that the destructor waits only until the probe's own time-out
    // ends it, and not for the server, which never answers.
    EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
