// The instrumentation channel of the collector stand-in.

#include "InstrumentationChannel.h"

namespace collector {

namespace {

// Upper bound on a pair count, checked before any pair is read, so a huge count from the peer
// closes the session instead of driving the loop.
const int32_t MAX_PAIRS = 10000;

// Pairs as the agent writes them: tagged key, tagged value.
bool readPairs(Session& session, int32_t count, const std::string& prefix) {
    // A count outside 0 to 10000 closes the session with the count in the reason and returns
    // false, so callers stop parsing the body; a count of 0 reads nothing and returns true.
    if (count < 0 || count > MAX_PAIRS) {
        session.close("bad pair count " + std::to_string(count));
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        // An empty prefix (the handshake's properties) hands each pair to recordProperty; with a
        // prefix such as "update" the strings are recorded as "update.key" and "update.value", the
        // names updates() scans for.
        if (prefix.empty()) {
            const WireString key = session.in().taggedString();
            const WireString value = session.in().taggedString();
            session.recordProperty(key.bytes, value.bytes);
        } else {
            session.readTaggedString(prefix + ".key");
            session.readTaggedString(prefix + ".value");
        }
    }
    return true;
}

// Codes 200 and 402 through 408 except 405 count as accepting: 404 does, 405 and 409 do not;
// finishHandshake holds the session on any other sent code.
bool isAccepting(int32_t code) {
    return code == 200 || (code >= 402 && code <= 408 && code != 405);
}

}  // namespace

// Handlers that capture this call script() when a request arrives, so a setScript made between
// requests applies to the next one.
InstrumentationChannel::InstrumentationChannel(CollectorServer& server) : server_(server) {
    server_.setHandshakeFinisher(CLIENT_TYPE, [this](Session& s) { finishHandshake(s); });
    server_.setRequestHandler(9, [](Session& s) {
        for (int i = 0; i < 4; ++i) {
            s.readInt32("recovery.values");
        }
        s.record("recovery.peer", s.in().blob().length);
        // Bit sets until '~'.
        for (;;) {
            const uint8_t kind = s.readByte("recovery.bitset.kind");
            if (kind == '~') {
                break;
            }
            int32_t bits = 0;
            // The reader takes bits / 8 bytes after the count, so 20 bits reads 2 bytes; a count
            // it rejects reads no bytes, and the loop goes on with the next kind byte.
            const std::string bytes = s.in().bitset(bits);
            s.record("recovery.bitset", bits, bytes);
        }
        for (int i = 0; i < 8; ++i) {
            s.record("recovery.blob", s.in().blob().length);
        }
        // The channel's extra data and the end marker.
        s.readInt32("recovery.extra");
        s.readInt32("recovery.extra");
        s.readInt32("recovery.end");
        s.sendInt32(200);
    });
    server_.setRequestHandler(13, [](Session& s) {
        s.readByte("bitset.kind");
        int32_t bits = 0;
        const std::string bytes = s.in().bitset(bits);
        s.record("bitset", bits, bytes);
    });
    server_.setRequestHandler(27, [this](Session& s) {
        s.readInt32("pseudo.a");
        const InstrumentationScript current = script();
        // The list follows only when the reply reports success and its code is 200; any other code
        // ends the request after the reply.
        if (!s.reply(current.pseudoMethodsReply) || current.pseudoMethodsReply.code != 200) {
            return;
        }
        WireWriter out;
        if (!current.rawPseudoMethods.empty()) {
            out.raw(current.rawPseudoMethods);
        } else {
            // Count then ids, so {5, 7} goes out as the int32 values 2, 5 and 7.
            out.int32(static_cast<int32_t>(current.pseudoMethods.size()));
            for (int32_t id : current.pseudoMethods) {
                out.int32(id);
            }
        }
        s.send(out);
    });
    server_.setRequestHandler(28, [this](Session& s) {
        const int16_t form = s.readInt16("collector.form");
        s.readInt16("collector.length");
        // Form 0 carries three int64 values and gets no answer; any other form carries int32,
        // tagged string, int32, int32 and is answered with collectorDataAnswer as raw bytes.
        if (form == 0) {
            s.readInt64("collector.value");
            s.readInt64("collector.value");
            s.readInt64("collector.value");
            return;
        }
        s.readInt32("collector.a");
        s.readTaggedString("collector.text");
        s.readInt32("collector.b");
        s.readInt32("collector.c");
        WireWriter out;
        out.raw(script().collectorDataAnswer);
        s.send(out);
    });
    server_.setRequestHandler(31, [](Session& s) {
        const int32_t count = s.readInt32("update.count");
        // Marks the whole update read, for tests that wait on its pairs.
        if (readPairs(s, count, "update")) {
            s.record("update.done", count);
        }
    });
    server_.setRequestHandler(34, [this](Session& s) {
        s.readInt32("subagent.id");
        const int32_t count = s.readInt32("subagent.count");
        if (readPairs(s, count, "subagent")) {
            s.reply(script().subAgentReply);
        }
    });
    server_.setRequestHandler(39, [this](Session& s) {
        s.readInt32("status.a");
        s.readInt32("status.b");
        s.reply(script().subAgentStatusReply);
    });
}

// script_ is guarded by mutex_ in both directions; script() returns a copy, so one handler works
// from a single snapshot even if setScript runs meanwhile.
void InstrumentationChannel::setScript(const InstrumentationScript& script) {
    std::lock_guard<std::mutex> guard(mutex_);
    script_ = script;
}

InstrumentationScript InstrumentationChannel::script() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return script_;
}

