// The conversations the collector stand-in knows: the agent handshake with the requests of an
// established channel, and the load-balancing question.

#include "CollectorServer.h"

namespace collector {
namespace handlers {

namespace {

// A property set larger than this is not something the stand-in reads.
const int32_t MAX_PROPERTIES = 10000;

// The agent's version, as both conversations begin.
void readVersion(Session& session) {
    session.readInt32("major");
    session.readInt32("minor");
    session.readInt32("revision");
    session.readInt32("build");
}

}  // namespace

void agentHandshake(Session& session) {
    // Part 1: the agent's version. The client type is not known yet.
    session.record("part1", 1);
    readVersion(session);
    const HandshakeScript first = session.server().defaultHandshakeScript();
    if (!session.reply(first.part1)) {
        return;
    }

    // Part 2: the character set, the collector's choice, then the agent's identity.
    session.readTaggedString("charset");
    session.record("part2", 2);
    // The script of the client type decides from here on; it is chosen once the type is read,
    // so the character set the collector picks comes from the default script.
    {
        WireWriter out;
        out.int16(static_cast<int16_t>(first.ccsid));
        if (!session.send(out)) {
            session.close("eof");
            return;
        }
    }
    session.readTaggedString("agentName");
    session.readTaggedString("hostName");
    session.readInt32("pid");
    session.readTaggedString("osName");
    session.readTaggedString("architecture");
    session.readInt32("bits");
    session.readByte("agentType");
    session.readInt32("mode");
    const int32_t clientType = session.readInt32("clientType");
    session.setClientType(clientType);
    session.readInt64("startTime");
    const HandshakeScript script = session.server().handshakeScript(clientType);
    if (!session.reply(script.part2)) {
        return;
    }

    CollectorServer::Handler finisher = session.server().handshakeFinisher(clientType);
    if (finisher) {
        finisher(session);
    } else {
        propertiesAndFinalReply(session, script);
    }
    if (session.isClosed()) {
        return;
    }
    session.record("handshake.complete", 1);
    CollectorServer::Handler loop = session.server().channelLoop(clientType);
    if (loop) {
        loop(session);
    } else {
        requestLoop(session);
    }
}

void propertiesAndFinalReply(Session& session, const HandshakeScript& script) {
    const int32_t count = session.readInt32("properties.count");
    if (count < 0 || count > MAX_PROPERTIES) {
        session.close("bad property count");
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const WireString key = session.in().taggedString();
        const WireString value = session.in().taggedString();
        session.recordProperty(key.bytes, value.bytes);
    }
    session.reply(script.final);
}

void requestLoop(Session& session) {
    for (;;) {
        const int32_t id = session.in().int32();
        session.recordRequest(id);
        CollectorServer::Handler handler = session.server().requestHandler(id);
        if (!handler) {
            session.close("unknown request " + std::to_string(id));
            return;
        }
        handler(session);
        if (session.isClosed()) {
            return;
        }
    }
}

void eventChannel(Session& session) {
    const int dropAfter = session.server().takeEventChannelDrop();
    // An idle event channel is normal: it waits for events as long as the peer stays.
    session.stream().setReadTimeoutMs(0);
    for (int read = 0;; ++read) {
        if (dropAfter >= 0 && read >= dropAfter) {
            session.close("dropped");
            return;
        }
        const std::string head = session.in().raw(4);
        EventFrame frame;
        frame.length = (static_cast<uint32_t>(static_cast<uint8_t>(head[0])) << 16) |
                       (static_cast<uint32_t>(static_cast<uint8_t>(head[1])) << 8) |
                       static_cast<uint8_t>(head[2]);
        frame.type = static_cast<uint8_t>(head[3]);
        if (frame.length < 4) {
            session.close("bad event length " + std::to_string(frame.length));
            return;
        }
        frame.payload = session.in().raw(frame.length - 4);
        session.server().addEvent(session.index(), std::move(frame));
    }
}

void ping(Session& session) {
    session.record("ping", 1);
    session.reply(session.server().pingReply());
}

void logOff(Session& session) {
    session.readByte("logoff.reason");
    session.reply(session.server().logOffReply());
}

void loadBalancing(Session& session) {
    readVersion(session);
    session.readInt64("startTimeXorPid");
    const LoadBalancingScript script = session.server().loadBalancing();
    if (!session.reply(script.reply)) {
        return;
    }
    if (script.reply.code != 200) {
        session.hold();
        return;
    }
    if (script.closeBeforeGroups) {
        session.close("closed");
        return;
    }
    WireWriter out;
    out.int16(static_cast<int16_t>(script.groups.size()));
    for (const std::string& group : script.groups) {
        out.shortString(group);
    }
    if (!session.send(out)) {
        session.close("eof");
        return;
    }
    session.readInt32("ack");
    session.hold();
}

}  // namespace handlers
}  // namespace collector
