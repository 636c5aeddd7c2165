/*
 * Writes one unit test's result as an attachment block, with one template body shared by both
 * buffer types. reset returns it to a passing test with every text empty.
 */
#include "agent/TestNodeAttachment.h"

#include "agent/communication/AbstractByteBuffer.h"

namespace agent {

TestNodeAttachment::TestNodeAttachment() : failed_(false) {}

void TestNodeAttachment::reset() {
    failed_ = false;
    message_ = util::String();
    className_ = util::String();
    arguments_ = util::String();
    runId_ = util::String();
}

template <typename Buffer>
void TestNodeAttachment::writeTo(Buffer& buffer) const {
    buffer.put(static_cast<apr_byte_t>(failed_ ? 1 : 0));
    if (failed_) {
        buffer.putUTF8(message_.c_str(), 0xffffffffu);
    }
    buffer.putUTF8(className_.c_str(), 0xffffffffu);
    // A null text always follows the class, so a failed test writes five texts and a passing one
    // four.
    buffer.putUTF8(nullptr, 0xffffffffu);
    buffer.putUTF8(arguments_.c_str(), 0xffffffffu);
    buffer.putUTF8(runId_.c_str(), 0xffffffffu);
}

void TestNodeAttachment::write(communication::AbstractByteBuffer& buffer) const { writeTo(buffer); }

void TestNodeAttachment::write(communication::WriteBuffer& buffer) const { writeTo(buffer); }

}  // namespace agent
