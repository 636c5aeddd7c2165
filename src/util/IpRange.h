#ifndef UTIL_IPRANGE_H
#define UTIL_IPRANGE_H

#include "util/String.h"

namespace util {

/**
 * A client address range: a 16-byte address and a 16-byte mask in network byte order.
 * IPv4 a.b.c.d is held in its 6to4 form 2002:aabb:ccdd::, and every 127.x.y.z address
 * as the loopback ::1. A 1 bit in the mask means the address bit must match.
 */
class IpRange {
public:
    static constexpr int ADDRESS_LENGTH = 16;

    /** All zero: matches every address that parses. */
    IpRange();
    IpRange(const unsigned char address[ADDRESS_LENGTH], const unsigned char mask[ADDRESS_LENGTH]);

    const unsigned char* getAddress() const { return address; }
    const unsigned char* getMask() const { return mask; }

    /**
     * Parses "a.b.c.d[/n]", an IPv6 text "x:y::z[/n]" or a bracketed "[x:y::z[/n]]".
     * False when the text is no address; address and mask may then hold partial values.
     */
    static bool parseAddress(const String& text, unsigned char address[ADDRESS_LENGTH],
                             unsigned char mask[ADDRESS_LENGTH]);

    /** The IPv4 form; the prefix counts from the end of the 16-bit 6to4 prefix. */
    static bool parseIpv4(const String& text, unsigned char address[ADDRESS_LENGTH],
                          unsigned char mask[ADDRESS_LENGTH]);

    static bool parseIpv6(const String& text, unsigned char address[ADDRESS_LENGTH],
                          unsigned char mask[ADDRESS_LENGTH]);

    /** Sets the first bits bits of the mask; below 0 none, above 128 all. */
    static void prefixToMask(int bits, unsigned char mask[ADDRESS_LENGTH]);

    /** Whether text is an address inside this range; a prefix the text carries is ignored. */
    bool matches(const String& text) const;

    /** Eight "%x" groups joined by ':' (no "::" shortening), then '/' and the mask's bit count. */
    String toString() const;

private:
    unsigned char address[ADDRESS_LENGTH];
    unsigned char mask[ADDRESS_LENGTH];
};

} // namespace util

#endif
