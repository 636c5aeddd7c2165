// The relay service's settings: its options and their checks, the relay host from BX_SERVER,
// and the dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/LoaderEnvironment.h"
#include "support/LogCapture.h"
#include "technology/zagent/ZConfiguration.h"

namespace {

using technology::zagent::ZConfiguration;

// gtest builds a new fixture for each TEST_F, so every test starts with its own environment_ and
// log_, and variables set through environment_ are seen by every later parse call in that test.
class ZConfigurationTest : public ::testing::Test {
protected:
    // A configuration with the arguments applied (after a program name, as the entry passes
    // them).
    std::unique_ptr<ZConfiguration> parse(const std::vector<std::string>& options) {
        // Nothing on the console: the configuration sets the log's console level.
        std::vector<const char*> arguments = {"loglevelcon=none"};
        // The c_str pointers borrow the strings in options, which stay alive through the whole
        // parseArguments call below.
        for (const std::string& option : options) {
            arguments.push_back(option.c_str());
        }
        std::unique_ptr<ZConfiguration> configuration(new ZConfiguration(log_.get(), "bxzagent", "bxzagent"));
        // The count comes from the vector, so n options give n + 1 arguments with loglevelcon=none
        // first.
        configuration->parseArguments(static_cast<int>(arguments.size()), arguments.data(), false);
        return configuration;
    }

