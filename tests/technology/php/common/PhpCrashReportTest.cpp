// The PHP lines of a crash report.
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "technology/php/common/PhpCrashReport.h"
#include "util/Log.h"

namespace {

class PhpCrashReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.setConsoleLevel(util::Log::NONE);
        log_.setLogFile(false, util::String(dir_.file("bx_crash.log").c_str()), util::Log::DEFAULT_MAX_FILE_SIZE, false,
                        true);
        log_.log(util::Log::INFO, "log open");  // the crash lines go to the open file's descriptor
    }
    bxtest::TempDir dir_;
    util::Log log_{nullptr};
};

TEST_F(PhpCrashReportTest, TheRequestIsLoggedWithoutItsQueryString) {
    phpcrashreport::logCrash(&log_, "/shop/cart.php?session=abc&token=s3cret", "/var/www/cart.php", 42);
    phpcrashreport::logCrash(&log_, "/plain.php", "/var/www/plain.php", -1);
    phpcrashreport::logCrash(&log_, "", "", -1);
    phpcrashreport::logCrash(&log_, "?only=query", nullptr, 7);
    phpcrashreport::logCrash(nullptr, "/x", "/y", 1);  // no log: nothing to write to
    bxtest::LogReader reader(&log_);
    const std::string text = reader.text();
    // A severe line; the thread's name in brackets depends on what ran on this thread before.
    const size_t line = text.find("] During request /shop/cart.php PHP crashed. It was processing file "
                                  "/var/www/cart.php, line 42.\n");
    ASSERT_NE(std::string::npos, line) << text;
    const size_t start = text.rfind('\n', line);
    EXPECT_NE(std::string::npos, text.substr(start + 1, line - start).find(" severe  [")) << text;
    EXPECT_TRUE(reader.contains("During request /plain.php PHP crashed. It was processing file /var/www/plain.php, line -1.\n"));
    EXPECT_TRUE(reader.contains("During request  PHP crashed. It was processing file , line -1.\n"));
    EXPECT_TRUE(reader.contains("During request  PHP crashed. It was processing file , line 7.\n"));
    EXPECT_EQ(std::string::npos, text.find("s3cret"));
    EXPECT_EQ(std::string::npos, text.find("session=abc"));
}

TEST_F(PhpCrashReportTest, WithoutAFrame) {
    phpcrashreport::logCrashWithoutFrame(&log_);
    phpcrashreport::logCrashWithoutFrame(nullptr);  // no log: nothing to write to
    EXPECT_TRUE(bxtest::LogReader(&log_).contains(
        "During request PHP crashed. It is not possible to get more data because execute_data was NULL.\n"));
}

}  // namespace
