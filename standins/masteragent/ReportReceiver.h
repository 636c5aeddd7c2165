#ifndef BX_STANDINS_MASTERAGENT_REPORTRECEIVER_H
#define BX_STANDINS_MASTERAGENT_REPORTRECEIVER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <vector>

#include "masteragent/PhpRecordDecoder.h"
#include "masteragent/ReportDecoder.h"

namespace masteragent {

// The master agent's UDP port for sub-agent reports, bound to 127.0.0.1. Datagrams from any
// other address are dropped unread; malformed ones are counted and dropped. Receiving runs on
// the caller's thread.
class ReportReceiver {
public:
    static constexpr size_t MAX_DATAGRAM = 65536;

    // Port 0 binds an ephemeral port. Raises std::runtime_error when the port cannot be bound.
    explicit ReportReceiver(uint16_t port = 0);
    ~ReportReceiver();

    ReportReceiver(const ReportReceiver&) = delete;
    ReportReceiver& operator=(const ReportReceiver&) = delete;

    uint16_t port() const { return port_; }

    // The next well-formed report from 127.0.0.1; false when none came within timeoutMs.
    bool receive(DecodedReport& out, int timeoutMs);
    // The records of the next report, which must be a raw-event report (4) whose body decodes
    // whole; false (with lastError set) when none came, or it is another report or malformed.
    bool receiveRecords(std::vector<PhpRecord>& out, int timeoutMs);
    // The datagram as if it had arrived from the IPv4 address (host byte order): true when
    // it is accepted as a report.
    bool accept(uint32_t sourceAddress, const unsigned char* data, size_t length, DecodedReport& out);

    uint64_t received() const { return received_; }
    uint64_t failures() const { return failures_; }
    uint64_t foreign() const { return foreign_; }
    const std::string& lastError() const { return lastError_; }

private:
    int fd_;
    uint16_t port_;
    uint64_t received_;
    uint64_t failures_;
    uint64_t foreign_;
    std::string lastError_;
};

}  // namespace masteragent

#endif
