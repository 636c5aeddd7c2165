#ifndef BX_TECHNOLOGY_WS_UDPREPORTSINK_H
#define BX_TECHNOLOGY_WS_UDPREPORTSINK_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "technology/ws/ReportSink.h"
#include "util/AprPool.h"
#include "util/Mutex.h"

namespace util {
class Log;
class SocketConnection;
}  // namespace util

namespace technology {
namespace ws {

// Sends every report as one UDP datagram to the master agent on 127.0.0.1. The socket never
// waits: a report that does not fit the socket buffer is logged and lost. One datagram at a
// time in the whole process.
class UdpReportSink : public ReportSink {
public:
    static constexpr int32_t SEND_BUFFER_SIZE = 65536;

    // Connection errors propagate to the caller. The log may be null.
    UdpReportSink(util::Log* log, uint16_t port);
    // Sends through a connection of the caller's making, which the sink then owns; it must be
    // connected already.
    UdpReportSink(util::Log* log, util::SocketConnection* connection);
    ~UdpReportSink() override;

    UdpReportSink(const UdpReportSink&) = delete;
    UdpReportSink& operator=(const UdpReportSink&) = delete;

    bool send(const void* data, size_t size) override;

    // In a forked child: the send lock is made anew (a parent thread may have held it at the
    // fork). Runs before any other thread of the child sends.
    void reinitializeAfterFork() { lock_.recreate(); }

private:
    void configureSocket();

    util::Log* log_;
    util::AprPool pool_;
    util::Mutex lock_;
    std::unique_ptr<util::SocketConnection> connection_;
};

}  // namespace ws
}  // namespace technology

#endif
