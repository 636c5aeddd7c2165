// The request's trace tag as the PHP module uses it: what each kind of incoming tag copies into
// the request's entry attachment and hands on to the event sender.
#include <gtest/gtest.h>

#include "agent/WebRequestEntryAttachment.h"
#include "technology/php/common/PhpEventSender.h"
#include "technology/php/common/PhpTag.h"

namespace {

// Server id handed to every parse. A tag whose second field equals it is treated as this server's
// own: the attachment then gets -1 as serverId, and the sender takes the root ids.
const apr_int32_t OWN_SERVER = 7;
// Preset into the sender before applyToSender. Reading it back afterwards shows that the call left
// the root ids alone.
const apr_int32_t UNTOUCHED = -99;

using IncomingTag = agent::WebRequestEntryAttachment::IncomingTag;

// One header and what it should produce. When filled is false the attachment must equal
// noIncomingTag(). When applied is false the sender must still hold UNTOUCHED.
struct Row {
    const char* what;
    const char* header;  // null: no header
    bool filled;         // the attachment receives the tag
    IncomingTag expected;
    bool applied;        // the sender takes the root ids
    apr_int32_t rootTagId;
    apr_int32_t rootAgentId;
};

TEST(PhpTagTest, EachIncomingTagKindFillsTheAttachmentAndTheSenderAsItShould) {
    const IncomingTag none = agent::WebRequestEntryAttachment::noIncomingTag();
    const Row rows[] = {
        {"no header", nullptr, false, none, false, UNTOUCHED, UNTOUCHED},
        {"own tag", "FW1;7;3;100;5;4;99;2", true, {3, -1, 100, 5, 99, 4, false, false}, true, 99, 4},
        {"own tag of a path that started here", "FW1;7;3;100;5;0;-1;2", true, {3, -1, 100, 5, -1, 0, false, false},
         true, -1, 0},
        {"another server's tag", "FW1;8;3;100;5;4;99;2", true, {3, 8, 100, 5, 99, 4, false, true}, false, UNTOUCHED,
         UNTOUCHED},
        {"own blocked tag", "FW1;7;3;100;5;4;99;2;TRUE", true, {3, -1, 100, 5, 99, 4, true, false}, true, 99, 4},
        {"another server's tag marked blocked is not blocked", "FW1;8;3;100;5;4;99;2;true", true,
         {3, 8, 100, 5, 99, 4, false, true}, false, UNTOUCHED, UNTOUCHED},
        {"unsupported version", "FW2;7;3;100;5;4;99;2", false, none, false, UNTOUCHED, UNTOUCHED},
        {"too few fields", "FW1;7;3;100", false, none, false, UNTOUCHED, UNTOUCHED},
        {"name request", "NA=shop", false, none, false, UNTOUCHED, UNTOUCHED},
        {"negative tag id", "FW1;7;3;-1;5;4;99;2", false, none, false, UNTOUCHED, UNTOUCHED},
    };
    // A single PhpTag is reused for every row. A failed parse, such as "unsupported version" right
    // after a good foreign tag, must therefore clear what the previous row left, or the unfilled
    // expectation fails.
    PhpTag tag;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        tag.parse(nullptr, row.header, OWN_SERVER);
        // A fresh attachment per row, so the rows that are not filled can be compared with the
        // empty incoming tag.
        agent::WebRequestEntryAttachment attachment(false);
        tag.fillEntryAttachment(attachment);
        const IncomingTag& got = attachment.getIncomingTag();
        const IncomingTag& want = row.filled ? row.expected : none;
        EXPECT_EQ(want.agentId, got.agentId);
        EXPECT_EQ(want.serverId, got.serverId);
        EXPECT_EQ(want.tagId, got.tagId);
        EXPECT_EQ(want.eventNumber, got.eventNumber);
        EXPECT_EQ(want.rootTagId, got.rootTagId);
        EXPECT_EQ(want.rootAgentId, got.rootAgentId);
        EXPECT_EQ(want.blocked, got.blocked);
        EXPECT_EQ(want.foreign, got.foreign);

        PhpEventSender sender;
        // Both root ids are preset to the sentinel, so an applyToSender that writes nothing is
        // visible.
        sender.setRootTagId(UNTOUCHED);
        sender.setRootAgentId(UNTOUCHED);
        tag.applyToSender(sender);
        EXPECT_EQ(row.rootTagId, sender.getRootTagId());
        EXPECT_EQ(row.rootAgentId, sender.getRootAgentId());
    }
}

TEST(PhpTagTest, TheParsedNumbersAreReadable) {
    PhpTag tag;
    tag.parse(nullptr, "FW1;8;3;100;5;4;99;2", OWN_SERVER);
    EXPECT_EQ(8, tag.getServerId());
    EXPECT_EQ(100, tag.getTagId());
    tag.reset();
    EXPECT_EQ(-1, tag.getServerId());
    EXPECT_EQ(-1, tag.getTagId());
}

}  // namespace
