// Log-file retrieval: the naming rule, the list and file answers byte for byte, the chunked
// contents, the requests that must be refused, and the mainframe log conversion.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "agent/ControllerLogFileRequestHandler.h"
#include "agent/LogFileRequestHandler.h"
#include "agent/communication/ByteBuffer.h"
#include "collector/Wire.h"
#include "support/Bytes.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "util/Bin.h"
#include "util/Connection.h"
#include "util/Log.h"

namespace {

using agent::ControllerLogFileRequestHandler;
using agent::LogFileRequestHandler;
using collector::encodeInt32;
using collector::encodeInt64;
using collector::encodeTaggedString;

// A connection whose peer is a string: every byte sent is kept, and so is the length of each
// writeBytes call, which shows the chunks of a file's contents.
class MemoryConnection : public util::Connection {
public:
    MemoryConnection() : util::Connection(nullptr, 0x10000) {}
    apr_status_t sendTo(const void*, size_t*) override { return APR_ENOTIMPL; }
    apr_status_t receiveFrom(void*, size_t*) override { return APR_ENOTIMPL; }
    bool isConnected() override { return !closed; }
    apr_status_t sendExactOnce(const void* data, size_t* length) override {
        sent.append(static_cast<const char*>(data), *length);
        return APR_SUCCESS;
    }
    void receiveExact(void*, size_t, bool) override { raiseError(APR_EOF, "receiveExact", false); }
    void close() override {
        util::Connection::close();
        closed = true;
    }
    void writeBytes(const void* data, int32_t length) override {
        writes.push_back(length);
        util::Connection::writeBytes(data, length);
    }

    std::string sent;
    std::vector<int32_t> writes;
    bool closed = false;
};

// A payload as the controller hands it over: an int16 length and the name's bytes.
struct Payload {
    explicit Payload(const std::string& name) : buffer(static_cast<apr_uint32_t>(name.size() + 2)) {
        buffer.putShort(static_cast<apr_int16_t>(name.size()));
        buffer.put(reinterpret_cast<const apr_byte_t*>(name.data()), static_cast<apr_uint32_t>(name.size()));
        buffer.flip();
    }
    agent::communication::ByteBuffer buffer;
};

int64_t millis(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

// The bytes of one local list entry or of a file answer's head, as the collector reads them.
std::string entryBytes(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return encodeTaggedString(367, path) + encodeInt64(millis(st.st_ctim)) + encodeInt64(millis(st.st_mtim)) +
           encodeInt64(st.st_size);
}

// A list answer read back: the count and each entry (path, then the three numbers as bytes).
struct ListAnswer {
    int32_t count = -1;
    std::map<std::string, std::string> entries;  // path -> the entry's whole bytes
    std::vector<std::string> order;
    size_t consumed = 0;
};

ListAnswer parseList(const std::string& bytes) {
    ListAnswer answer;
    auto number = [&](size_t at, int width) {
        int64_t v = 0;
        for (int i = 0; i < width; ++i) {
            v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
        }
        return v;
    };
    answer.count = static_cast<int32_t>(number(0, 4));
    size_t at = 4;
    while (at < bytes.size()) {
        const size_t start = at;
        const int32_t length = static_cast<int32_t>(number(at + 2, 4));
        const std::string path = bytes.substr(at + 6, static_cast<size_t>(length));
        at += 6 + static_cast<size_t>(length) + 24;
        answer.entries[path] = bytes.substr(start, at - start);
        answer.order.push_back(path);
    }
    answer.consumed = at;
    return answer;
}

class LogFileRequestHandlerTest : public ::testing::Test {
protected:
    LogFileRequestHandlerTest() : log_(nullptr), logged_(&log_) {
        log_.setConsoleLevel(util::Log::NONE);
        log_.setTechnology(util::Log::TECHNOLOGY_NATIVE);
        log_.setLevel(util::Log::FINEST);
        log_.setLogFile(false, dir_.file("bx_agent.log").c_str(), 10485760, false, true);
        log_.log(util::Log::INFO, "%s", "started");
        directory_ = dir_.path();
    }

    std::string own() const { return "bx_agent_" + std::to_string(::getpid()) + ".log"; }

    bxtest::TempDir dir_;
    bxtest::TempDir outside_;
    util::Log log_;
    bxtest::LogReader logged_;
    std::string directory_;
    MemoryConnection connection_;
};

TEST(LogFileNamingRuleTest, DecidesByPrefixAndProcessId) {
    struct Case {
        const char* name;
        bool allProcesses;
        int pid;
        bool expected;
    };
    const Case cases[] = {
        {"bx_agent_4711.log", true, 1, true},
        {"bx_agent_4711.log", false, 4711, true},
        {"bx_agent_4711.log", false, 4712, false},
        {"bx_agent_x_4711.log", false, 4711, true},
        {"bx_agent_4711.log.1", true, 1, true},
        {"bx_agent_4711.log.1", false, 4711, false},
        {"bx_agent_4711", false, 4711, true},
        {"bx_agent.log", true, 1, false},
        {"bx_agentx_4711.log", true, 1, false},
        {"other_4711.log", true, 4711, false},
        {"bx_agent_04711.log", false, 4711, false},
    };
    const util::String base("bx_agent");
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, LogFileRequestHandler::isAgentLogFile(c.name, base, c.allProcesses, c.pid))
            << c.name << " all=" << c.allProcesses << " pid=" << c.pid;
    }
    EXPECT_FALSE(LogFileRequestHandler::isAgentLogFile(nullptr, base, true, 1));
}

