// The collection node: child count, wire order, the size check and copies that point at their
// own members.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/communication/Buffer.h"
#include "agent/communication/ByteBuffer.h"
#include "support/Text.h"
#include "support/WireBytes.h"
#include "technology/ws/config/AttributeCollection.h"
#include "technology/ws/config/ScalarAttributes.h"
#include "technology/ws/config/StringListAttribute.h"

namespace cfg = technology::ws::config;
using agent::communication::Buffer;
using bxtest::Bytes;
using bxtest::hex;
using bxtest::readerOf;
using bxtest::Wire;
using bxtest::writtenBy;

namespace {

// Message of the Buffer::IndexOutOfBoundsException that a collection raises when the child count
// in the stream differs from the number of children it has registered.
const char* const kMismatch = "Cannot synchronize from shared memory: Attribute size mismatch.";

using bxtest::str;

// A copyable nested collection, written the way every copyable collection must be: the copy
// constructor copies the members and registers its own again.
class Inner : public cfg::AttributeCollection {
public:
    // Registration stores pointers to this object's own members, so every constructor has to call
    // it, including the copy constructor.
    Inner() { registerChildren(); }
    // The base is built fresh rather than copied. The copy therefore starts with no registered
    // children and then registers its own flag and names.
    Inner(const Inner& other) : cfg::AttributeCollection(), flag(other.flag), names(other.names) {
        registerChildren();
    }
    // The defaulted assignment also assigns the AttributeCollection base. The assignment test
    // requires that the target's registration still points at the target's members afterwards.
    Inner& operator=(const Inner& other) = default;

    cfg::BoolAttribute flag;
    cfg::StringListAttribute names;

private:
    // Registration order is wire order: flag is written and read before names.
    void registerChildren() {
        add(&flag);
        add(&names);
    }
};

class Outer : public cfg::AttributeCollection {
public:
    // These defaults (42, "default", 80) are the values the tests expect to survive a refused
    // read.
    Outer() : number(42), name("default"), port(80) { registerChildren(); }
    // Each member is copied from other, and inner goes through Inner's own copy constructor, so
    // the nested collection registers its own members too.
    Outer(const Outer& other)
        : cfg::AttributeCollection(),
          number(other.number),
          name(other.name),
          inner(other.inner),
          port(other.port) {
        registerChildren();
    }
    Outer& operator=(const Outer& other) = default;

