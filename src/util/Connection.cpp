/*
 * Implements the buffered framing of Connection. Each write encodes its value big-endian into a
 * small array, makes room in outputBuffer_ (flushing when it is full) and appends it. Each read
 * pulls an exact byte count through receiveBytes into the subclass's receiveExact. Buffered output
 * leaves through sendExact, which loops over sendExactOnce, and flush then shrinks the buffer back
 * to bufferSize_. raiseError turns statuses into ConnectionError after closing when asked, and
 * close drops whatever output is still buffered.
 */
#include "util/Connection.h"

#include <apr_strings.h>

#include <cstring>
#include <memory>
#include <new>

#include "util/Bin.h"
#include "util/Bitset.h"
#include "util/ErrorMapping.h"
#include "util/Exceptions.h"
#include "util/Log.h"

namespace util {

namespace {

// Writes the most significant byte first: value 0x01020304 with width 4 gives 01 02 03 04, and
// bits above the width are dropped.
void putBigEndian(unsigned char* out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

// Texts of writeString and its kin are cut at MAX_STRING_LENGTH bytes; null is -1.
int32_t cappedLength(const char* text) {
    // A 40000-byte text goes out as its first 32767 bytes with length 32767.
    return text == nullptr ? -1
                           : static_cast<int32_t>(strnlen(text, static_cast<size_t>(Connection::MAX_STRING_LENGTH)));
}

uint64_t getBigEndian(const unsigned char* in, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
        // Reverses putBigEndian: bytes FF FE with width 2 give 0xFFFE, which readShort then turns
        // into -2.
        value = (value << 8) | in[i];
    }
    return value;
}

}  // namespace

Connection::Connection(Log* log, int32_t bufferSize)
    : log_(log),
      pool_(static_cast<apr_pool_t*>(nullptr), "Connection_mpMemoryPool"),
      bufferSize_(bufferSize > 0 ? bufferSize : 1),
      ccsid_(CCSID_ASCII),
      errorMapping_(std::make_unique<ConnectionErrorMapping>()) {
    // The buffer starts at bufferSize_, which the initializer raised to 1 when the given size was
    // 0 or negative.
    outputBuffer_ = std::make_unique<Bin>(static_cast<unsigned>(bufferSize_), static_cast<unsigned>(bufferSize_));
}

Connection::~Connection() = default;

uint32_t Connection::getBufferedLength() const noexcept { return outputBuffer_->getLength(); }

uint32_t Connection::getBufferCapacity() const noexcept { return outputBuffer_->getCapacity(); }

void Connection::close() {
    if (log_ != nullptr) {
        log_->log(Log::FINEST, "Connection::close()");
    }
    dropOutput();
}

void Connection::dropOutput() noexcept { outputBuffer_->clear(); }

void Connection::makeRoom(int32_t n) {
    if (!outputBuffer_->hasRoomFor(n)) {
        flush();
    }
}

void Connection::writeByte(uint8_t value) {
    makeRoom(1);
    outputBuffer_->append(value);
}

void Connection::putByte(uint8_t value) { writeByte(value); }

void Connection::writeShort(int16_t value) {
    unsigned char bytes[2];
    putBigEndian(bytes, static_cast<uint16_t>(value), 2);
    makeRoom(2);
    outputBuffer_->append(bytes, 2);
}

void Connection::writeInt(int32_t value) {
    unsigned char bytes[4];
    putBigEndian(bytes, static_cast<uint32_t>(value), 4);
    makeRoom(4);
    outputBuffer_->append(bytes, 4);
}

void Connection::writeLong(int64_t value) {
    unsigned char bytes[8];
    putBigEndian(bytes, static_cast<uint64_t>(value), 8);
    makeRoom(8);
    outputBuffer_->append(bytes, 8);
}

void Connection::writeBytes(const void* data, int32_t length) {
    // A negative count would become a 4 GiB copy.
    if (length <= 0 || data == nullptr) {
        return;
    }
    if (!outputBuffer_->hasRoomFor(length)) {
        flush();
        if (!outputBuffer_->hasRoomFor(length)) {
            // Larger than the buffer: straight out, after what was buffered.
            sendExact(data, static_cast<size_t>(length));
            return;
        }
    }
    outputBuffer_->append(data, static_cast<unsigned>(length));
}

void Connection::writeBinData(const Bin& blob) {
    writeBytes(blob.getData(), static_cast<int32_t>(blob.getLength()));
}

void Connection::writeEncodedString(const char* data, int32_t length, uint16_t ccsid) {
    // The tag goes first even for null data, so a null string takes six bytes: the tag and -1.
    writeShort(static_cast<int16_t>(ccsid));
    if (data == nullptr) {
        writeInt(-1);
        return;
    }
    writeInt(length);
    writeBytes(data, length);
}

// Uses the character set chosen by setCcsid, which is ASCII (367) until setCcsid is called.
void Connection::writeString(const char* text) { writeEncodedString(text, cappedLength(text), ccsid_); }

void Connection::writeASCIIString(const char* text) { writeEncodedString(text, cappedLength(text), CCSID_ASCII); }

void Connection::writeUTF8String(const char* text) { writeEncodedString(text, cappedLength(text), CCSID_UTF8); }

void Connection::writeBin(const Bin* blob) {
    const int32_t length = blob == nullptr ? 0 : static_cast<int32_t>(blob->getLength());
    writeInt(length);
    // For length 5 the parity word is 5 ^ 0xAAAAAAAA = 0xAAAAAAAF, and readBin recomputes it to
    // detect a stream that is out of step.
    writeInt(static_cast<int32_t>(static_cast<uint32_t>(length) ^ BIN_PARITY_MASK));
    if (blob != nullptr) {
        writeBytes(blob->getData(), length);
    }
}

void Connection::writeBitset(const Bitset& bits) {
    const int32_t count = bits.getSize();
    writeInt(count);
    writeBytes(bits.getBytes(), count / 8);
}

uint8_t Connection::readByte() {
    unsigned char byte = 0;
    receiveBytes(&byte, 1);
    return byte;
}

// Any nonzero byte reads as true.
bool Connection::readBool() { return readByte() != 0; }

int16_t Connection::readShort() {
    unsigned char bytes[2];
    receiveBytes(bytes, 2);
    return static_cast<int16_t>(static_cast<uint16_t>(getBigEndian(bytes, 2)));
}

int32_t Connection::readInt() {
    unsigned char bytes[4];
    receiveBytes(bytes, 4);
    return static_cast<int32_t>(static_cast<uint32_t>(getBigEndian(bytes, 4)));
}

int64_t Connection::readLong() {
    unsigned char bytes[8];
    receiveBytes(bytes, 8);
    return static_cast<int64_t>(getBigEndian(bytes, 8));
}

String& Connection::readString(String& out) {
    const int16_t length = readShort();
    // A zero or negative length reads no further bytes, so the stream continues right after the
    // two length bytes.
    if (length <= 0) {
        return out;
    }
    // Received into a fresh text, so a failed read leaves out as it was.
    String text;
    text.setLength(length);
    receiveBytes(text.getBuffer(), static_cast<size_t>(length));
    out = text;
    return out;
}

int64_t Connection::readStringInto(char* buffer, size_t size) {
    const int16_t length = readShort();
    // With size 16, lengths 0 through 16 are accepted and 17 raises.
    if (length < 0 || static_cast<size_t>(length) > size) {
        raiseError(STATUS_NO_MEMORY, "The passed buffer is too small to receive the string", true);
        return -1;  // only after a try-again status, which is never passed here
    }
    if (length > 0) {
        receiveBytes(buffer, static_cast<size_t>(length));
    }
    return length;
}

int32_t Connection::readBin(Bin** blob) {
    const int32_t length = readInt();
    const int32_t parity = readInt();
    // The check runs before the length is used, so a corrupt length never leads to an allocation
    // or a read of its bytes.
    if (static_cast<uint32_t>(parity) != (static_cast<uint32_t>(length) ^ BIN_PARITY_MASK)) {
        if (log_ != nullptr) {
            log_->log(Log::WARNING, "readBin: protocol error due to parity mismatch (length:%d parity:%d)", length,
                      parity);
        }
        return -1;
    }
    if (length <= 0) {
        return length;
    }
    const unsigned size = static_cast<unsigned>(length);
    Bin* target = *blob;
    try {
        if (target == nullptr) {
            // unique_ptr holds the new Bin until setLength has succeeded, so *blob is only ever
            // set to a Bin of the full size.
            std::unique_ptr<Bin> fresh(new Bin(size, 1024));
            fresh->setLength(size);
            target = fresh.release();
            *blob = target;
        } else {
            target->setLength(size);  // exact growth when short of room
        }
    } catch (const std::bad_alloc&) {
        if (log_ != nullptr) {
            log_->log(Log::SEVERE, "Connection::readBin(): Could not allocate memory for receiving blob.");
        }
        // The announced bytes cannot be consumed, so the stream is out of step: end it.
        raiseError(STATUS_NO_MEMORY, "readBin() ... cannot allocate blob", true);
        return 0;
    }
    try {
        receiveBytes(target->getData(), size);
    } catch (...) {
        // No half-received bytes pose as content.
        target->clear();
        throw;
    }
    target->resizeExact(size);
    return length;
}

Bitset* Connection::readBitset() {
    const int32_t count = readInt();
    // Caps the allocation at 2^24 / 8 = 2 MiB before any memory is taken.
    if (count < 0 || count > MAX_BITSET_BITS) {
        if (log_ != nullptr) {
            log_->log(Log::WARNING, "readBitset: protocol error due to invalid bit count (%d)", count);
        }
        raiseError(STATUS_PROTOCOL, "readBitset() ... invalid bit count", true);
        return nullptr;
    }
    // Rounds up to whole bytes: count 9 gives byteCount 2, a set of 16 bits, and two bytes
    // received.
    const int32_t byteCount = (count + 7) / 8;
    std::unique_ptr<Bitset> bits;
    try {
        bits.reset(new Bitset(byteCount * 8));
    } catch (const std::bad_alloc&) {
        raiseError(STATUS_NO_MEMORY, "readBitset() ... cannot allocate bit set", true);
        return nullptr;
    }
    if (byteCount > 0) {
        // If receiveBytes throws, unique_ptr frees the set, so the caller gets a set only when
        // every byte arrived.
        receiveBytes(bits->getBytes(), static_cast<size_t>(byteCount));
    }
    return bits.release();
}

void Connection::sendExact(const void* data, size_t length) {
    // Raises before anything is sent; raiseError closes the connection, and closing also drops the
    // buffered output.
    if (!isConnected()) {
        raiseError(STATUS_NO_SOCKET, "sendExact() ... not connected", true);
    }
    // flush passes the buffer's own data here, and flushing again for it would recurse without
    // end, so only a foreign block triggers the flush.
    if (data != outputBuffer_->getData()) {
        // Buffered bytes always precede the block.
        flush();
    }
    if (length == 0) {
        return;
    }
    const unsigned char* next = static_cast<const unsigned char*>(data);
    size_t remaining = length;
    apr_status_t status = 0;
    while (remaining > 0) {
        size_t taken = remaining;
        status = sendExactOnce(next, &taken);
        // Clamping keeps remaining from wrapping if the transport reports more bytes taken than
        // were offered.
        if (taken > remaining) {
            taken = remaining;
        }
        next += taken;
        remaining -= taken;
        // A failing call ends the loop after its taken bytes are counted, and the status is then
        // logged with its APR text.
        if (status != 0) {
            break;
        }
    }
    if (status != 0 && log_ != nullptr) {
        char text[256];
        apr_strerror(status, text, sizeof(text));
        log_->log(Log::FINE, "util::Connection::sendExact() ... apr_socket_send()->%d/%s", status, text);
    }
}

void Connection::flush() {
    if (outputBuffer_->getLength() == 0) {
        return;
    }
    sendExact(outputBuffer_->getData(), outputBuffer_->getLength());
    resetOutputBuffer();
}

void Connection::flushIfFull() {
    // Only strictly more than bufferSize_ triggers a flush, so a buffer holding exactly
    // bufferSize_ bytes is kept.
    if (outputBuffer_->getLength() > static_cast<uint32_t>(bufferSize_)) {
        flush();
    }
}

void Connection::resetOutputBuffer() {
    // One large message must not keep a large buffer alive.
    outputBuffer_->reserve(static_cast<unsigned>(bufferSize_), true, true);
    outputBuffer_->clear();
}

void Connection::raiseError(apr_status_t status, const char* context, bool close) {
    // STATUS_AGAIN is checked before close, so a try-again neither closes the connection nor
    // throws.
    if (status == STATUS_AGAIN) {
        return;
    }
    if (close) {
        this->close();
    }
    // A mapped meaning takes precedence; otherwise apr_strerror writes APR's own text for the
    // status into aprText.
    const char* meaning = errorMapping_->lookup(status);
    char aprText[8192];
    if (meaning == nullptr) {
        meaning = apr_strerror(status, aprText, sizeof(aprText));
    }
    throw ConnectionError(status, "%s, %d, %s", context != nullptr ? context : "", status, meaning);
}

}  // namespace util
