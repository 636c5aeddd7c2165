/*
 * Writes and reads a list of IP ranges. The form is a 32-bit count, then each range as its raw
 * address bytes followed by its raw mask bytes. Writing is spelled out here; reading goes through
 * wire::readList with a reader for one element.
 */
#include "technology/ws/config/IpRangeListAttribute.h"

#include "technology/ws/config/AttributeWire.h"

namespace technology {
namespace ws {
namespace config {

using agent::communication::AbstractByteBuffer;
using agent::communication::WriteBuffer;

namespace {

// Bytes one range occupies on the wire, address plus mask; handed to readList as the per-element
// size.
const apr_uint32_t RANGE_BYTES = 2 * util::IpRange::ADDRESS_LENGTH;

}  // namespace

void IpRangeListAttribute::serialize(WriteBuffer& buffer) const {
    buffer.putInt(static_cast<apr_int32_t>(value.size()));
    for (const util::IpRange& range : value) {
        buffer.put(range.getAddress(), util::IpRange::ADDRESS_LENGTH);
        buffer.put(range.getMask(), util::IpRange::ADDRESS_LENGTH);
    }
}

void IpRangeListAttribute::deserialize(AbstractByteBuffer& buffer) {
    wire::readList(buffer, value, RANGE_BYTES, [](AbstractByteBuffer& in) {
        unsigned char address[util::IpRange::ADDRESS_LENGTH];
        unsigned char mask[util::IpRange::ADDRESS_LENGTH];
        // The address is read before the mask, matching the order serialize writes them in.
        in.get(address, util::IpRange::ADDRESS_LENGTH);
        in.get(mask, util::IpRange::ADDRESS_LENGTH);
        return util::IpRange(address, mask);
    });
}

}  // namespace config
}  // namespace ws
}  // namespace technology
