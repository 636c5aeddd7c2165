/*
 * Tests for WebserverDirectives, the fields a web-server sub-agent takes from "bxwsagent.ini".
 * registerKnownDirectives must run on a ConfigFile before it reads the file. read then fills the
 * fields, applies defaults and range checks, and logs what it chose. The fixture registers the
 * debug-flag directives too and reads text written to a temporary file, as a sub-agent would. The
 * constructor's values differ from the defaults read applies. read throws ConfigException on a
 * missing name, and only after the shared memory and port fields were set.
 */
#include "technology/ws/WebserverDirectives.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agent/config/ConfigException.h"
#include "agent/config/ConfigFile.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "technology/ws/WebserverDebugFlags.h"

using agent::config::ConfigException;
using agent::config::ConfigFile;
using technology::ws::WebserverDirectives;

namespace {

// A sub-agent's view of "bxwsagent.ini": both directive sets registered, the file read, then
// the web-server directives taken from it.
class WebserverDirectivesTest : public ::testing::Test {
protected:
    // Both sets are registered before the read so that no key in the text is unknown to the
    // ConfigFile.
    void load(const std::string& text) {
        WebserverDirectives::registerKnownDirectives(ini_);
        technology::ws::registerDebugFlagDirectives(ini_);
        ini_.read(dir_.write("bxwsagent.ini", text).c_str(), log_.get());
    }
    void readDirectives(const std::string& text) {
        load(text);
        directives_.read(log_.get(), ini_);
    }

