// The loader's conversation with the collector: handshake, agent request and download.
#include <openssl/evp.h>

#include <chrono>
#include <thread>

#include "CollectorServer.h"

namespace collector {

bool versionAtLeast(const std::array<int32_t, 4>& version, int32_t major, int32_t minor, int32_t revision,
                    int32_t build) {
    const std::array<int32_t, 4> other{{major, minor, revision, build}};
    return !(version < other);
}

// EVP_Digest with MD5 fills length with 16, so the result is always 16 bytes.
std::string md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

namespace handlers {

namespace {

// The loader's answer to the offer (200 or 210), then whatever it still sends until it leaves.
int32_t finalAnswer(Session& session) {
    // Reads and records one int32 under "answer".
    const int32_t answer = session.readInt32("answer");
    return answer;
}

void sendBinary(Session& session, const LoaderScript& script) {
    // The delay comes before any case, including Close and Stall.
    if (script.downloadDelayMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(script.downloadDelayMs));
    }
    WireWriter out;
    const int32_t length = static_cast<int32_t>(script.binary.size());
    switch (script.download) {
        case LoaderScript::Download::Send:
            out.blob(script.binary);
            break;
        case LoaderScript::Download::BadParity:
            // The parity is the plain length without the mask, so a reader's parity check fails.
            out.blobWithParity(length, static_cast<uint32_t>(length), script.binary);
            break;
        case LoaderScript::Download::ZeroLength:
            // Zero length with a matching parity: a valid empty blob.
            out.blobWithParity(0, WireWriter::PARITY_MASK, std::string());
            break;
        case LoaderScript::Download::Huge:
            // Announces 2 GiB and sends none of it.
            out.blobWithParity(0x7FFFFFFF, 0x7FFFFFFFu ^ WireWriter::PARITY_MASK, std::string());
            break;
        case LoaderScript::Download::Close:
            session.close("closed");
            return;
        case LoaderScript::Download::Stall:
        default:
            session.hold();
            return;
    }
    session.send(out);
    // The recorded size is the whole frame, so Send records 8 header bytes plus the binary's
    // length.
    session.record("binary.sent", static_cast<int64_t>(out.size()));
}

}  // namespace

// The script is copied once, so a change made during the conversation does not apply to it.
void loaderSession(Session& session) {
    const LoaderScript script = session.server().loaderScript();
    const std::array<int32_t, 4>& version = script.collectorVersion;

    // The loader's four version values are only read; every version gate below tests the
    // collector's own version from the script.
    session.readInt32("major");
    session.readInt32("minor");
    session.readInt32("revision");
    session.readInt32("build");
    WireWriter out;
    out.int32(version[0]).int32(version[1]).int32(version[2]).int32(version[3]);
    session.send(out);
    session.readTaggedString("charset");
    out.clear();
    out.int16(static_cast<int16_t>(script.ccsid));
    session.send(out);
    session.readTaggedString("agentName");
    session.readTaggedString("hostName");
    session.readInt32("pid");
    if (versionAtLeast(version, 7, 1, 0, 1378)) {
        const int32_t count = session.readInt32("properties.count");
        // Same bound as the instrumentation channel's pairs: the session closes instead of
        // reading.
        if (count < 0 || count > 10000) {
            session.close("error: property count " + std::to_string(count));
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            const WireString key = session.in().taggedString();
            const WireString value = session.in().taggedString();
            session.recordProperty(key.bytes, value.bytes);
        }
    }
    if (!session.reply(script.handshake)) {
        return;
    }
    session.record("handshake.complete", 1);
    // A refused handshake still reads the loader's answer, then holds the connection open.
    if (script.handshake.code != 200) {
        finalAnswer(session);
        session.hold();
        return;
    }

    session.readByte("os");
    session.readByte("architecture");
    session.readByte("bits");
    session.readByte("technology");
    session.readTaggedString("addInfo");
    if (!session.reply(script.request)) {
        return;
    }
    if (script.request.code != 200) {
        finalAnswer(session);
        session.hold();
        return;
    }
    if (versionAtLeast(version, 7, 0, 0, 2167)) {
        out.clear();
        out.byte(script.wantNewer ? 1 : 0);
        if (script.wantNewer) {
            // An endpointCount below -1000 sends the number of URLs, so the default -100000 with
            // three URLs sends 3; any other value is sent as given, even when it does not match
            // the URLs that follow.
            const int32_t count =
                script.endpointCount < -1000 ? static_cast<int32_t>(script.endpointUrls.size()) : script.endpointCount;
            out.int16(static_cast<int16_t>(count));
            for (const std::string& url : script.endpointUrls) {
                out.shortString(url);
            }
        }
        session.send(out);
        // The reachability step is nested in the 2167 gate, so it happens only from 7.0.0.2217.
        if (versionAtLeast(version, 7, 0, 0, 2217)) {
            session.readByte("reachable");
            out.clear();
            out.byte(script.finalNewer ? 1 : 0);
            session.send(out);
        }
    }
    out.clear();
    const std::array<int32_t, 4>& agent = script.agentVersion;
    out.int32(agent[0]).int32(agent[1]).int32(agent[2]).int32(agent[3]);
    if (versionAtLeast(version, 7, 0, 0, 2167)) {
        out.shortString(script.fileName);
    }
    // Right sends the 16-byte MD5, None an empty blob with matching parity, Short the first 15
    // bytes, and Wrong the MD5 of the binary with "x" appended.
    switch (script.hash) {
        case LoaderScript::Hash::Right:
            out.blob(md5(script.binary));
            break;
        case LoaderScript::Hash::None:
            out.blobWithParity(0, WireWriter::PARITY_MASK, std::string());
            break;
        case LoaderScript::Hash::Short:
            out.blob(md5(script.binary).substr(0, 15));
            break;
        case LoaderScript::Hash::Wrong:
        default:
            out.blob(md5(script.binary + "x"));
            break;
    }
    session.send(out);
    session.record("offer.complete", 1);

    // Only an answer of 210 gets the binary; 200 or anything else goes straight to the hold.
    if (finalAnswer(session) == 210) {
        sendBinary(session, script);
    }
    // sendBinary's Close case has already closed the session, so it is held only when still open.
    if (!session.isClosed()) {
        session.hold();
    }
}

}  // namespace handlers

}  // namespace collector
