// Client address ranges from the configuration and client addresses from requests: parsing any
// text answers true or false; where the system's inet_pton accepts the same text, both give the
// same address; a range matches its own address, and its text form parses back to the same
// address and mask.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "util/IpRange.h"

using util::IpRange;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bxfuzz::initialize();
    const util::String text = bxfuzz::text(data, size);
    unsigned char address[IpRange::ADDRESS_LENGTH];
    unsigned char mask[IpRange::ADDRESS_LENGTH];
    if (!IpRange::parseAddress(text, address, mask)) {
        return 0;
    }

    // The system's reading of the same text, mapped the way the range holds addresses: IPv4
    // a.b.c.d as 2002:aabb:ccdd::, every 127.x.y.z as ::1.
    const std::string plain(reinterpret_cast<const char*>(data), size);
    if (plain.find('\0') == std::string::npos) {
        unsigned char expected[IpRange::ADDRESS_LENGTH] = {};
        unsigned char v4[4];
        if (inet_pton(AF_INET, plain.c_str(), v4) == 1) {
            if (v4[0] == 127) {
                expected[15] = 1;
            } else {
                expected[0] = 0x20;
                expected[1] = 0x02;
                std::memcpy(expected + 2, v4, 4);
            }
            BXFUZZ_CHECK(std::memcmp(expected, address, sizeof(address)) == 0);
        } else if (inet_pton(AF_INET6, plain.c_str(), expected) == 1) {
            BXFUZZ_CHECK(std::memcmp(expected, address, sizeof(address)) == 0);
        }
    }

    const IpRange range(address, mask);
    BXFUZZ_CHECK(range.matches(text));
    unsigned char again[IpRange::ADDRESS_LENGTH];
    unsigned char againMask[IpRange::ADDRESS_LENGTH];
    BXFUZZ_CHECK(IpRange::parseAddress(range.toString(), again, againMask));
    BXFUZZ_CHECK(std::memcmp(again, address, sizeof(address)) == 0);
    BXFUZZ_CHECK(std::memcmp(againMask, mask, sizeof(mask)) == 0);
    return 0;
}
