/*
 * Hands established control channels (client type 103) from the server's connection threads to a
 * test. The constructor installs serve() as that client type's channel loop. Each connection
 * thread parks its session in waiting_ and blocks. next() takes the oldest parked session and
 * wraps it in a Handle. When the Handle is destroyed, release() puts the session in released_, and
 * the parked thread then returns and ends the connection.
 */
#include "ControllerChannel.h"

#include <chrono>

namespace collector {

namespace {

const int32_t CLIENT_TYPE_CONTROLLER = 103;
const int DEFAULT_READ_TIMEOUT_MS = 5000;

}  // namespace

ControllerChannel::ControllerChannel(CollectorServer& server) : server_(server), established_(0) {
    // The lambda keeps `this`, so this object has to outlive every connection that can reach this
    // loop.
    server_.setChannelLoop(CLIENT_TYPE_CONTROLLER, [this](Session& session) { serve(session); });
}

void ControllerChannel::serve(Session& session) {
    // The connection's thread lends the session to the test and waits until the test's
    // handle is gone or the server stops.
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.push_back(&session);
    ++established_;
    changed_.notify_all();
    for (;;) {
        // A release can only come after next() has taken the session out of waiting_. Finding it
        // here is therefore the normal way out.
        for (auto it = released_.begin(); it != released_.end(); ++it) {
            if (*it == &session) {
                released_.erase(it);
                return;
            }
        }
        // When the server stops, a session that was never handed out leaves waiting_, so next()
        // cannot return a session whose thread has already gone.
        if (server_.isStopping()) {
            for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
                if (*it == &session) {
                    waiting_.erase(it);
                    break;
                }
            }
            return;
        }
        // Stopping is polled rather than signalled on changed_, so the 20 ms bound sets how soon a
        // stop is noticed.
        changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
}

void ControllerChannel::release(Session& session) {
    std::lock_guard<std::mutex> guard(mutex_);
    released_.push_back(&session);
    changed_.notify_all();
}

std::unique_ptr<ControllerChannel::Handle> ControllerChannel::next(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wake-ups. Sessions come out first-in, first-out, and
    // nothing waiting within timeoutMs gives null.
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !waiting_.empty(); })) {
        return nullptr;
    }
    Session* session = waiting_.front();
    waiting_.pop_front();
    return std::unique_ptr<Handle>(new Handle(*this, *session));
}

int ControllerChannel::established() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return established_;
}

ControllerChannel::Handle::Handle(ControllerChannel& owner, Session& session) : owner_(owner), session_(session) {
    // Each handle starts from the 5000 ms read limit, whatever the stream used before.
    session_.stream().setReadTimeoutMs(DEFAULT_READ_TIMEOUT_MS);
}

// This release is what lets the parked connection thread in serve() return.
ControllerChannel::Handle::~Handle() { owner_.release(session_); }

bool ControllerChannel::Handle::sendCommand(int32_t id, int32_t value, const std::string& payload) {
    return sendRecord(id, value, static_cast<int32_t>(payload.size()), payload);
}

// The size is written as given. sendCommand(7, 0, "abc") writes 7, 0, 3, then "abc".
bool ControllerChannel::Handle::sendRecord(int32_t id, int32_t value, int32_t size, const std::string& bytes) {
    WireWriter out;
    out.int32(id).int32(value).int32(size).raw(bytes);
    return session_.send(out);
}

int32_t ControllerChannel::Handle::readInt32() { return session_.in().int32(); }

int64_t ControllerChannel::Handle::readInt64() { return session_.in().int64(); }

uint8_t ControllerChannel::Handle::readByte() { return session_.in().byte(); }

std::string ControllerChannel::Handle::readBytes(size_t n) { return session_.in().raw(n); }

WireString ControllerChannel::Handle::readTaggedString() { return session_.in().taggedString(); }

bool ControllerChannel::Handle::waitForClose(int timeoutMs) {
    session_.stream().setReadTimeoutMs(timeoutMs);
    bool closed = false;
    try {
        session_.in().raw(1);
    } catch (const StreamEnd& end) {
        // If a byte arrives instead, it is consumed and the result is false. Either way the limit
        // goes back to 5000, not to any earlier value.
        closed = std::string(end.reason()) != "timeout";
    }
    session_.stream().setReadTimeoutMs(DEFAULT_READ_TIMEOUT_MS);
    return closed;
}

bool ControllerChannel::Handle::isSilentFor(int milliseconds) {
    session_.stream().setReadTimeoutMs(milliseconds);
    bool silent = false;
    try {
        session_.in().raw(1);
    } catch (const StreamEnd& end) {
        // Only a time-out counts as silence. A close or an arriving byte (which is consumed) gives
        // false.
        silent = std::string(end.reason()) == "timeout";
    }
    session_.stream().setReadTimeoutMs(DEFAULT_READ_TIMEOUT_MS);
    return silent;
}

void ControllerChannel::Handle::close() { session_.close("closed"); }

}  // namespace collector
