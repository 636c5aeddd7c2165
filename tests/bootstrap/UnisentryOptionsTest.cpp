#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agent/config/ConfigFile.h"
#include "bootstrap/ApacheOptionsStringConsumer.h"
#include "bootstrap/BootstrapConfiguration.h"
#include "bootstrap/NginxOptionsStringConsumer.h"
#include "bootstrap/UnisentryOptions.h"
#include "support/LoaderEnvironment.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "technology/ws/WebserverDirectives.h"

namespace {

std::string str(const util::String& s) { return std::string(s.c_str(), static_cast<size_t>(s.length())); }

util::ArrayList<util::String> urls(const std::vector<std::string>& texts) {
    util::ArrayList<util::String> out;
    for (const std::string& text : texts) {
        out.add(text.c_str());
    }
    return out;
}

class UnisentryOptionsTest : public ::testing::Test {
protected:
    UnisentryOptionsTest() : config_(log_.get(), "bxagent") {}

    // "bxwsagent.ini" read the way the web-server loader reads it: the agent, web-server and
    // debug-flag directives registered.
    agent::config::ConfigFile& ini(const std::string& text) {
        ini_.reset(new agent::config::ConfigFile());
        technology::ws::WebserverDirectives::registerKnownDirectives(*ini_);
        technology::ws::registerDebugFlagDirectives(*ini_);
        ini_->read(dir_.write("bxwsagent.ini", text).c_str(), log_.get());
        return *ini_;
    }

    // The agent name and log settings from an ini file, as the web-server loader takes them;
    // the console level stays unset.
    void configureFrom(const std::string& text) { config_.applyHostConfiguration(ini(text)); }

