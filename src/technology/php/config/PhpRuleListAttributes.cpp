/*
 * Encodes and decodes the four PHP rule lists. Each entry is zero, one or two conditions, file
 * before class, followed by the function fields. Writing always goes through wire::putText.
 * Reading goes through a Reader whose text form, plain or standard, depends on which deserialize
 * entry point was called. Each list passes wire::readList a per-entry minimum summed from the size
 * helpers below, so an entry count is bounded by the bytes that remain.
 */
#include "technology/php/config/PhpRuleListAttributes.h"

#include "agent/communication/AbstractByteBuffer.h"
#include "agent/communication/WriteBuffer.h"
#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace php {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;
namespace wire = technology::ws::config::wire;

namespace {

// Smallest encodings, which bound the entry counts read from the stream.
constexpr apr_uint32_t PLAIN_TEXT_MIN_BYTES = 2;

// The minimum text size depends on the form being read. A function entry counts two texts, two
// ints (matcher and position count) and one byte for the flag.
apr_uint32_t textBytes(bool plain) {
    return plain ? PLAIN_TEXT_MIN_BYTES : wire::UTF8_TEXT_MIN_BYTES;
}

// Name, matcher, flag, position count, label.
apr_uint32_t functionBytes(bool plain) { return 2 * textBytes(plain) + 2 * wire::INT_BYTES + 1; }

// One condition: a text and its matcher.
apr_uint32_t conditionBytes(bool plain) { return textBytes(plain) + wire::INT_BYTES; }

// The function fields of an entry in progress; released when the entry is done or fails.
struct FunctionFields {
    util::String name;
    int matcher = 0;
    bool captureReturnValue = false;
    util::ArrayList<int> positions{16};
    util::String label;
};

// A text and its matcher: the class or file condition of a rule.
struct Condition {
    util::String text;
    int matcher = 0;
};

// Binds the buffer and the text form once, so every field of every entry in one list is read the
// same way.
class Reader {
public:
    Reader(AbstractByteBuffer& buffer, bool plain) : buffer_(buffer), plain_(plain) {}

    void read(Condition& out) {
        // Text, then matcher: the order writeCondition uses.
        PhpStringEater::readText(buffer_, out.text, plain_);
        out.matcher = buffer_.getInt();
    }

    void read(FunctionFields& out) {
        // Name, matcher, flag, positions, label: the order writeFunction uses. Changing either one
        // alone breaks decoding.
        PhpStringEater::readText(buffer_, out.name, plain_);
        out.matcher = buffer_.getInt();
        out.captureReturnValue = buffer_.getBool();
        wire::readIntList(buffer_, out.positions);
        PhpStringEater::readText(buffer_, out.label, plain_);
    }

private:
    AbstractByteBuffer& buffer_;
    bool plain_;
};

// Mirrors Reader::read(Condition&) byte for byte.
void writeCondition(WriteBuffer& buffer, const util::String& text, int matcher) {
    wire::putText(buffer, text);
    buffer.putInt(matcher);
}

// Mirrors Reader::read(FunctionFields&). The argument positions go out as an int list with its
// count.
void writeFunction(WriteBuffer& buffer, const InternalFunction& rule) {
    wire::putText(buffer, rule.getName());
    buffer.putInt(rule.getMatcher());
    buffer.putBool(rule.getCaptureReturnValue());
    wire::putIntList(buffer, rule.getArgumentIndexes());
    wire::putText(buffer, rule.getLabel());
}

}  // namespace

// Internal functions: the function fields only.

void PhpInternalFunctionsAttribute::serialize(WriteBuffer& buffer) const {
    // The count is the int32 list size, then each rule in list order.
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const InternalFunction& rule : value) {
        writeFunction(buffer, rule);
    }
}

// The standard text form. deserializePlain below differs only in the form passed to readEntries.
void PhpInternalFunctionsAttribute::deserialize(AbstractByteBuffer& buffer) {
    readEntries(buffer, false);
}

void PhpInternalFunctionsAttribute::deserializePlain(AbstractByteBuffer& buffer) {
    readEntries(buffer, true);
}

