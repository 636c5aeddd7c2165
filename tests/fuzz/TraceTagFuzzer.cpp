// Trace tags from the request header any HTTP client sets, in the web-server sub-agent's form and
// the agent core's text and binary forms: any text is taken or refused, never thrown; the tag a
// request sends on reads back with the numbers it was written with; and text and binary forms
// convert into each other without loss.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "agent/TraceTag.h"
#include "technology/ws/WsaTag.h"

using agent::TraceTag;
using technology::ws::WsaTag;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The web-server sub-agent's header reader, and the tag it sends on.
    WsaTag tag;
    tag.parse(bxfuzz::log(), text.c_str(), 1);
    (void)tag.formatInfo(2, 3, util::String("rs"), util::String(), 4);
    tag.prepareOutgoing((size & 1) != 0);
    const apr_int32_t flags = tag.getFlags() | 1;
    const util::String outgoing = tag.formatTag(7, 1, 11, 13);
    BXFUZZ_CHECK(static_cast<size_t>(outgoing.length()) <= WsaTag::MAX_TAG_TEXT);
    WsaTag sent;
    sent.parse(nullptr, outgoing.c_str(), tag.hasForeignTag() ? 1 : (tag.getServerId() != -1 ? tag.getServerId() : 1));
    BXFUZZ_CHECK(sent.hasOwnTag());
    BXFUZZ_CHECK(sent.getAgentId() == 7 && sent.getTagId() == 11 && sent.getEventNumber() == 13);
    BXFUZZ_CHECK(sent.getFlags() == flags);

    // The agent core's text and binary forms.
    apr_byte_t binary[TraceTag::BINARY_SIZE];
    if (TraceTag::textToBinary(text.c_str(), binary, sizeof(binary)) == TraceTag::BINARY_SIZE) {
        char back[256];
        BXFUZZ_CHECK(TraceTag::binaryToText(binary, back, sizeof(back)) > 0);
        apr_byte_t again[TraceTag::BINARY_SIZE];
        BXFUZZ_CHECK(TraceTag::textToBinary(back, again, sizeof(again)) == TraceTag::BINARY_SIZE);
        BXFUZZ_CHECK(std::memcmp(binary, again, sizeof(binary)) == 0);
    }
    if (size >= static_cast<size_t>(TraceTag::BINARY_SIZE)) {
        char back[256];
        if (TraceTag::binaryToText(data, back, sizeof(back)) > 0) {
            apr_byte_t again[TraceTag::BINARY_SIZE];
            BXFUZZ_CHECK(TraceTag::textToBinary(back, again, sizeof(again)) == TraceTag::BINARY_SIZE);
            BXFUZZ_CHECK(std::memcmp(data, again, sizeof(again)) == 0);
        }
    }
    return 0;
}
