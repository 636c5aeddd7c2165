/*
 * Runs util::readCpuInfo and util::readCpuFrequencyFile against fake procfs and sysfs trees
 * written into a temporary directory, which is passed to the reader as its root. block builds one
 * processor section of proc/cpuinfo, and cpufreq writes per-CPU limit files in kilohertz. The
 * fixture's readCpuInfo sends every output into a CpuDescription and logs into a LogCapture, so
 * each test checks the returned status, the outputs and the logged text together. The cases cover
 * mismatched speeds, invariant-TSC machines compared by their cpufreq maxima, the older speed
 * files, flag parsing, over-long and cut-off lines, and missing or malformed files.
 */
#include "util/CpuInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"
#include "util/AprPool.h"
#include "support/LogCapture.h"

namespace {

// One processor block of /proc/cpuinfo, ended by its blank line.
std::string block(int number, const std::string& mhz, const std::string& flags) {
    // The trailing blank line ends the block, so concatenated blocks read as separate processors.
    return "processor\t: " + std::to_string(number) + "\nvendor_id\t: GenuineIntel\ncpu MHz\t\t: " + mhz +
           "\nflags\t\t: " + flags + "\n\n";
}

// It contains tsc, constant_tsc and nonstop_tsc; FlagsDecideTheTscOutputs shows that only the last
// two together make invariantTsc true.
const char* const INVARIANT_FLAGS = "fpu tsc msr constant_tsc nonstop_tsc";

// The -1 and true defaults differ from the values the reader writes in these tests, so a 0 or
// false result shows that the reader set the field.
struct CpuDescription {
    float mhz = -1;
    float minMhz = -1;
    float maxMhz = -1;
    bool hasTsc = true;
    bool invariantTsc = true;
};

class CpuInfoTest : public ::testing::Test {
protected:
    // The pointer is valid only while dir_ lives; the reader joins this root with its own paths,
    // such as proc/cpuinfo.
    const char* root() const { return dir_.path().c_str(); }

    // Values are in kilohertz: "2400000" is read as 2400 MHz.
    void cpufreq(int cpu, const std::string& minKhz, const std::string& maxKhz) {
        const std::string base = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/";
        dir_.write(base + "cpuinfo_min_freq", minKhz + "\n");
        dir_.write(base + "cpuinfo_max_freq", maxKhz + "\n");
    }

    apr_status_t readCpuInfo(CpuDescription& d) {
        return util::readCpuInfo(log_.get(), pool_.getPool(), &d.mhz, &d.minMhz, &d.maxMhz, &d.hasTsc,
                                 &d.invariantTsc, root());
    }