// Each list type gets one Reader, and the lambda reads through it. The buffer parameter is ignored
// because Reader already holds the same buffer.
void PhpInternalFunctionsAttribute::readEntries(AbstractByteBuffer& buffer, bool plain) {
    Reader reader(buffer, plain);
    const apr_uint32_t minEntryBytes = functionBytes(plain);
    // The lambda captures reader by reference, which holds because readList returns before reader
    // goes out of scope.
    wire::readList(buffer, value, minEntryBytes, [&reader](AbstractByteBuffer&) {
        FunctionFields f;
        reader.read(f);
        // The rule copies the fields, and f is released when the lambda returns. If a read fails
        // partway, f is released as it unwinds.
        return InternalFunction(f.name, f.matcher, f.captureReturnValue, f.positions, f.label);
    });
}

// Internal methods: class condition, then the function fields.

void PhpInternalMethodsAttribute::serialize(WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const InternalMethod& rule : value) {
        writeCondition(buffer, rule.getClassName(), rule.getClassMatcher());
        writeFunction(buffer, rule);
    }
}

void PhpInternalMethodsAttribute::deserialize(AbstractByteBuffer& buffer) {
    readEntries(buffer, false);
}

void PhpInternalMethodsAttribute::deserializePlain(AbstractByteBuffer& buffer) {
    readEntries(buffer, true);
}

void PhpInternalMethodsAttribute::readEntries(AbstractByteBuffer& buffer, bool plain) {
    Reader reader(buffer, plain);
    // A class condition plus the function fields, both in the form being read.
    const apr_uint32_t minEntryBytes = conditionBytes(plain) + functionBytes(plain);
    wire::readList(buffer, value, minEntryBytes, [&reader](AbstractByteBuffer&) {
        Condition c;
        FunctionFields f;
        // The class condition comes first, as in serialize.
        reader.read(c);
        reader.read(f);
        return InternalMethod(c.text, c.matcher, f.name, f.matcher, f.captureReturnValue,
                              f.positions, f.label);
    });
}

// User functions: file condition, then the function fields.

void PhpUserFunctionsAttribute::serialize(WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const UserFunction& rule : value) {
        writeCondition(buffer, rule.getFileName(), rule.getFileMatcher());
        writeFunction(buffer, rule);
    }
}

void PhpUserFunctionsAttribute::deserialize(AbstractByteBuffer& buffer) {
    readEntries(buffer, false);
}

void PhpUserFunctionsAttribute::deserializePlain(AbstractByteBuffer& buffer) {
    readEntries(buffer, true);
}

void PhpUserFunctionsAttribute::readEntries(AbstractByteBuffer& buffer, bool plain) {
    Reader reader(buffer, plain);
    // A file condition plus the function fields.
    const apr_uint32_t minEntryBytes = conditionBytes(plain) + functionBytes(plain);
    wire::readList(buffer, value, minEntryBytes, [&reader](AbstractByteBuffer&) {
        Condition file;
        FunctionFields f;
        reader.read(file);
        reader.read(f);
        return UserFunction(file.text, file.matcher, f.name, f.matcher, f.captureReturnValue,
                            f.positions, f.label);
    });
}

// User methods: file condition, class condition, then the function fields.

void PhpUserMethodsAttribute::serialize(WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const UserMethod& rule : value) {
        writeCondition(buffer, rule.getFileName(), rule.getFileMatcher());
        writeCondition(buffer, rule.getClassName(), rule.getClassMatcher());
        writeFunction(buffer, rule);
    }
}

void PhpUserMethodsAttribute::deserialize(AbstractByteBuffer& buffer) {
    readEntries(buffer, false);
}

void PhpUserMethodsAttribute::deserializePlain(AbstractByteBuffer& buffer) {
    readEntries(buffer, true);
}

void PhpUserMethodsAttribute::readEntries(AbstractByteBuffer& buffer, bool plain) {
    Reader reader(buffer, plain);
    // Two conditions, file and class, plus the function fields.
    const apr_uint32_t minEntryBytes = 2 * conditionBytes(plain) + functionBytes(plain);
    wire::readList(buffer, value, minEntryBytes, [&reader](AbstractByteBuffer&) {
        Condition file;
        Condition cls;
        FunctionFields f;
        reader.read(file);
        // File before class, the order serialize writes them.
        reader.read(cls);
        reader.read(f);
        // The constructor takes file, then class, then the function fields, matching the read
        // order.
        return UserMethod(file.text, file.matcher, cls.text, cls.matcher, f.name, f.matcher,
                          f.captureReturnValue, f.positions, f.label);
    });
}

}  // namespace config
}  // namespace php
}  // namespace technology
