#ifndef BX_STANDINS_COLLECTOR_CONTROLLERCHANNEL_H
#define BX_STANDINS_COLLECTOR_CONTROLLERCHANNEL_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "CollectorServer.h"

namespace collector {

// The collector's side of established control channels (client type 103): each one becomes a
// session handle that a test drives, sending commands and reading the typed answers.
//
// Install it on a server before the agent's controller connects; it stays until the server
// stops (it must outlive the server's connections).
class ControllerChannel {
public:
    // One established control channel. Reads wait at most the server's read time-out and raise
    // StreamEnd when the agent closed the channel or stays silent.
    class Handle {
    public:
        ~Handle();
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;

        // int32 id, int32 value, int32 payload size, the payload; false when the agent is gone.
        bool sendCommand(int32_t id, int32_t value, const std::string& payload = std::string());
        bool sendCommand(int32_t id, int32_t value, const WireWriter& payload) {
            return sendCommand(id, value, payload.bytes());
        }
        // A record whose size field says size but which carries the given bytes.
        bool sendRecord(int32_t id, int32_t value, int32_t size, const std::string& bytes);
        int32_t readInt32();
        int64_t readInt64();
        uint8_t readByte();
        std::string readBytes(size_t n);
        WireString readTaggedString();
        // True when the agent closes the channel within the time-out, without sending more.
        bool waitForClose(int timeoutMs);
        // True when nothing arrives within the time (the channel stays open and silent).
        bool isSilentFor(int milliseconds);
        // Ends the conversation from the collector's side.
        void close();
        Session& session() { return session_; }

    private:
        friend class ControllerChannel;
        Handle(ControllerChannel& owner, Session& session);

        ControllerChannel& owner_;
        Session& session_;
    };

    explicit ControllerChannel(CollectorServer& server);

    // The next established channel; null when none comes within the time.
    std::unique_ptr<Handle> next(int timeoutMs = 5000);
    // Channels established so far.
    int established() const;

private:
    void serve(Session& session);
    void release(Session& session);

    CollectorServer& server_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Session*> waiting_;
    std::deque<Session*> released_;
    int established_;
};

}  // namespace collector

#endif
