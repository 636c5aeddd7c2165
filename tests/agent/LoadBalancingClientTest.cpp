// agent::LoadBalancingClient against the collector stand-in: attempts over the collector
// list, the groups a collector sends, and the end points the peer list file may hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/CollectorListReader.h"
#include "agent/LoadBalancingClient.h"
#include "collector/CollectorServer.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"
#include "support/agent/TestAgent.h"

namespace {

using agent::Configuration;
using agent::LoadBalancingClient;
using collector::CollectorServer;
using collector::LoadBalancingScript;
using collector::Reply;

pid_t fixedPid() { return 4242; }

class LoadBalancingClientTest : public ::testing::Test {
protected:
    // An agent whose collector list file holds listText before it starts.
    void makeAgent(const std::string& listText) {
        listFile_ = lists_.file("collectorlist");
        if (!listText.empty()) {
            lists_.write("collectorlist", listText);
        }
        agent_.reset(new bxtest::TestAgent(collector_.port(), {"collectorlist=" + listFile_}));
        util::SystemCalls calls = agent_->getSystemCalls();
        calls.getpid = &fixedPid;
        agent_->setSystemCalls(calls);
    }

    int32_t ask(const LoadBalancingScript& script) {
        collector_.setLoadBalancing(script);
        LoadBalancingClient client(agent_.get());
        const int32_t status = client.readLoadBalancing(true);
        lastError_ = client.getLastError().what();
        return status;
    }

    static LoadBalancingScript groups(const std::vector<std::string>& lines) {
        LoadBalancingScript script;
        script.groups = lines;
        return script;
    }

    // The configuration's groups as peer-list lines.
    std::vector<std::string> current() {
        std::vector<std::string> lines;
        for (const Configuration::CollectorGroup& group : agent_->configuration().getCollectorGroups()) {
            lines.push_back(Configuration::formatGroup(group).c_str());
        }
        return lines;
    }

    std::string configured() const { return "127.0.0.1:" + std::to_string(collector_.port()); }

