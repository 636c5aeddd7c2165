#ifndef BX_STANDINS_COLLECTOR_REPLY_H
#define BX_STANDINS_COLLECTOR_REPLY_H

#include <cstdint>

namespace collector {

// What the collector does at a reply point: send the int32 code (after a delay), close the
// connection, or stall (send nothing and wait until the peer gives up).
struct Reply {
    enum class Action { Send, Close, Stall };

    int32_t code = 200;
    Action action = Action::Send;
    int delayMs = 0;

    static Reply send(int32_t code, int delayMs = 0) {
        Reply reply;
        reply.code = code;
        reply.delayMs = delayMs;
        return reply;
    }
    static Reply close() {
        Reply reply;
        reply.action = Action::Close;
        return reply;
    }
    static Reply stall() {
        Reply reply;
        reply.action = Action::Stall;
        return reply;
    }
};

}  // namespace collector

#endif
