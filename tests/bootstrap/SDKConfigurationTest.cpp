// The SDK and host agent's bootstrap settings: the SDK's tuning defaults and the program's name
// as the agent name, until options say otherwise.
#include <gtest/gtest.h>

#include "support/LoaderEnvironment.h"
#include "technology/sdk/SDKConfiguration.h"

namespace {

TEST(SDKConfigurationTest, TheProgramNamesTheAgentAndTheSdkDefaultsHold) {
    bxtest::LoaderEnvironment environment;
    technology::sdk::SDKConfiguration configuration(nullptr, "bxagent");
    configuration.parseArguments(0, nullptr, false);
    EXPECT_STREQ("loader_tests", configuration.getAgentName().c_str());
    EXPECT_EQ(30, configuration.getTransformationSamples());
    EXPECT_EQ(10, configuration.getTransformationMaxAvgWait());

    technology::sdk::SDKConfiguration named(nullptr, "bxagent");
    const char* const options[] = {"agentname=sdk one", "transformationsamples=7"};
    named.parseArguments(2, options, false);
    EXPECT_STREQ("sdk_one", named.getAgentName().c_str());
    EXPECT_STREQ("sdk one", named.getConfiguredAgentName().c_str());
    EXPECT_EQ(7, named.getTransformationSamples());
}

}  // namespace