    bxtest::TempDir dir_;
    bxtest::LogCapture log_;
    util::AprPool pool_{nullptr, util::String()};
};

TEST_F(CpuInfoTest, ProcessorsWithDifferentFrequenciesStopTheReader) {
    dir_.write("proc/cpuinfo", block(0, "2000.000", "fpu tsc") + block(1, "2400.000", "fpu tsc"));
    CpuDescription d;
    EXPECT_EQ(util::CPU_FREQUENCIES_DIFFER, readCpuInfo(d));
    // The message gives the later processor's speed first and the recorded one second.
    EXPECT_TRUE(log_.contains("Processors have different CPU frequencies (2400.0000 vs. 2000.0000). To ensure "
                              "accurate timing, the hardware timer has been disabled."));
    // Only the first processor was recorded.
    EXPECT_FLOAT_EQ(2000.0f, d.mhz);
    EXPECT_TRUE(d.hasTsc);
    // Neither block has constant_tsc or nonstop_tsc, so invariantTsc is false.
    EXPECT_FALSE(d.invariantTsc);
}

TEST_F(CpuInfoTest, InvariantTscComparesTheMaximumAndReadsItInKilohertz) {
    // Current speeds differ, as they do under frequency scaling; the limits agree.
    dir_.write("proc/cpuinfo", block(0, "1200.000", INVARIANT_FLAGS) + block(1, "2400.000", INVARIANT_FLAGS));
    cpufreq(0, "800000", "2400000");
    cpufreq(1, "800000", "2400000");
    CpuDescription d;
    ASSERT_EQ(APR_SUCCESS, readCpuInfo(d));
    // CPU0's cpuinfo line says 1200, yet mhz is 2400, the cpufreq maximum 2400000 kHz divided by
    // 1000; with invariant TSC the differing current speeds are not compared.
    EXPECT_FLOAT_EQ(2400.0f, d.mhz);
    EXPECT_FLOAT_EQ(800.0f, d.minMhz);
    EXPECT_FLOAT_EQ(2400.0f, d.maxMhz);
    EXPECT_TRUE(d.hasTsc);
    EXPECT_TRUE(d.invariantTsc);
    // One log line per processor, with four decimals and yes/no TSC answers.
    EXPECT_TRUE(log_.contains("CPU1: cpu MHz: 2400.0000 (min/max MHz: 800.0000/2400.0000)  has TSC: yes, supports "
                              "Invariant TSC: yes"));
    EXPECT_TRUE(log_.contains("CPU0: flags='fpu tsc msr constant_tsc nonstop_tsc'"));
}

TEST_F(CpuInfoTest, InvariantProcessorsWithDifferentMaximaDiffer) {
    dir_.write("proc/cpuinfo", block(0, "2400.000", INVARIANT_FLAGS) + block(1, "2400.000", INVARIANT_FLAGS));
    cpufreq(0, "800000", "2400000");
    // The maxima are 2400000 and 3000000 kHz, so the check fails even though both cpuinfo speeds
    // are 2400.
    cpufreq(1, "800000", "3000000");
    CpuDescription d;
    EXPECT_EQ(util::CPU_FREQUENCIES_DIFFER, readCpuInfo(d));
}

TEST_F(CpuInfoTest, OlderSpeedFilesWhenThereIsNoCpufreq) {
    dir_.write("proc/cpuinfo", block(0, "2400.000", INVARIANT_FLAGS));
    // Without sys/devices cpufreq files, the reader takes these limits, also in kHz: 1000000
    // becomes 1000 MHz and 3200000 becomes 3200 MHz.
    dir_.write("proc/sys/cpu/0/speed-min", "1000000\n");
    dir_.write("proc/sys/cpu/0/speed-max", "3200000\n");
    CpuDescription d;
    ASSERT_EQ(APR_SUCCESS, readCpuInfo(d));
    EXPECT_FLOAT_EQ(1000.0f, d.minMhz);
    EXPECT_FLOAT_EQ(3200.0f, d.maxMhz);
}

TEST_F(CpuInfoTest, FlagsDecideTheTscOutputs) {
    const struct {
        const char* flags;
        bool hasTsc;
        bool invariant;
    } cases[] = {
        {"fpu vme", false, false},
        {"fpu tsc", true, false},
        {"fpu tsc constant_tsc", true, false},
        {"fpu tsc constant_tsc nonstop_tsc", true, true},
    };
    for (const auto& c : cases) {
        dir_.write("proc/cpuinfo", block(0, "2400.000", c.flags));
        CpuDescription d;
        ASSERT_EQ(APR_SUCCESS, readCpuInfo(d)) << c.flags;
        EXPECT_EQ(c.hasTsc, d.hasTsc) << c.flags;
        EXPECT_EQ(c.invariant, d.invariantTsc) << c.flags;
        // No limit files exist for these cases, so maxMhz is written as 0.
        EXPECT_FLOAT_EQ(0.0f, d.maxMhz) << "no frequency files";
    }
}

TEST_F(CpuInfoTest, ShortAndTruncatedLinesAreNeverReadPastTheirEnd) {
    // Key words alone on their lines and a processor line without a number.
    // Then a flags line longer than the line buffer: its cut-off rest looks like a processor
    // line and must not be taken for one.
    std::string longFlags = "fpu tsc";
    // "flags\t\t: " is 9 characters.
    const size_t prefixLength = std::string("flags\t\t: ").size();
    // The padding is 4095 - 9 - 7 = 4079 spaces, so the line holds exactly 4095 characters before
    // "processor\t: 5" starts.
    longFlags += std::string(4095 - prefixLength - longFlags.size(), ' ');
    longFlags += "processor\t: 5";
    // Bare key words with no colon or value come first, then a processor line with no number, and
    // only then two real blocks.
    const std::string text = std::string("processor\ncpu MHz\nflags\n\n") + "processor\t: \n\n" +
                             block(0, "2400.000", longFlags) + block(1, "2400.000", "fpu tsc");
    dir_.write("proc/cpuinfo", text);
    CpuDescription d;
    ASSERT_EQ(APR_SUCCESS, readCpuInfo(d));
    // The malformed lines are logged as failures, and reading continues to the real processors.
    EXPECT_TRUE(log_.contains("Failed reading CPU info from procfs"));
    EXPECT_TRUE(log_.contains("Failed reading CPU frequency from procfs"));
    EXPECT_EQ(1, log_.count("CPU0: cpu MHz"));
    EXPECT_EQ(1, log_.count("CPU1: cpu MHz"));
    EXPECT_FALSE(log_.contains("CPU5"));
    EXPECT_FALSE(log_.contains("CPU-1"));
    EXPECT_FLOAT_EQ(2400.0f, d.mhz);
    EXPECT_TRUE(d.hasTsc);
    // CPU1's flags are only "fpu tsc", so the result is not invariant.
    EXPECT_FALSE(d.invariantTsc);
}

TEST_F(CpuInfoTest, MissingCpuinfoGivesTheOpenStatus) {
    CpuDescription d;
    apr_status_t status = readCpuInfo(d);
    // Nothing is written under root, so opening proc/cpuinfo fails with ENOENT; the outputs have
    // still been set to 0 and false.
    EXPECT_TRUE(APR_STATUS_IS_ENOENT(status)) << status;
    EXPECT_FLOAT_EQ(0.0f, d.mhz);
    EXPECT_FALSE(d.hasTsc);
    EXPECT_FALSE(d.invariantTsc);
}

TEST_F(CpuInfoTest, FrequencyFileInKilohertz) {
    const struct {
        const char* content;
        float mhz;
        bool failureLogged;
    } cases[] = {
        {"2400000\n", 2400.0f, false},
        {"5000\n", 5.0f, true},
        {"10001", 10.001f, false},
        {"garbage\n", 0.0f, true},
    };
    for (const auto& c : cases) {
        bxtest::LogCapture log;
        dir_.write("freq/0", c.content);
        float mhz = -1;
        EXPECT_EQ(APR_SUCCESS, util::readCpuFrequencyFile(log.get(), pool_.getPool(), "/freq/%i", 0, &mhz, root()));
        EXPECT_FLOAT_EQ(c.mhz, mhz) << c.content;
        EXPECT_EQ(c.failureLogged, log.contains("Failed reading CPU frequency from sysfs/procfs")) << c.content;
    }
    float mhz = -1;
    // freq/1 does not exist, so the call returns a failure status and leaves mhz at -1; a null log
    // is accepted here.
    EXPECT_NE(APR_SUCCESS, util::readCpuFrequencyFile(nullptr, pool_.getPool(), "/freq/%i", 1, &mhz, root()));
    EXPECT_FLOAT_EQ(-1.0f, mhz);
    // An empty file gives an EOF status and also leaves mhz unchanged.
    dir_.write("freq/2", "");
    EXPECT_TRUE(APR_STATUS_IS_EOF(util::readCpuFrequencyFile(nullptr, pool_.getPool(), "/freq/%i", 2, &mhz, root())));
    EXPECT_FLOAT_EQ(-1.0f, mhz);
}

}  // namespace
