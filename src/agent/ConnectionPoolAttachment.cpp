/*
 * Holds a connection's pool id, a second int and an owned copy of its name, and writes them as one
 * block to either buffer type through a shared template. setName and reset free the previous name
 * first, so at most one copy is held.
 */
#include "agent/ConnectionPoolAttachment.h"

#include <cstring>

#include "agent/communication/AbstractByteBuffer.h"

namespace agent {

// name_ starts null so the freeName inside reset has nothing to delete; reset leaves subAgentId_
// at -1.
ConnectionPoolAttachment::ConnectionPoolAttachment() : poolId_(0), secondInt_(0), name_{nullptr, 0, 0}, subAgentId_(-1) {
    ConnectionPoolAttachment::reset();
}

ConnectionPoolAttachment::~ConnectionPoolAttachment() { freeName(); }

void ConnectionPoolAttachment::freeName() noexcept {
    if (ownsName()) {
        delete[] name_.data;
    }
    name_.data = nullptr;
    name_.length = 0;
    name_.ccsid = 0;
}

void ConnectionPoolAttachment::reset() {
    poolId_ = 0;
    secondInt_ = 0;
    freeName();
}

void ConnectionPoolAttachment::setName(const char* name, apr_int32_t length) {
    freeName();
    // The old name is already freed, so null or a non-positive length leaves no name.
    if (name == nullptr || length <= 0) {
        return;
    }
    char* copy = new char[static_cast<size_t>(length) + 1];
    std::memcpy(copy, name, static_cast<size_t>(length));
    // One extra byte holds a terminator; length counts only the name's bytes.
    copy[length] = '\0';
    name_.data = copy;
    name_.length = length;
    name_.ccsid = communication::Buffer::CCSID_UTF8;
}

template <typename Buffer>
void ConnectionPoolAttachment::writeTo(Buffer& buffer) const {
    if (poolId_ == 0) {
        buffer.putInt(0);
        return;
    }
    const bool named = hasName();
    // Negated in unsigned arithmetic: the smallest int32 stays itself instead of overflowing.
    const apr_int32_t negated = static_cast<apr_int32_t>(0u - static_cast<apr_uint32_t>(poolId_));
    // Pool id 7 writes 7 without a name and -7 with one, telling the reader a name follows.
    buffer.putInt(named ? negated : poolId_);
    buffer.putInt(secondInt_);
    if (named) {
        buffer.putString(&name_);
    }
}

void ConnectionPoolAttachment::write(communication::AbstractByteBuffer& buffer) const { writeTo(buffer); }

void ConnectionPoolAttachment::write(communication::WriteBuffer& buffer) const { writeTo(buffer); }

}  // namespace agent