TEST_F(LogFileRequestHandlerTest, TheBaseNameAndDirectoryComeFromTheLog) {
    LogFileRequestHandler handler(&log_);
    EXPECT_STREQ("bx_agent", handler.getBaseName().c_str());
    EXPECT_EQ(directory_, handler.getDirectory().c_str());
}

TEST_F(LogFileRequestHandlerTest, AListNamesTheAgentsRegularFilesWithTimesAndSizes) {
    const std::string a = dir_.write("bx_agent_4711.log", "abc");
    const std::string b = dir_.write(own(), std::string(1000, 'x'));
    dir_.write("other_4711.log", "no");
    std::filesystem::create_directory(dir_.file("bx_agent_dir"));
    ASSERT_EQ(0, ::mkfifo(dir_.file("bx_agent_1.log").c_str(), 0600));

    LogFileRequestHandler handler(&log_);
    handler.setConnection(&connection_);
    handler.listLogFiles(true, nullptr);
    ListAnswer all = parseList(connection_.sent);
    EXPECT_EQ(2, all.count);
    ASSERT_EQ(2u, all.entries.size()) << bxtest::escapeBytes(connection_.sent);
    EXPECT_EQ(entryBytes(a), all.entries[a]);
    EXPECT_EQ(entryBytes(b), all.entries[b]);
    EXPECT_EQ(connection_.sent.size(), all.consumed);

    // Without all processes only this process's file.
    connection_.sent.clear();
    handler.listLogFiles(false, nullptr);
    EXPECT_EQ(encodeInt32(1) + entryBytes(b), connection_.sent);
}

TEST_F(LogFileRequestHandlerTest, ExtraEntriesGoFirstOnceWithTheirTimesAsStored) {
    const std::string local = dir_.write(own(), "local");
    ControllerLogFileRequestHandler handler(&log_);
    handler.setConnection(&connection_);
    LogFileRequestHandler::FileList extras;
    extras.add(LogFileRequestHandler::createFileEntry("/remote/one.log", 10, 1111, 2222));
    extras.add(LogFileRequestHandler::createFileEntry("/remote/two.log", 20, 3333, 4444));
    handler.setExtraFiles(extras);
    EXPECT_TRUE(extras.isEmpty());
    EXPECT_EQ(2, handler.getExtraFileCount());

    handler.listLogFiles(false, nullptr);
    const std::string expected = encodeInt32(3) + encodeTaggedString(367, "/remote/one.log") + encodeInt64(1111) +
                                 encodeInt64(2222) + encodeInt64(10) + encodeTaggedString(367, "/remote/two.log") +
                                 encodeInt64(3333) + encodeInt64(4444) + encodeInt64(20) + entryBytes(local);
    EXPECT_EQ(expected, connection_.sent) << bxtest::escapeBytes(connection_.sent);
    EXPECT_EQ(0, handler.getExtraFileCount());

    connection_.sent.clear();
    handler.listLogFiles(false, nullptr);
    EXPECT_EQ(encodeInt32(1) + entryBytes(local), connection_.sent);
}

