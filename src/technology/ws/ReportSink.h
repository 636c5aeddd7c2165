#ifndef BX_TECHNOLOGY_WS_REPORTSINK_H
#define BX_TECHNOLOGY_WS_REPORTSINK_H

#include <cstddef>

namespace technology {
namespace ws {

// Where a finished report goes: one call per datagram.
class ReportSink {
public:
    virtual ~ReportSink() = default;
    // True when the whole datagram went out. The sink reports its own failures.
    virtual bool send(const void* data, size_t size) = 0;
};

}  // namespace ws
}  // namespace technology

#endif
