#include <gtest/gtest.h>

#include <string>

#include "bootstrap/BootstrapConfiguration.h"
#include "support/LoaderEnvironment.h"
#include "support/LogCapture.h"

namespace {

class BootstrapConfigurationTest : public ::testing::Test {
protected:
    BootstrapConfigurationTest() : config_(log_.get(), "bxagent") {}

    int lines(const std::string& level) {
        int found = 0;
        for (const bxtest::LogCapture::Line& line : log_.entries()) {
            found += line.level == level ? 1 : 0;
        }
        return found;
    }

    bxtest::LoaderEnvironment environment_;
    bxtest::LogCapture log_;
    BootstrapConfiguration config_;
};

TEST_F(BootstrapConfigurationTest, AFreshConfigurationHasTheLoaderDefaults) {
    EXPECT_STREQ("unnamed", config_.getAgentName().c_str());
    EXPECT_STREQ("bxagent", config_.getLibraryName().c_str());
    EXPECT_STREQ("localhost", config_.getCurrentCollector().getHost().c_str());
    EXPECT_EQ(9998, config_.getCurrentCollector().getPort());
    EXPECT_EQ(20000000, config_.getConnectWait());
    EXPECT_EQ(30000000, config_.getSocketTimeout());
    EXPECT_EQ(10000000, config_.getConnectionTimeout());
    EXPECT_TRUE(config_.getDebugFlags().debugAllowJava8Native);
    EXPECT_FALSE(config_.getDebugFlags().debugBootstrapNative);
}

TEST_F(BootstrapConfigurationTest, UnknownOptionsAreDroppedWithoutAMessage) {
    EXPECT_TRUE(config_.parseOptionString("nosuchoption=1, agentname=web1, alsounknown=2"));
    EXPECT_STREQ("web1", config_.getAgentName().c_str());
    EXPECT_EQ(0, lines("warning"));
    EXPECT_FALSE(log_.contains("nosuchoption"));
    // Malformed items are still reported.
    EXPECT_TRUE(config_.parseOptionString("a=1=2"));
    EXPECT_EQ("warning", log_.levelOf("too many arguments for option 'a=1=2' - using first only"));
}

TEST_F(BootstrapConfigurationTest, OptionGroupLinesSayTheyAreTheBootstrapsOwn) {
    EXPECT_TRUE(config_.parseOptionString("debugBootstrapNative=true, optionColour=blue"));
    EXPECT_TRUE(config_.getDebugFlags().debugBootstrapNative);
    EXPECT_EQ("info", log_.levelOf("[AgentOptions] bootstrap agent debug option: debugBootstrapNative=true"));
    EXPECT_EQ("info", log_.levelOf("[AgentOptions] bootstrap agent debug option: optionColour=blue"));
}

}  // namespace