    // Supplies the variables the configuration reads; the relay host test sets BX_SERVER through
    // it before parsing.
    bxtest::LoaderEnvironment environment_;
    bxtest::LogCapture log_;
};

// With no options and no BX_SERVER the relay port already reads 8898 though hasFarlaneAgent is
// false, and sizes are in bytes (32 * 1024 for the default 32).
TEST_F(ZConfigurationTest, Defaults) {
    const auto c = parse({});
    EXPECT_STREQ("bxzagent", c->getAgentName().c_str());
    EXPECT_STREQ("bxzagent", c->getServiceName().c_str());
    EXPECT_FALSE(c->hasFarlaneAgent());
    EXPECT_EQ(8898, c->getFarlaneAgent().getPort());
    EXPECT_EQ(8898, c->getQessaListenerPort());
    EXPECT_EQ(60, c->getTransactionTimeout());
    EXPECT_EQ(32 * 1024, c->getNearlaneBufferSize());
    EXPECT_EQ(32 * 1024, c->getNearlaneCompressBoundary());
    EXPECT_EQ(60000000, c->getQessaHeartbeatInterval());
    EXPECT_EQ(1000000, c->getAgentQueueSize());
    EXPECT_TRUE(c->isZAgentQueuedMessageFactory());
    EXPECT_FALSE(c->isZAgentQueuedPooledMessageFactory());
    EXPECT_TRUE(c->isAutoImsDisable());
    EXPECT_EQ(10, c->getNearlaneLatencyTimeout());
}

// A refused value logs the message and leaves the port at 0, not at the default 8898: 80 and 1023
// are below 1024 and 65536 is past 65535, while 0 itself is accepted.
TEST_F(ZConfigurationTest, TheListenerPortMustBeZeroOrAbove1023) {
    const struct {
        const char* value;
        int64_t port;
        bool refused;
    } cases[] = {{"80", 0, true}, {"0", 0, false}, {"1023", 0, true}, {"1024", 1024, false},
                 {"65535", 65535, false}, {"65536", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // One log per case, so one case's refusal message cannot satisfy the next case's check.
        bxtest::LogCapture log;
        ZConfiguration configuration(log.get(), "bxzagent", "bxzagent");
        const std::string option = std::string("qessalistenerport=") + c.value;
        const char* arguments[] = {option.c_str(), "loglevelcon=none"};
        configuration.parseArguments(2, arguments, false);
        EXPECT_EQ(c.port, configuration.getQessaListenerPort());
        EXPECT_EQ(c.refused, log.has(std::string("Invalid value for the proxy listening port specified: ") + c.value))
            << log.text();
    }
}

// Sizes are given in K and stored in bytes: 32 gives 32768, 512 is cut to 256K = 262144, and 4 and
// 7 both give 8192. A boundary above the buffer size becomes half of it (64 with 32K gives 16384,
// 300 with 256K gives 131072); 0 stays 0, and 4 with an 8K buffer stays 4096.
TEST_F(ZConfigurationTest, BufferSizeAndCompressionBoundaryAreBoundedAndStoredInBytes) {
    const struct {
        const char* size;
        const char* boundary;
        int64_t sizeBytes;
        int64_t boundaryBytes;
    } cases[] = {
        {"32", "32", 32768, 32768},   {"512", "32", 262144, 32768}, {"4", "4", 8192, 4096},
        {"32", "64", 32768, 16384},   {"256", "300", 262144, 131072}, {"7", "8", 8192, 8192},
        {"8", "0", 8192, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.size) + "/" + c.boundary);
        // Both options go into one parse, and the boundary is checked against the already bounded
        // size: 7 becomes 8192, so a boundary of 8 fits and is not halved.
        const auto configuration = parse({std::string("nearlanebuffersize=") + c.size,
                                          std::string("nearlanecompressboundary=") + c.boundary});
        EXPECT_EQ(c.sizeBytes, configuration->getNearlaneBufferSize());
        EXPECT_EQ(c.boundaryBytes, configuration->getNearlaneCompressBoundary());
    }
}

// The table also checks that empty flags and an unknown letter give 0. Each flag with b is the
// same flag without it plus 0x20 (r 0x01 and rb 0x21, w+ 0x17 and wb+ 0x37), so wb is expected at
// 0x16 + 0x20 = 0x36.
TEST_F(ZConfigurationTest, PipeFlagsBecomeModeBits) {
    const struct {
        const char* flags;
        int32_t mode;
    } cases[] = {{"", 0},     {"r", 0x01},  {"r+", 0x03}, {"w", 0x16},  {"w+", 0x17},
                 {"a", 0x1C}, {"a+", 0x1E}, {"rb", 0x21}, {"wb+", 0x37}, {"x", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(c.mode, ZConfiguration::pipeMode(util::String(c.flags)));
    }
    const auto configuration = parse({"configpipeflags=r+", "datapipeflags=wb"});
    EXPECT_EQ(0x03, configuration->getConfigPipeMode());
    EXPECT_EQ(0x36, configuration->getDataPipeMode());
}

TEST_F(ZConfigurationTest, TheRelayHostFromTheOptionOrFromBxServer) {
    // The heartbeat interval is given in seconds and stored times 1,000,000: 5 gives 5000000, the
    // default 60 gives 60000000.
    const auto plain = parse({"farlaneagent=relayhost", "qessaheartbeatinterval=5", "NearlaneReconnImmediate=true"});
    EXPECT_STREQ("relayhost", plain->getFarlaneAgent().getHost().c_str());
    // A host without a port keeps 8898; relayhost:9000 below takes its own port.
    EXPECT_EQ(8898, plain->getFarlaneAgent().getPort());
    EXPECT_EQ(5000000, plain->getQessaHeartbeatInterval());
    EXPECT_TRUE(plain->isNearlaneReconnImmediate());
    // With a remote relay there is no local listener.
    EXPECT_EQ(0, plain->getQessaListenerPort());

    EXPECT_EQ(9000, parse({"farlaneagent=relayhost:9000"})->getFarlaneAgent().getPort());

    // One variable names both hosts, each with its own default port.
    environment_.variables().set("BX_SERVER", "both.example");
    const auto both = parse({});
    EXPECT_STREQ("both.example", both->getFarlaneAgent().getHost().c_str());
    EXPECT_EQ(8898, both->getFarlaneAgent().getPort());
    EXPECT_STREQ("both.example", both->getCurrentCollector().getHost().c_str());
    EXPECT_EQ(9998, both->getCurrentCollector().getPort());
    environment_.variables().set("BX_SERVER", "both.example:4000");
    const auto ported = parse({});
    // A port in the variable replaces both default ports.
    EXPECT_EQ(4000, ported->getFarlaneAgent().getPort());
    EXPECT_EQ(4000, ported->getCurrentCollector().getPort());
    // An option wins over the variable.
    EXPECT_STREQ("own", parse({"farlaneagent=own"})->getFarlaneAgent().getHost().c_str());
}

TEST_F(ZConfigurationTest, TheDumpWithAndWithoutARelay) {
    // Buffer size 512 and boundary 600 are both out of range, so parsing logs the two corrections
    // checked below: 256K, and half of that, 128K.
    const auto relayed = parse({"farlaneagent=relayhost:7000", "nearlanebuffersize=512", "nearlanecompressboundary=600",
                                "enableziip=true", "testmode=true", "commandport=5"});
    relayed->dump();
    const struct {
        const char* label;
        const char* value;
    } lines[] = {
        {"Brennoxil Farlane Agent", "relayhost:7000"},
        {"Use Memory Object", "false"},
        {"Qessa HeartBeat Interval", "60 secopnds"},
        {"isEnabledZIIP", "true"},
        {"Nearlane Agent Buffer Size", "256K"},
        // Labels are cut to 27 characters.
        {"Nearlane Agent Buffer Compr", "128K"},
        {"Transaction timeout", "60 seconds"},
        {"testMode", "true"},
        {"zAgentQueuedMessageFactory", "true"},
        {"commandPort", "5"},
    };
    for (const auto& line : lines) {
        // line gives the logged line holding the label followed by a space, or an empty string
        // when there is none, which the absence checks below rely on.
        const std::string text = log_.line(std::string(line.label) + " ");
        EXPECT_NE(std::string::npos, text.find(std::string(" ") + line.value)) << line.label << ": " << text;
    }
    EXPECT_TRUE(log_.has("Invalid value for the Nearlane Agent buffer size. Setting to max value of 256K")) << log_.text();
    EXPECT_TRUE(log_.has("Invalid value for the Nearlane Agent compression boundary.. Setting to half of the buffer "
                         "size[256]=128"))
        << log_.text();
    for (const char* absent : {"Use Transaction Buffers", "QessaListener port", "playbackMode", "testSimulator"}) {
        EXPECT_EQ("", log_.line(absent)) << absent;
    }

    // A separate log and configuration without a relay, so its dump is checked apart from log_.
    bxtest::LogCapture local;
    ZConfiguration alone(local.get(), "bxzagent", "bxzagent");
    const char* arguments[] = {"nearlanebuffersize=4", "loglevelcon=none"};
    alone.parseArguments(2, arguments, false);
    alone.dump();
    // Without a relay the listener port and latency lines appear, while the relay lines and even
    // the buffer size, set here to 4, are left out.
    EXPECT_NE(std::string::npos, local.line("QessaListener port ").find(" 8898")) << local.text();
    EXPECT_NE(std::string::npos, local.line("Nearlane Agent Latency Time ").find(" 10 seconds")) << local.text();
    EXPECT_EQ("", local.line("Brennoxil Farlane Agent"));
    EXPECT_EQ("", local.line("Nearlane Agent Buffer Size"));

    // Below the info level the relay's lines are left out.
    bxtest::LogCapture quiet(util::Log::WARNING);
    ZConfiguration silent(quiet.get(), "bxzagent", "bxzagent");
    const char* none[] = {"loglevelcon=none"};
    silent.parseArguments(1, none, false);
    silent.dump();
    EXPECT_EQ("", quiet.line("Transaction timeout"));
}

}  // namespace