    bxtest::LoaderEnvironment environment_;
    bxtest::TempDir dir_;
    bxtest::LogCapture log_;
    BootstrapConfiguration config_;
    std::unique_ptr<agent::config::ConfigFile> ini_;
};

// ---- web-server string ----

TEST_F(UnisentryOptionsTest, WebServerStringOfAConfigurationWithoutIniFile) {
    configureFrom("name=web1\nserver=localhost\n");
    const std::string endpoints = "https://e1:8043/communication;https://e2:8043/communication";
    EXPECT_EQ(
        "name=web1,environmentname=Apache 2.4,server=" + endpoints + ",loglevel=info",
        str(buildUnisentryOptionString(
            config_, urls({"https://e1:8043/communication", "https://e2:8043/communication"}), nullptr, "Apache 2.4")));
    // No environment name, no endpoints: the server item stays, empty.
    EXPECT_EQ("name=web1,server=,loglevel=info", str(buildUnisentryOptionString(config_, urls({}), nullptr, "")));
    // An empty entry stays; one that could add items of its own does not.
    EXPECT_EQ(
        "name=web1,server=https://e1/;,loglevel=info",
        str(buildUnisentryOptionString(config_, urls({"https://e1/", "", "https://x/,loglevel=none"}), nullptr, "")));
}

TEST_F(UnisentryOptionsTest, EveryIniDirectiveGivesItsItemInOrder) {
    configureFrom(
        "name=web1\n"
        "server=collector.example:9998\n"
        "logfilepath=/var/log/bx/../bx\n"
        "logfilesize=10 MiB\n"
        "loglevel=fine\n"
        "consoleloglevel=warning\n"
        "debugbootstrap=true\n"
        "storage=/opt/bx\n"
        "overridehostname=web1.example\n"
        "sharedmemoryheapsize=8mib\n"
        "removetag=true\n"
        "compressinjectedresponse=false\n"
        "iisincomingheader=x-url\n"
        "iisinjectionspeedup=htm:never\n"
        "debuginjection=false\n"
        "debugrequests=true\n"
        "debughttpfilterwrapper=true\n"
        "debugmodule=true\n"
        "debugdisableiisinjectionspeedup=true\n"
        "debugtraffic=true\n"
        "debugreportprotocol=true\n"
        "debuguemmobilestatus60=true\n"
        "debugfiltertimings=false\n"
        "debugsuppresswebrequestheadermodification=true\n");
    NginxOptionsStringConsumer consumer;
    consumer.setConfigFile(ini_.get());
    const std::string expected =
        "name=web1,environmentname=Nginx,server=https://e1/,loglevel=fine,loglevelcon=warning,"
        "logfile=/var/log/bx/bx_web1.log,logfile=/var/log/bx/bx_web1[Nginx].log,logfilesize=10485760,"
        "debugbootstrap=true,storage=/opt/bx,shmheapsize=8388608,callweavetagging=false,"
        "allowinjectedhtmlcompression=false,iisurlheadername=x-url,iisinjectionspeedup=htm:never,"
        "debugRUMNative=true,debugHookingNative=true,debugIISDisableCompressionSpeedupNative=true,"
        "debugBrokerTrafficNative=true,debugTrafficNative=true,debugUemMobileStatus60Native=true,"
        "debugFilterTimingsNative=false,debugSuppressWebRequestHeaderModificationNative=true,"
        "overridehostname=web1.example";
    EXPECT_EQ(expected, str(buildUnisentryOptionString(config_, urls({"https://e1/"}), consumer.getConfigFile(),
                                                       consumer.getEnvironmentName())));
}

TEST_F(UnisentryOptionsTest, SwitchDirectivesAndTheirItems) {
    configureFrom("name=w\nserver=h\n");
    struct Case {
        const char* directives;
        const char* items;  // after "name=w,server=,loglevel=info"
    };
    const Case cases[] = {
        {"removetag=true", ",callweavetagging=false"},
        {"removetag=false", ",callweavetagging=true"},
        {"removetag=maybe", ",callweavetagging=true"},
        {"debugreportprotocol=true", ",debugBrokerTrafficNative=true"},
        {"debugtraffic=true", ",debugBrokerTrafficNative=true,debugTrafficNative=true"},
        {"debugtraffic=false\ndebugreportprotocol=false", ""},
        {"debuginjection=false\ndebugrequests=yes", ""},
        {"debughttpfilterwrapper=TRUE", ",debugRUMNative=true"},
        {"debugmodule=whatever", ",debugHookingNative=whatever"},
        // A size without a number gives no item; units apply.
        {"logfilesize=lots", ""},
        {"logfilesize=4kib\nsharedmemoryheapsize=2097152", ",logfilesize=4096,shmheapsize=2097152"},
        // Without an environment name the log file has no bracket part.
        {"logfilepath=/l", ",logfile=/l/bx_w.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directives);
        const agent::config::ConfigFile& file = ini(c.directives);
        EXPECT_EQ(std::string("name=w,server=,loglevel=info") + c.items,
                  str(buildUnisentryOptionString(config_, urls({}), &file, "")));
    }
}

TEST_F(UnisentryOptionsTest, HostAgentStringUsesTheNameAsGiven) {
    EXPECT_TRUE(config_.parseOptionString("agentname=my agent/1, overridehostname=h1, logfile=/x//a.log"));
    EXPECT_EQ(
        "active=true,name=my agent/1,server=https://e1/,loglevel=info,loglevelcon=info,logfile=/x/a.log,"
        "overridehostname=h1",
        str(buildHostAgentOptionString(config_, true, urls({"https://e1/"}))));
    BootstrapConfiguration fresh(log_.get(), "bxagent");
    EXPECT_EQ("active=false,name=unnamed,server=,loglevel=info",
              str(buildHostAgentOptionString(fresh, false, urls({}))));
}

// ---- delivery ----

TEST_F(UnisentryOptionsTest, ConsumersNameTheirEnvironment) {
    EXPECT_EQ("Apache 2.2", str(ApacheOptionsStringConsumer(22).getEnvironmentName()));
    EXPECT_EQ("Apache 2.4", str(ApacheOptionsStringConsumer(24).getEnvironmentName()));
    environment_.variables().set("BX_APACHE_NODE_NAME", "node7");
    EXPECT_EQ("Apache 2.2-node7", str(ApacheOptionsStringConsumer(22).getEnvironmentName()));
    EXPECT_EQ("Nginx", str(NginxOptionsStringConsumer().getEnvironmentName()));
}

TEST_F(UnisentryOptionsTest, WebServerCallbackDeliversThroughTheConsumer) {
    configureFrom("name=web1\nserver=h\n");
    ApacheOptionsStringConsumer apache(24);
    UnisentryPreparationContext context{log_.get(), true, urls({"https://u:p@e1/c"}), &config_, &apache};
    prepareWebserverUnisentryOptionString(context);
    EXPECT_EQ("name=web1,environmentname=Apache 2.4,server=https://u:p@e1/c,loglevel=info",
              str(apache.getOptionString()));

    NginxOptionsStringConsumer nginx;
    context.handOver = &nginx;
    prepareWebserverUnisentryOptionString(context);
    // The environment, which every process of the host can read, gets no user information;
    // the log line shows none either.
    const char* value = std::getenv("BX_NGINX_OPTIONS");
    ASSERT_NE(nullptr, value);
    EXPECT_STREQ("name=web1,environmentname=Nginx,server=https://e1/c,loglevel=info", value);
    EXPECT_EQ("debug", log_.levelOf("Setting BX_NGINX_OPTIONS to name=web1,environmentname=Nginx,"
                                    "server=https://***@e1/c,loglevel=info"));

    // Without verbose nothing is logged; without a consumer nothing happens.
    bxtest::LogCapture quiet;
    UnisentryPreparationContext silent{quiet.get(), false, urls({}), &config_, &nginx};
    prepareWebserverUnisentryOptionString(silent);
    EXPECT_EQ("", quiet.text());
    JavaOptionHolder java("server=x");
    silent.handOver = &java;
    prepareWebserverUnisentryOptionString(silent);
    EXPECT_EQ("server=x", str(java.forward));
    silent.handOver = nullptr;
    prepareWebserverUnisentryOptionString(silent);
}

// ---- Java rewrite ----

TEST_F(UnisentryOptionsTest, JavaOptionsLoseTheirCollectorItemsAndGainTheEndpoints) {
    struct Case {
        const char* received;
        std::vector<std::string> endpoints;
        const char* forward;
    };
    const Case cases[] = {
        {" server=a:9998 , name=x,usehttp=true,exclude=y",
         {"https://u1/", "https://u2/"},
         "name=x,exclude=y,server=https://u1/;https://u2/"},
        {"collector,name=x", {}, "collector,name=x"},
        {"collector=c:1,serverhost=h,serverport=1,port=2,collectorlist=/l,name=x", {}, "name=x"},
        // Keys compare case-sensitively; empty items go.
        {"Server=keep,,name=x", {"https://u1/"}, "Server=keep,name=x,server=https://u1/"},
        {"", {"https://u1/"}, "server=https://u1/"},
        {"name=x", {"https://u1/,usehttp=true"}, "name=x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        JavaOptionHolder holder(c.received);
        UnisentryPreparationContext context{nullptr, false, urls(c.endpoints), &config_, &holder};
        prepareUnisentryOptionString(context);
        EXPECT_EQ(c.forward, str(holder.forward));
        EXPECT_EQ(c.received, str(holder.received));
    }
}

TEST_F(UnisentryOptionsTest, JavaRewriteLogsBothFormsMasked) {
    JavaOptionHolder holder("server=https://u:p@old/?k=1,name=x");
    UnisentryPreparationContext context{log_.get(), true, urls({"https://v:q@new/"}), &config_, &holder};
    prepareUnisentryOptionString(context);
    EXPECT_EQ("name=x,server=https://v:q@new/", str(holder.forward));
    EXPECT_EQ("debug", log_.levelOf("prepareUnisentryOptionString: options_in: server=https://***@old/?***,name=x"));
    EXPECT_EQ("debug", log_.levelOf("prepareUnisentryOptionString: options_out: name=x,server=https://***@new/"));

    // Other hand-over objects are left alone.
    ApacheOptionsStringConsumer apache(22);
    context.handOver = &apache;
    prepareUnisentryOptionString(context);
    EXPECT_EQ("", str(apache.getOptionString()));
}

}  // namespace
