/*
 * Serves one scripted relay conversation per connection that the collector server dispatches on a
 * first int32 of 5 to 9. serve reads the client's opening, answers with the scripted version and
 * channel type, and reads the property strings sent to a relay of 6.1 or later. It then compares
 * an 81-byte request with expectedRequest and, only on an exact match, sends a hash Bin and a
 * library Bin shaped by the script's LibraryAnswer. setScript and every session share the script
 * under mutex_. serve works on a copy, so a change made mid-session applies from the next
 * connection on.
 */
#include "relay/RelayServer.h"

#include <openssl/evp.h>

#include "collector/Wire.h"

namespace relay {

namespace {

// Compares two four-part versions part by part, and the first differing part decides, so equal
// versions count as at least. Example: {6,2,0,1200} against 6.2.0.1127 passes three equal parts
// and returns 1200 > 1127, true; {6,1,9,9999} stops at 1 < 2, false.
bool atLeast(const int32_t v[4], int32_t major, int32_t minor, int32_t revision, int32_t build) {
    const int32_t other[4] = {major, minor, revision, build};
    for (int i = 0; i < 4; ++i) {
        if (v[i] != other[i]) {
            return v[i] > other[i];
        }
    }
    return true;
}

}  // namespace

// Only dispatch values 5 through 9 get a handler here, and each handler captures this.
RelayServer::RelayServer() {
    for (int32_t major = 5; major <= 9; ++major) {
        server_.setDispatch(major, [this](collector::Session& session) { serve(session); });
    }
}

// Stopped first because every registered handler calls serve on this object.
RelayServer::~RelayServer() { server_.stop(); }

void RelayServer::setScript(const RelayScript& script) {
    std::lock_guard<std::mutex> guard(mutex_);
    script_ = script;
}

RelayScript RelayServer::script() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return script_;
}

// EVP_Digest sets length to the digest size, 16 for MD5, and the bytes come back as a binary
// string, not hex.
std::string RelayServer::md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// The fields sum to 25 header bytes, 8 + 3 of text and count, 33 of names, then 2 + 6 + 4, which
// is 81 bytes, the number serve reads before comparing.
std::string RelayServer::expectedRequest() {
    collector::WireWriter w;
    w.int32(76).byte(0).int32(76).int16(1).int16(0).int64(0).int16(52).int16(2);
    // "06.02.00" and "72" in EBCDIC.
    w.raw(std::string("\xF0\xF6\x4B\xF0\xF2\x4B\xF0\xF0", 8));
    w.byte(4).int16(367);
    w.raw("BOOT").raw("BOOTSTRP").raw("BOOTSTRAP FARLANE").raw("BOOT");
    w.raw(std::string("\xF7\xF2", 2));
    w.int16(0).int16(8).int16(75);
    w.byte(2).byte(1).byte(64).byte(4);
    return w.bytes();
}

void RelayServer::serve(collector::Session& session) {
    const RelayScript script = this->script();
    int32_t client[4];
    // The major version is not read here: it is the dispatch value the server already took for
    // this session, recorded like the fields read after it.
    client[0] = session.server().record(session.index()).dispatch;
    session.record("major", client[0]);
    client[1] = session.readInt32("minor");
    client[2] = session.readInt32("revision");
    client[3] = session.readInt32("build");
    const int32_t type = session.readInt32("type");
    session.readTaggedString("hostName");
    session.readInt32("pid");
    session.readInt64("ticks");
    session.readInt64("second");

    collector::WireWriter answer;
    for (int32_t part : script.version) {
        answer.int32(part);
    }
    // A negative typeEcho, such as the default -1, sends back the type the client sent.
    answer.int32(script.typeEcho >= 0 ? script.typeEcho : type);
    // A failed send ends the session before "handshake.complete" is recorded.
    if (!session.send(answer)) {
        return;
    }
    // A relay of 6.1 or later is sent the properties.
    if (script.version[0] > 6 || (script.version[0] == 6 && script.version[1] > 0)) {
        for (const char* name : {"osName", "machine", "release", "buildPlatform", "platformText"}) {
            session.readTaggedString(name);
        }
        if (atLeast(client, 6, 2, 0, 1127)) {
            session.readInt16("processors");
        }
    }
    session.record("handshake.complete", 1);

    const std::string request = session.in().raw(static_cast<size_t>(expectedRequest().size()));
    const bool matches = request == expectedRequest();
    session.record("request", matches ? 1 : 0, request);
    if (!matches) {
        session.close("request mismatch");
        return;
    }

    const std::string& library = script.library;
    std::string hash = md5(library);
    collector::WireWriter reply;
    const LibraryAnswer& a = script.answer;
    switch (a.kind) {
        case LibraryAnswer::RIGHT:
            reply.blob(hash).blob(library);
            break;
        case LibraryAnswer::WRONG_HASH:
            // XOR with 0x55 flips bits of the first byte, so the hash keeps its 16 bytes but no
            // longer equals the library's MD5.
            hash[0] = static_cast<char>(hash[0] ^ 0x55);
            reply.blob(hash).blob(library);
            break;
        case LibraryAnswer::HASH_BAD_PARITY:
            // Length 16 with parity 16, whereas the cases here that keep a consistent header pair
            // a length n with n ^ 0xAAAAAAAA.
            reply.blobWithParity(16, 16, hash).blob(library);
            break;
        case LibraryAnswer::HASH_LENGTH:
            // A negative length sends an empty hash; length 20 sends twenty 'h' bytes.
            reply.blob(std::string(static_cast<size_t>(a.length > 0 ? a.length : 0), 'h')).blob(library);
            break;
        case LibraryAnswer::LIBRARY_BAD_PARITY:
            reply.blob(hash).blobWithParity(static_cast<int32_t>(library.size()), 0, library);
            break;
        case LibraryAnswer::LIBRARY_LENGTH:
            // The header is consistent for a.length, but no body bytes follow it.
            reply.blob(hash).blobWithParity(a.length, static_cast<uint32_t>(a.length) ^ 0xAAAAAAAAu, std::string());
            break;
        case LibraryAnswer::TRUNCATED:
            // Announces the full size with a matching parity but sends only the first a.length
            // bytes. A length past the end, or a negative one cast to a huge size_t, sends the
            // whole library because substr clamps the count.
            reply.blob(hash).blobWithParity(static_cast<int32_t>(library.size()),
                                            static_cast<uint32_t>(library.size()) ^ 0xAAAAAAAAu,
                                            library.substr(0, static_cast<size_t>(a.length)));
            break;
    }
    if (!session.send(reply)) {
        return;
    }
    // The announced bytes never arrive, so the connection is closed rather than held.
    if (a.kind == LibraryAnswer::TRUNCATED) {
        session.close("truncated");
        return;
    }
    session.hold();
}

}  // namespace relay