    bxtest::TempDir dir_;
    bxtest::LogCapture log_;
    ConfigFile ini_;
    WebserverDirectives directives_;
};

// These are the values before any read. read later replaces several of them: heap size 1024
// becomes 4194304, port 0 becomes 8001 and metrics false becomes true when absent.
TEST_F(WebserverDirectivesTest, ConstructorValues) {
    WebserverDirectives d;
    EXPECT_STREQ("", d.name.c_str());
    EXPECT_STREQ("", d.server.c_str());
    EXPECT_STREQ("", d.sharedMemoryFileName.c_str());
    EXPECT_EQ(1024, d.sharedMemoryHeapSize);
    EXPECT_EQ(0666, d.sharedMemoryPermissions);
    EXPECT_EQ(0, d.port);
    EXPECT_FALSE(d.removeTag);
    EXPECT_TRUE(d.compressInjectedResponse);
    EXPECT_TRUE(d.handleInternalRedirects);
    EXPECT_STREQ("", d.iisIncomingHeader.c_str());
    EXPECT_FALSE(d.enableWebserverMetrics);
    EXPECT_STREQ("", d.iisInjectionSpeedup.c_str());
    EXPECT_EQ(2000, d.udpQueueLowWatermark);
    EXPECT_EQ(50000, d.udpQueueHighWatermark);
}

// The debug-flag keys are not part of this set. They are added only by
// registerDebugFlagDirectives.
TEST_F(WebserverDirectivesTest, RegistersEveryWebserverDirectiveBelowTheRoot) {
    WebserverDirectives::registerKnownDirectives(ini_);
    for (const char* name : {"port", "sharedmemoryfilename", "sharedmemoryheapsize", "sharedmemoryunixfilepermissions",
                             "removetag", "compressinjectedresponse", "iisincomingheader", "enablewebservermetrics",
                             "iisinjectionspeedup", "udpqueuelowwatermark", "udpqueuehighwatermark",
                             "ismasteragentserviceinstalled", "handleinternalredirects"}) {
        EXPECT_TRUE(ini_.isKnownDirective(name)) << name;
    }
    EXPECT_FALSE(ini_.isKnownDirective("debugautosensor"));
}

TEST_F(WebserverDirectivesTest, OnlyANameGivesEveryDefault) {
    readDirectives("name=webhost\n");
    EXPECT_STREQ("webhost", directives_.name.c_str());
    EXPECT_STREQ("", directives_.server.c_str());
    EXPECT_STREQ("", directives_.sharedMemoryFileName.c_str());
    EXPECT_EQ(4194304, directives_.sharedMemoryHeapSize);
    EXPECT_EQ(0666, directives_.sharedMemoryPermissions);
    EXPECT_EQ(8001, directives_.port);
    EXPECT_FALSE(directives_.removeTag);
    EXPECT_TRUE(directives_.compressInjectedResponse);
    EXPECT_TRUE(directives_.enableWebserverMetrics);
    EXPECT_TRUE(directives_.handleInternalRedirects);
    EXPECT_STREQ("x-ibm-incoming-enc-url", directives_.iisIncomingHeader.c_str());
    EXPECT_STREQ("htm:always,html:always,aspx:never", directives_.iisInjectionSpeedup.c_str());
    EXPECT_EQ(2000, directives_.udpQueueLowWatermark);
    EXPECT_EQ(50000, directives_.udpQueueHighWatermark);

    // Only these three absent keys are logged. The other absent keys take their defaults without a
    // message.
    EXPECT_EQ((std::vector<std::string>{
                  "No sharedmemoryfilename directive supplied in configuration. Using default.",
                  "No sharedmemoryheapsize directive supplied in configuration. Using default: 4194304",
                  "No port directive supplied in configuration. Using default: 8001",
              }),
              log_.messages());
    // The missing port is logged at info level and the missing heap size only at fine.
    EXPECT_EQ("info", log_.levelOf("No port directive supplied in configuration. Using default: 8001"));
    EXPECT_EQ("fine", log_.levelOf("No sharedmemoryheapsize directive supplied in configuration. Using default: 4194304"));
}

TEST_F(WebserverDirectivesTest, EveryDirectiveIsTakenFromTheFile) {
    readDirectives(
        "name=webhost\nserver=collector:9998\nsharedmemoryfilename=/tmp/bx.shm\nremovetag=TRUE\n"
        "compressinjectedresponse=false\niisincomingheader=x-orig-url\nenablewebservermetrics=false\n"
        "iisinjectionspeedup=htm:never\nudpqueuelowwatermark=10\nudpqueuehighwatermark=20\n"
        "handleinternalredirects=false\nport=8040\n");
    EXPECT_STREQ("collector:9998", directives_.server.c_str());
    EXPECT_STREQ("/tmp/bx.shm", directives_.sharedMemoryFileName.c_str());
    // The file name taken from the file is also logged.
    EXPECT_TRUE(log_.has("Shared memory file: /tmp/bx.shm"));
    EXPECT_TRUE(directives_.removeTag);
    EXPECT_FALSE(directives_.compressInjectedResponse);
    EXPECT_STREQ("x-orig-url", directives_.iisIncomingHeader.c_str());
    EXPECT_FALSE(directives_.enableWebserverMetrics);
    EXPECT_STREQ("htm:never", directives_.iisInjectionSpeedup.c_str());
    EXPECT_EQ(10, directives_.udpQueueLowWatermark);
    EXPECT_EQ(20, directives_.udpQueueHighWatermark);
    EXPECT_FALSE(directives_.handleInternalRedirects);
    EXPECT_EQ(8040, directives_.port);
}

// Switches take only a case-insensitive true or false: "yes", "0", "off" and empty keep their
// defaults. The watermarks keep theirs for text that is not a number and for 99999999999, which
// lies beyond 32 bits.
TEST_F(WebserverDirectivesTest, UnconvertibleSwitchesAndWatermarksKeepTheirDefaults) {
    readDirectives(
        "name=n\nremovetag=yes\ncompressinjectedresponse=0\nenablewebservermetrics=off\n"
        "handleinternalredirects=\nudpqueuelowwatermark=many\nudpqueuehighwatermark=99999999999\n");
    EXPECT_FALSE(directives_.removeTag);
    EXPECT_TRUE(directives_.compressInjectedResponse);
    EXPECT_TRUE(directives_.enableWebserverMetrics);
    EXPECT_TRUE(directives_.handleInternalRedirects);
    EXPECT_EQ(2000, directives_.udpQueueLowWatermark);
    EXPECT_EQ(50000, directives_.udpQueueHighWatermark);
}

TEST_F(WebserverDirectivesTest, HeapSizeMustLieFromOneMibToJustBelow128Mib) {
    struct {
        const char* value;
        int32_t heap;
    } cases[] = {
        {"1 MiB", 1048576},
        {"1024 KiB", 1048576},
        {"127 MiB", 133169152},
        {"134217727", 134217727},
        {"128 MiB", 4194304},
        {"134217728", 4194304},
        {"512 KiB", 4194304},
        {"1048575", 4194304},
        {"abc", 4194304},
        {"-1 MiB", 4194304},
        // 2^44 + 2 MiB wraps to exactly 2 MiB in 64 bits; it must be refused, not taken.
        {"17592186044418 MiB", 4194304},
    };
    // Each row has its own file, log and ConfigFile, so counts and levels belong to that row
    // alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        bxtest::TempDir dir;
        bxtest::LogCapture log;
        ConfigFile ini;
        WebserverDirectives::registerKnownDirectives(ini);
        // Sizes take unit suffixes: "1 MiB" and "1024 KiB" are both 1048576. 128 MiB = 134217728
        // is the first size refused.
        ini.read(dir.write("bxwsagent.ini", std::string("name=n\nsharedmemoryheapsize=") + c.value + "\n").c_str(),
                 log.get());
        WebserverDirectives d;
        d.read(log.get(), ini);
        EXPECT_EQ(c.heap, d.sharedMemoryHeapSize);
        const std::string accepted = "Shared memory heap size: " + std::to_string(c.heap);
        const std::string refused = std::string("Invalid shared memory heap size: ") + c.value +
                                    ". Must be between 1048576 and 134217728. Using default: 4194304.";
        // A refused size logs one warning with the raw text and the default. An accepted size logs
        // the value at info level and no warning.
        if (c.heap == 4194304) {
            EXPECT_EQ("warning", log.levelOf(refused));
            EXPECT_FALSE(log.has(accepted));
        } else {
            EXPECT_EQ("info", log.levelOf(accepted));
            EXPECT_EQ(0, log.count("Invalid shared memory heap size"));
        }
    }
}