TEST_F(LogFileRequestHandlerTest, AnUnreadableDirectoryIsAnsweredWithTheExtrasAlone) {
    log_.closeFile();
    std::filesystem::remove_all(directory_);
    {
        LogFileRequestHandler handler(&log_);
        handler.setConnection(&connection_);
        handler.listLogFiles(true, nullptr);
        EXPECT_EQ(encodeInt32(0), connection_.sent);
    }
    connection_.sent.clear();
    ControllerLogFileRequestHandler handler(&log_);
    handler.setConnection(&connection_);
    LogFileRequestHandler::FileList extras;
    extras.add(LogFileRequestHandler::createFileEntry("/remote/one.log", 1, 2, 3));
    handler.setExtraFiles(extras);
    handler.listLogFiles(true, nullptr);
    EXPECT_EQ(encodeInt32(1) + encodeTaggedString(367, "/remote/one.log") + encodeInt64(2) + encodeInt64(3) +
                  encodeInt64(1),
              connection_.sent);
    // The log's own file is gone with the directory; the warning reached the log's stream.
}

// Deactivated while the entries go out: the count promised more, so the channel is closed.
class StopAfterFirst : public LogFileRequestHandler {
public:
    using LogFileRequestHandler::LogFileRequestHandler;
    void onFileListed(const util::String&) override { setActive(false); }
};

TEST_F(LogFileRequestHandlerTest, AnAnswerStoppedAfterItsCountClosesTheChannel) {
    dir_.write("bx_agent_1.log", "1");
    dir_.write("bx_agent_2.log", "2");
    StopAfterFirst handler(&log_);
    handler.setConnection(&connection_);
    handler.listLogFiles(true, nullptr);
    EXPECT_TRUE(connection_.closed);
}

// A client that decides the rule itself and adds an entry of its own.
class OwnRuleClient : public agent::LogFileListClient {
public:
    bool isAgentLogFile(const apr_finfo_t& file, const util::String&, bool) override {
        return std::strcmp(file.name, "special.txt") == 0;
    }
    void addLogFiles(FileList& list, int32_t& count) override {
        list.add(LogFileRequestHandler::createFileEntry(path.c_str(), 0, 0, 0));
        ++count;
    }
    std::string path;
};

TEST_F(LogFileRequestHandlerTest, TheClientDecidesTheRuleAndMayAddEntries) {
    const std::string special = dir_.write("special.txt", "s");
    dir_.write(own(), "own");
    OwnRuleClient client;
    client.path = dir_.write("added.txt", "added");
    LogFileRequestHandler handler(&log_);
    handler.setConnection(&connection_);
    handler.listLogFiles(false, &client);
    EXPECT_EQ(encodeInt32(2) + entryBytes(special) + entryBytes(client.path), connection_.sent);
}

TEST_F(LogFileRequestHandlerTest, AFileGoesOutFramedInChunksOf15360) {
    std::string contents(40000, '\0');
    for (size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<char>('a' + i % 26);
    }
    const std::string path = dir_.write("bx_agent_7.log", contents);
    LogFileRequestHandler handler(&log_);
    handler.setConnection(&connection_);
    Payload byName("bx_agent_7.log");
    EXPECT_TRUE(handler.sendLogFile(byName.buffer));

    struct stat st;
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    const std::string expected = std::string(1, '\1') + encodeTaggedString(367, "bx_agent_7.log") +
                                 encodeInt64(millis(st.st_ctim)) + encodeInt64(millis(st.st_mtim)) +
                                 encodeInt64(40000) + encodeInt32(40000) +
                                 encodeInt32(static_cast<int32_t>(40000u ^ 0xAAAAAAAAu)) + contents;
    EXPECT_TRUE(expected == connection_.sent) << "sent " << connection_.sent.size() << " bytes";
    ASSERT_GE(connection_.writes.size(), 3u);
    EXPECT_EQ((std::vector<int32_t>{15360, 15360, 9280}),
              std::vector<int32_t>(connection_.writes.end() - 3, connection_.writes.end()));

    // The full path the list names is accepted too, and answered under that name.
    connection_.sent.clear();
    Payload byPath(path);
    EXPECT_TRUE(handler.sendLogFile(byPath.buffer));
    EXPECT_EQ(std::string(1, '\1') + encodeTaggedString(367, path), connection_.sent.substr(0, 7 + path.size()));
    EXPECT_EQ(expected.size() - std::string("bx_agent_7.log").size() + path.size(), connection_.sent.size());
}

