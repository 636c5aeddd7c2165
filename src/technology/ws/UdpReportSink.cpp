#include "technology/ws/UdpReportSink.h"

#include <apr_network_io.h>

#include <exception>

#include "technology/ws/WebserverDebugFlags.h"
#include "util/AutoLock.h"
#include "util/Log.h"
#include "util/SocketConnection.h"

namespace technology {
namespace ws {

UdpReportSink::UdpReportSink(util::Log* log, uint16_t port)
    : log_(log), pool_(nullptr, util::String()), lock_(pool_.getPool(), "UdpReportSink"), connection_() {
    // connection_ is already a constructed member, so if connect throws, the connection is
    // destroyed during unwinding.
    connection_.reset(new util::SocketConnection(log, "127.0.0.1", port, 0, 0, 0x10000));
    connection_->connect(util::SocketConnection::KIND_PLAIN, nullptr, util::SocketConnection::TYPE_UDP);
    configureSocket();
}

UdpReportSink::UdpReportSink(util::Log* log, util::SocketConnection* connection)
    : log_(log), pool_(nullptr, util::String()), lock_(pool_.getPool(), "UdpReportSink"), connection_(connection) {
    configureSocket();
}

UdpReportSink::~UdpReportSink() = default;

void UdpReportSink::configureSocket() {
    connection_->setOption(APR_SO_NONBLOCK, 1);
    // A refused buffer size is only warned about, and the sink keeps sending with the socket's
    // current buffer.
    apr_status_t status = connection_->setOption(APR_SO_SNDBUF, SEND_BUFFER_SIZE);
    if (status != APR_SUCCESS && log_ != nullptr && log_->isEnabled(util::Log::WARNING)) {
        log_->log(util::Log::WARNING, "Could not raise UdpReportSink send buffer to 64 kB: %s",
                  util::aprErrorString(status).c_str());
    }
}

bool UdpReportSink::send(const void* data, size_t size) {
    try {
        util::AutoLock<util::Mutex> guard(&lock_);
        // sendTo replaces sent with the number of bytes written; any count short of size is
        // treated as failure below.
        size_t sent = size;
        apr_status_t status = connection_->sendTo(data, &sent);
        if (status != APR_SUCCESS) {
            if (log_ != nullptr && log_->isEnabled(util::Log::WARNING)) {
                log_->log(util::Log::WARNING, "Could not send UDP report data (%lu B): %s",
                          static_cast<unsigned long>(size), util::aprErrorString(status).c_str());
            }
            return false;
        }
        if (sent != size) {
            if (log_ != nullptr && log_->isEnabled(util::Log::WARNING)) {
                log_->log(util::Log::WARNING, "Couldn't send entire UDP report. report size=%lu, sent size=%lu",
                          static_cast<unsigned long>(size), static_cast<unsigned long>(sent));
            }
            return false;
        }
        if (isDebugFlagSet(DEBUG_FLAG_REPORT_PROTOCOL) && log_ != nullptr && log_->isEnabled(util::Log::DEBUG)) {
            log_->log(util::Log::DEBUG, "Sent UDP report. report size=%lu", static_cast<unsigned long>(size));
        }
        return true;
    } catch (const std::exception& e) {
        if (log_ != nullptr) {
            log_->log(util::Log::WARNING, "Error while sending UDP report: %s", e.what());
        }
    } catch (...) {
        if (log_ != nullptr) {
            log_->log(util::Log::SEVERE, "Unknown error while sending UDP report");
        }
    }
    return false;
}

}  // namespace ws
}  // namespace technology
