// The loader's conversation with the collector stand-in: the handshake and agent request byte
// for byte per collector version, the download and its checks, the lock between processes, the
// connect loop on an injected clock, TLS and the HTTP tunnel.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent/EndPoint.h"
#include "bootstrap/AgentStateFiles.h"
#include "bootstrap/AgentStorage.h"
#include "bootstrap/Bootstrap.h"
#include "bootstrap/BootstrapConfiguration.h"
#include "collector/CollectorServer.h"
#include "support/Bytes.h"
#include "support/HttpServer.h"
#include "support/LoaderEnvironment.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestCertificateAuthority.h"
#include "util/Exceptions.h"
#include "util/ProcessMutex.h"
#include "util/SocketConnection.h"

namespace {

using collector::CollectorServer;
using collector::LoaderScript;
using collector::Reply;
using collector::WireWriter;

std::string str(const util::String& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

const char* utf8() { return "UTF-8"; }
pid_t fixedPid() { return 4242; }
apr_status_t fixedHost(char* buffer, int length, apr_pool_t*) {
    snprintf(buffer, static_cast<size_t>(length), "%s", "loaderhost");
    return APR_SUCCESS;
}

const char* const DEFAULT_PATH = "agent/downloads/velmora/native/7.2.0.1697/linux-x86-64/libbxphpagent56.so";

class NegotiationTest : public ::testing::Test {
protected:
    NegotiationTest() : collector_(new CollectorServer) {}

    ~NegotiationTest() override {
        bootstrap_.reset();
        config_.reset();
        collector_->stop();
    }

    std::string storage() const { return environment_.storage().path(); }
    std::string stored(const char* relative = DEFAULT_PATH) const { return storage() + "/" + relative; }

    // A fresh configuration and Bootstrap aimed at the collector stand-in, prepared as
    // loadAgent prepares them.
    Bootstrap& start(const std::string& options = std::string(), uint16_t port = 0) {
        bootstrap_.reset();
        config_.reset(new BootstrapConfiguration(configLog_.get(), "bxagent"));
        const std::string text = "agentname=web1, server=127.0.0.1:" +
                                 std::to_string(port != 0 ? port : collector_->port()) +
                                 ", wait=5, sotimeout=5, ctimeout=2, debugBootstrapNative=true, loglevelfile=finest, "
                                 "loglevelcon=none" +
                                 (options.empty() ? std::string() : ", " + options);
        EXPECT_TRUE(config_->parseOptionString(text.c_str()));
        bootstrap_.reset(new Bootstrap);
        util::SystemCalls calls = util::SystemCalls::defaults();
        calls.charsetName = &utf8;
        calls.getpid = &fixedPid;
        calls.gethostname = &fixedHost;
        bootstrap_->setSystemCalls(calls);
        bootstrap_->setSleep([this](int64_t micros) { sleeps_.push_back(micros); });
        bootstrap_->setProbeLimit(1000000);
        bootstrap_->prepare(16, *config_, "bxphpagent56", "php 5.6");
        return *bootstrap_;
    }

    std::string negotiate(int64_t window = 5000000) {
        util::String path;
        status_ = bootstrap_->negotiate(window, path);
        return str(path);
    }

    bxtest::LogReader log() { return bxtest::LogReader(bootstrap_->getLog()); }

    // The last record of the loader's conversation, once it has ended.
    collector::SessionRecord lastRecord() {
        EXPECT_TRUE(collector_->waitForFinished(collector_->connectionCount()));
        std::vector<collector::SessionRecord> all = collector_->records(CollectorServer::DISPATCH_LOADER);
        EXPECT_FALSE(all.empty());
        return all.empty() ? collector::SessionRecord() : all.back();
    }

    void persistLastUsed(const std::string& binary) {
        AgentStateFiles& files = *bootstrap_->getStateFiles();
        files.persistAgentPath(files.getLastUsedAgentFile(16, "bxphpagent56", "linux-x86-64", "web1"),
                               binary.c_str());
    }

    bxtest::LoaderEnvironment environment_;
    bxtest::LogCapture configLog_;
    std::unique_ptr<CollectorServer> collector_;
    std::unique_ptr<BootstrapConfiguration> config_;
    std::unique_ptr<Bootstrap> bootstrap_;
    std::vector<int64_t> sleeps_;
    int status_ = -1;
};

// What the loader sends, built from the script: the expected bytes of a whole conversation.
std::string expectedLoaderBytes(const LoaderScript& script, const collector::SessionRecord& record, bool reachable,
                                int32_t answer) {
    WireWriter out;
    out.int32(32).int32(7).int32(2).int32(0).int32(1697);
    out.taggedString(367, "UTF-8");
    out.taggedString(script.ccsid, "web1").taggedString(script.ccsid, "loaderhost").int32(4242);
    if (collector::versionAtLeast(script.collectorVersion, 7, 1, 0, 1378)) {
        out.int32(static_cast<int32_t>(record.properties.size()));
        for (const auto& property : record.properties) {
            out.taggedString(script.ccsid, property.first).taggedString(script.ccsid, property.second);
        }
    }
    out.byte(2).byte(1).byte(64).byte(16).taggedString(script.ccsid, "php 5.6");
    if (collector::versionAtLeast(script.collectorVersion, 7, 0, 0, 2217)) {
        out.byte(reachable ? 1 : 0);
    }
    out.int32(answer);
    return out.bytes();
}

TEST_F(NegotiationTest, EachCollectorVersionGetsItsOwnConversationByteForByte) {
    const std::array<int32_t, 4> versions[] = {
        {{6, 5, 0, 1000}}, {{7, 0, 0, 2167}}, {{7, 0, 0, 2217}}, {{7, 1, 0, 1378}}, {{7, 2, 0, 0}}};
    int run = 0;
    for (const auto& version : versions) {
        SCOPED_TRACE(std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
                     std::to_string(version[2]) + "." + std::to_string(version[3]));
        collector_.reset(new CollectorServer);
        LoaderScript script;
        script.collectorVersion = version;
        script.ccsid = 1208;
        script.binary = "agent binary " + std::to_string(run++);
        script.fileName = "libbxphpagent56.so";
        collector_->setLoaderScript(script);
        start();
        const std::string path = negotiate();
        EXPECT_EQ(0, status_);
        EXPECT_EQ(stored(), path);
        EXPECT_EQ(script.binary, bxtest::TempDir::read(path));

        const collector::SessionRecord record = lastRecord();
        EXPECT_EQ(expectedLoaderBytes(script, record, false, 210), record.received)
            << bxtest::escapeBytes(record.received);
        EXPECT_EQ(1208, record.number("agentName.ccsid"));
        EXPECT_EQ(367, record.number("charset.ccsid"));
        if (collector::versionAtLeast(version, 7, 1, 0, 1378)) {
            std::set<std::string> keys;
            for (const auto& property : record.properties) {
                keys.insert(property.first);
            }
            const std::set<std::string> expected = {"runtime.processors", "runtime.logical.processors", "os.arch",
                                                    "os.name", "runtime.maxmemory", "os.version", "agent.host",
                                                    "os.distribution", "os.libc", "host.cpu"};
            EXPECT_EQ(expected, keys);
            EXPECT_EQ("loaderhost", record.property("agent.host"));
        } else {
            EXPECT_TRUE(record.properties.empty());
        }
        EXPECT_EQ(collector::versionAtLeast(version, 7, 0, 0, 2217), record.has("reachable"));
        EXPECT_FALSE(bootstrap_->isUnisentry());
        EXPECT_TRUE(log().has("Handshake with Collector (" + str(bootstrap_->getCollectorVersion().toString()) +
                              ") successful"));
        collector_->stop();
    }
}

TEST_F(NegotiationTest, TheNewerAgentIsChosenWhenAnEndpointAnswers) {
    bxtest::HttpServer endpoint({bxtest::HttpServer::response(204, "No Content", "")});
    LoaderScript script;
    script.wantNewer = true;
    script.finalNewer = true;
    const std::string url = "http://127.0.0.1:" + std::to_string(endpoint.port()) + "/communication";
    script.endpointUrls = {url, "ftp://not.allowed/", "http://user:hunter2@127.0.0.1:1/x?token=abc"};
    script.fileName = "libbxunisentry.so";
    collector_->setLoaderScript(script);
    start();
    const std::string path = negotiate();
    EXPECT_EQ(stored("agent/downloads/uni/sentry/7.2.0.1697/linux-x86-64/libbxunisentry.so"), path);
    EXPECT_TRUE(bootstrap_->isUnisentry());
    const collector::SessionRecord record = lastRecord();
    EXPECT_EQ(1, record.number("reachable"));
    // The received URLs first, then the four per collector host.
    const util::ArrayList<util::String>& candidates = bootstrap_->getEndpointUrls();
    ASSERT_EQ(6u, candidates.size());
    EXPECT_EQ(url, str(candidates[0]));
    EXPECT_EQ("https://127.0.0.1:8043/communication", str(candidates[2]));
    EXPECT_TRUE(log().has("Endpoint URLs reachable: 1/6"));
    EXPECT_TRUE(log().has(url + " OK"));
    // The URLs are kept for the next start; credentials never reach the log.
    EXPECT_NE(std::string::npos, bxtest::TempDir::read(str(bootstrap_->getStateFiles()->getEndpointsFile("web1")))
                                     .find(url));
    EXPECT_FALSE(log().contains("hunter2"));
    EXPECT_FALSE(log().contains("token=abc"));
}

TEST_F(NegotiationTest, NoReachableEndpointLeavesTheChoiceToTheCollector) {
    for (bool forced : {false, true}) {
        SCOPED_TRACE(forced);
        collector_.reset(new CollectorServer);
        LoaderScript script;
        script.wantNewer = true;
        script.finalNewer = forced;
        collector_->setLoaderScript(script);
        start();
        negotiate();
        EXPECT_EQ(0, lastRecord().number("reachable"));
        EXPECT_EQ(forced, bootstrap_->isUnisentry());
        EXPECT_EQ(forced ? "warning" : "info",
                  log().levelOf(forced ? "Server/Collector forcing us to Unisentry, although no endpoint URL is "
                                         "reachable"
                                       : "No Unisentry endpoints reachable. Proceeding to boot a classic agent, as "
                                         "decided by the server/collector."));
        collector_->stop();
    }
}

TEST_F(NegotiationTest, EndpointUrlCountsAreBounded) {
    struct Case {
        int32_t count;
        size_t urls;
        size_t kept;
    };
    const Case cases[] = {{-1, 0, 0}, {70, 70, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        collector_.reset(new CollectorServer);
        LoaderScript script;
        script.wantNewer = true;
        script.endpointCount = c.count;
        for (size_t i = 0; i < c.urls; ++i) {
            script.endpointUrls.push_back("http://127.0.0.1:1/e" + std::to_string(i));
        }
        script.collectorVersion = {{7, 0, 0, 2167}};  // no probe below the reachability step
        collector_->setLoaderScript(script);
        start();
        EXPECT_EQ(stored("agent/downloads/uni/sentry/7.2.0.1697/linux-x86-64/libbxphpagent56.so"), negotiate());
        EXPECT_EQ(c.kept + 4, bootstrap_->getEndpointUrls().size());
        EXPECT_TRUE(log().contains(c.count < 0 ? "reading none" : "Collector sent 70 endpoint URLs - using the first 64"));
        collector_->stop();
    }
}

TEST_F(NegotiationTest, DeclinesAndVersionZeroEndWith200AndTheLastUsedBinary) {
    struct Case {
        const char* name;
        Reply handshake;
        Reply request;
        std::array<int32_t, 4> version;
    };
    const Case cases[] = {
        {"declined", Reply::send(401), Reply::send(200), {{7, 2, 0, 1697}}},
        {"refused request", Reply::send(200), Reply::send(500), {{7, 2, 0, 1697}}},
        {"version 0", Reply::send(200), Reply::send(200), {{0, 0, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        collector_.reset(new CollectorServer);
        LoaderScript script;
        script.handshake = c.handshake;
        script.request = c.request;
        script.agentVersion = c.version;
        collector_->setLoaderScript(script);
        start();
        const std::string last =
            environment_.storage().write("agent/downloads/velmora/native/7.1.0.1/linux-x86-64/libbxphpagent56.so", "old");
        persistLastUsed(last);
        EXPECT_EQ(last, negotiate());
        EXPECT_EQ(0, status_);
        EXPECT_EQ(200, lastRecord().number("answer"));
        EXPECT_FALSE(exists(stored()));
        collector_->stop();
    }
}

TEST_F(NegotiationTest, OnlyABinaryWithAValidHashIsStored) {
    struct Case {
        LoaderScript::Hash hash;
        int32_t answer;
    };
    const Case cases[] = {{LoaderScript::Hash::None, 200}, {LoaderScript::Hash::Short, 200},
                          {LoaderScript::Hash::Wrong, 210}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.hash));
        collector_.reset(new CollectorServer);
        LoaderScript script;
        script.hash = c.hash;
        collector_->setLoaderScript(script);
        start();
        EXPECT_EQ("", negotiate());
        EXPECT_EQ(c.answer, lastRecord().number("answer"));
        EXPECT_FALSE(exists(stored()));
        if (c.hash != LoaderScript::Hash::Wrong) {
            EXPECT_EQ(nullptr, bootstrap_->getExpectedHash());
        }
        collector_->stop();
    }
    EXPECT_TRUE(log().contains("checkHash(): downloaded Agent has different hash"));

    // A binary already stored is used as it is when the collector sends no hash.
    collector_.reset(new CollectorServer);
    LoaderScript script;
    script.hash = LoaderScript::Hash::None;
    collector_->setLoaderScript(script);
    start();
    writeFile(stored(), "stored before");
    EXPECT_EQ(stored(), negotiate());
    EXPECT_EQ(200, lastRecord().number("answer"));
}

TEST_F(NegotiationTest, AStoredBinaryIsNotFetchedAgain) {
    LoaderScript script;
    collector_->setLoaderScript(script);
    start();
    EXPECT_EQ(stored(), negotiate());
    EXPECT_EQ(210, lastRecord().number("answer"));
    start();
    EXPECT_EQ(stored(), negotiate());
    EXPECT_EQ(200, lastRecord().number("answer"));
    EXPECT_EQ(2u, collector_->records(CollectorServer::DISPATCH_LOADER).size());
}

TEST_F(NegotiationTest, ABrokenDownloadIsRefusedBeforeAnythingIsAllocatedOrStored) {
    const LoaderScript::Download downloads[] = {LoaderScript::Download::BadParity,
                                                LoaderScript::Download::ZeroLength, LoaderScript::Download::Huge};
    for (LoaderScript::Download download : downloads) {
        SCOPED_TRACE(static_cast<int>(download));
        collector_.reset(new CollectorServer);
        LoaderScript script;
        script.download = download;
        collector_->setLoaderScript(script);
        Bootstrap& b = start();
        ASSERT_EQ(0, b.connect(1000000));
        ASSERT_TRUE(b.handshake());
        util::Version version;
        ASSERT_TRUE(b.requestAgent(version));
        const util::String path = b.getStorage()->getAgentPath(version, false, b.getLibraryFileName(), 2, 1, 64);
        ASSERT_EQ(0, b.getStorage()->makeParentDirectories(path));
        // The huge announcement is followed by nothing: reading it would wait for the time-out.
        EXPECT_EQ(Bootstrap::STATUS_DOWNLOAD_FAILED, b.download(path));
        EXPECT_FALSE(b.getConnection()->isConnected());
        EXPECT_FALSE(exists(str(path)));
        EXPECT_TRUE(log().contains("Agent binary refused"));
        b.closeConnection();
        collector_->stop();
    }
}

TEST_F(NegotiationTest, AFileNameThatIsNotAPlainNameFailsTheRequest) {
    LoaderScript script;
    script.fileName = "../../../evil.so";
    collector_->setLoaderScript(script);
    start();
    EXPECT_EQ("", negotiate());
    EXPECT_EQ(200, lastRecord().number("answer"));
    EXPECT_TRUE(log().has("Collector sent an unusable agent file name: ../../../evil.so"));
}

TEST_F(NegotiationTest, TwoProcessesNeedingOneVersionDownloadItOnce) {
    LoaderScript script;
    script.downloadDelayMs = 300;
    collector_->setLoaderScript(script);
    start();  // makes the directories and the log
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            int code = 1;
            try {
                BootstrapConfiguration config(nullptr, "bxagent");
                const std::string text = "agentname=web1, server=127.0.0.1:" + std::to_string(collector_->port()) +
                                         ", wait=5, sotimeout=5";
                config.parseOptionString(text.c_str());
                Bootstrap b;
                b.prepare(16, config, "bxphpagent56", "php 5.6");
                util::String path;
                b.negotiate(5000000, path);
                code = path.isEmpty() ? 1 : 0;
            } catch (...) {
                code = 2;
            }
            _exit(code);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
    }
    ASSERT_TRUE(collector_->waitForFinished(2));
    int downloads = 0;
    for (const collector::SessionRecord& record : collector_->records(CollectorServer::DISPATCH_LOADER)) {
        downloads += record.number("answer") == 210 ? 1 : 0;
    }
    EXPECT_EQ(1, downloads);
    EXPECT_EQ(script.binary, bxtest::TempDir::read(stored()));
}

TEST_F(NegotiationTest, ALockHeldTooLongEndsWith200AndUsesTheFileOnlyIfItAppeared) {
    for (bool appears : {false, true}) {
        SCOPED_TRACE(appears);
        collector_.reset(new CollectorServer);
        collector_->setLoaderScript(LoaderScript());
        start();
        writeFile(stored() + ".placeholder", "");
        util::ProcessMutexGuard holder((stored() + ".lck").c_str());
        ASSERT_EQ(0, holder.acquire(1, 0, nullptr));
        const std::string binary = LoaderScript().binary;
        bootstrap_->setSleep([this, appears, &binary](int64_t micros) {
            sleeps_.push_back(micros);
            if (appears && sleeps_.size() == 5) {
                writeFile(stored(), binary);
            }
        });
        sleeps_.clear();
        EXPECT_EQ(appears ? stored() : std::string(), negotiate());
        EXPECT_EQ(200, lastRecord().number("answer"));
        EXPECT_EQ(std::vector<int64_t>(10, 500000), sleeps_);
        EXPECT_EQ(!appears, log().contains("Could not acquire interprocess lock " + stored() + ".lck in 5 seconds"));
        holder.release();
        ::unlink(stored().c_str());
        collector_->stop();
    }
}

// ---- the connect loop on an injected clock ----

class ConnectLoopTest : public NegotiationTest {
protected:
    void inject(const std::vector<int>& codes) {
        bootstrap_->setClock([this] { return clock_; });
        bootstrap_->setSleep([this](int64_t micros) {
            sleeps_.push_back(micros);
            clock_ += micros;
        });
        bootstrap_->setConnector([this, codes](util::SocketConnection& connection, int32_t) {
            timeouts_.push_back(connection.getConnectTimeout());
            const size_t attempt = attempts_++;
            clock_ += 100000;  // every attempt takes 0.1 s
            const int code = attempt < codes.size() ? codes[attempt] : codes.back();
            if (code != 0) {
                throw util::ConnectionError("injected", code);
            }
        });
    }

    int64_t clock_ = 1000000000;
    size_t attempts_ = 0;
    std::vector<int64_t> timeouts_;
};

TEST_F(ConnectLoopTest, PausesFollowTheErrorAndTheWindowBoundsAttemptsAndPauses) {
    struct Case {
        const char* name;
        std::vector<int> codes;
        int64_t window;
        int expected;
        std::vector<int64_t> sleeps;
        size_t attempts;
    };
    const Case cases[] = {
        {"refused", {111}, 12000000, 111, {5000000, 5000000, 1700000}, 3},
        {"other error", {70007}, 1000000, 70007, {500000, 300000}, 2},
        {"mismatch stops", {70024}, 12000000, 70024, {}, 1},
        {"connects later", {111, 0}, 12000000, 0, {5000000}, 2},
        {"window of 0", {111}, 0, 111, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        sleeps_.clear();
        attempts_ = 0;
        timeouts_.clear();
        inject(c.codes);
        EXPECT_EQ(c.expected, bootstrap_->connect(c.window));
        EXPECT_EQ(c.sleeps, sleeps_);
        EXPECT_EQ(c.attempts, attempts_);
        for (int64_t timeout : timeouts_) {
            EXPECT_GE(timeout, Bootstrap::MIN_CONNECT_TIMEOUT);
            EXPECT_LE(timeout, std::max<int64_t>(c.window, Bootstrap::MIN_CONNECT_TIMEOUT));
            EXPECT_LE(timeout, 2000000);
        }
        bootstrap_->closeConnection();
    }
}

TEST_F(ConnectLoopTest, AnUnreachableCollectorLeadsToTheLastUsedBinary) {
    start();
    inject({111});
    const std::string last = stored();
    writeFile(last, "last");
    persistLastUsed(last);
    EXPECT_EQ(last, negotiate(1000000));
    EXPECT_EQ(111, status_);
    EXPECT_TRUE(log().has("Unable to register with Server/Collector 127.0.0.1:" + std::to_string(collector_->port())));
}

// ---- transports ----

TEST_F(NegotiationTest, TlsWithTheTrustedAuthorityAndBadCertificatesMoveOnToTheNextEndPoint) {
    bxtest::TestCertificateAuthority authority;
    bxtest::TestCertificateAuthority stranger("stranger");
    bxtest::TempDir dir;
    const std::string caFile = authority.writeCertificate(dir.file("ca.pem"));
    const bxtest::TlsIdentity good = authority.issueLocalhost();
    const bxtest::TlsIdentity untrusted = stranger.issueLocalhost();
    const bxtest::TlsIdentity wrongHost = authority.issue({"elsewhere.example"});

    for (const bxtest::TlsIdentity* bad : {&untrusted, &wrongHost}) {
        SCOPED_TRACE(bad == &untrusted ? "untrusted" : "wrong host");
        CollectorServer badServer(bad->certificatePem, bad->privateKeyPem);
        collector_.reset(new CollectorServer(good.certificatePem, good.privateKeyPem));
        collector_->setLoaderScript(LoaderScript());
        start("usessl=true");
        bootstrap_->setCaFile(caFile.c_str());
        agent::Configuration::CollectorGroups groups;
        agent::Configuration::CollectorGroup first;
        first.add(agent::EndPoint("127.0.0.1", badServer.port()));
        first.add(agent::EndPoint("127.0.0.1", collector_->port()));
        groups.add(first);
        config_->storeSevers(groups, true, false);
        EXPECT_EQ(stored(), negotiate());
        EXPECT_EQ(0, status_);
        EXPECT_EQ(210, lastRecord().number("answer"));
        EXPECT_TRUE(log().contains("Error connecting: "));
        EXPECT_TRUE(sleeps_.empty());
        ::unlink(stored().c_str());
        collector_->stop();
    }
}

TEST_F(NegotiationTest, ASessionThroughTheHttpTunnelDownloadsTheBinary) {
    collector_->setHttpTunnel(true);
    LoaderScript script;
    script.binary = std::string(100000, 'b');
    collector_->setLoaderScript(script);
    start("usehttp=true");
    EXPECT_EQ(stored(), negotiate());
    EXPECT_EQ(script.binary, bxtest::TempDir::read(stored()));
    const collector::SessionRecord record = lastRecord();
    EXPECT_EQ(expectedLoaderBytes(script, record, false, 210), record.received);
}

TEST_F(NegotiationTest, EndpointCandidatesFollowTheCollectorListWithoutDuplicates) {
    start();
    agent::Configuration::CollectorGroups groups;
    agent::Configuration::CollectorGroup one;
    one.add(agent::EndPoint("c1", 9998));
    agent::Configuration::CollectorGroup two;
    two.add(agent::EndPoint("c2", 9999));
    groups.add(one);
    groups.add(two);
    config_->storeSevers(groups, true, false);

    std::vector<std::string> got;
    for (const util::String& url : bootstrap_->buildEndpointCandidates(util::ArrayList<util::String>())) {
        got.push_back(str(url));
    }
    const std::vector<std::string> expected = {
        "https://c1:8043/communication", "http://c1:8042/communication", "https://c1:8041/communication",
        "http://c1:8040/communication",  "https://c2:8043/communication", "http://c2:8042/communication",
        "https://c2:8041/communication", "http://c2:8040/communication",
        // The configured collector is always the last group.
        "https://127.0.0.1:8043/communication", "http://127.0.0.1:8042/communication",
        "https://127.0.0.1:8041/communication", "http://127.0.0.1:8040/communication"};
    EXPECT_EQ(expected, got);

    util::ArrayList<util::String> received;
    received.add("https://x/");
    received.add("http://c2:8042/communication");
    got.clear();
    for (const util::String& url : bootstrap_->buildEndpointCandidates(received)) {
        got.push_back(str(url));
    }
    ASSERT_EQ(13u, got.size());
    EXPECT_EQ("http://c2:8042/communication", got[1]);
    EXPECT_EQ("https://c2:8043/communication", got[6]);
    EXPECT_EQ("https://c2:8041/communication", got[7]);

    util::ArrayList<util::String> list;
    for (const char* text : {"a", "b", "a", "c", "b"}) {
        list.add(text);
    }
    Bootstrap::removeDuplicates(list);
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ("a", str(list[0]));
    EXPECT_EQ("b", str(list[1]));
    EXPECT_EQ("c", str(list[2]));
}

}  // namespace
