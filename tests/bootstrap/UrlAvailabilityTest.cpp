// The endpoint probe against local HTTP and TLS servers: status classes, redirects, failed
// certificates, silence within the limit, and a trace that never shows credentials.
#include <gtest/gtest.h>
#include <curl/curl.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bootstrap/util/UrlAvailability.h"
#include "support/HttpServer.h"
#include "support/LoopbackServer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestCertificateAuthority.h"
#include "support/TlsServer.h"

namespace {

using util::UrlAvailability;

class UrlAvailabilityTest : public ::testing::Test {
protected:
    UrlAvailabilityTest() : verbose_(true), probe_("", "", verbose_, log_.get()) {
        curl_global_init(CURL_GLOBAL_ALL);
    }
    ~UrlAvailabilityTest() override { curl_global_cleanup(); }

    static std::string url(uint16_t port, const std::string& path = "/communication") {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    bool verbose_;
    bxtest::LogCapture log_;
    UrlAvailability probe_;
};

TEST_F(UrlAvailabilityTest, AnswersAreClassifiedByTheirStatus) {
    struct Case {
        int status;
        const char* reason;
        UrlAvailability::Status expected;
    };
    const Case cases[] = {{200, "OK", UrlAvailability::OK},
                          {204, "No Content", UrlAvailability::OK},
                          {404, "Not Found", UrlAvailability::UNAVAILABLE},
                          {500, "Internal Server Error", UrlAvailability::UNAVAILABLE}};
    std::vector<std::unique_ptr<bxtest::HttpServer>> servers;
    util::ArrayList<util::String> urls;
    for (const Case& c : cases) {
        servers.emplace_back(new bxtest::HttpServer({bxtest::HttpServer::response(c.status, c.reason, "")}));
        urls.add(url(servers.back()->port()).c_str());
    }
    const std::map<std::string, UrlAvailability::Status> result = probe_.check(urls, 2000000);
    ASSERT_EQ(4u, result.size());
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].status);
        EXPECT_EQ(cases[i].expected, result.at(urls[i].c_str()));
        ASSERT_TRUE(servers[i]->waitForRequests(1));
        EXPECT_EQ("HEAD", servers[i]->requests()[0].method);
    }
}

TEST_F(UrlAvailabilityTest, RedirectsAreFollowedWithinHttpOnly) {
    bxtest::HttpServer target({bxtest::HttpServer::ok("")});
    bxtest::HttpServer moved(
        {bxtest::HttpServer::response(301, "Moved Permanently", "", {{"Location", url(target.port(), "/there")}})});
    EXPECT_EQ(UrlAvailability::OK, probe_.check(url(moved.port()).c_str(), 2000000));
    ASSERT_TRUE(target.waitForRequests(1));
    EXPECT_EQ("/there", target.requests()[0].target);

    bxtest::HttpServer elsewhere(
        {bxtest::HttpServer::response(301, "Moved Permanently", "", {{"Location", "file:///etc/passwd"}})});
    EXPECT_EQ(UrlAvailability::UNAVAILABLE, probe_.check(url(elsewhere.port()).c_str(), 2000000));
}

TEST_F(UrlAvailabilityTest, AtMostThreeRedirectsAreFollowed) {
    for (int redirects : {3, 4}) {
        SCOPED_TRACE(redirects);
        std::vector<std::unique_ptr<bxtest::HttpServer>> chain;
        chain.emplace_back(new bxtest::HttpServer({bxtest::HttpServer::ok("")}));
        for (int i = 0; i < redirects; ++i) {
            const std::string next = url(chain.back()->port());
            chain.emplace_back(new bxtest::HttpServer(
                {bxtest::HttpServer::response(302, "Found", "", {{"Location", next}})}));
        }
        EXPECT_EQ(redirects <= 3 ? UrlAvailability::OK : UrlAvailability::UNAVAILABLE,
                  probe_.check(url(chain.back()->port()).c_str(), 2000000));
    }
}