    CollectorServer collector_;
    bxtest::TempDir lists_;
    std::string listFile_;
    std::unique_ptr<bxtest::TestAgent> agent_;
    std::string lastError_;
};

TEST_F(LoadBalancingClientTest, EveryEndPointIsTriedOnceAndTheLastFailureCounts) {
    bxtest::RefusingPort first;
    bxtest::RefusingPort second;
    // Two groups: the file's, with two refusing end points, and the configured collector's,
    // which declines with a version mismatch.
    makeAgent("127.0.0.1:" + std::to_string(first.port()) + "|127.0.0.1:" + std::to_string(second.port()) + "\n");
    LoadBalancingScript script;
    script.reply = Reply::send(401);
    EXPECT_EQ(70024, ask(script));
    EXPECT_EQ(3, agent_->logged().count("Could not retrieve LoadBalancing configuration from"));
    EXPECT_TRUE(agent_->logged().contains("Could not retrieve LoadBalancing configuration from 127.0.0.1:" +
                                          std::to_string(first.port()) + " (111)"));
    EXPECT_EQ(0u, lastError_.find("Exception while retrieving LoadBalancing configuration: (70024): ")) << lastError_;
    ASSERT_EQ(1u, collector_.records(CollectorServer::DISPATCH_LOAD_BALANCING).size());
}

TEST_F(LoadBalancingClientTest, TheQuestionCarriesTheVersionAndTheStartTimeMixedWithThePid) {
    makeAgent("");
    EXPECT_EQ(0, ask(groups({})));
    ASSERT_TRUE(collector_.waitForFinished(1));
    const collector::SessionRecord record = collector_.record(0);
    EXPECT_EQ(38, record.dispatch);
    EXPECT_EQ(7, record.number("major"));
    EXPECT_EQ(2, record.number("minor"));
    EXPECT_EQ(0, record.number("revision"));
    EXPECT_EQ(1697, record.number("build"));
    EXPECT_EQ(agent_->getStartTime() ^ 4242, record.number("startTimeXorPid"));
    EXPECT_EQ("eof", record.end);
}

TEST_F(LoadBalancingClientTest, AnEndPointWithoutPortTakesTheDefault) {
    makeAgent("");
    EXPECT_EQ(0, ask(groups({"h:1|h2"})));
    EXPECT_EQ((std::vector<std::string>{"h:1|h2:9998", configured()}), current());
    EXPECT_EQ("h:1|h2:9998\n", bxtest::TempDir::read(listFile_));
    // The first end point of the new list is current.
    EXPECT_EQ(util::String("h"), agent_->configuration().getCurrentCollector().getHost());
    EXPECT_EQ(1, agent_->configuration().getCurrentCollector().getPort());
}

TEST_F(LoadBalancingClientTest, ZeroGroupsAreAcknowledged) {
    makeAgent("");
    EXPECT_EQ(0, ask(groups({})));
    ASSERT_TRUE(collector_.waitForFinished(1));
    EXPECT_EQ(200, collector_.record(0).number("ack"));
    EXPECT_EQ((std::vector<std::string>{configured()}), current());
    EXPECT_EQ("", bxtest::TempDir::read(listFile_));
}

TEST_F(LoadBalancingClientTest, ALowMemoryReplyEndsCleanly) {
    makeAgent("");
    LoadBalancingScript script = groups({"h:1"});
    script.reply = Reply::send(406);
    EXPECT_EQ(0, ask(script));
    ASSERT_TRUE(collector_.waitForFinished(1));
    EXPECT_FALSE(collector_.record(0).has("ack"));
    EXPECT_EQ((std::vector<std::string>{configured()}), current());
    EXPECT_EQ("An unknown error occurred.", lastError_);
}

TEST_F(LoadBalancingClientTest, HostsThePeerListCannotHoldAreSkipped) {
    makeAgent("");
    const std::string longest(255, 'b');
    const std::string tooLong(256, 'c');
    EXPECT_EQ(0, ask(groups({"good:1|bad host:2|ba#d:3|" + longest + ":4|" + tooLong + ":5|ctl\x01:6",
                             "#only|with blank"})));
    EXPECT_EQ((std::vector<std::string>{"good:1|" + longest + ":4", configured()}), current());
    EXPECT_EQ("good:1|" + longest + ":4\n", bxtest::TempDir::read(listFile_));
    EXPECT_EQ(6, agent_->logged().count("Skipping invalid collector end point"));
    EXPECT_EQ(1, agent_->logged().count("Skipping collector group"));
    ASSERT_TRUE(collector_.waitForFinished(1));
    EXPECT_EQ(200, collector_.record(0).number("ack"));
}

TEST_F(LoadBalancingClientTest, AConnectionLostWhileReadingGroupsKeepsTheList) {
    makeAgent("");
    LoadBalancingScript script;
    script.closeBeforeGroups = true;
    EXPECT_EQ(0, ask(script));
    EXPECT_TRUE(agent_->logged().contains("Exception setting collector peer list: "));
    EXPECT_EQ((std::vector<std::string>{configured()}), current());
}

struct EndPointCase {
    const char* host;
    int64_t port;
    bool valid;
};

TEST(CollectorListReaderTest, TheEndPointCheck) {
    const EndPointCase cases[] = {
        {"collector.example", 9998, true},
        {"10.0.0.1", 1, true},
        {"[::1]", 65535, true},
        {"h", 0, false},
        {"h", 65536, false},
        {"", 9998, false},
        {"a b", 9998, false},
        {"a|b", 9998, false},
        {"a#b", 9998, false},
        {"a\tb", 9998, false},
        {"a\x7f", 9998, false},
        {"\xc3\xa4", 9998, false},
    };
    for (const EndPointCase& c : cases) {
        EXPECT_EQ(c.valid, agent::CollectorListReader::isValidEndPoint(agent::EndPoint(c.host, c.port))) << c.host;
    }
    EXPECT_TRUE(agent::CollectorListReader::isValidHost(util::String(std::string(255, 'x').c_str())));
    EXPECT_FALSE(agent::CollectorListReader::isValidHost(util::String(std::string(256, 'x').c_str())));
}

}  // namespace
