/*
 * Builds reports that share the factory's log and sink; the factory owns the sink and deletes it
 * when it is deleted.
 */
#include "technology/ws/ReportFactory.h"

#include "technology/ws/ReportSink.h"

namespace technology {
namespace ws {

ReportFactory::ReportFactory(util::Log* log, ReportSink* sink) : log_(log), sink_(sink) {}

ReportFactory::~ReportFactory() { delete sink_; }

ReportProtocol* ReportFactory::create() { return new ReportProtocol(log_, sink_); }

// Self-deletion: nothing may use the factory or its sink afterwards.
void ReportFactory::destroy() { delete this; }

}  // namespace ws
}  // namespace technology
