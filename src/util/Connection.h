#ifndef BX_UTIL_CONNECTION_H
#define BX_UTIL_CONNECTION_H

#include <apr_errno.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/AprPool.h"

class Bitset;

namespace util {

class Bin;
class ConnectionErrorMapping;
class Log;

// Buffered, big-endian framing of the streams and datagrams the agent exchanges with its peers.
// Writes collect in an output buffer that goes out in large pieces; reads take exact lengths
// from the transport. Every transport failure surfaces as one ConnectionError whose text joins
// the operation, the status and its meaning with ", ".
//
// The forms are not symmetric, and peers rely on that byte for byte: strings go out with a
// 16-bit character-set tag and a 32-bit length but come in with a 16-bit length and no tag; bit
// sets go out with count / 8 bytes and come in with (count + 7) / 8 bytes.
//
// One thread at a time frames on a connection; its owner serialises that.
class Connection {
public:
    static constexpr uint16_t CCSID_ASCII = 367;
    static constexpr uint16_t CCSID_UTF8 = 1209;
    // Texts written by writeString are cut to this many bytes.
    static constexpr int32_t MAX_STRING_LENGTH = 0x7FFF;
    static constexpr uint32_t BIN_PARITY_MASK = 0xAAAAAAAAu;
    // The largest bit set readBitset accepts. The sets the system exchanges hold 16384 bits;
    // a count far beyond that is a broken or hostile stream, not data.
    static constexpr int32_t MAX_BITSET_BITS = 1 << 24;

    // Status of a missing socket; of a peer that breaks the framing.
    static constexpr apr_status_t STATUS_NO_SOCKET = 88;
    static constexpr apr_status_t STATUS_NO_MEMORY = 12;
    static constexpr apr_status_t STATUS_AGAIN = 11;
    static constexpr apr_status_t STATUS_PROTOCOL = 71;

    // log may be null (nothing is logged); bufferSize is the output buffer's resting capacity.
    Connection(Log* log, int32_t bufferSize);
    virtual ~Connection();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One datagram to the resolved peer / one datagram in, sender discarded. Statuses, never
    // raised.
    virtual apr_status_t sendTo(const void* data, size_t* length) = 0;
    virtual apr_status_t receiveFrom(void* buffer, size_t* length) = 0;
    virtual bool isConnected() = 0;
    // One send call; *length returns the bytes taken.
    virtual apr_status_t sendExactOnce(const void* data, size_t* length) = 0;
    // Exactly length bytes or a ConnectionError (closing unless keepOpenOnError).
    virtual void receiveExact(void* buffer, size_t length, bool keepOpenOnError) = 0;
    // Closes the transport and drops buffered output.
    virtual void close();

    virtual void writeInt(int32_t value);
    virtual void writeShort(int16_t value);
    virtual void writeString(const char* text);
    virtual void writeBytes(const void* data, int32_t length);
    virtual void writeLong(int64_t value);
    virtual void putByte(uint8_t value);

    void writeByte(uint8_t value);
    void writeBool(bool value) { writeByte(value ? 1 : 0); }
    // The blob's bytes, no length in front.
    void writeBinData(const Bin& blob);
    // int16 tag, int32 length, the bytes; null data gives the tag and -1.
    void writeEncodedString(const char* data, int32_t length, uint16_t ccsid);
    void writeASCIIString(const char* text);
    void writeUTF8String(const char* text);
    // A wire-string record (data, length, ccsid): the record's length as it holds it, without
    // the cut of writeString. The record type is the caller's: this layer names none above it.
    template <typename TaggedRecord>
    void writeTaggedString(const TaggedRecord& text) {
        writeEncodedString(text.data, text.length, static_cast<uint16_t>(text.ccsid));
    }
    // int32 length, int32 length ^ 0xAAAAAAAA, the bytes; null gives 0 and 0xAAAAAAAA.
    void writeBin(const Bin* blob);
    // int32 bit count, then count / 8 bytes.
    void writeBitset(const Bitset& bits);

    uint8_t readByte();
    bool readBool();
    int16_t readShort();
    int32_t readInt();
    int64_t readLong();
    // int16 length; above 0 that many bytes become the whole of out, else out is unchanged.
    String& readString(String& out);
    // int16 length into buffer, no terminator; a length that does not fit raises (and closes).
    int64_t readStringInto(char* buffer, size_t size);
    // Length, or -1 on a parity mismatch (nothing more read, connection stays open). A length
    // of 0 or below leaves the blob alone. A null *blob gets a new Bin the caller owns. A length
    // that cannot be allocated raises and closes: its bytes would otherwise stay in the stream.
    int32_t readBin(Bin** blob);
    // A new set of ((n + 7) / 8) * 8 bits the caller owns; a negative or absurd count raises
    // and closes.
    Bitset* readBitset();

    void sendExact(const void* data, size_t length);
    void flush();
    void flushIfFull();
    void resetOutputBuffer();

    void setCcsid(uint16_t ccsid) noexcept { ccsid_ = ccsid; }
    uint16_t getCcsid() const noexcept { return ccsid_; }

    // Status 11 returns at once (try again is never an error). Otherwise closes when asked and
    // throws ConnectionError "<context>, <status>, <meaning>" with the status as its code.
    void raiseError(apr_status_t status, const char* context, bool close);

    Log* getLog() const noexcept { return log_; }
    const ConnectionErrorMapping& getErrorMapping() const noexcept { return *errorMapping_; }
    // Bytes waiting in the output buffer.
    uint32_t getBufferedLength() const noexcept;
    uint32_t getBufferCapacity() const noexcept;

protected:
    // Empties the output buffer (unsent bytes are dropped).
    void dropOutput() noexcept;
    // Room for n more bytes, flushing first when there is not.
    void makeRoom(int32_t n);

private:
    void receiveBytes(void* buffer, size_t length) { receiveExact(buffer, length, false); }

    Log* log_;
    AprPool pool_;
    std::unique_ptr<Bin> outputBuffer_;
    int32_t bufferSize_;
    uint16_t ccsid_;
    std::unique_ptr<ConnectionErrorMapping> errorMapping_;
};

}  // namespace util

#endif