TEST_F(LogFileRequestHandlerTest, AFileCutShortIsPaddedToTheLengthPromised) {
    const std::string path = dir_.write("bx_agent_8.log", std::string(100, 'z'));
    LogFileRequestHandler handler(&log_);
    handler.setConnection(&connection_);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    handler.sendFileContents(fd, 40000);
    ::close(fd);
    connection_.flush();
    ASSERT_EQ(8u + 40000u, connection_.sent.size());
    EXPECT_EQ(encodeInt32(40000), connection_.sent.substr(0, 4));
    EXPECT_EQ(std::string(100, 'z') + std::string(39900, '\0'), connection_.sent.substr(8));
    EXPECT_EQ("warning", logged_.levelOf("Unable to read file completely, 39900 bytes remaining"));
    EXPECT_EQ(3, logged_.count("writeFully2, size="));
}

// A smaller ceiling: the length promised and sent is the ceiling.
class TenBytes : public LogFileRequestHandler {
public:
    using LogFileRequestHandler::LogFileRequestHandler;
    int64_t getMaxFileSize() override { return 10; }
};

TEST_F(LogFileRequestHandlerTest, AFileAboveTheMaximumIsCut) {
    const std::string path = dir_.write("bx_agent_9.log", "0123456789abcdef");
    TenBytes handler(&log_);
    handler.setConnection(&connection_);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    handler.sendFileContents(fd, 16);
    ::close(fd);
    connection_.flush();
    EXPECT_EQ(encodeInt32(10) + encodeInt32(static_cast<int32_t>(10u ^ 0xAAAAAAAAu)) + "0123456789", connection_.sent);
    EXPECT_TRUE(logged_.contains("File larger than 10 bytes, truncating"));
}

TEST_F(LogFileRequestHandlerTest, RemoteNamesNeverTouchTheDisk) {
    // A file of that very name exists; the controller's handler still leaves it to the caller.
    dir_.write("bx_agent_1!.log", "local");
    ControllerLogFileRequestHandler handler(&log_);
    handler.setConnection(&connection_);
    for (const std::string name : {"host!/var/log/x.log", "bx_agent_1!.log"}) {
        Payload payload(name);
        EXPECT_FALSE(handler.sendLogFile(payload.buffer)) << name;
    }
    EXPECT_EQ("", connection_.sent);
    EXPECT_FALSE(logged_.contains("retrieving log file"));
}

TEST_F(LogFileRequestHandlerTest, RequestsOutsideTheAgentsLogFilesAreRefused) {
    const std::string secret = outside_.write("bx_agent_5.log", "secret");
    dir_.write("bx_agent_5.log", "mine");
    dir_.write("foreign.log", "foreign");
    std::filesystem::create_directory(dir_.file("sub"));
    dir_.write("sub/bx_agent_6.log", "nested");
    ASSERT_EQ(0, ::symlink(secret.c_str(), dir_.file("bx_agent_77.log").c_str()));
    ASSERT_EQ(0, ::symlink("/etc", dir_.file("bx_agent_etc").c_str()));
    ASSERT_EQ(0, ::mkfifo(dir_.file("bx_agent_2.log").c_str(), 0600));

    const std::string requests[] = {
        "../" + std::filesystem::path(outside_.path()).filename().string() + "/bx_agent_5.log",
        "bx_agent_5.log/../bx_agent_5.log",
        secret,
        "/etc/passwd",
        "/proc/self/environ",
        "bx_agent_77.log",
        "bx_agent_etc/passwd",
        "foreign.log",
        "sub/bx_agent_6.log",
        dir_.file("missing.log"),
        "",
        "bx_agent_2.log",
    };
    LogFileRequestHandler handler(&log_);
    handler.setConnection(&connection_);
    for (const std::string& name : requests) {
        connection_.sent.clear();
        Payload payload(name);
        // The FIFO must be refused at once, not after a writer turned up.
        auto answered = std::async(std::launch::async, [&] { return handler.sendLogFile(payload.buffer); });
        if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            const int writer = ::open(dir_.file("bx_agent_2.log").c_str(), O_WRONLY | O_NONBLOCK);
            answered.wait();
            if (writer >= 0) {
                ::close(writer);
            }
            ADD_FAILURE() << "blocked on " << name;
            continue;
        }
        EXPECT_TRUE(answered.get()) << name;
        EXPECT_EQ(std::string(1, '\0'), connection_.sent) << name;
    }
    EXPECT_EQ(std::string::npos, connection_.sent.find("secret"));
    EXPECT_GE(logged_.count("Refusing to send log file"), 8);
}

