#ifndef BX_TECHNOLOGY_WS_REPORTFACTORY_H
#define BX_TECHNOLOGY_WS_REPORTFACTORY_H

#include "technology/ws/ReportProtocol.h"
#include "util/Factory.h"

namespace util {
class Log;
}

namespace technology {
namespace ws {

class ReportSink;

// Makes the reports of the report pool, each bound to the log and the sink. Owns the sink; the
// pool it serves owns the factory and ends it through destroy.
class ReportFactory : public util::Factory<ReportProtocol> {
public:
    ReportFactory(util::Log* log, ReportSink* sink);
    ~ReportFactory() override;

    ReportFactory(const ReportFactory&) = delete;
    ReportFactory& operator=(const ReportFactory&) = delete;

    ReportProtocol* create() override;
    // Deletes the factory itself (and with it the sink).
    void destroy() override;

    ReportSink* getSink() const noexcept { return sink_; }

private:
    util::Log* log_;
    ReportSink* sink_;
};

}  // namespace ws
}  // namespace technology

#endif
