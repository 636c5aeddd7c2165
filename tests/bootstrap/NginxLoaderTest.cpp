// The bootstrap library as nginx meets it: preloaded into a fake server (a child process per
// case, named as nginx names its processes), it takes over getpid. Two threads make their
// first calls at once; every answer is compared with the system call.
#include <gtest/gtest.h>

#include <string>

#include "support/LoaderEntryFixture.h"

namespace {

using bxtest::HostRun;

class NginxLoaderTest : public bxtest::LoaderEntryFixture {
protected:
    HostRun runNginx(const std::string& name, std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> variables = offline();
        std::string preload(BX_SANITIZER_PRELOAD);
        // The sanitizer's runtime must come first in a sanitized process.
        preload += (preload.empty() ? "" : " ") + loaderLibrary();
        variables["LD_PRELOAD"] = preload;
        for (const auto& entry : extra) {
            variables[entry.first] = entry.second;
        }
        return bxtest::runHostProcess(BX_FAKE_NGINX_HOST, {name}, variables);
    }
};

TEST_F(NginxLoaderTest, OneBootstrapPerNginxProcessAndTheRealIdEverywhere) {
    struct Case {
        const char* name;
        const char* variant;
        bool preloadAfter;  // the server hands its own function in afterwards
        int preloads;       // the agent's getnginxpreload calls
        const char* version;
    };
    const Case cases[] = {
        {"nginx: worker process", "classic", false, 1, "7.2.0.1697"},
        {"nginx: master process /usr/sbin/nginx", "classic", true, 1, "7.2.0.1697"},
        {"php-fpm: pool www", "classic", false, 0, "(unset)"},
        {"nginx: worker process", "nopreload", false, 0, "7.2.0.1697"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.variant);
        clearLogs();
        place(c.variant, "bxnginxagent");
        std::map<std::string, std::string> extra;
        if (c.preloadAfter) {
            extra["BX_FAKE_NGINX_PRELOAD"] = "1";
        }
        const HostRun run = runNginx(c.name, extra);
        ASSERT_EQ(0, run.exitCode) << run.output;
        EXPECT_EQ("ok", run.value("getpid")) << run.output;
        EXPECT_EQ(c.preloads, run.count("getnginxpreload real")) << run.output;
        EXPECT_EQ(0, run.count("getnginxpreload wrong")) << run.output;
        const bool nginx = std::string(c.name).rfind("nginx", 0) == 0;
        EXPECT_EQ(nginx ? 1 : 0, run.count("setBootstrapped ")) << run.output;
        EXPECT_EQ(c.version, run.value("BX_NGINX_BOOTSTRAP_VERSION"));
        if (c.preloadAfter) {
            // Only the function was replaced: later calls go to it, nothing was loaded again.
            EXPECT_EQ("yes", run.value("replaced"));
        }
        const std::string logs = bootstrapLogs();
        if (std::string(c.variant) == "nopreload") {
            EXPECT_NE(std::string::npos, logs.find("bootstrap: cannot resolve getnginxpreload from bxnginxagent: "))
                << logs;
        }
        if (!nginx) {
            EXPECT_EQ("", logs);
        }
    }
}

}  // namespace