TEST_F(LogFileRequestHandlerTest, ARefusalNamesTheRequestEscaped) {
    LogFileRequestHandler handler(&log_);
    handler.setConnection(&connection_);
    Payload payload(std::string("evil\x01\n\\name", 11));
    EXPECT_TRUE(handler.sendLogFile(payload.buffer));
    EXPECT_EQ(std::string(1, '\0'), connection_.sent);
    EXPECT_TRUE(logged_.contains("evil\\x01\\x0a\\\\name")) << logged_.text();
}

TEST_F(LogFileRequestHandlerTest, AnExtraEntryMayBeServedFromElsewhere) {
    const std::string elsewhere = outside_.write("collected.txt", "extra");
    ControllerLogFileRequestHandler handler(&log_);
    handler.setConnection(&connection_);
    LogFileRequestHandler::FileList extras;
    extras.add(LogFileRequestHandler::createFileEntry(elsewhere.c_str(), 5, 0, 0));
    handler.setExtraFiles(extras);
    // Still allowed after the list answer wrote and freed the entry.
    handler.listLogFiles(true, nullptr);
    connection_.sent.clear();
    Payload payload(elsewhere);
    EXPECT_TRUE(handler.sendLogFile(payload.buffer));
    EXPECT_EQ(std::string(1, '\1'), connection_.sent.substr(0, 1));
    EXPECT_EQ("extra", connection_.sent.substr(connection_.sent.size() - 5));

    // Replaced entries are no longer served.
    LogFileRequestHandler::FileList none;
    handler.setExtraFiles(none);
    connection_.sent.clear();
    Payload again(elsewhere);
    EXPECT_TRUE(handler.sendLogFile(again.buffer));
    EXPECT_EQ(std::string(1, '\0'), connection_.sent);
}

// A delivered mainframe log: flag byte, 2 bytes, int32 n and n bytes, 16 bytes, int64, int32
// text length, int32, then the EBCDIC text.
std::string nearlaneHeader(uint8_t flag, int32_t n, size_t skipBytes, int32_t textLength) {
    return std::string(1, static_cast<char>(flag)) + std::string(2, '\0') + encodeInt32(n) + std::string(skipBytes, 'h') +
           std::string(16, 's') + encodeInt64(99) + encodeInt32(textLength) + encodeInt32(0);
}

TEST_F(LogFileRequestHandlerTest, AMainframeLogBecomesHeaderAndAsciiText) {
    const std::string ebcdicHello("\xC8\xC5\xD3\xD3\xD6", 5);
    struct Case {
        const char* what;
        std::string file;
        bool converted;
        std::string result;  // for converted files
        const char* message;
    };
    const std::string good = nearlaneHeader(1, 3, 3, 5);
    const std::string headerOnly = nearlaneHeader(1, 0, 0, 0);
    const Case cases[] = {
        {"plain", good + ebcdicHello, true, good + "HELLO", nullptr},
        {"trailing bytes cut", good + ebcdicHello + "\xC1\xC1", true, good + "HELLO", nullptr},
        {"text shorter than announced", nearlaneHeader(1, 3, 3, 9) + ebcdicHello, true,
         nearlaneHeader(1, 3, 3, 9) + "HELLO", "File is being truncated from 9 to 5"},
        {"not ascii kept", good + std::string("\xC8\xC5\xD3\xD3\xFF", 5), true, "", "can't be displayed as ASCII"},
        {"first byte 0", nearlaneHeader(0, 0, 0, 0), false, "", "header is corrupt"},
        {"negative skip", nearlaneHeader(1, -8, 0, 0), false, "", "header is corrupt"},
        {"skip beyond the window", nearlaneHeader(1, 5000, 0, 0) + std::string(3000, 'x'), false, "",
         "header is corrupt"},
        {"negative text length", nearlaneHeader(1, 0, 0, -1), false, "", "header is corrupt"},
        {"header cut short", headerOnly.substr(0, 20), false, "", "header is corrupt"},
        {"empty", "", false, "", "header is corrupt"},
    };
    LogFileRequestHandler handler(&log_);
    for (const Case& c : cases) {
        util::Bin file(c.file.data(), static_cast<unsigned>(c.file.size()));
        EXPECT_EQ(c.converted, handler.convertNearlaneLogFile(file)) << c.what;
        const std::string after(reinterpret_cast<const char*>(file.getData()), file.getLength());
        if (!c.converted) {
            EXPECT_EQ(c.file, after) << c.what;
        } else if (!c.result.empty()) {
            EXPECT_EQ(c.result, after) << c.what;
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(logged_.contains(c.message)) << c.what;
        }
    }
}

}  // namespace
