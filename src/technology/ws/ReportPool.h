#ifndef BX_TECHNOLOGY_WS_REPORTPOOL_H
#define BX_TECHNOLOGY_WS_REPORTPOOL_H

#include <cstdint>

namespace technology {
namespace ws {

class ReportProtocol;

// Lends reports, one holder at a time, and takes them back for reuse.
class ReportPool {
public:
    virtual ~ReportPool() = default;
    // Never null: a pooled report or a new one.
    virtual ReportProtocol* acquire() = 0;
    virtual void release(ReportProtocol* report) = 0;
    virtual uint64_t getSlaveAgentId() const = 0;
};

}  // namespace ws
}  // namespace technology

#endif