    cfg::IntAttribute number;
    cfg::StringAttribute name;
    Inner inner;
    cfg::PortAttribute port;

private:
    // With four children the collection writes a count of 4 and then each child in this order. The
    // nested collection writes its own count of 2.
    void registerChildren() {
        add(&number);
        add(&name);
        add(&inner);
        add(&port);
    }
};

// Builds the exact stream of an Outer: count 4, number, then the name as a four-byte length and
// its bytes. Next come inner's count 2, one flag byte, list count 1 and one tagged item, and last
// the two-byte port.
Bytes outerWire(int number, const std::string& name, bool flag, const std::string& item, int port) {
    return Wire().i32(4).i32(number).text(name).i32(2).u8(flag ? 1 : 0).i32(1).utf8(item).i16(port);
}

// Runs a read that must fail with the size-mismatch message. It then checks how far the buffer
// got, which also catches a read that consumed more than the count.
void expectMismatch(cfg::AttributeBase& node, const Bytes& bytes, apr_uint32_t positionAfter) {
    auto buffer = readerOf(bytes);
    try {
        node.deserialize(*buffer);
        ADD_FAILURE() << "no exception";
    } catch (const Buffer::IndexOutOfBoundsException& e) {
        EXPECT_STREQ(kMismatch, e.what());
    }
    EXPECT_EQ(positionAfter, buffer->position());
}

TEST(AttributeCollectionTest, EmptyCollectionIsItsCountOnly) {
    cfg::AttributeCollection empty;
    // An empty collection still writes its count, as four zero bytes.
    EXPECT_EQ("00 00 00 00", hex(writtenBy(empty)));
    auto buffer = readerOf({0, 0, 0, 0});
    empty.deserialize(*buffer);
    EXPECT_EQ(4u, buffer->position());

    // The count is all that is read: the byte after it stays in the buffer.
    expectMismatch(empty, {0, 0, 0, 1, 0x01}, 4);
}

TEST(AttributeCollectionTest, ChildrenTravelInRegistrationOrder) {
    Outer outer;
    outer.inner.names.value.add("n");
    EXPECT_EQ(4u, outer.getChildCount());
    EXPECT_EQ(hex(outerWire(42, "default", false, "n", 80)), hex(writtenBy(outer)));

    Outer read;
    auto buffer = readerOf(outerWire(-7, "site", true, "x", 8080));
    read.deserialize(*buffer);
    EXPECT_EQ(0u, buffer->remaining());
    EXPECT_EQ(-7, read.number.value);
    EXPECT_EQ("site", str(read.name.value));
    EXPECT_TRUE(read.inner.flag.value);
    ASSERT_EQ(1u, read.inner.names.value.size());
    EXPECT_EQ("x", str(read.inner.names.value.get(0)));
    EXPECT_EQ(8080, read.port.value);
}

// Every count but the exact one is refused before the first child is touched.
TEST(AttributeCollectionTest, CountMismatchFailsBeforeAnyChildIsRead) {
    // 0x80000004 is negative as an int but has the same low byte as the correct count 4, so the
    // whole 32-bit value must be compared.
    for (int count : {3, 5, 0, -4, static_cast<int>(0x80000004u)}) {
        SCOPED_TRACE(count);
        Outer outer;
        Bytes bytes = outerWire(-7, "site", true, "x", 8080);
        Bytes head = Wire().i32(count);
        // Only the first four bytes are overwritten. The children behind stay valid, so any
        // failure comes from the count alone.
        std::copy(head.begin(), head.end(), bytes.begin());
        expectMismatch(outer, bytes, 4);
        // The defaults are intact, so no child was read before the refusal.
        EXPECT_EQ(42, outer.number.value);
        EXPECT_EQ("default", str(outer.name.value));
        EXPECT_EQ(80, outer.port.value);
    }
}

// A nested mismatch abandons the read half-way: what came before it has already changed.
TEST(AttributeCollectionTest, NestedMismatchLeavesEarlierChildrenRead) {
    Outer outer;
    Bytes bytes = Wire().i32(4).i32(5).text("n").i32(3).u8(1);
    // The position is 4 (outer count) + 4 (number) + 5 (length 4 plus "n") + 4 (inner count 3,
    // wrong for Inner's two children) = 17. The flag byte behind is never read.
    expectMismatch(outer, bytes, 4 + 4 + 5 + 4);
    EXPECT_EQ(5, outer.number.value);
    EXPECT_EQ("n", str(outer.name.value));
    // Inner's flag keeps its default because the mismatch stops the read before it.
    EXPECT_FALSE(outer.inner.flag.value);
}

TEST(AttributeCollectionTest, ReadingTwiceKeepsTheSecondStream) {
    Outer outer;
    auto first = readerOf(outerWire(1, "one", true, "a", 1));
    outer.deserialize(*first);
    auto second = readerOf(outerWire(2, "two", false, "b", 2));
    outer.deserialize(*second);
    // The list comes back holding "b" alone, so a second read replaces earlier list items rather
    // than appending to them.
    EXPECT_EQ(hex(outerWire(2, "two", false, "b", 2)), hex(writtenBy(outer)));
}

// A copy registers its own members: changing it, or destroying the source, leaves each side
// with its own values (a copy pointing into the source would show under the sanitizer).
TEST(AttributeCollectionTest, CopyPointsAtItsOwnMembers) {
    // The source lives on the heap so that resetting the pointer later frees the members the copy
    // must not point into.
    auto source = std::make_unique<Outer>();
    source->inner.names.value.add("s");
    Outer copy(*source);
    EXPECT_EQ(4u, copy.getChildCount());
    EXPECT_EQ(2u, copy.inner.getChildCount());

    copy.number.value = 9;
    copy.inner.flag.value = true;
    copy.inner.names.value.add("c");
    EXPECT_EQ(42, source->number.value);
    EXPECT_FALSE(source->inner.flag.value);
    EXPECT_EQ(1u, source->inner.names.value.size());
    EXPECT_EQ(hex(outerWire(42, "default", false, "s", 80)), hex(writtenBy(*source)));

    // After the source is freed the copy is written and then read, and both must touch only its
    // own members.
    source.reset();
    // Expected bytes: number 9, the copied name, flag 1, both list items "s" and "c", and port 80.
    Bytes expected =
        Wire().i32(4).i32(9).text("default").i32(2).u8(1).i32(2).utf8("s").utf8("c").i16(80);
    EXPECT_EQ(hex(expected), hex(writtenBy(copy)));

    auto buffer = readerOf(outerWire(3, "r", false, "z", 3));
    copy.deserialize(*buffer);
    EXPECT_EQ(3, copy.number.value);
}

TEST(AttributeCollectionTest, AssignmentCopiesValuesAndKeepsItsOwnRegistration) {
    auto source = std::make_unique<Outer>();
    source->number.value = 11;
    source->inner.names.value.add("s");
    Outer target;
    // The base part of the assignment must leave target's four registered pointers on target's own
    // members.
    target = *source;
    EXPECT_EQ(4u, target.getChildCount());
    target.port.value = 443;
    EXPECT_EQ(80, source->port.value);
    source.reset();
    EXPECT_EQ(hex(outerWire(11, "default", false, "s", 443)), hex(writtenBy(target)));

    Outer& alias = target;
    // Self-assignment through a reference must neither drop nor duplicate registrations: there are
    // still four children and the bytes are unchanged.
    target = alias;
    EXPECT_EQ(4u, target.getChildCount());
    EXPECT_EQ(hex(outerWire(11, "default", false, "s", 443)), hex(writtenBy(target)));
}

TEST(AttributeCollectionTest, WritingIntoAFullBufferRaisesOverflow) {
    Outer outer;
    // Six bytes hold the four-byte count but not the four-byte number that follows it.
    agent::communication::ByteBuffer small(6);
    try {
        outer.serialize(small);
        ADD_FAILURE() << "no exception";
    } catch (const Buffer::BufferOverflowException& e) {
        EXPECT_STREQ("buffer overflow: putInt", e.what());
    }
    // The count went in, and the failed putInt left the position at 4.
    EXPECT_EQ(4u, small.position());
}

}  // namespace