void InstrumentationChannel::finishHandshake(Session& session) {
    const InstrumentationScript current = script();
    const int32_t count = session.readInt32("properties.count");
    if (!readPairs(session, count, "")) {
        return;
    }
    // Only a session whose record has "mode" 2 gets the timer pair; it is sent before the agent's
    // frequency and ticks are read.
    if (session.server().record(session.index()).number("mode") == 2) {
        WireWriter timer;
        timer.int32(current.timerKind).int32(current.timerCounter);
        if (!session.send(timer)) {
            session.close("eof");
            return;
        }
    }
    session.readInt64("frequency");
    session.readInt64("ticks");
    // The final reply comes from the server's handshake script for type 101, not from
    // InstrumentationScript.
    const Reply final = session.server().handshakeScript(CLIENT_TYPE).final;
    if (!session.reply(final)) {
        return;
    }
    // Only a sent code that isAccepting rejects is held here, for example 401 or 405.
    if (final.action == Reply::Action::Send && !isAccepting(final.code)) {
        session.hold();
        return;
    }
    // After 402 the agent must send request 9 at once; its id is recorded first, and any other id,
    // or no registered handler, closes the session. The handler runs inline, so its 200 goes out
    // before the properties.
    if (final.code == 402) {
        const int32_t id = session.in().int32();
        session.recordRequest(id);
        CollectorServer::Handler handler = session.server().requestHandler(id);
        if (id != 9 || !handler) {
            session.close("expected the recovery request, got " + std::to_string(id));
            return;
        }
        handler(session);
    } else if (final.code == 403) {
        WireWriter recovery;
        recovery.raw(current.recoveryData);
        if (!session.send(recovery)) {
            session.close("eof");
            return;
        }
    }
    WireWriter properties;
    properties.int32(static_cast<int32_t>(current.properties.size()));
    for (const auto& pair : current.properties) {
        properties.shortString(pair.first).shortString(pair.second);
    }
    if (!session.send(properties)) {
        session.close("eof");
    }
}

// Fields are walked in record order; each "update.count" starts a new update and only the n-th
// sets inside, so n = 1 collects the pairs after the second count. A field outside the "update."
// names, or the end of a record, ends the collection.
std::vector<std::pair<std::string, std::string>> InstrumentationChannel::updates(const CollectorServer& server,
                                                                                 size_t n) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t seen = 0;
    bool inside = false;
    for (const SessionRecord& record : server.records()) {
        for (const Field& field : record.fields) {
            if (field.name == "update.count") {
                inside = seen == n;
                ++seen;
            } else if (inside && field.name == "update.key") {
                pairs.emplace_back(field.text, std::string());
            } else if (inside && field.name == "update.value" && !pairs.empty()) {
                pairs.back().second = field.text;
            } else if (field.name.compare(0, 7, "update.") != 0) {
                inside = false;
            }
        }
        inside = false;
    }
    return pairs;
}

// The first pair with the key wins; an absent key and an empty value both give an empty string.
std::string InstrumentationChannel::updateValue(const CollectorServer& server, const std::string& key, size_t n) {
    for (const auto& pair : updates(server, n)) {
        if (pair.first == key) {
            return pair.second;
        }
    }
    return std::string();
}

// Fewer than eight blobs are padded with empty ones and blobs beyond eight are ignored; two blobs
// give 16 bytes of values, the two blobs and six empty blobs.
std::string InstrumentationChannel::encodeRecovery(const int32_t (&values)[4], const std::vector<std::string>& blobs) {
    WireWriter out;
    for (int32_t value : values) {
        out.int32(value);
    }
    for (size_t i = 0; i < 8; ++i) {
        out.blob(i < blobs.size() ? blobs[i] : std::string());
    }
    return out.bytes();
}

}  // namespace collector
