/*
 * Receives sub-agent reports as UDP datagrams on the loopback interface and turns each into a
 * decoded report. The constructor binds the socket and reads back the port it was given; receive
 * polls against a deadline and hands each datagram to accept. accept filters by source address,
 * runs ReportDecoder and counts foreign, received and failed datagrams. receiveRecords puts
 * PhpRecordDecoder on top of receive, and lastError_ keeps the newest failure text from either
 * path.
 */
#include "masteragent/ReportReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace masteragent {

ReportReceiver::ReportReceiver(uint16_t port) : fd_(-1), port_(0), received_(0), failures_(0), foreign_(0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error("report receiver: no socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof(address);
    // getsockname reads back the port the kernel granted, so with port 0, port() reports the
    // ephemeral port rather than 0. Both failures close the socket first, because a throwing
    // constructor never runs the destructor.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd_);
        throw std::runtime_error("report receiver: cannot bind 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

ReportReceiver::~ReportReceiver() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ReportReceiver::accept(uint32_t sourceAddress, const unsigned char* data, size_t length, DecodedReport& out) {
    if (sourceAddress != INADDR_LOOPBACK) {
        ++foreign_;
        return false;
    }
    // Every loopback datagram counts as received, well-formed or not, so received() minus
    // failures() is the number decoded.
    ++received_;
    std::string error;
    if (!ReportDecoder::decode(data, length, out, error)) {
        ++failures_;
        lastError_ = error;
        return false;
    }
    return true;
}

bool ReportReceiver::receive(DecodedReport& out, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<unsigned char> buffer(MAX_DATAGRAM);
    for (;;) {
        // Once the time is up the socket is still asked: a report that waits there has come
        // within the time, however long it took to get here.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Once the deadline has passed, poll gets 0 and only checks the socket without waiting.
        const int wait = left > 0 ? static_cast<int>(left) : 0;
        pollfd entry{fd_, POLLIN, 0};
        int ready = ::poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        sockaddr_in from{};
        socklen_t fromSize = sizeof(from);
        ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        // A failed read goes back to polling with whatever time is left.
        if (n < 0) {
            continue;
        }
        // A non-IPv4 sender maps to 0, which accept counts as foreign.
        const uint32_t source = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
        if (accept(source, buffer.data(), static_cast<size_t>(n), out)) {
            return true;
        }
    }
}

bool ReportReceiver::receiveRecords(std::vector<PhpRecord>& out, int timeoutMs) {
    // out is emptied first, so records from an earlier call never remain after this one.
    out.clear();
    DecodedReport report;
    if (!receive(report, timeoutMs)) {
        // Any decode failure that accept stored during the wait is overwritten here by the timeout
        // text.
        lastError_ = "no report";
        return false;
    }
    std::string error;
    if (!PhpRecordDecoder::decode(report, out, error)) {
        lastError_ = error;
        return false;
    }
    return true;
}

}  // namespace masteragent
