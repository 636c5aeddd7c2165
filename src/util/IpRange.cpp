#include "util/IpRange.h"

#include <cstring>

#include "util/StringTokenizer.h"

namespace util {

namespace {

const int IPV4_PREFIX_OFFSET = 16;           // the 2002 prefix of the 6to4 form always matches
const int MAX_PREFIX = IpRange::ADDRESS_LENGTH * 8;

void setAllOnes(unsigned char mask[IpRange::ADDRESS_LENGTH]) {
    std::memset(mask, 0xFF, IpRange::ADDRESS_LENGTH);
}

/** The number after the first '/' (at a position above 0), or -1 when there is none. */
int readPrefix(const String& text, int slash) {
    int prefix = -1;
    if (slash > 0) {
        int value = 0;
        if (String::parseInt(text.c_str() + slash + 1, &value)) {
            prefix = value;
        }
    }
    return prefix;
}

// One group of an IPv6 address: an optional "0x" or "0X", then one or more hexadecimal digits
// that make a value of at most 0xFFFF, then the end of the token.
bool parseGroup(const String& token, int* value) {
    const char* p = token.c_str();
    const char* const end = p + token.length();
    if (end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
    }
    if (p == end) {
        return false;
    }
    int result = 0;
    for (; p < end; ++p) {
        int digit;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (*p >= 'a' && *p <= 'f') {
            digit = *p - 'a' + 10;
        } else if (*p >= 'A' && *p <= 'F') {
            digit = *p - 'A' + 10;
        } else {
            return false;
        }
        result = result * 16 + digit;
        if (result > 0xFFFF) {
            return false;
        }
    }
    *value = result;
    return true;
}

} // namespace

IpRange::IpRange() {
    std::memset(address, 0, sizeof(address));
    std::memset(mask, 0, sizeof(mask));
}

IpRange::IpRange(const unsigned char addressBytes[ADDRESS_LENGTH],
                 const unsigned char maskBytes[ADDRESS_LENGTH]) {
    std::memcpy(address, addressBytes, sizeof(address));
    std::memcpy(mask, maskBytes, sizeof(mask));
}

void IpRange::prefixToMask(int bits, unsigned char maskBytes[ADDRESS_LENGTH]) {
    std::memset(maskBytes, 0, ADDRESS_LENGTH);
    if (bits <= 0) {
        return;
    }
    if (bits > MAX_PREFIX) {
        bits = MAX_PREFIX;
    }
    const int wholeBytes = bits / 8;
    std::memset(maskBytes, 0xFF, wholeBytes);
    const int rest = bits % 8;
    if (rest != 0) {
        maskBytes[wholeBytes] = static_cast<unsigned char>(0xFF << (8 - rest));
    }
}

bool IpRange::parseAddress(const String& text, unsigned char addressBytes[ADDRESS_LENGTH],
                           unsigned char maskBytes[ADDRESS_LENGTH]) {
    if (text.indexOf(':') < 0) {
        if (text.indexOf('.') > 0) {
            return parseIpv4(text, addressBytes, maskBytes);
        }
        return false;
    }
    const int length = text.length();
    if (text.charAt(0) != '[') {
        return parseIpv6(text, addressBytes, maskBytes);
    }
    // A prefix inside the brackets counts; one after them makes the text invalid.
    if (length < 2 || text.charAt(length - 1) != ']') {
        return false;
    }
    return parseIpv6(text.substring(1, length - 1), addressBytes, maskBytes);
}

bool IpRange::parseIpv4(const String& text, unsigned char addressBytes[ADDRESS_LENGTH],
                        unsigned char maskBytes[ADDRESS_LENGTH]) {
    const int prefix = readPrefix(text, text.indexOf('/'));

    std::memset(addressBytes, 0, ADDRESS_LENGTH);
    addressBytes[0] = 0x20;
    addressBytes[1] = 0x02;

    // The number reader stops at the first non-digit, so "4/24" reads as 4 and the
    // prefix needs no cutting off here.
    StringTokenizer tokens(text, String("."), false, false);
    int parts = 0;
    while (tokens.hasMoreTokens()) {
        const String part = tokens.nextToken();
        if (parts == 4) {
            return false;
        }
        int value = 0;
        if (!String::parseInt(part.c_str(), &value) || value < 0 || value > 255) {
            return false;
        }
        addressBytes[2 + parts] = static_cast<unsigned char>(value);
        ++parts;
    }
    if (parts != 4) {
        return false;
    }

    setAllOnes(maskBytes);
    if (addressBytes[2] == 127) {
        // Every loopback address is the one loopback; its prefix does not matter.
        std::memset(addressBytes, 0, ADDRESS_LENGTH);
        addressBytes[ADDRESS_LENGTH - 1] = 1;
        return true;
    }
    if (prefix >= 0) {
        // Clamp before adding the offset: an oversized prefix must not overflow.
        prefixToMask(prefix > MAX_PREFIX - IPV4_PREFIX_OFFSET ? MAX_PREFIX
                                                               : prefix + IPV4_PREFIX_OFFSET,
                     maskBytes);
    }
    return true;
}

bool IpRange::parseIpv6(const String& input, unsigned char addressBytes[ADDRESS_LENGTH],
                        unsigned char maskBytes[ADDRESS_LENGTH]) {
    String text(input);
    int prefix = -1;
    const int slash = text.indexOf('/');
    if (slash > 0) {
        prefix = readPrefix(text, slash);
        text = text.substring(0, slash);
    }

    unsigned char tail[ADDRESS_LENGTH];
    std::memset(tail, 0, sizeof(tail));
    int head = 0;
    int tailCount = 0;
    bool compressed = false;

    StringTokenizer tokens(text, String(":"), true, false);
    while (tokens.hasMoreTokens()) {
        const String token = tokens.nextToken();
        // Room for one more group must remain before any token is taken.
        if (head + tailCount > ADDRESS_LENGTH - 2) {
            return false;
        }
        if (token.equals("::")) {
            if (compressed) {
                return false;
            }
            compressed = true;
            std::memset(tail, 0, sizeof(tail));
            continue;
        }
        if (token.equals(":")) {
            continue;
        }
        // Hexadecimal digits after an optional "0x", and nothing else: a text with anything
        // after its digits is a host name, not an address. Runs of three or more ':' fail here.
        int group = 0;
        if (!parseGroup(token, &group)) {
            return false;
        }
        unsigned char* target = compressed ? tail + tailCount : addressBytes + head;
        target[0] = static_cast<unsigned char>(group >> 8);
        target[1] = static_cast<unsigned char>(group & 0xFF);
        if (compressed) {
            tailCount += 2;
        } else {
            head += 2;
        }
    }

    if (compressed) {
        // "::" alone is the unspecified address, all zero.
        std::memset(addressBytes + head, 0, ADDRESS_LENGTH - head - tailCount);
        std::memcpy(addressBytes + ADDRESS_LENGTH - tailCount, tail, tailCount);
    } else if (head != ADDRESS_LENGTH) {
        return false;
    }

    if (prefix < 0) {
        setAllOnes(maskBytes);
    } else {
        prefixToMask(prefix, maskBytes);
    }
    return true;
}

bool IpRange::matches(const String& text) const {
    unsigned char other[ADDRESS_LENGTH];
    unsigned char ignoredMask[ADDRESS_LENGTH];
    if (!parseAddress(text, other, ignoredMask)) {
        return false;
    }
    for (int i = 0; i < ADDRESS_LENGTH; ++i) {
        if (((address[i] ^ other[i]) & mask[i]) != 0) {
            return false;
        }
    }
    return true;
}

String IpRange::toString() const {
    unsigned int groups[ADDRESS_LENGTH / 2];
    for (int i = 0; i < ADDRESS_LENGTH / 2; ++i) {
        groups[i] = (static_cast<unsigned int>(address[2 * i]) << 8) | address[2 * i + 1];
    }
    int bits = 0;
    for (int i = 0; i < ADDRESS_LENGTH; ++i) {
        bits += __builtin_popcount(mask[i]);
    }
    String result;
    result.format("%x:%x:%x:%x:%x:%x:%x:%x/%d", groups[0], groups[1], groups[2], groups[3],
                  groups[4], groups[5], groups[6], groups[7], bits);
    return result;
}

} // namespace util
