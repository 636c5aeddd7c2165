#ifndef BX_TESTS_SUPPORT_AGENT_EVENTCAPTURE_H
#define BX_TESTS_SUPPORT_AGENT_EVENTCAPTURE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/communication/ByteBuffer.h"
#include "agent/communication/SendStrategy.h"

namespace bxtest {

// One event frame as read back from a byte stream: 24-bit length, type byte, the rest.
struct Frame {
    uint32_t length;
    uint8_t type;
    std::string payload;
};

// Splits a stream into frames; a trailing partial frame is reported in rest.
inline std::vector<Frame> splitFrames(const std::string& stream, std::string* rest = nullptr) {
    std::vector<Frame> frames;
    size_t at = 0;
    while (stream.size() - at >= 4) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(stream.data() + at);
        const uint32_t length = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        if (length < 4 || stream.size() - at < length) {
            break;
        }
        frames.push_back(Frame{length, p[3], stream.substr(at + 4, length - 4)});
        at += length;
    }
    if (rest != nullptr) {
        *rest = stream.substr(at);
    }
    return frames;
}

// A send strategy without a sender that keeps every byte it is given. Its connection is a
// switch the test sets; a send can be made to raise or to fall short once.
class CapturingStrategy : public agent::communication::SendStrategy {
public:
    CapturingStrategy() : SendStrategy(nullptr) {}

    bool isConnected() override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!connected_) {
            ++disconnectedChecks_;
        }
        return connected_;
    }
    // How often a caller found the connection down.
    int disconnectedChecks() {
        std::lock_guard<std::mutex> guard(mutex_);
        return disconnectedChecks_;
    }
    apr_uint32_t send(agent::communication::ByteBuffer& buffer) override {
        std::unique_lock<std::mutex> guard(mutex_);
        const apr_uint32_t remaining = buffer.remaining();
        const std::string bytes(reinterpret_cast<const char*>(buffer.array() + buffer.position()), remaining);
        ++sends_;
        sizes_.push_back(remaining);
        if (failNext_ == Fail::Raise) {
            failNext_ = Fail::None;
            wire_ += bytes.substr(0, remaining / 2);
            changed_.notify_all();
            throw std::runtime_error("connection reset");
        }
        if (failNext_ == Fail::Short) {
            failNext_ = Fail::None;
            wire_ += bytes.substr(0, remaining / 2);
            changed_.notify_all();
            return remaining / 2;
        }
        wire_ += bytes;
        buffer.clear();
        changed_.notify_all();
        if (onSend_) {
            guard.unlock();
            onSend_();
        }
        return remaining;
    }
    void dropStream() override {
        std::lock_guard<std::mutex> guard(mutex_);
        connected_ = false;
        ++drops_;
        // What a new connection carries starts here.
        streams_.push_back(wire_.size());
    }

    enum class Fail { None, Raise, Short };
    void failNextSend(Fail how) {
        std::lock_guard<std::mutex> guard(mutex_);
        failNext_ = how;
    }
    void setConnected(bool connected) {
        std::lock_guard<std::mutex> guard(mutex_);
        connected_ = connected;
    }
    // Called after every whole send, outside the strategy's lock.
    void onSend(std::function<void()> action) { onSend_ = std::move(action); }

    std::string wire() {
        std::lock_guard<std::mutex> guard(mutex_);
        return wire_;
    }
    // The bytes of each connection: the wire split where a stream was dropped.
    std::vector<std::string> streams() {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<std::string> out;
        size_t from = 0;
        for (size_t end : streams_) {
            out.push_back(wire_.substr(from, end - from));
            from = end;
        }
        out.push_back(wire_.substr(from));
        return out;
    }
    int sends() {
        std::lock_guard<std::mutex> guard(mutex_);
        return sends_;
    }
    std::vector<apr_uint32_t> sizes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return sizes_;
    }
    int drops() {
        std::lock_guard<std::mutex> guard(mutex_);
        return drops_;
    }
    // Waits (bounded, as a safety net) until the wire holds at least n bytes.
    bool waitForBytes(size_t n, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return wire_.size() >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = true;
    Fail failNext_ = Fail::None;
    std::string wire_;
    std::vector<size_t> streams_;
    std::vector<apr_uint32_t> sizes_;
    int sends_ = 0;
    int drops_ = 0;
    int disconnectedChecks_ = 0;
    std::function<void()> onSend_;
};

}  // namespace bxtest

#endif