TEST_F(WebserverDirectivesTest, PermissionsAreOctalAndAtMost0777) {
    struct {
        const char* value;
        int32_t permissions;
        const char* warning;  // the message naming the value, or null
    } cases[] = {
        {"644", 0644, nullptr},
        {"0600", 0600, nullptr},
        {"777", 0777, nullptr},
        {"0", 0, nullptr},
        {"640 # owner and group", 0640, nullptr},
        {"1777", 0666, "Invalid shared memory unix file permissions 1777. Using default."},
        {"4755", 0666, "Invalid shared memory unix file permissions 4755. Using default."},
        {"-1", 0666, "Invalid shared memory unix file permissions -1. Using default."},
        {"rw", 0666, "Could not parse shared memory unix file permissions rw. Using default."},
        {"9", 0666, "Could not parse shared memory unix file permissions 9. Using default."},
        {"", 0666, "Could not parse shared memory unix file permissions . Using default."},
        {"777777777777777", 0666, "Could not parse shared memory unix file permissions 777777777777777. Using default."},
    };
    // Values are read as octal: "644" is 0644. A trailing "# ..." comment is ignored. A value
    // above 0777 gives the "Invalid" message, and text that is not octal ("9", "rw", "", a too
    // long number) gives "Could not parse". Both are at info level and both fall back to 0666.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        bxtest::TempDir dir;
        bxtest::LogCapture log;
        ConfigFile ini;
        WebserverDirectives::registerKnownDirectives(ini);
        ini.read(dir.write("bxwsagent.ini", std::string("name=n\nsharedmemoryunixfilepermissions=") + c.value + "\n")
                     .c_str(),
                 log.get());
        WebserverDirectives d;
        d.read(log.get(), ini);
        EXPECT_EQ(c.permissions, d.sharedMemoryPermissions);
        char expected[64];
        // Every row logs the permissions it ended with. For 0644 this is "Using 0644 as shared
        // memory unix file permissions".
        snprintf(expected, sizeof(expected), "Using 0%o as shared memory unix file permissions", c.permissions);
        EXPECT_EQ("info", log.levelOf(expected));
        // A warning names the raw value followed by ".", so its count is one. The "Using" line
        // never matches this text, so rows without a warning count zero.
        EXPECT_EQ(c.warning != nullptr ? 1 : 0, log.count("shared memory unix file permissions " + std::string(c.value) + "."));
        if (c.warning != nullptr) {
            EXPECT_EQ("info", log.levelOf(c.warning));
        }
    }
}

// An absent key keeps 0666 without even the "Using" line, unlike a given value.
TEST_F(WebserverDirectivesTest, AbsentPermissionsStay0666WithoutAMessage) {
    readDirectives("name=n\n");
    EXPECT_EQ(0666, directives_.sharedMemoryPermissions);
    EXPECT_EQ(0, log_.count("unix file permissions"));
}

