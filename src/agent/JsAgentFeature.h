#ifndef BX_AGENT_JSAGENTFEATURE_H
#define BX_AGENT_JSAGENTFEATURE_H

#include "util/Bin.h"
#include "util/String.h"

namespace agent {
namespace communication {
class AbstractByteBuffer;
class WriteBuffer;
}  // namespace communication
}  // namespace agent

namespace util {
class Log;
}  // namespace util

namespace agent {

// One body of the JavaScript agent (or one application's init configuration or init code) as
// the master agent hands it over in shared memory: a minified, a readable and a gzip-compressed
// form under a key, protected by a keyed MD5 digest so that a damaged or foreign body is never
// put into a page.
//
// Wire form: key, minified and debug as UTF-8 texts (each cut at its first NUL byte); gzipped as
// int32 n and n bytes; the digest as int32 m and m bytes. The writer always writes a 16-byte
// digest computed afresh from the bodies, never the stored one.
//
// Digest: MD5 over K, minified, K, debug, K, gzipped, K, every body at its full byte length,
// where K is the process-wide digest key (setDigestKey). Writer and reader of a segment must use
// the same key.
class JsAgentFeature {
public:
    static constexpr int DIGEST_SIZE = 16;
    // Length of the built-in default key.
    static constexpr int DEFAULT_DIGEST_KEY_LENGTH = 107;

    // Empty digest and four empty texts.
    JsAgentFeature();
    // Only the key set.
    explicit JsAgentFeature(const util::String& key);

    JsAgentFeature(const JsAgentFeature& other) = default;
    JsAgentFeature& operator=(const JsAgentFeature& other) = default;
    ~JsAgentFeature() = default;

    // Replaces the record from its wire form. A zero length leaves gzipped or digest empty; a
    // negative length, like one beyond the remaining bytes, raises the buffer's underflow
    // exception; a text whose tag is not UTF-8 raises "CCSID_UTF8 mismatch". Every field is
    // consumed, so a reader that drops the feature afterwards stays in step.
    void read(communication::AbstractByteBuffer& buffer);
    // Writes the wire form with a freshly computed digest.
    void write(communication::WriteBuffer& buffer) const;

    // The 16-byte digest of the three bodies under the current digest key.
    util::Bin computeDigest() const;
    // computeDigest equals the stored digest (same length and bytes).
    bool verifyDigest() const;

    // Four aligned lines at level 2: the quoted key and the byte length of each body.
    // Nothing when the log is null.
    void dump(util::Log* log) const;

    const util::Bin& getDigest() const { return digest_; }
    const util::String& getMinified() const { return minified_; }
    const util::String& getDebug() const { return debug_; }
    // Used as a byte array: may hold NUL bytes.
    const util::String& getGzipped() const { return gzipped_; }
    const util::String& getKey() const { return key_; }

    void setDigest(const util::Bin& digest) { digest_ = digest; }
    void setMinified(const util::String& text) { minified_ = text; }
    void setDebug(const util::String& text) { debug_ = text; }
    void setGzipped(const util::String& bytes) { gzipped_ = bytes; }
    void setKey(const util::String& key) { key_ = key; }
    // Stores computeDigest as the digest (how a writer prepares a feature it builds itself).
    void updateDigest() { digest_ = computeDigest(); }

    // The process-wide digest key, read by every digest computation. Set it once at start-up,
    // before any configuration is read or written; an empty text restores the built-in default.
    static void setDigestKey(const util::String& key);
    static util::String getDigestKey();
    // The built-in default (DEFAULT_DIGEST_KEY_LENGTH bytes).
    static const char* defaultDigestKey();

private:
    // Destroyed in reverse: the key first, the digest last.
    util::Bin digest_;
    util::String minified_;
    util::String debug_;
    util::String gzipped_;
    util::String key_;
};

}  // namespace agent

#endif