TEST_F(UrlAvailabilityTest, ACertificateThatFailsVerificationIsReportedAsSuch) {
    bxtest::TestCertificateAuthority stranger("stranger");
    bxtest::TlsServer server(stranger.issueLocalhost(), [](bxtest::ServerStream&) {});
    const std::string https = "https://127.0.0.1:" + std::to_string(server.port()) + "/communication";
    EXPECT_EQ(UrlAvailability::CERT_CHK_FAILED, probe_.check(https.c_str(), 2000000));
}

TEST_F(UrlAvailabilityTest, TheTrustedAuthorityFromTheCaFileIsAccepted) {
    bxtest::TestCertificateAuthority authority;
    bxtest::TempDir dir;
    const std::string caFile = authority.writeCertificate(dir.file("ca.pem"));
    bxtest::TlsServer server(authority.issueLocalhost(), [](bxtest::ServerStream& stream) {
        char buffer[1024];
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const size_t got = stream.read(buffer, sizeof(buffer));
            if (got == 0) {
                return;
            }
            head.append(buffer, got);
        }
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
        stream.write(response.data(), response.size());
    });
    UrlAvailability trusting("", caFile.c_str(), verbose_, log_.get());
    const std::string https = "https://127.0.0.1:" + std::to_string(server.port()) + "/communication";
    EXPECT_EQ(UrlAvailability::OK, trusting.check(https.c_str(), 2000000));
}

TEST_F(UrlAvailabilityTest, ASilentEndpointIsUnavailableWithinTheLimit) {
    bxtest::TcpServer silent([](bxtest::ServerStream& stream) {
        char buffer[256];
        while (stream.read(buffer, sizeof(buffer)) > 0) {
        }
    });
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(UrlAvailability::UNAVAILABLE, probe_.check(url(silent.port()).c_str(), 300000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

TEST_F(UrlAvailabilityTest, TheTraceShowsNoCredentials) {
    char block[] =
        "HEAD /communication?token=abc HTTP/1.1\r\nHost: h\r\nAuthorization: Basic c2VjcmV0\r\n"
        "Proxy-Authorization: Basic c2VjcmV0\r\nCookie: session=c2VjcmV0\r\nAccept: */*\r\n\r\n";
    UrlAvailability::trace(nullptr, CURLINFO_HEADER_OUT, block, sizeof(block) - 1, log_.get());
    char info[] = "Connected to https://user:c2VjcmV0@h/ (127.0.0.1)\n";
    UrlAvailability::trace(nullptr, CURLINFO_TEXT, info, sizeof(info) - 1, log_.get());
    EXPECT_TRUE(log_.contains("[cURL/00000000] > Host: h"));
    EXPECT_TRUE(log_.contains("[cURL/00000000] > Accept: */*"));
    EXPECT_FALSE(log_.contains("c2VjcmV0"));
    EXPECT_FALSE(log_.contains("Authorization"));

    // Through a real transfer with credentials in the URL.
    bxtest::HttpServer server({bxtest::HttpServer::ok("")});
    const std::string secret = "http://user:c2VjcmV0@127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(UrlAvailability::OK, probe_.check(secret.c_str(), 2000000));
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(server.requests()[0].hasHeader("Authorization"));
    EXPECT_FALSE(log_.contains("c2VjcmV0"));
    EXPECT_FALSE(log_.contains("Authorization"));
    EXPECT_TRUE(log_.contains("[cURL/"));
}

TEST_F(UrlAvailabilityTest, StatusNames) {
    EXPECT_STREQ("OK", UrlAvailability::statusName(0));
    EXPECT_STREQ("UNAVAILABLE", UrlAvailability::statusName(1));
    EXPECT_STREQ("CERT_CHK_FAILED", UrlAvailability::statusName(2));
    EXPECT_STREQ("INVALID", UrlAvailability::statusName(7));
}

}  // namespace