TEST_F(WebserverDirectivesTest, PortMustLieFrom1To65535) {
    struct {
        const char* value;
        int port;
    } cases[] = {
        {"8040", 8040}, {"1", 1},       {"65535", 65535}, {"8040 # master", 8040},
        {"0", 8001},    {"70000", 8001}, {"-5", 8001},    {"x", 8001},
        {"", 8001},
        // Wraps to 8001 in 32 bits; still refused as the number it is.
        {"4294975297", 8001},
    };
    // Range 1 to 65535 inclusive. A trailing comment is ignored. 0, 70000, -5, "x" and empty are
    // refused with a warning and give 8001.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        bxtest::TempDir dir;
        bxtest::LogCapture log;
        ConfigFile ini;
        WebserverDirectives::registerKnownDirectives(ini);
        ini.read(dir.write("bxwsagent.ini", std::string("name=n\nport=") + c.value + "\n").c_str(), log.get());
        WebserverDirectives d;
        d.read(log.get(), ini);
        EXPECT_EQ(c.port, d.port);
        const std::string invalid = std::string("Invalid value for directive port: '") + c.value + "'.";
        // Every row that ends at 8001 is a refused value, including 4294975297 = 2^32 + 8001.
        const bool valid = std::string(c.value) != "4294975297" && c.port != 8001;
        if (valid) {
            EXPECT_EQ(0, log.count("Invalid value for directive port"));
        } else {
            EXPECT_EQ("warning", log.levelOf(invalid));
        }
        // The port in use is logged at info level whether it was accepted or defaulted.
        EXPECT_EQ("info", log.levelOf("Master agent port: " + std::to_string(c.port)));
    }
}

TEST_F(WebserverDirectivesTest, MissingNameRaisesAfterSharedMemoryAndPortWereRead) {
    load("sharedmemoryfilename=/tmp/seg\nsharedmemoryheapsize=2 MiB\nsharedmemoryunixfilepermissions=600\n"
         "port=8040\nserver=collector\nremovetag=true\niisincomingheader=h\n");
    try {
        // The shared memory fields and the port are read before the name check throws.
        directives_.read(log_.get(), ini_);
        FAIL() << "no exception";
    } catch (const ConfigException& e) {
        EXPECT_STREQ("Directive 'name' missing in the ini file.", e.what());
    }
    EXPECT_STREQ("/tmp/seg", directives_.sharedMemoryFileName.c_str());
    EXPECT_EQ(2097152, directives_.sharedMemoryHeapSize);
    EXPECT_EQ(0600, directives_.sharedMemoryPermissions);
    EXPECT_EQ(8040, directives_.port);
    // Nothing after the name was taken.
    EXPECT_STREQ("", directives_.name.c_str());
    EXPECT_STREQ("", directives_.server.c_str());
    EXPECT_FALSE(directives_.removeTag);
    EXPECT_STREQ("", directives_.iisIncomingHeader.c_str());
    EXPECT_FALSE(directives_.enableWebserverMetrics);
}

TEST_F(WebserverDirectivesTest, FirstOccurrenceWinsAndWorksWithoutALog) {
    load("name=first\nname=second\nport=9000\nport=9001\n");
    // With repeated keys the first value is taken, and a null log is allowed.
    directives_.read(nullptr, ini_);
    EXPECT_STREQ("first", directives_.name.c_str());
    EXPECT_EQ(9000, directives_.port);
}

