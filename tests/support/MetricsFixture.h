#ifndef BX_TESTS_SUPPORT_METRICSFIXTURE_H
#define BX_TESTS_SUPPORT_METRICSFIXTURE_H

#include <cstdint>
#include <string>

#include "agent/Configuration.h"
#include "metrics/MetricsContext.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "util/AprPool.h"
#include "util/TimeProvider.h"

namespace bxtest {

// The text of a labelled line (util::Log::logAligned): the label, a blank, dots up to one
// before the width, a blank and the value.
inline std::string alignedLine(const std::string& label, const std::string& value, int width = 30) {
    std::string line = label + " ";
    while (static_cast<int>(line.size()) < width - 1) {
        line += '.';
    }
    return line + " " + value;
}

// A clock whose tick count is whatever the test says.
class FixedClock : public util::TimeProvider {
public:
    explicit FixedClock(apr_pool_t* pool) : util::TimeProvider(nullptr, pool) {}
    int64_t getTickCount() override { return ticks; }
    int64_t ticks = 4242;
};

// What a metric object reads of its agent, for tests: a captured log, a pool, a configuration
// whose debug flags the test sets, a fixed clock and a system root in a temporary directory
// (files under it mirror /proc and /sys).
class MetricsFixture {
public:
    MetricsFixture() : configuration_(log_.get(), "bxtest"), clock_(pool_.getPool()) {
        context.log = log_.get();
        context.pool = pool_.getPool();
        context.configuration = &configuration_;
        context.timeProvider = &clock_;
        context.startTimeMillis = 1700000000000;
        context.metricLockMicros = 20000;
        context.systemPaths.setRoot(root_.path().c_str());
    }

    ::DebugFlags& debugFlags() { return configuration_.getDebugFlags(); }
    LogCapture& log() { return log_; }
    FixedClock& clock() { return clock_; }
    const TempDir& root() { return root_; }
    // Writes root + "/" + relative (relative without a leading "/").
    std::string write(const std::string& relative, const std::string& text) { return root_.write(relative, text); }

    util::MetricsContext context;

private:
    LogCapture log_;
    util::AprPool pool_{nullptr, "MetricsFixture"};
    agent::Configuration configuration_;
    FixedClock clock_;
    TempDir root_;
};

}  // namespace bxtest

#endif
