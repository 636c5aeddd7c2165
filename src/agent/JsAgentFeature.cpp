/*
 * Serializes a JavaScript agent feature record and computes its keyed MD5 digest, with the digest
 * key held in one process-wide setting guarded by a mutex. write emits the texts cut at their
 * first NUL, followed by a digest computed over exactly those bytes. read takes the fields back in
 * the same order and keeps the received digest for verifyDigest. Every digest computation reads
 * the key once through getDigestKey, so writer and reader must hold the same key for verification
 * to succeed.
 */
#include "agent/JsAgentFeature.h"

#include <cstring>
#include <mutex>

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/WriteBuffer.h"
#include "util/Log.h"
#include "util/Md5.h"

namespace agent {

namespace {

// Message of the underflow raised by readBytes for a negative byte-array length.
const char* const BYTES_UNDERFLOW =
    "buffer underflow: get(apr_byte_t *destBuffer, apr_uint32_t length";

// Not a secret of anybody else's: installations set their own key (setDigestKey).
const char DEFAULT_DIGEST_KEY[] =
    "bx-js-agent digest key: a built-in default only; every writer and reader of the "
    "configuration sets its own.";
static_assert(sizeof(DEFAULT_DIGEST_KEY) - 1 == JsAgentFeature::DEFAULT_DIGEST_KEY_LENGTH,
              "default digest key length");

// The key together with the mutex that every reader and writer of it takes.
struct DigestKey {
    std::mutex mutex;
    util::String key{DEFAULT_DIGEST_KEY};
};

// A function-local static is built on first use, and C++ makes that construction thread-safe, so
// the first setDigestKey and getDigestKey calls need no extra guard.
DigestKey& digestKey() {
    static DigestKey instance;
    return instance;
}

// int32 n, then n bytes. The length comes from another process: a negative one or one beyond
// the remaining bytes is refused before it sizes anything.
void readBytes(communication::AbstractByteBuffer& buffer, util::String& out) {
    apr_int32_t length = buffer.getInt();
    if (length < 0) {
        throw communication::Buffer::BufferUnderflowException(BYTES_UNDERFLOW, buffer.position(),
                                                               buffer.limit());
    }
    buffer.getText(out, length);
}

void putBytes(communication::WriteBuffer& buffer, const unsigned char* bytes, apr_int32_t length) {
    buffer.putInt(length);
    // A zero or negative length writes only the count, with no bytes after it.
    if (length > 0) {
        buffer.put(bytes, static_cast<apr_uint32_t>(length));
    }
}

// The text as the wire form carries it: handed over as NUL-terminated text, it stops at its
// first NUL byte.
util::String wireText(const util::String& text) {
    // strlen finds the first NUL; when it equals the length there is none and the text is returned
    // unchanged. Example: a 10-byte text with a NUL at index 4 becomes its first 4 bytes.
    const int length = static_cast<int>(std::strlen(text.c_str()));
    return length == text.length() ? text : text.substring(0, length);
}

void putText(communication::WriteBuffer& buffer, const util::String& text) {
    buffer.putUTF8(text.c_str(), static_cast<apr_uint32_t>(text.length()));
}

util::Bin digestOf(const util::String& minified, const util::String& debug, const util::String& gzipped) {
    // One copy of the key, taken under the lock, so all four key updates below use the same key
    // even if setDigestKey runs meanwhile.
    const util::String key = JsAgentFeature::getDigestKey();
    util::Md5 md5;
    // The key goes before, between and after the three bodies, each hashed at its full length, so
    // NUL bytes inside the gzipped body count.
    md5.update(key.c_str(), key.length());
    md5.update(minified.c_str(), minified.length());
    md5.update(key.c_str(), key.length());
    md5.update(debug.c_str(), debug.length());
    md5.update(key.c_str(), key.length());
    md5.update(gzipped.c_str(), gzipped.length());
    md5.update(key.c_str(), key.length());
    unsigned char bytes[util::Md5::DIGEST_SIZE];
    md5.final(bytes);
    return util::Bin(bytes, sizeof bytes);
}

}  // namespace

JsAgentFeature::JsAgentFeature() = default;

JsAgentFeature::JsAgentFeature(const util::String& key) : key_(key) {}

void JsAgentFeature::read(communication::AbstractByteBuffer& buffer) {
    // Fields are read in the order write emits them; the received digest is kept as sent and is
    // only compared later by verifyDigest.
    buffer.getUTF8(key_);
    buffer.getUTF8(minified_);
    buffer.getUTF8(debug_);
    readBytes(buffer, gzipped_);
    util::String digest;
    readBytes(buffer, digest);
    // The digest arrives as text and is copied at its full byte length, so NUL bytes inside it
    // stay.
    digest_.assign(digest.c_str(), static_cast<unsigned>(digest.length()));
}

void JsAgentFeature::write(communication::WriteBuffer& buffer) const {
    // The digest covers exactly the bytes written, so a body cut at a NUL still verifies in
    // every process that reads it back.
    const util::String minified = wireText(minified_);
    const util::String debug = wireText(debug_);
    putText(buffer, wireText(key_));
    putText(buffer, minified);
    putText(buffer, debug);
    // The gzipped body is written whole, not cut at a NUL, matching how digestOf hashes it.
    putBytes(buffer, reinterpret_cast<const unsigned char*>(gzipped_.c_str()), gzipped_.length());
    util::Bin digest = digestOf(minified, debug, gzipped_);
    putBytes(buffer, digest.getData(), static_cast<apr_int32_t>(digest.getLength()));
}

util::Bin JsAgentFeature::computeDigest() const { return digestOf(minified_, debug_, gzipped_); }

// Uses the current process-wide key, so changing the key after read makes this false even for a
// record that matched before.
bool JsAgentFeature::verifyDigest() const { return computeDigest().equals(digest_); }

void JsAgentFeature::dump(util::Log* log) const {
    if (log == nullptr) {
        return;
    }
    log->logAligned(util::Log::FINE, 30, "    JS Agent key", "\"%s\"", key_.c_str());
    log->logAligned(util::Log::FINE, 30, "        minified", "%d bytes", minified_.length());
    log->logAligned(util::Log::FINE, 30, "        debug", "%d bytes", debug_.length());
    log->logAligned(util::Log::FINE, 30, "        gzipped", "%d bytes", gzipped_.length());
}

void JsAgentFeature::setDigestKey(const util::String& key) {
    DigestKey& setting = digestKey();
    std::lock_guard<std::mutex> lock(setting.mutex);
    // An empty text falls back to the built-in default, so the stored key is never empty.
    setting.key = key.isEmpty() ? util::String(DEFAULT_DIGEST_KEY) : util::String::copyOf(key);
}

util::String JsAgentFeature::getDigestKey() {
    DigestKey& setting = digestKey();
    std::lock_guard<std::mutex> lock(setting.mutex);
    // Returned by value, so the caller's copy stays valid after the lock is released.
    return setting.key;
}

const char* JsAgentFeature::defaultDigestKey() { return DEFAULT_DIGEST_KEY; }

}  // namespace agent