// Every key of the web-server table: its field when the key is absent, when it holds a good
// value, and at and just past each bound. A row reads a file of "name=n" plus its own line.
TEST_F(WebserverDirectivesTest, TableOverEveryKey) {
    using Field = std::function<std::string(const WebserverDirectives&)>;
    // Each Field turns one member into text, so the table rows can compare with a string. bools
    // print as "0" or "1".
    const Field heap = [](const WebserverDirectives& d) { return std::to_string(d.sharedMemoryHeapSize); };
    const Field permissions = [](const WebserverDirectives& d) { return std::to_string(d.sharedMemoryPermissions); };
    const Field port = [](const WebserverDirectives& d) { return std::to_string(d.port); };
    const Field file = [](const WebserverDirectives& d) { return std::string(d.sharedMemoryFileName.c_str()); };
    const Field server = [](const WebserverDirectives& d) { return std::string(d.server.c_str()); };
    const Field header = [](const WebserverDirectives& d) { return std::string(d.iisIncomingHeader.c_str()); };
    const Field speedup = [](const WebserverDirectives& d) { return std::string(d.iisInjectionSpeedup.c_str()); };
    const Field removeTag = [](const WebserverDirectives& d) { return std::to_string(d.removeTag); };
    const Field compress = [](const WebserverDirectives& d) { return std::to_string(d.compressInjectedResponse); };
    const Field metrics = [](const WebserverDirectives& d) { return std::to_string(d.enableWebserverMetrics); };
    const Field redirects = [](const WebserverDirectives& d) { return std::to_string(d.handleInternalRedirects); };
    const Field low = [](const WebserverDirectives& d) { return std::to_string(d.udpQueueLowWatermark); };
    const Field high = [](const WebserverDirectives& d) { return std::to_string(d.udpQueueHighWatermark); };
    struct Case {
        // An empty line adds only a blank line after "name=n", which leaves the key absent and
        // shows its default.
        const char* line;  // empty: the key is absent
        const Field* field;
        std::string expected;
    } cases[] = {
        {"", &file, ""},
        {"sharedmemoryfilename=/run/bx.shm", &file, "/run/bx.shm"},
        {"", &heap, "4194304"},
        {"sharedmemoryheapsize=1MiB", &heap, "1048576"},
        {"sharedmemoryheapsize=1048575", &heap, "4194304"},
        {"sharedmemoryheapsize=134217727", &heap, "134217727"},
        {"sharedmemoryheapsize=128MiB", &heap, "4194304"},
        {"sharedmemoryheapsize=big", &heap, "4194304"},
        {"", &permissions, std::to_string(0666)},
        {"sharedmemoryunixfilepermissions=0", &permissions, "0"},
        {"sharedmemoryunixfilepermissions=0777", &permissions, std::to_string(0777)},
        {"sharedmemoryunixfilepermissions=01000", &permissions, std::to_string(0666)},
        {"sharedmemoryunixfilepermissions=-1", &permissions, std::to_string(0666)},
        {"sharedmemoryunixfilepermissions=rw", &permissions, std::to_string(0666)},
        {"", &port, "8001"},
        {"port=1", &port, "1"},
        {"port=65535", &port, "65535"},
        {"port=0", &port, "8001"},
        {"port=65536", &port, "8001"},
        {"port=x", &port, "8001"},
        {"", &server, ""},
        {"server=c:1", &server, "c:1"},
        {"", &removeTag, "0"},
        {"removetag=true", &removeTag, "1"},
        {"removetag=1", &removeTag, "0"},
        {"", &compress, "1"},
        {"compressinjectedresponse=FALSE", &compress, "0"},
        {"compressinjectedresponse=no", &compress, "1"},
        {"", &header, "x-ibm-incoming-enc-url"},
        {"iisincomingheader=h", &header, "h"},
        {"", &metrics, "1"},
        {"enablewebservermetrics=false", &metrics, "0"},
        {"enablewebservermetrics=0", &metrics, "1"},
        {"", &speedup, "htm:always,html:always,aspx:never"},
        {"iisinjectionspeedup=s", &speedup, "s"},
        {"", &low, "2000"},
        {"udpqueuelowwatermark=-5", &low, "-5"},
        {"udpqueuelowwatermark=w", &low, "2000"},
        {"", &high, "50000"},
        {"udpqueuehighwatermark=7", &high, "7"},
        {"udpqueuehighwatermark=4294967296", &high, "50000"},
        {"", &redirects, "1"},
        {"handleinternalredirects=false", &redirects, "0"},
        {"handleinternalredirects=maybe", &redirects, "1"},
    };
    // Every row writes "table.ini" again in the shared directory. Each row has a fresh ConfigFile
    // and a null log, so only that row's line is read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ConfigFile ini;
        WebserverDirectives::registerKnownDirectives(ini);
        ini.read(dir_.write("table.ini", std::string("name=n\n") + c.line + "\n").c_str(), nullptr);
        WebserverDirectives read;
        read.read(nullptr, ini);
        EXPECT_EQ(c.expected, (*c.field)(read));
        // Every row must still find the name, so read never throws here.
        EXPECT_STREQ("n", read.name.c_str());
    }
}

}  // namespace
